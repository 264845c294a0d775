// The socket layer's shared conventions: errors, socket creation, closing,
// logging, and the socket and descriptor options.
#include <zarn/private/networking_internal.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>

namespace WOX {

int sys_get_socket_errno(int default_error)
{
    // The fallback keeps a failed call from being reported as 0, which callers read as success.
    return errno != 0 ? errno : default_error;
}

void sys_set_socket_errno(int err)
{
    errno = err;
}

// Returns 0 or an error number; *sock is written only on success.
int sys_socket(sys_socket_t* sock, bool is_stream_type)
{
    // Close-on-exec from the start: a child the application starts must not
    // hold the feed or notify sockets open.
    const int fd = is_stream_type ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP)
                                  : ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return sys_get_socket_errno(-1);
    *sock = fd;
    return 0;
}

// Address and port come in host byte order: 0x7F000001 is 127.0.0.1. The structure is cleared
// first so that its padding bytes are zero.
sockaddr_in ipv4_sockaddr(unsigned ip, unsigned short port)
{
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(port);
    return a;
}

// The reverse of ipv4_sockaddr; either pointer may be null when that part is not wanted.
void store_ipv4_sockaddr(const sockaddr_in& a, unsigned* ip, unsigned short* port)
{
    if (ip) *ip = ntohl(a.sin_addr.s_addr);
    if (port) *port = ntohs(a.sin_port);
}

AutoSocket::~AutoSocket()
{
    // m_sock points to a socket variable, and null means there is nothing to close. The variable
    // is marked invalid afterwards, so closing it again through sys_close_socket does nothing.
    if (!m_sock) return;
    sys_close_socket(*m_sock);
    *m_sock = SYS_INVALID_SOCKET;
}

void log_net_error(LogLevel level, const char* file, int line, const char* text, long number, const char* tail)
{
    std::ostringstream os;
    os << text << number << tail << "\n";
    const std::string s = os.str();
    // The line goes to the logger in one piece, newline included.
    Logger::log_p(level, file, line, s.data(), s.size());
}

namespace {

void log_size_failure(const char* what, int size, int err)
{
    // Checked before the text is formatted, so nothing is built when this debug flag is off.
    if (!(g_logDebugFlags & DEB_APP)) return;
    std::ostringstream os;
    os << what << size << " e:" << err << "\n";
    const std::string s = os.str();
    Logger::log_debg_p(__FILE__, __LINE__, s.data(), s.size(), DEB_APP, std::string());
}

int set_int_option(sys_socket_t sock, int level, int name, int value)
{
    if (::setsockopt(sock, level, name, &value, sizeof value) != 0) return sys_get_socket_errno(-1);
    return 0;
}

// *value is written only on success, so a caller's earlier value survives a failure.
int get_int_option(sys_socket_t sock, int level, int name, int* value)
{
    int v = 0;
    socklen_t len = sizeof v;
    if (::getsockopt(sock, level, name, &v, &len) != 0) return sys_get_socket_errno(-1);
    *value = v;
    return 0;
}

// Sets or clears `bit` in the flags read with get_cmd, written back with
// set_cmd; the other flags stay as they were.
int change_flag(sys_socket_t sock, int get_cmd, int set_cmd, int bit, bool on)
{
    // The current flags must be read first because the set command replaces the whole set.
    const int flags = ::fcntl(sock, get_cmd);
    if (flags < 0) return sys_get_socket_errno(-1);
    // With flags 6 and bit 4, on gives 6 and off gives 2.
    const int wanted = on ? (flags | bit) : (flags & ~bit);
    if (::fcntl(sock, set_cmd, wanted) < 0) return sys_get_socket_errno(-1);
    return 0;
}

// The bit must belong to the command: O_NONBLOCK goes with F_GETFL, FD_CLOEXEC with F_GETFD.
int read_flag(sys_socket_t sock, int get_cmd, int bit, bool* is_set)
{
    const int flags = ::fcntl(sock, get_cmd);
    if (flags < 0) return sys_get_socket_errno(-1);
    *is_set = (flags & bit) != 0;
    return 0;
}

}  // namespace

// A size of 0 or less keeps the system's default. A refused size is only logged, since the socket
// works without it.
void set_buffer_sizes(sys_socket_t sock, int send_size, int recv_size)
{
    if (send_size > 0) {
        const int rc = sys_so_set_send_size(sock, send_size);
        if (rc != 0) log_size_failure("set_send_sockopt() failed size: ", send_size, rc);
    }
    if (recv_size > 0) {
        const int rc = sys_so_set_recv_size(sock, recv_size);
        if (rc != 0) log_size_failure("set_recv_sockopt() failed size: ", recv_size, rc);
    }
}

int open_tcp_socket(sys_socket_t* sock, int send_size, int recv_size, const char* socket_text)
{
    const int rc = sys_socket(sock, true);
    if (rc != 0) return failed_step(__FILE__, __LINE__, socket_text, rc);
    // The sizes are set before the caller can connect, because TCP settles its window scaling
    // during the handshake.
    set_buffer_sizes(*sock, send_size, recv_size);
    return 0;
}

int set_reuse_address(sys_socket_t sock)
{
    // Takes effect only when set before the socket is bound.
    return set_int_option(sock, SOL_SOCKET, SO_REUSEADDR, 1);
}

int set_no_delay(sys_socket_t sock)
{
    // Turns off Nagle's algorithm, so small writes are not held back while earlier data is
    // unacknowledged.
    return set_int_option(sock, IPPROTO_TCP, TCP_NODELAY, 1);
}

// Takes host byte order; address 0 binds to all local interfaces and port 0 lets the system pick
// one.
int bind_ipv4(sys_socket_t sock, unsigned ip, unsigned short port)
{
    const sockaddr_in at = ipv4_sockaddr(ip, port);
    if (::bind(sock, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) return sys_get_socket_errno(-1);
    return 0;
}

int sys_close_socket(sys_socket_t sock)
{
    // Closing an invalid socket counts as success, so cleanup code need not test for it.
    if (sock == SYS_INVALID_SOCKET) return 0;
    if (::close(sock) != 0) return sys_get_socket_errno(-1);
    return 0;
}

int sys_so_set_blocking(sys_socket_t sock, bool should_block)
{
    // The system's flag means non-blocking, hence the negation here and in the getter below.
    return change_flag(sock, F_GETFL, F_SETFL, O_NONBLOCK, !should_block);
}

int sys_so_get_blocking(sys_socket_t sock, bool* block_mode)
{
    bool non_blocking = false;
    const int rc = read_flag(sock, F_GETFL, O_NONBLOCK, &non_blocking);
    if (rc == 0) *block_mode = !non_blocking;
    return rc;
}

int sys_so_set_close_on_exec(sys_socket_t sock, bool should_close)
{
    // Close-on-exec is a flag of the descriptor, not of the open file, so it needs the F_GETFD
    // pair of commands.
    return change_flag(sock, F_GETFD, F_SETFD, FD_CLOEXEC, should_close);
}

int sys_so_get_close_on_exec(sys_socket_t sock, bool* close_mode)
{
    return read_flag(sock, F_GETFD, FD_CLOEXEC, close_mode);
}

int sys_so_set_keepalive(sys_socket_t sock, bool send_keepalives)
{
    return set_int_option(sock, SOL_SOCKET, SO_KEEPALIVE, send_keepalives ? 1 : 0);
}

int sys_so_get_keepalive(sys_socket_t sock, bool* send_keepalives)
{
    int v = 0;
    const int rc = get_int_option(sock, SOL_SOCKET, SO_KEEPALIVE, &v);
    if (rc == 0) *send_keepalives = v != 0;
    return rc;
}

int sys_so_set_tcp_maxseg(sys_socket_t sock, int mss)
{
    enum { MIN_MSS_ASKED = 32 };
    // 0 is passed through as it is; any other value below 32, negative ones included, is raised to
    // 32. So 10 becomes 32 and 1400 stays.
    if (mss != 0 && mss < MIN_MSS_ASKED) mss = MIN_MSS_ASKED;
    return set_int_option(sock, IPPROTO_TCP, TCP_MAXSEG, mss);
}

int sys_so_get_tcp_maxseg(sys_socket_t sock, int* mss)
{
    return get_int_option(sock, IPPROTO_TCP, TCP_MAXSEG, mss);
}

int sys_so_set_recv_size(sys_socket_t sock, int size)
{
    // Linux doubles the size for its own bookkeeping and caps it at a system limit, so the getter
    // may report another number: 65536 can read back as 131072.
    return set_int_option(sock, SOL_SOCKET, SO_RCVBUF, size);
}

int sys_so_get_recv_size(sys_socket_t sock, int* size)
{
    return get_int_option(sock, SOL_SOCKET, SO_RCVBUF, size);
}

int sys_so_set_send_size(sys_socket_t sock, int size)
{
    // Doubled and capped by Linux in the same way as the receive size.
    return set_int_option(sock, SOL_SOCKET, SO_SNDBUF, size);
}

int sys_so_get_send_size(sys_socket_t sock, int* size)
{
    return get_int_option(sock, SOL_SOCKET, SO_SNDBUF, size);
}

int sys_so_set_ttl(sys_socket_t sock, int ttl)
{
    // This option sets the TTL of multicast packets only; unicast ones keep theirs. Only the low
    // eight bits are used, so 300 becomes 44.
    const unsigned char v = static_cast<unsigned char>(ttl & 0xFF);
    if (::setsockopt(sock, IPPROTO_IP, IP_MULTICAST_TTL, &v, sizeof v) != 0) return sys_get_socket_errno(-1);
    return 0;
}

int sys_so_get_ttl(sys_socket_t sock, int* ttl)
{
    unsigned char v = 0;
    // One byte is asked for, matching the type that the setter passes.
    socklen_t len = sizeof v;
    if (::getsockopt(sock, IPPROTO_IP, IP_MULTICAST_TTL, &v, &len) != 0) return sys_get_socket_errno(-1);
    *ttl = v;
    return 0;
}

int sys_so_set_mcast_if(sys_socket_t sock, unsigned iface_ip)
{
    in_addr a;
    // The interface is named by its own address, given in host byte order; 0 leaves the choice to
    // the system.
    a.s_addr = htonl(iface_ip);
    if (::setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a) != 0) return sys_get_socket_errno(-1);
    return 0;
}

int sys_so_get_mcast_if(sys_socket_t sock, unsigned* iface_ip)
{
    in_addr a;
    socklen_t len = sizeof a;
    if (::getsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &a, &len) != 0) return sys_get_socket_errno(-1);
    *iface_ip = ntohl(a.s_addr);
    return 0;
}

int sys_so_get_so_error(sys_socket_t sock, int* error)
{
    // Reading SO_ERROR also clears it, so a pending error is seen once. The return value tells
    // whether the query worked, *error what had happened on the socket.
    return get_int_option(sock, SOL_SOCKET, SO_ERROR, error);
}

int sys_so_get_unacked(sys_socket_t sock, int* bytes)
{
    // Counts the bytes still in the send queue: those sent but not acknowledged and those not yet
    // sent.
    if (::ioctl(sock, SIOCOUTQ, bytes) != 0) return sys_get_socket_errno(-1);
    return 0;
}

int sys_so_set_timestamp(sys_socket_t sock)
{
    // The kernel then attaches the arrival time to received datagrams as a control message, which
    // recvmsg can read.
    return set_int_option(sock, SOL_SOCKET, SO_TIMESTAMP, 1);
}

}  // namespace WOX
