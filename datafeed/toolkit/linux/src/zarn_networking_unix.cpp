// Local communication without IP: Unix-domain servers, passing descriptors
// between processes, and pipes.
#include <zarn/private/networking_internal.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace WOX {

namespace {

// The path field keeps its last byte for the terminator.
const size_t MAX_UNIX_PATH = sizeof(sockaddr_un::sun_path) - 1;

int log_bind_failure(const std::string& path, int err)
{
    return failed_step(__FILE__, __LINE__, ("sys_unix_server_open bind(" + path + ") errno:").c_str(), err);
}

int bind_to(sys_socket_t sock, const sockaddr_un& at)
{
    if (::bind(sock, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) return sys_get_socket_errno(-1);
    return 0;
}

// A socket file, and only a socket file, may be left over from an earlier
// run; anything else at the path belongs to someone else.
void remove_stale_socket_file(const char* path)
{
    struct stat st;
    if (::lstat(path, &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path);
}

// One data byte and room for one descriptor.
struct DescriptorMessage {
    DescriptorMessage()
    {
        std::memset(control, 0, sizeof control);
        std::memset(&msg, 0, sizeof msg);
        iov.iov_base = &data;
        iov.iov_len = 1;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;

    char data = 0;
    iovec iov;
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))];
    msghdr msg;
};

// A peer that passed more than one descriptor (or passed them in a message
// refused for its shape) still made them ours: close every one of every
// header, or each such message would leak descriptors in this process.
void close_passed_descriptors(msghdr* msg)
{
    const unsigned char* end = static_cast<const unsigned char*>(msg->msg_control) + msg->msg_controllen;
    for (cmsghdr* c = CMSG_FIRSTHDR(msg); c; c = CMSG_NXTHDR(msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0)) continue;
        // Never past what the system filled in, whatever the length says.
        const unsigned char* data = CMSG_DATA(c);
        const size_t room = static_cast<size_t>(end - data);
        const size_t n = std::min(static_cast<size_t>(c->cmsg_len - CMSG_LEN(0)), room) / sizeof(int);
        for (size_t i = 0; i < n; ++i) {
            int fd;
            std::memcpy(&fd, data + i * sizeof(int), sizeof fd);
            ::close(fd);
        }
    }
}

}  // namespace

int sys_unix_server_open(sys_socket_t* sock, const std::string& port, bool reuse_flag)
{
    *sock = SYS_INVALID_SOCKET;
    // A cut path would name another file; an empty one an abstract address.
    if (port.empty() || port.size() > MAX_UNIX_PATH || port.find('\0') != std::string::npos) {
        const int err = port.size() > MAX_UNIX_PATH ? ENAMETOOLONG : SYS_ERROR_EINVAL;
        return log_bind_failure(port, err);
    }
    sys_socket_t fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failed_step(__FILE__, __LINE__, "sys_unix_server_open socket() errno:", sys_get_socket_errno(-1));
    AutoSocket guard(&fd);
    int rc = reuse_flag ? set_reuse_address(fd) : 0;
    if (rc != 0) return failed_step(__FILE__, __LINE__, "sys_unix_server_open() SO_REUSEADDR errno:", rc);
    sockaddr_un at;
    std::memset(&at, 0, sizeof at);
    at.sun_family = AF_UNIX;
    std::memcpy(at.sun_path, port.data(), port.size());
    if (bind_to(fd, at) != 0) {
        remove_stale_socket_file(at.sun_path);
        rc = bind_to(fd, at);
        if (rc != 0) return log_bind_failure(port, rc);
    }
    if (::listen(fd, LISTEN_BACKLOG) != 0)
        return failed_step(__FILE__, __LINE__, "sys_unix_server_open listen() errno:", sys_get_socket_errno(-1));
    guard.dismiss();
    *sock = fd;
    return 0;
}

int sys_unix_send_socket(sys_socket_t unix_sock, sys_socket_t s)
{
    DescriptorMessage m;
    cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_len = CMSG_LEN(sizeof(int));
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    std::memcpy(CMSG_DATA(c), &s, sizeof s);
    sys_set_socket_errno(0);
    // A peer that went away gives an error number, not a broken-pipe signal.
    if (::sendmsg(unix_sock, &m.msg, MSG_NOSIGNAL) == 1) return 0;
    return sys_get_socket_errno(-1);
}

int sys_unix_recv_socket(sys_socket_t unix_sock, sys_socket_t* s)
{
    DescriptorMessage m;
    // A closed peer sets no errno: that is reported as -1.
    sys_set_socket_errno(0);
    if (::recvmsg(unix_sock, &m.msg, MSG_CMSG_CLOEXEC) != 1) return sys_get_socket_errno(-1);
    // A cut control part means descriptors were lost on the way: the
    // message is refused whole rather than half taken.
    const cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    if ((m.msg.msg_flags & MSG_CTRUNC) == 0 && c && c->cmsg_len == CMSG_LEN(sizeof(int)) &&
        c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        std::memcpy(s, CMSG_DATA(c), sizeof *s);
        return 0;
    }
    close_passed_descriptors(&m.msg);
    *s = SYS_INVALID_SOCKET;
    return SYS_ERROR_EINVAL;
}

int sys_pipe_open(sys_socket_t* r, sys_socket_t* w, bool /*selectable*/, bool should_block)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return sys_get_socket_errno(-1);
    int rc = sys_so_set_blocking(ends[0], should_block);
    if (rc == 0) rc = sys_so_set_blocking(ends[1], should_block);
    if (rc != 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return rc;
    }
    *r = ends[0];
    *w = ends[1];
    return 0;
}

int sys_pipe_close(sys_socket_t read_desc, sys_socket_t write_desc, bool /*selectable*/)
{
    const int first = sys_close_socket(read_desc);
    const int second = sys_close_socket(write_desc);
    if (first == 0 && second == 0) return 0;
    const int combined = static_cast<int>(static_cast<unsigned>(first) << 16 | static_cast<unsigned>(second));
    return combined != 0 ? combined : first;
}

}  // namespace WOX
