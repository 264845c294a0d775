/*
 * Checks IPv4 addresses as text, the host's own name, and the addresses at both ends of a TCP
 * connection. The text tests run tables of host-order addresses through the buffer forms, the
 * string forms and the stream operator. The host name tests take the answer of ::gethostname as
 * the reference, then offer buffers too small for it. The socket tests compare the two ends of a
 * loopback pair with each other, and use a listener as the socket that has no peer.
 */
#include <zarn/sys/networking.h>

#include <gtest/gtest.h>

#include <log_capture.h>
#include <loopback.h>

#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>

using namespace WOX;
using namespace zarn_test;

namespace {

TEST(NetAddressText, DottedFormsWithAndWithoutPort)
{
    const struct {
        unsigned ip;
        unsigned short port;
        const char* plain;
        const char* with_port;
    } cases[] = {
        {2130706433u, 0, "127.0.0.1", "127.0.0.1:0"},
        {0xFFFFFFFFu, 65535, "255.255.255.255", "255.255.255.255:65535"},
        {0, 80, "0.0.0.0", "0.0.0.0:80"},
        {0x0A000001u, 6681, "10.0.0.1", "10.0.0.1:6681"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.with_port);
        char buf[SYS_MAX_IP_PORT_STRING];
        // With 'X' in every byte, the comparison below holds only if the call wrote its own
        // terminator. The refill before the second call keeps it from profiting from the first
        // one's.
        std::memset(buf, 'X', sizeof buf);
        EXPECT_EQ(sys_ip_to_string(c.ip, buf), static_cast<int>(std::strlen(c.plain)));
        EXPECT_STREQ(buf, c.plain);
        std::memset(buf, 'X', sizeof buf);
        EXPECT_EQ(sys_ip_port_to_string(c.ip, c.port, buf), static_cast<int>(std::strlen(c.with_port)));
        EXPECT_STREQ(buf, c.with_port);
        EXPECT_EQ(sys_ip_to_string(c.ip), c.plain);
        EXPECT_EQ(sys_ip_port_to_string(c.ip, c.port), c.with_port);
    }
}

TEST(NetAddressText, StreamOutputLeavesOutPortZero)
{
    const struct {
        ip_address a;
        const char* text;
    } cases[] = {
        {ip_address(0x0A000001u, 0), "10.0.0.1"},
        {ip_address(0x0A000001u, 80), "10.0.0.1:80"},
    };
    for (const auto& c : cases) {
        std::ostringstream os;
        os << '[' << c.a << ']';
        EXPECT_EQ(os.str(), std::string("[") + c.text + "]");
    }
}

TEST(NetHostName, MatchesTheSystem)
{
    char expected[256] = {};
    ASSERT_EQ(::gethostname(expected, sizeof expected), 0);
    char name[256];
    EXPECT_EQ(sys_gethostname(name, sizeof name), 0);
    EXPECT_STREQ(name, expected);
    EXPECT_EQ(sys_gethostname(), expected);
}

TEST(NetHostName, BufferTooSmallGetsATerminatedFallbackThatFits)
{
    char system_name[256] = {};
    ASSERT_EQ(::gethostname(system_name, sizeof system_name), 0);
    const int name_length = static_cast<int>(std::strlen(system_name));
    ASSERT_GT(name_length, 0);
    // No room for the terminator: the system refuses.  Then every size
    // below, down to 1.
    for (int size = name_length; size >= 1; --size) {
        SCOPED_TRACE(size);
        StderrCapture log;
        char buf[300];
        std::memset(buf, '#', sizeof buf);
        // The size counts the terminator, so a size of 5 leaves room for "loca" and a size of 1
        // for an empty text.
        const int rc = sys_gethostname(buf, size);
        EXPECT_EQ(rc, 36);
        EXPECT_EQ(std::string(buf), std::string("localhost").substr(0, static_cast<size_t>(size - 1)));
        // The byte just past the stated size must keep its filler. The system name has at most 255
        // characters, so this index stays inside the 300 bytes.
        EXPECT_EQ(buf[size], '#');
        EXPECT_NE(log.text().find("sys_gethostname() errno: 36\n"), std::string::npos) << log.text();
    }
}

TEST(NetHostName, NoRoomAtAllWritesNothing)
{
    StderrCapture log;
    char buf[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(sys_gethostname(buf, 0), SYS_ERROR_EINVAL);
    EXPECT_EQ(sys_gethostname(buf, -3), SYS_ERROR_EINVAL);
    EXPECT_EQ(buf[0], '#');
    EXPECT_NE(log.text().find("sys_gethostname() errno: 22\n"), std::string::npos) << log.text();
}

TEST(NetSocketNames, LocalAndPeerAddressesInHostOrder)
{
    Pair p = tcp_pair();
    unsigned ip = 0;
    unsigned short port = 0;
    ASSERT_EQ(sys_getsockname(p.client.get(), &ip, &port), 0);
    EXPECT_EQ(ip, SYS_LOCALHOST);
    EXPECT_EQ(port, local_port(p.client.get()));
    // Seen from the server end, the peer is the client, so this port must be the client's own
    // local port and not the server's.
    ASSERT_EQ(sys_getpeername(p.server.get(), &ip, &port), 0);
    EXPECT_EQ(ip, SYS_LOCALHOST);
    EXPECT_EQ(port, local_port(p.client.get()));
    // Both output pointers are required: leaving out either one is an error, not a request for the
    // other half.
    EXPECT_EQ(sys_getsockname(p.client.get(), nullptr, &port), SYS_ERROR_EINVAL);
    EXPECT_EQ(sys_getpeername(p.client.get(), &ip, nullptr), SYS_ERROR_EINVAL);
}

TEST(NetSocketNames, PeerHostNameAndPort)
{
    Pair p = tcp_pair();
    std::string host = "untouched";
    unsigned short port = 0;
    ASSERT_EQ(sys_getpeername(p.server.get(), &host, &port), 0);
    EXPECT_EQ(port, local_port(p.client.get()));
    // 127.0.0.1 has a name in every hosts file; the numeric text otherwise.
    EXPECT_FALSE(host.empty());
    EXPECT_NE(host, "untouched");
    // The combined text repeats the lookup by itself, so it must arrive at the same name and port
    // as the call above.
    EXPECT_EQ(sys_get_peer_hostname_port(p.server.get()), host + ":" + std::to_string(port));
}

TEST(NetSocketNames, NoPeerGivesAWarningAndAnEmptyText)
{
    StderrCapture log;
    Fd listener = bound_tcp(1);
    std::string host = "untouched";
    unsigned short port = 9;
    // A listening socket has no peer, so the lookup fails. The checks below require both outputs
    // to keep the values they held before the call.
    EXPECT_EQ(sys_getpeername(listener.get(), &host, &port), 107);
    EXPECT_EQ(host, "untouched");
    EXPECT_EQ(port, 9);
    EXPECT_EQ(sys_get_peer_hostname_port(listener.get()), "");
    const std::string text = log.text();
    EXPECT_NE(text.find("WARN"), std::string::npos) << text;
    EXPECT_NE(text.find("sys_getpeername() err = 107\n"), std::string::npos) << text;
}

}  // namespace
