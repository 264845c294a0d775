// Datagram sockets: opening, sending and receiving with the sender and the
// arrival time.
#include <zarn/private/networking_internal.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>
#include <sstream>
#include <string>

namespace WOX {

namespace {

// sys_udp_open and sys_udp_bind: `name` is the operation named in the log.
int udp_open_at(sys_socket_t* sock, unsigned ip, unsigned short port, bool reuse_flag, const char* name)
{
    int rc = sys_socket(sock, false);
    if (rc != 0)
        return failed_step(__FILE__, __LINE__, (std::string("socket() in ") + name + "() errno:").c_str(), rc);
    AutoSocket guard(sock);
    // Address reuse has to be set before the bind to have an effect on it.
    rc = reuse_flag ? set_reuse_address(*sock) : 0;
    if (rc != 0)
        return failed_step(__FILE__, __LINE__, (std::string(name) + "() SO_REUSEADDR errno:").c_str(), rc);
    rc = bind_ipv4(*sock, ip, port);
    if (rc != 0) {
        std::ostringstream text;
        text << name << "() bind(" << port << ") errno:";
        return failed_step(__FILE__, __LINE__, text.str().c_str(), rc);
    }
    // Every step has succeeded, so the socket now belongs to the caller.
    guard.dismiss();
    return 0;
}

}  // namespace

// Address 0 is the wildcard: datagrams sent to any local IPv4 address of the host arrive here.
int sys_udp_open(sys_socket_t* sock, unsigned short port, bool reuse_flag)
{
    return udp_open_at(sock, 0, port, reuse_flag, "sys_udp_open");
}

// Binding to one address limits reception to datagrams sent to that address; the rest is the same
// as in sys_udp_open.
int sys_udp_bind(sys_socket_t* sock, unsigned ip, unsigned short port, bool reuse_flag)
{
    return udp_open_at(sock, ip, port, reuse_flag, "sys_udp_bind");
}

// One call sends one datagram, so there is no loop for a remainder. An nbytes of 0 is valid and
// sends an empty datagram.
int sys_sendto(sys_socket_t sock, const void* bytes, int nbytes, int* bytes_written, unsigned to_ip,
               unsigned short to_port)
{
    if (nbytes < 0) {
        *bytes_written = 0;
        return SYS_ERROR_EINVAL;
    }
    const sockaddr_in to = ipv4_sockaddr(to_ip, to_port);
    const ssize_t r =
        ::sendto(sock, bytes, static_cast<size_t>(nbytes), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (r < 0) {
        const int err = sys_get_socket_errno(-1);
        *bytes_written = 0;
        return err;
    }
    *bytes_written = static_cast<int>(r);
    return 0;
}

// Zero bytes received is an empty datagram and a success, not a closed stream as in sys_read. A
// datagram longer than nbytes is cut and its rest is lost. The sender is stored only on success.
int sys_recvfrom(sys_socket_t sock, void* bytes, int nbytes, int* bytes_read, unsigned* from_ip,
                 unsigned short* from_port)
{
    if (nbytes < 0) {
        *bytes_read = 0;
        return SYS_ERROR_EINVAL;
    }
    sockaddr_in from;
    std::memset(&from, 0, sizeof from);
    socklen_t len = sizeof from;
    const ssize_t r =
        ::recvfrom(sock, bytes, static_cast<size_t>(nbytes), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (r < 0) {
        const int err = sys_get_socket_errno(-1);
        *bytes_read = 0;
        return err;
    }
    *bytes_read = static_cast<int>(r);
    store_ipv4_sockaddr(from, from_ip, from_port);
    return 0;
}

// Also tells when the datagram arrived: the system's own stamp if the socket delivers one
// (SO_TIMESTAMP), otherwise the time of reading.
int sys_recvfrom(sys_socket_t sock, void* bytes, int nbytes, int* bytes_read, unsigned* from_ip,
                 unsigned short* from_port, sys_time_t* sec, unsigned* usecs)
{
    if (nbytes < 0) {
        *bytes_read = 0;
        return SYS_ERROR_EINVAL;
    }
    sockaddr_in from;
    std::memset(&from, 0, sizeof from);
    iovec iov;
    iov.iov_base = bytes;
    iov.iov_len = static_cast<size_t>(nbytes);
    // The CMSG macros read headers in place, hence the alignment. The room is enough for one
    // timeval stamp.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(timeval))];
    msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_name = &from;
    // Goes in as the room for the sender's address; recvmsg replaces it with the length used.
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t r = ::recvmsg(sock, &msg, 0);
    if (r < 0) {
        const int err = sys_get_socket_errno(-1);
        *bytes_read = 0;
        return err;
    }
    *bytes_read = static_cast<int>(r);
    store_ipv4_sockaddr(from, from_ip, from_port);
    *sec = 0;
    *usecs = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        // The length test ensures that a whole timeval is present before it is copied.
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMP && c->cmsg_len == CMSG_LEN(sizeof(timeval))) {
            timeval stamp;
            // Copied bytewise, because the data behind a control header need not be aligned for a
            // timeval.
            std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            *sec = stamp.tv_sec;
            *usecs = static_cast<unsigned>(stamp.tv_usec);
            return 0;
        }
    }
    // Without a stamp the current time stands in, which is later than the arrival by however long
    // the datagram was queued. If the clock fails too, both outputs keep the zeros set above.
    timeval now;
    if (::gettimeofday(&now, nullptr) == 0) {
        *sec = now.tv_sec;
        *usecs = static_cast<unsigned>(now.tv_usec);
    }
    return 0;
}

}  // namespace WOX
