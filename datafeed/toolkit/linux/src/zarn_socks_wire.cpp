/*
 * Builds the client side of SOCKS 4, 4a and 5 handshakes and interprets the proxy's replies. The
 * request functions append raw protocol bytes to a buffer the caller passes in, sharing small
 * helpers for ports, addresses and length-prefixed fields; the reply functions only read bytes
 * already received. Nothing here does I/O or keeps state, so the caller drives the order: for
 * SOCKS 5 the greeting, then the password request if the proxy picks that method, then the connect
 * request.
 */
#include <zarn/private/socks_wire.h>

#include <zarn/sys/networking.h>
#include <zarn/utils/byteorder.h>

#include <cstring>

namespace WOX {

namespace {

const unsigned char SOCKS4_GRANTED_CODE = 0x5A;
const unsigned char SOCKS4_REJECTED_CODE = 0x5B;
const size_t IPV4_SIZE = 4;
const size_t IPV6_SIZE = 16;
const size_t PORT_SIZE = 2;

void append_be16(SocksBuffer& out, uint16_t v)
{
    put_be16(out.reserve_write(PORT_SIZE), v);
    out.commit_write(PORT_SIZE);
}

void append_be32(SocksBuffer& out, uint32_t v)
{
    put_be32(out.reserve_write(IPV4_SIZE), v);
    out.commit_write(IPV4_SIZE);
}

// Text and its terminating zero.
void append_cstr(SocksBuffer& out, const char* s)
{
    // A null text still writes the terminating zero, so a missing user name goes out as an empty
    // one and the fields after it stay in place.
    if (s) out.append(s, std::strlen(s));
    out.append(static_cast<unsigned char>(0));
}

// The length goes out as a single byte, so len must not exceed 255.
void append_field(SocksBuffer& out, const void* p, size_t len)
{
    out.append(static_cast<unsigned char>(len));
    out.append(p, len);
}

void append_connect_head(SocksBuffer& out, int atyp)
{
    const unsigned char head[] = {SOCKS_PROTOCOL_5, SOCKS_CMD_TCP_CONNECT, 0, static_cast<unsigned char>(atyp)};
    out.append(head, sizeof(head));
}

}  // namespace

// A non-null host selects 4a: ip is then ignored and the name follows the user name, leaving the
// lookup to the proxy.
void socks4_connect_request(SocksBuffer& out, uint32_t ip, uint16_t port, const char* uname, const char* host)
{
    out.append(static_cast<unsigned char>(SOCKS_PROTOCOL_4));
    out.append(static_cast<unsigned char>(SOCKS_CMD_TCP_CONNECT));
    append_be16(out, port);
    // 0.0.0.x with x non-zero tells a 4a proxy that a name follows.
    append_be32(out, host ? 1u : ip);
    append_cstr(out, uname);
    if (host) append_cstr(out, host);
}

// Needs two readable bytes; the first is not examined, and codes other than the two named ones all
// map to the identd status.
Socks4Status socks4_reply_status(const unsigned char* reply)
{
    if (reply[1] == SOCKS4_GRANTED_CODE) return SOCKS4_GRANTED;
    if (reply[1] == SOCKS4_REJECTED_CODE) return SOCKS4_REJECTED;
    return SOCKS4_IDENTD_REQUIRED;
}

void socks5_greeting(SocksBuffer& out, bool offer_upass)
{
    out.append(static_cast<unsigned char>(SOCKS_PROTOCOL_5));
    if (offer_upass) {
        // The leading byte is the number of methods that follow.
        const unsigned char methods[] = {2, SOCKS_AUTH_METHOD_NONE, SOCKS_AUTH_METHOD_UPASS};
        out.append(methods, sizeof(methods));
    } else {
        const unsigned char methods[] = {1, SOCKS_AUTH_METHOD_NONE};
        out.append(methods, sizeof(methods));
    }
}

void socks5_upass_request(SocksBuffer& out, const char* uname, size_t uname_len, const char* pass,
                          size_t pass_len)
{
    // The 3 covers the version byte and two length bytes: a 2-byte name and a 3-byte password make
    // 8 bytes.
    out.reserve(out.size() + 3 + uname_len + pass_len);
    out.append(static_cast<unsigned char>(SOCKS_AUTH_PROTOCOL));
    append_field(out, uname, uname_len);
    append_field(out, pass, pass_len);
}

void socks5_connect_request_ipv4(SocksBuffer& out, uint32_t ip, uint16_t port)
{
    append_connect_head(out, SOCKS_ATYP_IPV4);
    append_be32(out, ip);
    append_be16(out, port);
}

void socks5_connect_request_name(SocksBuffer& out, const char* host, size_t host_len, uint16_t port)
{
    append_connect_head(out, SOCKS_ATYP_DOMAINNAME);
    append_field(out, host, host_len);
    append_be16(out, port);
}

// The reply code is the index into the table, so the order of entries matters. Positive results
// are Linux errno numbers, e.g. code 5 gives 111; -1 stands for failures without one and for codes
// past the end.
int socks5_reply_error(unsigned reply_code)
{
    static const int SOCKS_ERROR_TABLE[] = {
        0,    // succeeded
        -1,   // general failure
        -1,   // not allowed by the rule set
        101,  // network unreachable
        113,  // host unreachable
        111,  // connection refused
        110,  // TTL expired
        95,   // command not supported
        97,   // address type not supported
    };
    const unsigned entries = sizeof(SOCKS_ERROR_TABLE) / sizeof(SOCKS_ERROR_TABLE[0]);
    return reply_code < entries ? SOCKS_ERROR_TABLE[reply_code] : -1;
}

// Counts address plus port, with p just after the address type byte. A name's size depends on its
// length byte, so with nothing received yet the answer is 1; asking again with that byte, say 3,
// gives 1 + 3 + 2 = 6.
int socks5_bound_addr_size(unsigned atyp, const unsigned char* p, size_t have)
{
    switch (atyp) {
    case SOCKS_ATYP_IPV4:
        return static_cast<int>(IPV4_SIZE + PORT_SIZE);
    case SOCKS_ATYP_IPV6:
        return static_cast<int>(IPV6_SIZE + PORT_SIZE);
    case SOCKS_ATYP_DOMAINNAME:
        return have == 0 ? 1 : static_cast<int>(1 + p[0] + PORT_SIZE);
    default:
        return -1;
    }
}

bool socks5_bound_addr_text(unsigned atyp, const unsigned char* p, size_t len, std::string* text)
{
    const int size = socks5_bound_addr_size(atyp, p, len);
    // Demanding the exact size keeps the port and name reads below inside len.
    if (size < 0 || len == 0 || static_cast<size_t>(size) != len) return false;
    const uint16_t port = get_be16(p + len - PORT_SIZE);
    if (atyp == SOCKS_ATYP_DOMAINNAME) {
        *text = std::string(reinterpret_cast<const char*>(p + 1), p[0]) + ":" + std::to_string(port);
        return true;
    }
    // An IPv6 address passes the size check but gets no text; *text stays untouched.
    if (atyp != SOCKS_ATYP_IPV4) return false;
    *text = sys_ip_port_to_string(get_be32(p), port);
    return true;
}

}  // namespace WOX
