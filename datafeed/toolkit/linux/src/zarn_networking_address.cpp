// Addresses as text, the host's own name, and the local and peer addresses
// of a socket.
#include <zarn/private/networking_internal.h>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>

namespace WOX {

namespace {

// 1025 is the size that NI_MAXHOST gives for the longest name getnameinfo returns.
enum { HOSTNAME_BUFFER_SIZE = 512, PEER_HOST_BUFFER_SIZE = 1025 };

int byte_of(unsigned ip, int shift)
{
    // For 0xC0A80001, shift 24 gives 192 and shift 16 gives 168.
    return static_cast<int>((ip >> shift) & 0xFF);
}

// getsockname and getpeername share this signature, which lets query_address serve both.
typedef int (*address_query_fn)(int sock, sockaddr* a, socklen_t* len);

int query_address(address_query_fn query, sys_socket_t sock, unsigned* address, unsigned short* port)
{
    // Both results are required here, although store_ipv4_sockaddr would accept a null one.
    // Neither is written when the query fails.
    if (!address || !port) return SYS_ERROR_EINVAL;
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    socklen_t len = sizeof a;
    if (query(sock, reinterpret_cast<sockaddr*>(&a), &len) != 0) return sys_get_socket_errno(-1);
    store_ipv4_sockaddr(a, address, port);
    return 0;
}

}  // namespace

int sys_ip_to_string(unsigned ip, char* dest)
{
    // dest must have room for SYS_MAX_IP_PORT_STRING bytes. The result is the text's length
    // without its terminator, which the string versions below use as their size.
    return std::snprintf(dest, SYS_MAX_IP_PORT_STRING, "%i.%i.%i.%i", byte_of(ip, 24), byte_of(ip, 16),
                         byte_of(ip, 8), byte_of(ip, 0));
}

int sys_ip_port_to_string(unsigned ip, unsigned short port, char* dest)
{
    return std::snprintf(dest, SYS_MAX_IP_PORT_STRING, "%i.%i.%i.%i:%i", byte_of(ip, 24), byte_of(ip, 16),
                         byte_of(ip, 8), byte_of(ip, 0), static_cast<int>(port));
}

std::string sys_ip_to_string(unsigned ip)
{
    char text[SYS_MAX_IP_PORT_STRING];
    return std::string(text, static_cast<size_t>(sys_ip_to_string(ip, text)));
}

std::string sys_ip_port_to_string(unsigned ip, unsigned short port)
{
    char text[SYS_MAX_IP_PORT_STRING];
    return std::string(text, static_cast<size_t>(sys_ip_port_to_string(ip, port, text)));
}

std::ostream& operator<<(std::ostream& os, const ip_address& a)
{
    char text[SYS_MAX_IP_PORT_STRING];
    const int n = a.port != 0 ? sys_ip_port_to_string(a.addr, a.port, text) : sys_ip_to_string(a.addr, text);
    return os.write(text, n);
}

int sys_gethostname(char* name, int namelen)
{
    int err = SYS_ERROR_EINVAL;
    if (namelen > 0) {
        if (::gethostname(name, static_cast<size_t>(namelen)) == 0) return 0;
        // The error is saved before logging, which might change errno.
        err = sys_get_socket_errno(-1);
    }
    log_net_error(ZARN_LOG_ERROR, __FILE__, __LINE__, "sys_gethostname() errno: ", err);
    // As much of the fallback as fits, always terminated.
    if (namelen > 0) {
        static const char fallback[] = "localhost";
        // With namelen 5, n is 4 and the name becomes loca. A namelen of 0 or less leaves the
        // buffer untouched.
        const size_t n = std::min(sizeof fallback - 1, static_cast<size_t>(namelen) - 1);
        std::memcpy(name, fallback, n);
        name[n] = 0;
    }
    // Still an error even when the fallback was stored, so callers can tell it from the real name.
    return err;
}

std::string sys_gethostname()
{
    char name[HOSTNAME_BUFFER_SIZE];
    // The result can be ignored because a failed call leaves the fallback name in the buffer.
    sys_gethostname(name, sizeof name);
    return name;
}

int sys_getsockname(sys_socket_t sock, unsigned* local_address, unsigned short* local_port)
{
    return query_address(::getsockname, sock, local_address, local_port);
}

int sys_getpeername(sys_socket_t sock, unsigned* peer_address, unsigned short* peer_port)
{
    return query_address(::getpeername, sock, peer_address, peer_port);
}

// Looks the peer's address up as a name, which may wait on the name service. Both results are
// written only when every step has succeeded.
int sys_getpeername(sys_socket_t sock, std::string* peer_hostname, unsigned short* peer_port)
{
    if (!peer_hostname || !peer_port) return SYS_ERROR_EINVAL;
    unsigned address = 0;
    unsigned short port = 0;
    const int rc = sys_getpeername(sock, &address, &port);
    if (rc != 0) return rc;
    const sockaddr_in a = ipv4_sockaddr(address, port);
    char host[PEER_HOST_BUFFER_SIZE];
    const int resolved =
        ::getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0, 0);
    // This is a getnameinfo code, not an errno value, so it must not be passed to strerror.
    if (resolved != 0) return resolved;
    *peer_hostname = host;
    *peer_port = port;
    return 0;
}

// Gives text such as host1:443, or an empty string after logging a warning when the peer cannot be
// determined.
std::string sys_get_peer_hostname_port(sys_socket_t sock)
{
    std::string host;
    unsigned short port = 0;
    const int rc = sys_getpeername(sock, &host, &port);
    if (rc != 0) {
        log_net_error(ZARN_LOG_WARN, __FILE__, __LINE__, "sys_getpeername() err = ", rc);
        return std::string();
    }
    std::ostringstream os;
    os << host << ':' << port;
    return os.str();
}

}  // namespace WOX
