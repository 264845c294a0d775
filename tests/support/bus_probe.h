#ifndef ZARN_TESTS_BUS_PROBE_H
#define ZARN_TESTS_BUS_PROBE_H

// Test helper: a plain socket on a private post office port, independent of
// the library's socket layer.  It sees every datagram on the bus (the
// group loops them back to every member), sends hand-made ones, and decodes
// what it sees for the checks.

#include <zarn/PostOffice.h>
#include <zarn/private/po_datagram.h>

#include <loopback.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarn_test {

const unsigned int kBusGroup = 0xE0004C1E;

// A port no other test uses right now: the system hands out free ones.
inline unsigned short free_udp_port()
{
    Fd s(::socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in a = loopback_address(0);
    if (s.get() < 0 || ::bind(s.get(), reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0)
        throw std::runtime_error("no free udp port");
    return local_port(s.get());
}

// Moves this process's post office to a private port of the loopback group.
inline unsigned short use_private_bus()
{
    const unsigned short port = free_udp_port();
    if (WOX::PostOffice::set_listen_address(kBusGroup, port) != 0) throw std::runtime_error("set_listen_address");
    return port;
}

class BusProbe {
public:
    explicit BusProbe(unsigned short port) : m_port(port)
    {
        m_sock.reset(::socket(AF_INET, SOCK_DGRAM, 0));
        const int one = 1;
        ::setsockopt(m_sock.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ip_mreq m{};
        m.imr_multiaddr.s_addr = htonl(kBusGroup);
        m.imr_interface.s_addr = htonl(LOOPBACK);
        in_addr iface{};
        iface.s_addr = htonl(LOOPBACK);
        const unsigned char ttl = 0;
        if (::bind(m_sock.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
            ::setsockopt(m_sock.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)) != 0 ||
            ::setsockopt(m_sock.get(), IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof(iface)) != 0 ||
            ::setsockopt(m_sock.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != 0)
            throw std::runtime_error("bus probe set-up failed");
    }
    BusProbe(const BusProbe&) = delete;
    BusProbe& operator=(const BusProbe&) = delete;

    void send_raw(const std::vector<unsigned char>& bytes) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_port);
        to.sin_addr.s_addr = htonl(kBusGroup);
        if (::sendto(m_sock.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) !=
            static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("bus probe send failed");
    }

    void send(const WOX::po::Message& m) const
    {
        std::vector<unsigned char> buf(WOX::po::Message::MAX_SIZE);
        int n = 0;
        if (m.encode(buf.data(), static_cast<int>(buf.size()), &n) != 0) throw std::runtime_error("encode");
        buf.resize(static_cast<size_t>(n));
        send_raw(buf);
    }

    // The next datagram, raw; false after timeout_ms.
    bool receive_raw(std::vector<unsigned char>* out, int timeout_ms = 5000) const
    {
        pollfd p{m_sock.get(), POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        unsigned char buf[65536];
        const ssize_t n = ::recv(m_sock.get(), buf, sizeof(buf), 0);
        if (n < 0) return false;
        out->assign(buf, buf + n);
        return true;
    }

    // Whether a datagram equal to `wanted` comes within timeout_ms (others
    // before it are passed over).
    bool sees_raw(const std::vector<unsigned char>& wanted, int timeout_ms = 5000) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            std::vector<unsigned char> raw;
            if (receive_raw(&raw, 100) && raw == wanted) return true;
        }
        return false;
    }

    // Every datagram up to and including the first one `last` accepts;
    // throws when that one does not come within the time limit.
    std::vector<WOX::po::Message> collect_until(const std::function<bool(const WOX::po::Message&)>& last,
                                                int timeout_ms = 5000) const
    {
        std::vector<WOX::po::Message> seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < deadline) {
            std::vector<unsigned char> raw;
            if (!receive_raw(&raw, 100)) continue;
            WOX::po::Message m;
            if (m.decode(raw.data(), static_cast<int>(raw.size())) != 0) continue;
            seen.push_back(m);
            if (last(m)) return seen;
        }
        throw std::runtime_error("expected datagram did not come");
    }

private:
    unsigned short m_port;
    Fd m_sock;
};

inline WOX::po::Message bus_message(const std::string& dest_app, const std::string& dest_pid,
                                    const std::string& subject, const std::string& body = "")
{
    WOX::po::Message m;
    m.dest_app = dest_app;
    m.dest_pid = dest_pid;
    m.src_app = "probe";
    m.src_pid = "7";
    m.subject = subject;
    m.body = body;
    return m;
}

}  // namespace zarn_test

#endif
