/*
 * Checks how service names, host names and "host:port" texts become numbers, and what the outputs
 * hold when that fails. The lookups of unknown hosts run while an UnresolvableNames object is
 * alive, which redirects this process's resolver settings and asserts at the end that no query
 * went out. The port, host and combined parsers are tested in that order, since the combined one
 * shows the results of both. The last test covers the translation of resolver errors into the
 * error numbers seen in the earlier ones.
 */
#include <zarn/private/networking_internal.h>
#include <zarn/sys/networking.h>

#include <gtest/gtest.h>

#include <loopback.h>

#include <netdb.h>
#include <poll.h>
#include <resolv.h>

#include <string>

using namespace WOX;
using namespace zarn_test;

namespace {

// Host names that no resolver can answer, looked up without any traffic
// leaving this host: the resolver is pointed at a silent socket of the test
// on 127.0.0.1, and the name's first label is longer than a query can carry,
// so none is even composed.  The destructor checks that nothing arrived.
class UnresolvableNames {
public:
    UnresolvableNames()
    {
        if (sys_udp_bind(m_silent.out(), SYS_LOCALHOST, 0, false) != 0) throw std::runtime_error("udp");
        ::res_init();
        // These settings must follow res_init, which loads the system's configuration into _res
        // and would overwrite them. One server, tried once with a one second timeout, keeps the
        // wait short should a query go out after all.
        _res.nscount = 1;
        _res.nsaddr_list[0] = loopback_address(local_port(m_silent.get()));
        _res.retrans = 1;
        _res.retry = 1;
    }
    ~UnresolvableNames()
    {
        pollfd p = {m_silent.get(), POLLIN, 0};
        // A timeout of 0 only looks at what has already arrived. The socket is still open here
        // because members are destroyed after the destructor's body.
        EXPECT_EQ(::poll(&p, 1, 0), 0) << "a name query was sent";
    }
    // A DNS label holds at most 63 bytes, and this one has 70.
    static std::string name() { return std::string(70, 'q') + ".invalid"; }

private:
    Fd m_silent;
};

TEST(NetNames, PortTexts)
{
    // Numbers are read from the leading digits and reduced to 16 bits: 70000 - 65536 = 4464, and
    // "80abc" gives 80. A protocol after the slash narrows the service lookup.
    const struct {
        const char* text;
        unsigned short port;
    } found[] = {
        {"80", 80}, {"70000", 4464}, {"80abc", 80}, {"0", 0}, {"99999999999999999999", 65535}, {"ftp", 21},
        {"domain/udp", 53}, {"ssh/tcp", 22},
    };
    for (const auto& c : found) {
        SCOPED_TRACE(c.text);
        unsigned short port = 1;
        EXPECT_EQ(sys_name_to_port(c.text, &port), 0);
        EXPECT_EQ(port, c.port);
    }
    const char* missing[] = {"no-such-service-here", "ftp/no-such-protocol", "", "/tcp"};
    for (const char* text : missing) {
        SCOPED_TRACE(text);
        unsigned short port = 1;
        EXPECT_NE(sys_name_to_port(text, &port), 0);
        // The port keeps its old value on failure, so a caller may preset it. The form with a
        // default returns that default instead of an error.
        EXPECT_EQ(port, 1);
        EXPECT_EQ(sys_name_to_port_w_default(text, 6681), 6681);
    }
    EXPECT_EQ(sys_name_to_port_w_default("ftp", 6681), 21);
    unsigned short port = 0;
    EXPECT_EQ(sys_name_to_port(nullptr, &port), SYS_ERROR_EINVAL);
}

TEST(NetNames, LongServiceTextIsCutBeforeTheSlash)
{
    // 300 characters: the '/' beyond the first 255 is never seen, so the
    // whole text is one (unknown) service name.
    const std::string text = std::string(290, 'a') + "/udp";
    unsigned short port = 1;
    EXPECT_NE(sys_name_to_port(text.c_str(), &port), 0);
    EXPECT_EQ(port, 1);
}

TEST(NetNames, HostTexts)
{
    UnresolvableNames offline;
    unsigned ip = 0;
    EXPECT_EQ(sys_name_to_ip("10.1.2.3", &ip), 0);
    // 10 * 16777216 + 1 * 65536 + 2 * 256 + 3 = 167838211, again in host order.
    EXPECT_EQ(ip, 167838211u);
    EXPECT_EQ(sys_name_to_ip("localhost", &ip), 0);
    EXPECT_EQ(ip, 2130706433u);

    ip = 7;
    // This is the number that map_herror_to_errno gives for HOST_NOT_FOUND. The address must stay
    // at 7.
    EXPECT_EQ(sys_name_to_ip(UnresolvableNames::name().c_str(), &ip), 2);
    EXPECT_EQ(ip, 7u);
    EXPECT_EQ(sys_name_to_ip_w_default(UnresolvableNames::name().c_str(), 99), 99u);
    EXPECT_EQ(sys_name_to_ip_w_default("localhost", 99), SYS_LOCALHOST);
    EXPECT_EQ(sys_name_to_ip(nullptr, &ip), SYS_ERROR_EINVAL);
}

struct ParseCase {
    std::string input;
    unsigned short def_port;
    int expected;  // -2: any failure
    unsigned ip;
    unsigned short port;
};

TEST(NetNames, HostAndPortTexts)
{
    UnresolvableNames offline;
    const unsigned untouched_ip = 1;
    const unsigned short untouched_port = 1;
    const ParseCase cases[] = {
        {"10.1.2.3:81", 0, 0, 167838211u, 81},
        {"10.1.2.3", 6681, 0, 167838211u, 6681},
        {"10.1.2.3", 0, -1, untouched_ip, untouched_port},
        {"10.1.2.3:", 6681, -2, 167838211u, untouched_port},
        {"localhost:ftp", 0, 0, SYS_LOCALHOST, 21},
        {"localhost:81:82", 0, 0, SYS_LOCALHOST, 81},
        {UnresolvableNames::name() + ":81", 0, 2, untouched_ip, 81},
        {UnresolvableNames::name() + ":no-such-service-here", 0, 2, untouched_ip, untouched_port},
        // Only the first 511 characters count: this colon is never seen.
        {std::string(600, '1') + ":80", 0, -1, untouched_ip, untouched_port},
    };
    for (const ParseCase& c : cases) {
        // The longest input has 603 characters, so the trace shows just its start.
        SCOPED_TRACE(c.input.substr(0, 40));
        unsigned ip = untouched_ip;
        unsigned short port = untouched_port;
        const int rc = sys_parse_ip_port(c.input.c_str(), &ip, &port, c.def_port);
        if (c.expected == -2) {
            EXPECT_NE(rc, 0);
        } else {
            EXPECT_EQ(rc, c.expected);
        }
        EXPECT_EQ(ip, c.ip);
        EXPECT_EQ(port, c.port);
    }
}

TEST(NetNames, ResolverHostErrorsAsErrorNumbers)
{
    // Both 0 and -1 become -1, so no input row here yields a 0 that would read as success. The
    // unknown code 99 passes through unchanged.
    const struct {
        int h_error;
        int expected;
    } cases[] = {
        {HOST_NOT_FOUND, 2}, {TRY_AGAIN, 11}, {NO_RECOVERY, 12}, {NO_DATA, 61}, {0, -1}, {-1, -1}, {99, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.h_error);
        EXPECT_EQ(map_herror_to_errno(c.h_error), c.expected);
    }
}

}  // namespace
