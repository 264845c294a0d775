#ifndef ZARN_PRIVATE_NETWORKING_INTERNAL_H
#define ZARN_PRIVATE_NETWORKING_INTERNAL_H

#include <zarn/Logger.h>
#include <zarn/sys/networking.h>

#include <netinet/in.h>
#include <sys/time.h>

// Pieces shared by the socket layer's sources; nothing here leaves the
// library.  Like the layer itself they keep no state and take no lock.
namespace WOX {

// The calling thread's errno, or default_error when errno is 0.  Read it
// right after the failing call: close and the logger may change errno.
int sys_get_socket_errno(int default_error);
void sys_set_socket_errno(int err);

// A new IPv4 socket: TCP when is_stream_type, else UDP.  0 or the error.
int sys_socket(sys_socket_t* sock, bool is_stream_type);

// An IPv4 socket address from host-order ip and port.
sockaddr_in ipv4_sockaddr(unsigned ip, unsigned short port);
// The reverse: a's address and port in host order, each written to its
// pointer when that is not null.
void store_ipv4_sockaddr(const sockaddr_in& a, unsigned* ip, unsigned short* port);

// Pending connections a listening socket of the layer holds.
const int LISTEN_BACKLOG = 5;

// SO_REUSEADDR on.  0 or the error.
int set_reuse_address(sys_socket_t sock);
// TCP_NODELAY on: small writes leave at once.  0 or the error.
int set_no_delay(sys_socket_t sock);

// Binds to the host-order ip:port.  0 or the error.
int bind_ipv4(sys_socket_t sock, unsigned ip, unsigned short port);

// Closes the caller's descriptor and sets it to SYS_INVALID_SOCKET when it
// goes out of scope, unless dismiss() was called on the way to success.
class AutoSocket {
public:
    explicit AutoSocket(sys_socket_t* sock) : m_sock(sock) {}
    ~AutoSocket();
    void dismiss() { m_sock = nullptr; }

private:
    AutoSocket(const AutoSocket&) = delete;
    AutoSocket& operator=(const AutoSocket&) = delete;
    sys_socket_t* m_sock;
};

// Logs "<text><number><tail>\n" at level with the caller's file and line.
void log_net_error(LogLevel level, const char* file, int line, const char* text, long number,
                   const char* tail = "");

// The error line of a failed step, "<text><rc>\n"; returns rc so that the
// step ends with `return failed_step(...)`.
inline int failed_step(const char* file, int line, const char* text, int rc)
{
    log_net_error(ZARN_LOG_ERROR, file, line, text, rc);
    return rc;
}

// Sets the buffer sizes that are above 0; a failure is not fatal and only
// gives a debug line under DEB_APP.
void set_buffer_sizes(sys_socket_t sock, int send_size, int recv_size);

// A new TCP socket in *sock with its buffer sizes set (send_size to the send
// buffer, recv_size to the receive buffer, each when above 0).  A failed
// creation is logged as "<socket_text><error>" and leaves *sock untouched.
// 0 or the error.
int open_tcp_socket(sys_socket_t* sock, int send_size, int recv_size, const char* socket_text);

// sys_poll1_complete over a given wall clock (gettimeofday's signature).
typedef int (*wall_clock_fn)(timeval* now);
int poll1_complete(sys_socket_t sock, int events_of_interest, int* events_ready, int max_wait_time_in_ms,
                   wall_clock_fn clock);

// The resolver's host error (h_errno) as an error number: host not found 2,
// try again 11, no recovery 12, no data 61; other values unchanged; none -1.
int map_herror_to_errno(int h_error);

// sys_tcp_pipe_open that calls before_connect(listening port, context) once
// the listener is up, before its own end connects.
int tcp_pipe_open(sys_socket_t* sock1, sys_socket_t* sock2, bool should_block,
                  void (*before_connect)(unsigned short port, void* context), void* context);

}  // namespace WOX

#endif
