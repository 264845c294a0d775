#ifndef ZARN_PRIVATE_SOCKS_WIRE_H
#define ZARN_PRIVATE_SOCKS_WIRE_H

#include <zarn/TmpBuffer.h>
#include <zarn/detail/socks_codes.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Byte layouts of the SOCKS 4, 4a and 5 client exchanges.  Builders append
// one whole message to a request buffer; readers take (pointer, length) of
// bytes already received.  No I/O, no logging, no state.  Addresses and ports
// are given in host byte order and written big-endian.
namespace WOX {

typedef TmpBuffer<SOCKS_BUFF_SIZE> SocksBuffer;

enum : size_t {
    SOCKS4_REPLY_SIZE = 8,
    SOCKS5_METHOD_REPLY_SIZE = 2,
    SOCKS5_AUTH_REPLY_SIZE = 2,
    SOCKS5_REPLY_HEAD_SIZE = 4,  // version, reply code, reserved, address type
    SOCKS5_MAX_FIELD = 255,      // a one-byte length field
};

// --- SOCKS 4
// CONNECT to ip:port with the user id (null: empty).  When host is not null
// the request is the 4a form: address 0.0.0.1 and the host name after the
// user id, for the proxy to resolve.
void socks4_connect_request(SocksBuffer& out, uint32_t ip, uint16_t port, const char* uname, const char* host);

enum Socks4Status { SOCKS4_GRANTED, SOCKS4_REJECTED, SOCKS4_IDENTD_REQUIRED };
// Only the status byte (offset 1) of the 8-byte reply counts: 0x5A granted,
// 0x5B rejected; every other value is one of the identd failures.
Socks4Status socks4_reply_status(const unsigned char* reply);

// --- SOCKS 5
// The method list: "none", and "user name and password" when offer_upass.
void socks5_greeting(SocksBuffer& out, bool offer_upass);
// The user name and password sub-negotiation; each at most 255 bytes (the
// caller checks).  The message is written into one block, so a caller that
// wipes out's storage afterwards leaves no copy of the password behind.
void socks5_upass_request(SocksBuffer& out, const char* uname, size_t uname_len, const char* pass,
                          size_t pass_len);
// CONNECT to an IPv4 address.
void socks5_connect_request_ipv4(SocksBuffer& out, uint32_t ip, uint16_t port);
// CONNECT to a host name of at most 255 bytes (the caller checks).
void socks5_connect_request_name(SocksBuffer& out, const char* host, size_t host_len, uint16_t port);

// The result for a non-zero reply code: a system error number where one
// fits, else -1.
int socks5_reply_error(unsigned reply_code);

// Size of the bound address and port that follow the reply head, as far as
// the `have` bytes received of it tell: 6 for IPv4, 18 for IPv6; for a name
// 1 until its length byte is there, then 1 + length + 2.  -1 for an
// unknown address type.  Read until have reaches the answer, asking again.
int socks5_bound_addr_size(unsigned atyp, const unsigned char* p, size_t have);
// "host:port" of a complete IPv4 or name bound address (len as
// socks5_bound_addr_size answered); false for an IPv6 address (its colons
// would make the text ambiguous), an unknown type or a length that does not
// match.
bool socks5_bound_addr_text(unsigned atyp, const unsigned char* p, size_t len, std::string* text);

}  // namespace WOX

#endif
