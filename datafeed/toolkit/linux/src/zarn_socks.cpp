#include <zarn/sys/socks.h>

#include <zarn/Logger.h>
#include <zarn/private/networking_internal.h>
#include <zarn/private/secret_mask.h>
#include <zarn/private/secret_registry.h>
#include <zarn/private/socks_wire.h>

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace WOX {

namespace {

// A proxy's refusal that no system error number describes.
const int SOCKS_REFUSED = -1;

void log_socks_error(int line, const std::string& text)
{
    const std::string s = text + "\n";
    Logger::log_p(ZARN_LOG_ERROR, __FILE__, line, s.data(), s.size());
}

// Wipes a request that carried a password once it is no longer needed.
struct WipedBuffer {
    SocksBuffer buf;
    ~WipedBuffer() { OPENSSL_cleanse(buf.data(), buf.capacity()); }
};

int connect_to_proxy(sys_socket_t* sock, unsigned ip, unsigned short port, int max_inactivity_ms)
{
    const int err = sys_tcp_connect(sock, ip, port, max_inactivity_ms, 0, 0);
    if (err) log_net_error(ZARN_LOG_ERROR, __FILE__, __LINE__, "Couldn't connect to SOCKS server, err: ", err);
    return err;
}

// The proxy's address, once both addresses are given.  0 or the error
// after its log line.
int proxy_address(const char* proxy_addr, const char* dest_addr, unsigned* ip, unsigned short* port)
{
    if (!proxy_addr) {
        log_socks_error(__LINE__, "SOCKS proxy server address not specified");
        return SYS_ERROR_EINVAL;
    }
    if (!dest_addr) {
        log_socks_error(__LINE__, "SOCKS destination address not specified");
        return SYS_ERROR_EINVAL;
    }
    const int err = sys_parse_ip_port(proxy_addr, ip, port, 0);
    if (err) log_socks_error(__LINE__, "Could not determine SOCKS proxy server address");
    return err;
}

// The exchange over a connected proxy socket: every wait is bounded by the
// inactivity limit, and the socket is closed (*sock = -1) on every way out,
// exceptions included, unless the exchange succeeded.
class ProxyExchange {
public:
    ProxyExchange(sys_socket_t* sock, int max_inactivity_ms)
        : m_sock(sock),
          m_closer(sock),
          // The connect treats a limit below 1 as none; the waits do the same
          // so that such a limit does not fail every read at once.
          m_wait_ms(max_inactivity_ms < 1 ? -1 : max_inactivity_ms)
    {
    }
    // Sends req and reads the n bytes of the proxy's answer into reply.
    int ask(const SocksBuffer& req, unsigned char* reply, size_t n)
    {
        int written = 0;
        const int err =
            sys_write_socket_complete(*m_sock, req.data(), static_cast<int>(req.size()), &written, m_wait_ms);
        return err != 0 ? err : recv(reply, n);
    }
    int recv(unsigned char* into, size_t n)
    {
        int got = 0;
        return sys_read_complete(*m_sock, into, static_cast<int>(n), &got, m_wait_ms);
    }
    // The caller keeps the socket.
    int succeed()
    {
        m_closer.dismiss();
        return 0;
    }

private:
    sys_socket_t* m_sock;
    AutoSocket m_closer;
    int m_wait_ms;
};

// The SOCKS 5 CONNECT for dest_addr: by address when it resolves here, else
// by name for the proxy to resolve.  0 or 22 after an error line.
int socks5_destination(SocksBuffer& req, const char* dest_addr)
{
    unsigned ip;
    unsigned short port;
    if (sys_parse_ip_port(dest_addr, &ip, &port, 0) == 0) {
        socks5_connect_request_ipv4(req, ip, port);
        return 0;
    }
    const char* colon = std::strchr(dest_addr, ':');
    if (!colon) {
        log_socks_error(__LINE__, "Cannot connect to SOCKS server without port specified");
        return SYS_ERROR_EINVAL;
    }
    const size_t host_len = static_cast<size_t>(colon - dest_addr);
    if (host_len > SOCKS5_MAX_FIELD) {
        log_socks_error(__LINE__, "SOCKS destination host names cannot exceed 255 characters");
        return SYS_ERROR_EINVAL;
    }
    if (sys_name_to_port(colon + 1, &port) != 0) {
        // A destination written "user:password@host:port" puts the password
        // where the port is read.
        log_socks_error(__LINE__, std::string("SOCKS destination port is neither a number nor a service: ") +
                                      (std::strchr(dest_addr, '@') ? secret_mask::kMask : colon + 1));
        return SYS_ERROR_EINVAL;
    }
    socks5_connect_request_name(req, dest_addr, host_len, port);
    return 0;
}

// Reads the bound address that follows a successful reply head, all of it,
// so that the caller's first read meets the destination's bytes.
int socks5_read_bound_addr(ProxyExchange& x, unsigned atyp, std::string* bound_addr)
{
    static const char NO_BOUND_ADDRESS[] = "Cannot determine SOCKS server's bound address\n";
    unsigned char bound[1 + SOCKS5_MAX_FIELD + 2] = {};
    size_t have = 0;
    int need = socks5_bound_addr_size(atyp, bound, have);
    if (need < 0) {
        // Its length is unknown: what follows cannot be told from the
        // destination's data.
        Logger::log_p(ZARN_LOG_ERROR, __FILE__, __LINE__, NO_BOUND_ADDRESS, sizeof(NO_BOUND_ADDRESS) - 1);
        return SOCKS_REFUSED;
    }
    // At most two rounds: a name's length byte, then the rest.
    while (have < static_cast<size_t>(need)) {
        const int err = x.recv(bound + have, static_cast<size_t>(need) - have);
        if (err) return err;
        have = static_cast<size_t>(need);
        need = socks5_bound_addr_size(atyp, bound, have);
    }
    std::string text;
    if (!socks5_bound_addr_text(atyp, bound, have, &text)) {
        // IPv6: callers split "host:port" at the first colon, so they get no
        // text rather than a wrong one.
        Logger::log_p(ZARN_LOG_WARN, __FILE__, __LINE__, NO_BOUND_ADDRESS, sizeof(NO_BOUND_ADDRESS) - 1);
    } else if (bound_addr) {
        *bound_addr = text;
    }
    return 0;
}

}  // namespace

int sys_tcp_connect_socks4(sys_socket_t* sock, const char* proxy_addr, const char* dest_addr, const char* uname,
                           int max_inactivity_ms)
{
    secret_registry::add_user(uname);
    secret_registry::add_user_info_of(dest_addr);
    secret_registry::add_user_info_of(proxy_addr);
    unsigned proxy_ip;
    unsigned short proxy_port;
    int err = proxy_address(proxy_addr, dest_addr, &proxy_ip, &proxy_port);
    if (err) return err;

    const char* colon = std::strchr(dest_addr, ':');
    if (!colon) {
        log_socks_error(__LINE__, "Destination port not specified");
        return SYS_ERROR_EINVAL;
    }
    const uint16_t dest_port = static_cast<uint16_t>(std::strtol(colon + 1, nullptr, 10));
    const std::string host(dest_addr, colon);
    unsigned dest_ip;
    SocksBuffer req;
    if (sys_name_to_ip(host.c_str(), &dest_ip) == 0)
        socks4_connect_request(req, dest_ip, dest_port, uname, nullptr);
    else
        socks4_connect_request(req, 0, dest_port, uname, host.c_str());

    err = connect_to_proxy(sock, proxy_ip, proxy_port, max_inactivity_ms);
    if (err) return err;
    ProxyExchange x(sock, max_inactivity_ms);
    unsigned char reply[SOCKS4_REPLY_SIZE];
    if ((err = x.ask(req, reply, sizeof(reply))) != 0) return err;
    switch (socks4_reply_status(reply)) {
    case SOCKS4_GRANTED:
        return x.succeed();
    case SOCKS4_REJECTED:
        log_socks_error(__LINE__, "SOCKS request rejected");
        return SOCKS_REFUSED;
    default:
        log_socks_error(__LINE__, "SOCKS gateway requires identd");
        return SOCKS_REFUSED;
    }
}

int sys_tcp_connect_socks5(sys_socket_t* sock, const char* proxy_addr, const char* dest_addr, const char* uname,
                           const char* pass, int max_inactivity_ms, std::string* bound_addr)
{
    secret_registry::add_password(pass);
    secret_registry::add_user(uname);
    secret_registry::add_user_info_of(dest_addr);
    secret_registry::add_user_info_of(proxy_addr);
    const bool offer_upass = uname && pass && *uname && *pass;
    WipedBuffer auth;
    if (offer_upass) {
        const size_t uname_len = std::strlen(uname), pass_len = std::strlen(pass);
        if (uname_len > SOCKS5_MAX_FIELD || pass_len > SOCKS5_MAX_FIELD) {
            log_socks_error(__LINE__, "SOCKS usernames/passwords cannot exceed 255 characters");
            return SYS_ERROR_EINVAL;
        }
        socks5_upass_request(auth.buf, uname, uname_len, pass, pass_len);
    }
    unsigned proxy_ip;
    unsigned short proxy_port;
    int err = proxy_address(proxy_addr, dest_addr, &proxy_ip, &proxy_port);
    if (err) return err;
    SocksBuffer greeting, request;
    socks5_greeting(greeting, offer_upass);
    if ((err = socks5_destination(request, dest_addr)) != 0) return err;

    err = connect_to_proxy(sock, proxy_ip, proxy_port, max_inactivity_ms);
    if (err) return err;
    ProxyExchange x(sock, max_inactivity_ms);
    unsigned char reply[SOCKS5_REPLY_HEAD_SIZE];
    if ((err = x.ask(greeting, reply, SOCKS5_METHOD_REPLY_SIZE)) != 0) return err;
    switch (reply[1]) {
    case SOCKS_AUTH_NOT_ACCEPTABLE:
        log_socks_error(__LINE__, "Specified authentication method(s) unacceptable");
        return SYS_ERROR_EACCESS;
    case SOCKS_AUTH_METHOD_UPASS:
        if (!offer_upass) {
            log_socks_error(__LINE__, "Server requires authentication but none supplied.");
            return SYS_ERROR_EACCESS;
        }
        if ((err = x.ask(auth.buf, reply, SOCKS5_AUTH_REPLY_SIZE)) != 0) return err;
        if (reply[1] != SOCKS_SUCCESS) return SYS_ERROR_EACCESS;
        break;
    default:
        break;
    }

    if ((err = x.ask(request, reply, SOCKS5_REPLY_HEAD_SIZE)) != 0) return err;
    if (reply[1] != SOCKS_SUCCESS) return socks5_reply_error(reply[1]);
    if ((err = socks5_read_bound_addr(x, reply[3], bound_addr)) != 0) return err;
    return x.succeed();
}

int sys_tcp_connect_socks(sys_socket_t* sock, const char* proxy_addr, const char* dest_addr, int version,
                          const char* uname, const char* pass, int max_inactivity_ms, std::string* bound_addr)
{
    if (version == SOCKS_PROTOCOL_4) return sys_tcp_connect_socks4(sock, proxy_addr, dest_addr, uname, max_inactivity_ms);
    return sys_tcp_connect_socks5(sock, proxy_addr, dest_addr, uname, pass, max_inactivity_ms, bound_addr);
}

}  // namespace WOX
