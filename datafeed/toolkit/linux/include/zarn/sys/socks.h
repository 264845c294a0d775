#ifndef ZARN_SYS_SOCKS_H
#define ZARN_SYS_SOCKS_H

#include <zarn/detail/export.h>
#include <zarn/detail/socks_codes.h>
#include <zarn/sys/networking.h>

#include <string>

// TCP connects through a SOCKS proxy, for applications; the library's own
// feed connection never goes through one.  On success the caller owns the
// connected, blocking socket and speaks its own protocol on it.
//
// Addresses are "host:port" texts (host by dotted address or name).
// max_inactivity_ms bounds the connect to the proxy and every wait for the
// proxy's answer; below 1 waits without end.
//
// Results follow the socket layer: 0, a system error number, or -1 for a
// proxy refusal that maps to none.  22: bad arguments; 13: SOCKS 5
// authentication refused or not possible; SOCKS 5 reply codes 3 to 8 give
// 101, 113, 111, 110, 95 and 97.  When a call fails after the socket was
// opened, the socket is closed and *sock is SYS_INVALID_SOCKET; when it fails
// before, *sock is untouched.
//
// No state, no lock: any thread may call.  Failures are logged as error
// lines; the password is never logged.
namespace WOX {

// SOCKS 4; SOCKS 4a (the proxy resolves the name) when the destination's
// host does not resolve here.  uname may be null (empty).
ZARN_API int sys_tcp_connect_socks4(sys_socket_t* sock, const char* proxy_addr, const char* dest_addr,
                                    const char* uname, int max_inactivity_ms);
// SOCKS 5; user name and password are offered only when both are given and
// not empty (at most 255 bytes each).  A destination that resolves here is
// sent as an IPv4 address, else by name (at most 255 bytes).  bound_addr,
// when not null, receives the proxy's bound "host:port"; an IPv6 bound
// address is read and warned about, and leaves bound_addr as it was.
ZARN_API int sys_tcp_connect_socks5(sys_socket_t* sock, const char* proxy_addr, const char* dest_addr,
                                    const char* uname, const char* pass, int max_inactivity_ms,
                                    std::string* bound_addr);
// version 4: sys_tcp_connect_socks4 (pass and bound_addr unused); any other
// value: sys_tcp_connect_socks5.
ZARN_API int sys_tcp_connect_socks(sys_socket_t* sock, const char* proxy_addr, const char* dest_addr, int version,
                                   const char* uname, const char* pass, int max_inactivity_ms,
                                   std::string* bound_addr);

}  // namespace WOX

#endif
