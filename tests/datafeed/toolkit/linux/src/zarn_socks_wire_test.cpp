#include <zarn/private/socks_wire.h>

#include "bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace WOX;
using zarn_test::Bytes;
using zarn_test::operator+;

namespace {

Bytes bytes_of(const SocksBuffer& b)
{
    return Bytes(b.begin(), b.end());
}

TEST(SocksWire, Socks4Requests)
{
    struct Case {
        const char* name;
        uint32_t ip;
        uint16_t port;
        const char* uname;
        const char* host;
        Bytes expected;
    };
    const std::string long_name(300, 'n');
    const Case cases[] = {
        {"plain with user u", 0x0A010203, 80, "u", nullptr, {0x04, 0x01, 0x00, 0x50, 0x0A, 0x01, 0x02, 0x03, 0x75, 0x00}},
        {"plain, null user", 0x7F000001, 0xFFFF, nullptr, nullptr, {0x04, 0x01, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x01, 0x00}},
        {"plain, empty user", 0x7F000001, 1, "", nullptr, {0x04, 0x01, 0x00, 0x01, 0x7F, 0x00, 0x00, 0x01, 0x00}},
        {"4a, no user", 0, 8080, nullptr, "gw.example",
         Bytes{0x04, 0x01, 0x1F, 0x90, 0x00, 0x00, 0x00, 0x01, 0x00} + std::string("gw.example") + Bytes{0x00}},
        {"4a ignores the address given", 0x0A000001, 8080, "bob", "h",
         Bytes{0x04, 0x01, 0x1F, 0x90, 0x00, 0x00, 0x00, 0x01, 'b', 'o', 'b', 0x00, 'h', 0x00}},
        // Past the inline 256 bytes the buffer grows.
        {"4a, names longer than the inline buffer", 0, 1, long_name.c_str(), long_name.c_str(),
         Bytes{0x04, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01} + long_name + Bytes{0x00} + long_name + Bytes{0x00}},
    };
    for (const Case& c : cases) {
        SocksBuffer out;
        socks4_connect_request(out, c.ip, c.port, c.uname, c.host);
        EXPECT_EQ(bytes_of(out), c.expected) << c.name;
    }
}

TEST(SocksWire, Socks4ReplyLooksOnlyAtTheStatusByte)
{
    struct Case {
        Bytes reply;
        Socks4Status expected;
    };
    const Case cases[] = {
        {{0x00, 0x5A, 0, 0, 0, 0, 0, 0}, SOCKS4_GRANTED},
        {{0x04, 0x5A, 0x1F, 0x90, 1, 2, 3, 4}, SOCKS4_GRANTED},
        {{0x00, 0x5B, 0, 0, 0, 0, 0, 0}, SOCKS4_REJECTED},
        {{0x00, 0x5C, 0, 0, 0, 0, 0, 0}, SOCKS4_IDENTD_REQUIRED},
        {{0x00, 0x5D, 0, 0, 0, 0, 0, 0}, SOCKS4_IDENTD_REQUIRED},
        {{0x00, 0x00, 0, 0, 0, 0, 0, 0}, SOCKS4_IDENTD_REQUIRED},
    };
    for (const Case& c : cases) EXPECT_EQ(socks4_reply_status(c.reply.data()), c.expected) << int(c.reply[1]);
}

TEST(SocksWire, Socks5Requests)
{
    SocksBuffer none, upass, auth, ipv4, name;
    socks5_greeting(none, false);
    socks5_greeting(upass, true);
    socks5_upass_request(auth, "user", 4, "secret", 6);
    socks5_connect_request_ipv4(ipv4, 0xC0A80001, 443);
    socks5_connect_request_name(name, "gw:1080", 2, 1080);
    EXPECT_EQ(bytes_of(none), Bytes({0x05, 0x01, 0x00}));
    EXPECT_EQ(bytes_of(upass), Bytes({0x05, 0x02, 0x00, 0x02}));
    EXPECT_EQ(bytes_of(auth), Bytes({0x01, 0x04, 'u', 's', 'e', 'r', 0x06, 's', 'e', 'c', 'r', 'e', 't'}));
    EXPECT_EQ(bytes_of(ipv4), Bytes({0x05, 0x01, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0x01, 0x01, 0xBB}));
    EXPECT_EQ(bytes_of(name), Bytes({0x05, 0x01, 0x00, 0x03, 0x02, 'g', 'w', 0x04, 0x38}));

    // The longest fields a one-byte length allows.
    const std::string max(255, 'x');
    SocksBuffer big_auth, big_name;
    socks5_upass_request(big_auth, max.data(), max.size(), max.data(), max.size());
    socks5_connect_request_name(big_name, max.data(), max.size(), 1);
    EXPECT_EQ(bytes_of(big_auth), (Bytes{0x01, 0xFF} + max + Bytes{0xFF} + max));
    EXPECT_EQ(bytes_of(big_name), (Bytes{0x05, 0x01, 0x00, 0x03, 0xFF} + max + Bytes{0x00, 0x01}));
}

TEST(SocksWire, Socks5ReplyCodes)
{
    const int expected[] = {0, -1, -1, 101, 113, 111, 110, 95, 97, -1, -1};
    for (unsigned code = 0; code < sizeof(expected) / sizeof(expected[0]); ++code)
        EXPECT_EQ(socks5_reply_error(code), expected[code]) << code;
    EXPECT_EQ(socks5_reply_error(255), -1);
}

TEST(SocksWire, Socks5BoundAddresses)
{
    struct Case {
        const char* name;
        unsigned atyp;
        Bytes bytes;
        std::string text;
    };
    const Case cases[] = {
        {"ipv4", 1, {0x7F, 0x00, 0x00, 0x01, 0x04, 0x38}, "127.0.0.1:1080"},
        {"name gw", 3, {0x02, 'g', 'w', 0x04, 0x38}, "gw:1080"},
        {"empty name", 3, {0x00, 0x00, 0x50}, ":80"},
        // Read whole, but no text: its colons would make "host:port" ambiguous.
        {"ipv6", 4, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xFF, 0xFF}, ""},
    };
    for (const Case& c : cases) {
        // Asked with what has arrived so far, the size never shrinks and
        // ends at the whole length.
        size_t have = 0;
        for (int rounds = 0; rounds < 3; ++rounds) {
            const int need = socks5_bound_addr_size(c.atyp, c.bytes.data(), have);
            ASSERT_GT(need, 0) << c.name;
            ASSERT_LE(static_cast<size_t>(need), c.bytes.size()) << c.name;
            if (static_cast<size_t>(need) == have) break;
            have = static_cast<size_t>(need);
        }
        EXPECT_EQ(have, c.bytes.size()) << c.name;
        std::string text = "unchanged";
        EXPECT_EQ(socks5_bound_addr_text(c.atyp, c.bytes.data(), c.bytes.size(), &text), !c.text.empty()) << c.name;
        EXPECT_EQ(text, c.text.empty() ? "unchanged" : c.text) << c.name;
    }
}

TEST(SocksWire, Socks5BoundAddressRefusals)
{
    const Bytes ipv4 = {127, 0, 0, 1, 0, 80};
    const Bytes name = {2, 'g', 'w', 0, 80};
    std::string text = "unchanged";
    EXPECT_EQ(socks5_bound_addr_size(0, ipv4.data(), 0), -1);
    EXPECT_EQ(socks5_bound_addr_size(2, ipv4.data(), 0), -1);
    EXPECT_FALSE(socks5_bound_addr_text(2, ipv4.data(), ipv4.size(), &text));
    EXPECT_FALSE(socks5_bound_addr_text(1, ipv4.data(), 5, &text));
    EXPECT_FALSE(socks5_bound_addr_text(3, name.data(), 4, &text));
    EXPECT_FALSE(socks5_bound_addr_text(3, name.data(), 0, &text));
    EXPECT_EQ(text, "unchanged");
}

}  // namespace
