#ifndef ZARN_SYS_NETWORKING_H
#define ZARN_SYS_NETWORKING_H

#include <zarn/detail/export.h>
#include <zarn/sys/errno.h>
#include <zarn/sys/time.h>

#include <cstdint>
#include <iosfwd>
#include <string>

// The socket layer: free functions over IPv4 sockets, poll and descriptor
// flags, so that nothing else in the library touches errno, byte order or the
// system's address structures.
//
// Results: 0 on success; otherwise the system's error number (-1 when the
// system failed without one), or one of the layer's own: 32
// (SYS_ERROR_ECLOSED) when a stream ended or a write moved nothing, 110
// (SYS_ERROR_ETIMEDOUT) when a wait ran out, 22 (SYS_ERROR_EINVAL) for bad
// arguments.  A single poll that times out is not a failure.
//
// Addresses and ports cross every function in host byte order (127.0.0.1 is
// 0x7F000001).
//
// Ownership: the caller owns every descriptor a function hands out and closes
// it with sys_close_socket.  An opening function leaves the caller's variable
// untouched when the socket could not even be created, closed and set to
// SYS_INVALID_SOCKET when a later step failed, and holding the descriptor on
// success.
//
// Threads: the layer keeps no state and takes no lock; any function may be
// called from any thread.  Reads, writes, polls, datagrams, accept and close
// never log; opening functions log their failures (error lines through
// Logger, debug lines about buffer sizes under DEB_APP).
namespace WOX {

typedef int sys_socket_t;
enum : sys_socket_t { SYS_INVALID_SOCKET = -1 };

enum : unsigned {
    SYS_LOCALHOST = 0x7F000001u,  // 127.0.0.1
};
enum : int {
    // Holds the longest "255.255.255.255:65535" and its terminator.
    SYS_MAX_IP_PORT_STRING = 24,
    // For callers sizing their buffers; nothing here clamps to it.
    SYS_MAX_SOCKET_BUFFER_SIZE = 131072,
};

// An IPv4 address and port, both in host byte order.
struct ip_address {
    ip_address(unsigned address, unsigned short port_) : addr(address), port(port_) {}
    uint32_t addr;
    uint16_t port;
};
// "a.b.c.d:port", or "a.b.c.d" alone when the port is 0.
ZARN_API std::ostream& operator<<(std::ostream& os, const ip_address& a);

// One poll entry, laid out as the system's own so that an array goes to poll
// unchanged.  Event bits: readable 1 (POLLIN), urgent 2 (POLLPRI), writable 4
// (POLLOUT); reported only: error 8, hang-up 16, invalid 32.
struct sys_poll_sock_t {
    sys_socket_t sock;
    int16_t events;
    int16_t events_ready;
};

// --- closing
// SYS_INVALID_SOCKET is accepted: 0 without a system call.
ZARN_API int sys_close_socket(sys_socket_t sock);

// --- single transfers: one system call each.  The count is set to what
// moved (0 on failure).  A short transfer is a success.  0 bytes moved for a
// non-zero nbytes gives 32 (end of stream, or nothing accepted).  A
// non-blocking socket that cannot go on gives 11, an interruption 4.  A
// negative nbytes gives 22 without a call.
ZARN_API int sys_read(sys_socket_t sock, void* bytes, int nbytes, int* bytes_read);
ZARN_API int sys_write(sys_socket_t sock, const void* bytes, int nbytes, int* bytes_written);
// send() that never raises SIGPIPE: a closed peer gives 32 or 104 instead.
ZARN_API int sys_write_socket(sys_socket_t sock, const void* bytes, int nbytes, int* bytes_written);

// --- complete transfers without a limit: loop until nbytes moved, resuming
// after interruptions.  The count is what moved; 32 when the stream ended or
// a write moved nothing.  nbytes of 0 or less: nothing is called, the count
// is nbytes, the result 0.
ZARN_API int sys_read_complete(sys_socket_t sock, void* bytes, int nbytes, int* bytes_read);
ZARN_API int sys_write_complete(sys_socket_t sock, const void* bytes, int nbytes, int* bytes_written);

// --- complete transfers with an inactivity limit: each wait for readiness
// may last max_inactivity_ms (0 checks at once, negative waits without end);
// a peer that keeps moving bytes never times out.  110 with the partial
// count when a wait ran out.  A hang-up or an invalid descriptor is no
// time-out: the transfer's own result comes back (32 when the other end
// closed, 9 for a bad descriptor).  nbytes of 0 or less: count 0, result 0.
// The limit holds only for waits: on a blocking descriptor a write of more
// than the peer takes blocks inside the system call, so give these writes a
// non-blocking descriptor.
ZARN_API int sys_read_complete(sys_socket_t sock, void* bytes, int nbytes, int* bytes_read, int max_inactivity_ms);
ZARN_API int sys_write_complete(sys_socket_t sock, const void* bytes, int nbytes, int* bytes_written,
                                int max_inactivity_ms);
ZARN_API int sys_write_socket_complete(sys_socket_t sock, const void* bytes, int nbytes, int* bytes_written,
                                       int max_inactivity_ms);

// --- polls.  A negative wait waits without end, 0 does not wait.  An entry
// whose events include the error bit (8) also reports every event it asked
// for, so a caller testing only its own bits wakes and meets the error in its
// next call.
// One poll of one descriptor; events_ready is always written (0 after a
// time-out or failure).  0 after any return of the system's poll, time-out
// included; else the error (4 when interrupted).
ZARN_API int sys_poll1(sys_socket_t sock, int events_of_interest, int* events_ready, int max_wait_time_in_ms);
// One poll of n_socks entries; n_socks_ready is the number of entries with
// events (0 after a time-out or a failure).
ZARN_API int sys_poll(sys_poll_sock_t* socks, int n_socks, int* n_socks_ready, int max_wait_time_in_ms);
// sys_poll1 resumed after interruptions by signals with the time that is
// left; 0 with events_ready 0 when interruptions used the time up.  A wall
// clock that went backwards is logged as a warning and charges nothing.
ZARN_API int sys_poll1_complete(sys_socket_t sock, int events_of_interest, int* events_ready,
                                int max_wait_time_in_ms);

// --- TCP
// A new socket connected to ip:port, blocking on return.  Buffer sizes are
// set when above 0: send_size (SO_SNDBUF) comes before recv_size
// (SO_RCVBUF).  max_wait_ms of 0 or less blocks until the system gives up;
// otherwise 110 when the wait ran out, or the connection's own error (111
// refused, 113, 101, ...).
ZARN_API int sys_tcp_connect(sys_socket_t* sock, unsigned ip_address, unsigned short port, int max_wait_ms,
                             int send_size, int recv_size);
// A new non-blocking socket with its connect started: 0 when the connect is
// complete or in progress.  The sizes come in the same order as in
// sys_tcp_connect: the SEND buffer's size (SO_SNDBUF) first, then the
// RECEIVE buffer's (SO_RCVBUF); each is set when above 0.  The caller learns
// the outcome by polling for writability (4), reading sys_so_get_so_error
// when an error is reported, and probing with a zero-length
// sys_write_socket.
ZARN_API int sys_tcp_connect_async(sys_socket_t* sock, unsigned ip_address, unsigned short port, int send_size,
                                   int recv_size);
// One accept; *new_sock receives the system's return (-1 on failure).  The
// peer's address and port go to the pointers that are not null.
ZARN_API int sys_tcp_accept(sys_socket_t sock, sys_socket_t* new_sock, unsigned* peer_ip,
                            unsigned short* peer_port);

// --- UDP
// A datagram socket bound to port on every interface (port 0: the system
// picks one); reuse_flag sets SO_REUSEADDR first.
ZARN_API int sys_udp_open(sys_socket_t* sock, unsigned short port, bool reuse_flag);
// The same, bound to ip:port.
ZARN_API int sys_udp_bind(sys_socket_t* sock, unsigned ip, unsigned short port, bool reuse_flag);
ZARN_API int sys_sendto(sys_socket_t sock, const void* bytes, int nbytes, int* bytes_written, unsigned to_ip,
                        unsigned short to_port);
// One datagram (an empty one gives a count of 0) with its sender, written to
// the pointers that are not null.
ZARN_API int sys_recvfrom(sys_socket_t sock, void* bytes, int nbytes, int* bytes_read, unsigned* from_ip,
                          unsigned short* from_port);
// The same with its arrival time: the kernel's when sys_so_set_timestamp was
// called on the socket, else the wall clock at return.  sec and usecs are
// required.
ZARN_API int sys_recvfrom(sys_socket_t sock, void* bytes, int nbytes, int* bytes_read, unsigned* from_ip,
                          unsigned short* from_port, sys_time_t* sec, unsigned* usecs);

// --- options.  Getters write only on success.
ZARN_API int sys_so_set_blocking(sys_socket_t sock, bool should_block);
ZARN_API int sys_so_get_blocking(sys_socket_t sock, bool* block_mode);
ZARN_API int sys_so_set_close_on_exec(sys_socket_t sock, bool should_close);
ZARN_API int sys_so_get_close_on_exec(sys_socket_t sock, bool* close_mode);
ZARN_API int sys_so_set_keepalive(sys_socket_t sock, bool send_keepalives);
ZARN_API int sys_so_get_keepalive(sys_socket_t sock, bool* send_keepalives);
// A value other than 0 below 32 (negative included) is raised to 32.
ZARN_API int sys_so_set_tcp_maxseg(sys_socket_t sock, int mss);
ZARN_API int sys_so_get_tcp_maxseg(sys_socket_t sock, int* mss);
ZARN_API int sys_so_set_recv_size(sys_socket_t sock, int size);
ZARN_API int sys_so_get_recv_size(sys_socket_t sock, int* size);
ZARN_API int sys_so_set_send_size(sys_socket_t sock, int size);
ZARN_API int sys_so_get_send_size(sys_socket_t sock, int* size);
// Multicast time-to-live: the low 8 bits of ttl; read back as 0 to 255.
ZARN_API int sys_so_set_ttl(sys_socket_t sock, int ttl);
ZARN_API int sys_so_get_ttl(sys_socket_t sock, int* ttl);
// Interface for outgoing multicast, by its address.
ZARN_API int sys_so_set_mcast_if(sys_socket_t sock, unsigned iface_ip);
ZARN_API int sys_so_get_mcast_if(sys_socket_t sock, unsigned* iface_ip);
// The pending error (0 when none), as a finished non-blocking connect left it.
ZARN_API int sys_so_get_so_error(sys_socket_t sock, int* error);
// The bytes written to the stream socket sock that its peer has not yet
// acknowledged (on the loopback: not yet in the peer's receive queue).
ZARN_API int sys_so_get_unacked(sys_socket_t sock, int* bytes);
// Turns on the kernel's receive time stamps used by the eight-argument
// sys_recvfrom.
ZARN_API int sys_so_set_timestamp(sys_socket_t sock);

// --- names and addresses.  Look-ups run in the caller's thread and may block
// as long as the system's resolver takes.
// A text beginning with a digit is read as a decimal number cut to 16 bits
// (no range check: "70000" gives 4464, "80abc" 80).  Otherwise a service
// name, looked up for "tcp" and then "udp", or "name/protocol".  0, or the
// look-up's error (the system's error number, -1 when none).
ZARN_API int sys_name_to_port(const char* port_string, unsigned short* port);
ZARN_API unsigned short sys_name_to_port_w_default(const char* port_string, unsigned short default_port);
// A dotted address (no resolver traffic) or a host name.  *ip_address is
// written only on success.  Errors: the resolver's host errors mapped to 2
// (not found), 11 (try again), 12 (no recovery) or 61 (no data), the
// look-up's own return, or 34 when the answer needs more than 32 MiB.
// "255.255.255.255" is looked up as a name.
ZARN_API int sys_name_to_ip(const char* host_string, unsigned* ip_address);
ZARN_API unsigned sys_name_to_ip_w_default(const char* host_string, unsigned default_ip);
// "host:port" (at most 511 characters are used; split at the first ':').
// Both parts are always looked up; the host's error wins over the port's,
// and whatever succeeded is stored.  Without ':' the port is def_port, and a
// def_port of 0 gives -1 with nothing looked up or written.
ZARN_API int sys_parse_ip_port(const char* input_string, unsigned* ip, unsigned short* port,
                               unsigned short def_port);

// "a.b.c.d" and "a.b.c.d:port" into dest (at least SYS_MAX_IP_PORT_STRING
// bytes, terminated); the number of characters written.
ZARN_API int sys_ip_to_string(unsigned ip, char* dest);
ZARN_API int sys_ip_port_to_string(unsigned ip, unsigned short port, char* dest);
ZARN_API std::string sys_ip_to_string(unsigned ip);
ZARN_API std::string sys_ip_port_to_string(unsigned ip, unsigned short port);

// The host's name.  On failure the error is logged, name receives as much of
// "localhost" as fits with its terminator (nothing when namelen is 0 or
// less), and the error number is returned.
ZARN_API int sys_gethostname(char* name, int namelen);
// The host's name, or "localhost" when it cannot be read.
ZARN_API std::string sys_gethostname();

// Local and peer IPv4 address and port; both pointers are required.
ZARN_API int sys_getsockname(sys_socket_t sock, unsigned* local_address, unsigned short* local_port);
ZARN_API int sys_getpeername(sys_socket_t sock, unsigned* peer_address, unsigned short* peer_port);
// The peer's host name through reverse resolution (its numeric text when no
// name is known).  0, the error number, or the resolver's own code, which is
// negative; the out-parameters are written only on success.
ZARN_API int sys_getpeername(sys_socket_t sock, std::string* peer_hostname, unsigned short* peer_port);
// "name:port" of the peer, or "" after a warning when it has none.
ZARN_API std::string sys_get_peer_hostname_port(sys_socket_t sock);

// --- multicast membership of the group on the interface with address
// iface_ip.  Failures are logged.
ZARN_API int sys_mcast_join(sys_socket_t sock, unsigned mcast_ip, unsigned iface_ip);
ZARN_API int sys_mcast_unjoin(sys_socket_t sock, unsigned mcast_ip, unsigned iface_ip);

// --- servers and loopback pairs
// A blocking TCP socket listening (backlog 5) on ip:port; ip 0 is every
// interface, port 0 a port the system picks (read it with sys_getsockname).
// Buffer sizes are set when above 0: send_size (SO_SNDBUF), then recv_size
// (SO_RCVBUF).
ZARN_API int sys_tcp_server_open(sys_socket_t* sock, unsigned short port, bool reuse_flag, unsigned ip,
                                 int send_size, int recv_size);
// Two connected TCP sockets over 127.0.0.1: *sock1 the connecting end,
// *sock2 the accepted one, both blocking only when should_block.  The
// short-lived listener accepts only the connection of its own connecting end
// (others are closed) for up to a second.  After a failure both hold
// SYS_INVALID_SOCKET and nothing of the call stays open.
ZARN_API int sys_tcp_pipe_open(sys_socket_t* sock1, sys_socket_t* sock2, bool should_block);

// --- Unix-domain sockets, descriptor passing and pipes
// A blocking Unix-domain stream socket listening (backlog 5) on the file
// system path `port` (at most 107 characters: a longer one gives 36, an
// empty one 22).  A socket file left at the path by an earlier run is
// replaced; any other file there makes the bind fail.  The socket file stays
// after the socket is closed.  *sock is SYS_INVALID_SOCKET until success.
ZARN_API int sys_unix_server_open(sys_socket_t* sock, const std::string& port, bool reuse_flag);
// Passes the open descriptor s (with one data byte) over the connected
// Unix-domain socket; s stays open here too.
ZARN_API int sys_unix_send_socket(sys_socket_t unix_sock, sys_socket_t s);
// Receives a descriptor passed by sys_unix_send_socket into *s.  A message
// without exactly one gives 22 with *s = SYS_INVALID_SOCKET (surplus
// descriptors are closed, never left open here); a failed receive (the
// peer's close included, -1) leaves *s untouched.
ZARN_API int sys_unix_recv_socket(sys_socket_t unix_sock, sys_socket_t* s);
// An anonymous pipe, both ends blocking only when should_block; *r and *w
// are written only on success.  `selectable` has no effect here: pipes can
// always be polled.
ZARN_API int sys_pipe_open(sys_socket_t* r, sys_socket_t* w, bool selectable, bool should_block);
// Closes both ends (SYS_INVALID_SOCKET is accepted for either).  0, or the
// first close's result in the upper 16 bits ORed with the second's.
ZARN_API int sys_pipe_close(sys_socket_t read_desc, sys_socket_t write_desc, bool selectable);

}  // namespace WOX

#endif
