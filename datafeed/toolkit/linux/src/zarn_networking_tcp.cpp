// TCP connects (timed and asynchronous) and accept.
#include <zarn/private/networking_internal.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

namespace WOX {

namespace {

int connect_to(sys_socket_t sock, const sockaddr_in& a)
{
    if (::connect(sock, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return sys_get_socket_errno(-1);
    return 0;
}

// Makes the socket non-blocking and starts its connect: 0 when the connect
// is complete or under way.  A failure to change the mode is logged with
// blocking_text; a refused connect is not logged.
int start_nonblocking_connect(sys_socket_t sock, const sockaddr_in& to, const char* blocking_text)
{
    const int rc = sys_so_set_blocking(sock, false);
    if (rc != 0) return failed_step(__FILE__, __LINE__, blocking_text, rc);
    const int connected = connect_to(sock, to);
    return connected == SYS_ERROR_EINPROGRESS ? 0 : connected;
}

// Waits for a non-blocking connect to end and tells how it ended.
int finish_connect(sys_socket_t sock, int max_wait_ms)
{
    int ready = 0;
    const int rc = sys_poll1_complete(sock, POLLPRI | POLLOUT, &ready, max_wait_ms);
    if (rc != 0) return failed_step(__FILE__, __LINE__, "sys_poll1_complete() in sys_tcp_connect errno: ", rc);
    // Only an error reported by poll wakes POLLPRI here (sys_poll1 widens it).
    if (ready & POLLPRI) {
        int pending = 0;
        const int so = sys_so_get_so_error(sock, &pending);
        if (so != 0) return failed_step(__FILE__, __LINE__, "sys_so_get_so_error() in sys_tcp_connect errno: ", so);
        if (pending == 0) {
            static const char text[] = "OS reported no error on socket, set to -1\n";
            Logger::log_p(ZARN_LOG_ERROR, __FILE__, __LINE__, text, sizeof text - 1);
            return -1;
        }
        return pending;
    }
    if (!(ready & POLLOUT)) return SYS_ERROR_ETIMEDOUT;
    // Writable does not yet mean connected: an empty send tells.
    int sent = 0;
    return sys_write_socket(sock, "", 0, &sent);
}

}  // namespace

int sys_tcp_connect(sys_socket_t* sock, unsigned ip_address, unsigned short port, int max_wait_ms, int send_size,
                    int recv_size)
{
    const sockaddr_in to = ipv4_sockaddr(ip_address, port);
    int rc = open_tcp_socket(sock, send_size, recv_size, "socket() in sys_tcp_connect errno: ");
    if (rc != 0) return rc;
    AutoSocket guard(sock);

    if (max_wait_ms <= 0) {
        rc = connect_to(*sock, to);
        if (rc == 0) guard.dismiss();
        return rc;
    }
    rc = start_nonblocking_connect(*sock, to, "sys_so_set_blocking() in sys_tcp_connect errno:");
    if (rc != 0) return rc;
    rc = finish_connect(*sock, max_wait_ms);
    if (rc != 0) return rc;

    guard.dismiss();
    rc = sys_so_set_blocking(*sock, true);
    if (rc != 0) {
        log_net_error(ZARN_LOG_WARN, __FILE__, __LINE__, "sys_so_set_blocking() in sys_tcp_connect errno: ", rc,
                      " Could not set socket to blocking after connect.");
    }
    return 0;
}

int sys_tcp_connect_async(sys_socket_t* sock, unsigned ip_address, unsigned short port, int send_size,
                          int recv_size)
{
    const sockaddr_in to = ipv4_sockaddr(ip_address, port);
    int rc = open_tcp_socket(sock, send_size, recv_size, "sys_tcp_connect_async socket() errno:");
    if (rc != 0) return rc;
    AutoSocket guard(sock);
    rc = start_nonblocking_connect(*sock, to, "sys_so_set_blocking() in sys_tcp_connect_async errno:");
    if (rc != 0) return rc;
    guard.dismiss();
    return 0;
}

int sys_tcp_accept(sys_socket_t sock, sys_socket_t* new_sock, unsigned* peer_ip, unsigned short* peer_port)
{
    sockaddr_in peer;
    std::memset(&peer, 0, sizeof peer);
    socklen_t len = sizeof peer;
    *new_sock = ::accept4(sock, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (*new_sock < 0) return sys_get_socket_errno(-1);
    store_ipv4_sockaddr(peer, peer_ip, peer_port);
    return 0;
}

}  // namespace WOX
