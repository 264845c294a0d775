// Names into addresses and ports: services, hosts and "host:port" texts,
// through the re-entrant forms of the system's resolver.
#include <zarn/TmpBuffer.h>
#include <zarn/private/networking_internal.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <cerrno>
#include <cstring>

namespace WOX {

namespace {

// Turns text into host-order IPv4 addresses and ports. Numeric text is converted on the spot;
// other text goes to getservbyname_r or gethostbyname_r, which write into buffers supplied here.
// sys_parse_ip_port splits its input at the first colon and gives the halves to sys_name_to_port
// and sys_name_to_ip, on which the _w_default variants also rest. The functions that return a
// status give 0 for success and a nonzero error otherwise.
enum {
    SERVICE_TEXT_SIZE = 256,
    HOST_PORT_TEXT_SIZE = 512,
    // Past this the resolver's work buffer stops growing.
    MAX_HOST_WORK_SIZE = 16000000,
};

// One service look-up.  0 with *port set, else the look-up's return, or
// errno (-1 when none) when it found nothing.
int sys_getservbyname(const char* name, const char* protocol, unsigned short* port)
{
    servent entry;
    servent* found = nullptr;
    char scratch[SERVICE_TEXT_SIZE];
    // A look-up that finds nothing may leave errno alone, so an old value would otherwise be
    // returned as the reason.
    sys_set_socket_errno(0);
    const int rc = ::getservbyname_r(name, protocol, &entry, scratch, sizeof scratch, &found);
    if (rc != 0) return rc;
    if (!found) return sys_get_socket_errno(-1);
    *port = ntohs(static_cast<uint16_t>(entry.s_port));
    return 0;
}

// Copies at most size - 1 characters of src and terminates the copy.
void copy_cut(char* dest, size_t size, const char* src)
{
    // size must be at least 1, because size - 1 would wrap at 0. With a 256-byte dest, a
    // 300-character source becomes 255 characters and the terminator.
    const size_t n = ::strnlen(src, size - 1);
    std::memcpy(dest, src, n);
    dest[n] = 0;
}

// Repeats the resolver call with a larger buffer for as long as it answers ERANGE. Only the first
// address of the entry is used, and *ip_address is written on success alone.
int sys_gethostbyname(const char* host_string, unsigned* ip_address)
{
    TmpBuffer<512> work;
    for (;;) {
        hostent entry;
        hostent* hp = nullptr;
        int h_error = 0;
        h_errno = 0;
        sys_set_socket_errno(0);
        const int s_error = ::gethostbyname_r(host_string, &entry, reinterpret_cast<char*>(work.data()),
                                              work.capacity(), &hp, &h_error);
        // Logs an answer that contradicts itself, such as an entry together with an error; the
        // steps below still decide the result.
        if (!((hp && !s_error) || (!hp && (s_error || h_error)))) {
            static const char text[] = "Assertion Failed: (hp && !s_error) || (!hp && (s_error || h_error))\n";
            Logger::log_p(ZARN_LOG_ERROR, __FILE__, __LINE__, text, sizeof text - 1);
        }
        if (hp) {
            // Only IPv4 entries come back from this call; an entry without
            // an address is no answer.
            if (hp->h_length != 4 || !hp->h_addr_list || !hp->h_addr_list[0]) return map_herror_to_errno(NO_DATA);
            uint32_t net;
            std::memcpy(&net, hp->h_addr_list[0], sizeof net);
            *ip_address = ntohl(net);
            return 0;
        }
        if (s_error == ERANGE) {
            // The limit is tested before growing, so the last buffer may exceed it. If reserve
            // gives exactly what is asked, 512 grows to 8192, 131072, 2097152 and 33554432, and an
            // ERANGE at that size is returned.
            if (work.capacity() > MAX_HOST_WORK_SIZE) return ERANGE;
            work.reserve(work.capacity() * 16);
            continue;
        }
        if (s_error != 0) return s_error;
        return map_herror_to_errno(h_error);
    }
}

}  // namespace

int map_herror_to_errno(int h_error)
{
    switch (h_error) {
    // No reason was given, yet the caller still needs a nonzero result to see the failure.
    case 0:
        return -1;
    case HOST_NOT_FOUND:
        return ENOENT;
    case TRY_AGAIN:
        return EAGAIN;
    case NO_RECOVERY:
        return ENOMEM;
    case NO_DATA:
        return ENODATA;
    default:
        return h_error;
    }
}

// A leading digit selects the numeric reading. Otherwise the text is a service name, optionally
// with a protocol: "domain/udp" asks for "domain" under "udp" only.
int sys_name_to_port(const char* port_string, unsigned short* port)
{
    if (!port_string || !port) return SYS_ERROR_EINVAL;
    if (*port_string >= '0' && *port_string <= '9') {
        // Cut to 16 bits as it is read, so that no length of digits overflows.
        unsigned short value = 0;
        // The value is kept modulo 65536, so 70000 reads as 4464.
        for (const char* p = port_string; *p >= '0' && *p <= '9'; ++p)
            value = static_cast<unsigned short>(value * 10 + (*p - '0'));
        *port = value;
        return 0;
    }
    char copy[SERVICE_TEXT_SIZE];
    copy_cut(copy, sizeof copy, port_string);
    char* slash = std::strchr(copy, '/');
    if (slash) {
        *slash = 0;
        return sys_getservbyname(copy, slash + 1, port);
    }
    // Without a protocol tcp is preferred; when both fail, the caller sees the udp result.
    if (sys_getservbyname(port_string, "tcp", port) == 0) return 0;
    return sys_getservbyname(port_string, "udp", port);
}

unsigned short sys_name_to_port_w_default(const char* port_string, unsigned short default_port)
{
    unsigned short port = 0;
    return sys_name_to_port(port_string, &port) == 0 ? port : default_port;
}

int sys_name_to_ip(const char* host_string, unsigned* ip_address)
{
    if (!host_string || !ip_address) return SYS_ERROR_EINVAL;
    const in_addr_t numeric = ::inet_addr(host_string);
    if (numeric != INADDR_NONE) {
        *ip_address = ntohl(numeric);
        return 0;
    }
    return sys_gethostbyname(host_string, ip_address);
}

unsigned sys_name_to_ip_w_default(const char* host_string, unsigned default_ip)
{
    unsigned ip = 0;
    return sys_name_to_ip(host_string, &ip) == 0 ? ip : default_ip;
}

int sys_parse_ip_port(const char* input_string, unsigned* ip, unsigned short* port, unsigned short def_port)
{
    if (!input_string || !ip || !port) return SYS_ERROR_EINVAL;
    char copy[HOST_PORT_TEXT_SIZE];
    copy_cut(copy, sizeof copy, input_string);
    char* colon = std::strchr(copy, ':');
    if (colon) {
        *colon = 0;
        // Both halves are always converted, so one output may be set although the call fails. The
        // host's error takes precedence over the port's.
        const int port_rc = sys_name_to_port(colon + 1, port);
        const int host_rc = sys_name_to_ip(copy, ip);
        return host_rc != 0 ? host_rc : port_rc;
    }
    // A def_port of 0 means that the text itself must carry a port.
    if (def_port == 0) return -1;
    *port = def_port;
    return sys_name_to_ip(copy, ip);
}

}  // namespace WOX
