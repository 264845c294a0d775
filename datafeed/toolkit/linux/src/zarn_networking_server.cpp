// Multicast membership, listening TCP sockets and the loopback socket pair.
#include <zarn/private/networking_internal.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <ctime>
#include <sstream>
#include <string>

namespace WOX {

namespace {

// Changes multicast membership, opens listening TCP sockets and builds a connected pair of TCP
// sockets over loopback. For the pair, tcp_pipe_open opens a short-lived listener with
// sys_tcp_server_open, connects to it and has accept_own_end pick the connection whose peer
// address equals the connecting end's own. Sockets being set up are held by AutoSocket guards,
// which are dismissed once ownership passes to the caller.
enum { PIPE_ACCEPT_WAIT_MS = 1000 };

// Serves join and unjoin, which differ in `option` and in the log prefix `what`. Both addresses
// come in host order; an iface_ip of 0 leaves the choice of interface to the system.
int change_membership(sys_socket_t sock, unsigned mcast_ip, unsigned iface_ip, int option, const char* what)
{
    ip_mreq request;
    request.imr_multiaddr.s_addr = htonl(mcast_ip);
    request.imr_interface.s_addr = htonl(iface_ip);
    if (::setsockopt(sock, IPPROTO_IP, option, &request, sizeof request) == 0) return 0;
    // Taken before the log text is built, since that work may change errno.
    const int err = sys_get_socket_errno(-1);
    std::ostringstream os;
    os << what << sys_ip_to_string(mcast_ip) << "-" << sys_ip_to_string(iface_ip) << " fd=" << sock
       << "errno:" << err << "\n";
    const std::string text = os.str();
    Logger::log_p(ZARN_LOG_ERROR, __FILE__, __LINE__, text.data(), text.size());
    return err;
}

// Uses the monotonic clock so that setting the system time neither stretches nor cuts a wait. 3 s
// and 250000000 ns give 3250.
long long monotonic_ms()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Accepts, within PIPE_ACCEPT_WAIT_MS, the connection that comes from
// `from_ip`:`from_port`; anyone else who connected in between is closed.
int accept_own_end(sys_socket_t listener, unsigned from_ip, unsigned short from_port, sys_socket_t* accepted)
{
    // One deadline covers all rounds, so other connections cannot prolong the wait.
    const long long deadline = monotonic_ms() + PIPE_ACCEPT_WAIT_MS;
    for (;;) {
        // Measured before the poll: once the time is up, a last round still polls with 0 and tries
        // one accept before giving up.
        const long long left = deadline - monotonic_ms();
        int ready = 0;
        // The result is not needed, because the accept below tells whether a connection is there.
        // This relies on the listener being non-blocking, which tcp_pipe_open arranges first.
        sys_poll1(listener, POLLIN, &ready, left > 0 ? static_cast<int>(left) : 0);
        unsigned peer_ip = 0;
        unsigned short peer_port = 0;
        int rc = sys_tcp_accept(listener, accepted, &peer_ip, &peer_port);
        if (rc == 0) {
            if (peer_ip == from_ip && peer_port == from_port) return 0;
            sys_close_socket(*accepted);
            *accepted = SYS_INVALID_SOCKET;
            // If this was the last round, a wrong peer counts as a time-out; otherwise the loop
            // looks for the next connection.
            rc = SYS_ERROR_ETIMEDOUT;
        } else if (rc != SYS_ERROR_EWOULDBLOCK && rc != SYS_ERROR_EINTR && rc != SYS_ERROR_ECONNABORTED) {
            return rc;
        }
        if (left <= 0) return rc;
    }
}

// sys_getsockname of the pair's listener or connecting end; a failure gets
// the pair's error line.
int pipe_end_address(sys_socket_t sock, unsigned* ip, unsigned short* port)
{
    const int rc = sys_getsockname(sock, ip, port);
    if (rc != 0) return failed_step(__FILE__, __LINE__, "sys_getsockname() in sys_tcp_pipe_open errno:", rc);
    return 0;
}

}  // namespace

int sys_mcast_join(sys_socket_t sock, unsigned mcast_ip, unsigned iface_ip)
{
    return change_membership(sock, mcast_ip, iface_ip, IP_ADD_MEMBERSHIP, "sys_mcast_join() join ");
}

int sys_mcast_unjoin(sys_socket_t sock, unsigned mcast_ip, unsigned iface_ip)
{
    return change_membership(sock, mcast_ip, iface_ip, IP_DROP_MEMBERSHIP, "sys_mcast_unjoin() unjoin ");
}

int sys_tcp_server_open(sys_socket_t* sock, unsigned short port, bool reuse_flag, unsigned ip, int send_size,
                        int recv_size)
{
    int rc = open_tcp_socket(sock, send_size, recv_size, "sys_tcp_server_open socket() errno:");
    if (rc != 0) return rc;
    AutoSocket guard(sock);
    // The option has to be set before the bind, which is where the system consults it.
    rc = reuse_flag ? set_reuse_address(*sock) : 0;
    if (rc != 0) return failed_step(__FILE__, __LINE__, "sys_tcp_server_open() SO_REUSEADDR errno:", rc);
    rc = bind_ipv4(*sock, ip, port);
    if (rc != 0) {
        std::ostringstream os;
        os << "sys_tcp_server_open bind(" << ip_address(ip, port) << ") errno:";
        return failed_step(__FILE__, __LINE__, os.str().c_str(), rc);
    }
    // A second socket that shares the address may have started listening
    // since the bind; this one must not pass for a server then.
    if (::listen(*sock, LISTEN_BACKLOG) != 0)
        return failed_step(__FILE__, __LINE__, "sys_tcp_server_open listen() errno:", sys_get_socket_errno(-1));
    // From here on the caller owns *sock and has to close it.
    guard.dismiss();
    return 0;
}

// On success the caller owns both ends: *sock1 is the connecting one, *sock2 the accepted one. On
// failure both stay SYS_INVALID_SOCKET. before_connect may be null; otherwise it runs with the
// listener's port while the listener is already open and before this call connects.
int tcp_pipe_open(sys_socket_t* sock1, sys_socket_t* sock2, bool should_block,
                  void (*before_connect)(unsigned short port, void* context), void* context)
{
    *sock1 = SYS_INVALID_SOCKET;
    *sock2 = SYS_INVALID_SOCKET;
    // Only this host can reach the listener, and only for this call.
    sys_socket_t listener = SYS_INVALID_SOCKET;
    int rc = sys_tcp_server_open(&listener, 0, true, SYS_LOCALHOST, 0, 0);
    if (rc != 0) return failed_step(__FILE__, __LINE__, "sys_tcp_server_open() in sys_tcp_pipe_open errno:", rc);
    AutoSocket listener_guard(&listener);
    unsigned ip = 0;
    unsigned short port = 0;
    // The listener was opened on port 0, which lets the system choose a free port, so the real
    // number has to be read back.
    rc = pipe_end_address(listener, &ip, &port);
    if (rc != 0) return rc;
    // A connection may vanish between poll and accept, and a blocking accept would then outlast
    // the deadline in accept_own_end.
    rc = sys_so_set_blocking(listener, false);
    if (rc != 0) return failed_step(__FILE__, __LINE__, "sys_so_set_blocking() in sys_tcp_pipe_open errno:", rc);
    if (before_connect) before_connect(port, context);

    sys_socket_t connecting = SYS_INVALID_SOCKET;
    // A wait of -1 selects the plain blocking connect. It can finish before anything is accepted,
    // because the system completes the handshake for the listen queue.
    rc = sys_tcp_connect(&connecting, SYS_LOCALHOST, port, -1, 0, 0);
    if (rc != 0) return failed_step(__FILE__, __LINE__, "sys_tcp_connect() in sys_tcp_pipe_open errno:", rc);
    AutoSocket connecting_guard(&connecting);
    unsigned own_ip = 0;
    unsigned short own_port = 0;
    // The address read here is what the accepting side sees as its peer, so it identifies the
    // right connection.
    rc = pipe_end_address(connecting, &own_ip, &own_port);
    if (rc != 0) return rc;
    sys_socket_t accepted = SYS_INVALID_SOCKET;
    rc = accept_own_end(listener, own_ip, own_port, &accepted);
    if (rc != 0) return failed_step(__FILE__, __LINE__, "sys_tcp_accept() in sys_tcp_pipe_open errno:", rc);
    AutoSocket accepted_guard(&accepted);
    // A one-byte wake-up must not wait for the peer's delayed acknowledgement.
    rc = set_no_delay(connecting);
    if (rc == 0) rc = set_no_delay(accepted);
    if (rc != 0) return failed_step(__FILE__, __LINE__, "TCP_NODELAY in sys_tcp_pipe_open errno:", rc);

    sys_so_set_blocking(connecting, should_block);
    sys_so_set_blocking(accepted, should_block);
    // No failure can return after this point. The listener's guard is not dismissed, as the pair
    // no longer needs the listener.
    connecting_guard.dismiss();
    accepted_guard.dismiss();
    *sock1 = connecting;
    *sock2 = accepted;
    return 0;
}

int sys_tcp_pipe_open(sys_socket_t* sock1, sys_socket_t* sock2, bool should_block)
{
    return tcp_pipe_open(sock1, sock2, should_block, nullptr, nullptr);
}

}  // namespace WOX
