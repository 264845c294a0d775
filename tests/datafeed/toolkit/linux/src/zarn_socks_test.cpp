// ctest-labels: threads
#include <zarn/Logger.h>
#include <zarn/sys/socks.h>

#include "bytes.h"
#include "log_capture.h"
#include "loopback_peers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace WOX;
using zarn_test::Bytes;
using zarn_test::operator+;
using zarn_test::EchoServer;
using zarn_test::ScriptedPeer;
using zarn_test::SpawnedPeer;
using zarn_test::StderrCapture;
using zarn_test::TempDir;

namespace {

// Resolves nowhere without asking a name server: a name made of digits and
// dots that is no address.  The test proxy maps it to 127.0.0.1.
const char* const UNRESOLVABLE = "999.0.0.1";
const int WAIT_MS = 3000;
const sys_socket_t UNTOUCHED = 0x7777;
// Any failure: the name look-up's own error number.
const int ANY_ERROR = -1000;

bool is_address_and_port(const std::string& text)
{
    unsigned a, b, c, d, port;
    char more;
    return std::sscanf(text.c_str(), "%u.%u.%u.%u:%u%c", &a, &b, &c, &d, &port, &more) == 5;
}

// Sends text through a connected socket and expects it echoed back whole.
void expect_echo(sys_socket_t sock, const std::string& text)
{
    ASSERT_TRUE(zarn_test::write_bytes(sock, text));
    const Bytes back = zarn_test::read_bytes(sock, text.size(), WAIT_MS);
    EXPECT_EQ(std::string(back.begin(), back.end()), text);
}

std::string proxy_script()
{
    return std::string(ZARN_TEST_DATA_DIR) + "/../support/socks_proxy.pl";
}

// A real proxy program with its listening address; fails the test loudly
// when the program is missing (scripts/deps.sh installs it).
struct RealProxy {
    explicit RealProxy(const std::vector<std::string>& argv) : process(argv)
    {
        const unsigned short port = process.listening_port();
        if (port == 0) throw std::runtime_error("proxy did not start: " + argv[0] + " (run scripts/deps.sh)");
        address = "127.0.0.1:" + std::to_string(port);
    }
    SpawnedPeer process;
    std::string address;
};

class SocksThroughRealProxies : public ::testing::Test {
protected:
    void TearDown() override
    {
        sys_close_socket(sock);
    }
    std::string proxy_log() { return zarn_test::read_file(tmp.file("proxy.log")); }
    std::vector<std::string> perl_proxy(std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv = {"perl", proxy_script(), "--log", tmp.file("proxy.log"), "--alias",
                                         std::string(UNRESOLVABLE) + "=127.0.0.1"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    TempDir tmp;
    EchoServer echo;
    sys_socket_t sock = SYS_INVALID_SOCKET;
};

TEST_F(SocksThroughRealProxies, Socks5WithAndWithoutPassword)
{
    const char* const password = "pw-Zq7.secret";
    struct Case {
        const char* name;
        bool proxy_wants_password;
        const char* uname;
        const char* pass;
        int wait_ms;
        int expected;
        const char* log_line;
    };
    const Case cases[] = {
        {"no authentication", false, nullptr, nullptr, WAIT_MS, 0, nullptr},
        {"credentials the proxy does not ask for", false, "alice", password, WAIT_MS, 0, nullptr},
        // Below 1 waits without end, for the connect and for the answers.
        {"no limit", false, nullptr, nullptr, 0, 0, nullptr},
        {"user and password", true, "alice", password, WAIT_MS, 0, nullptr},
        {"wrong password", true, "alice", "not-it", WAIT_MS, 13, nullptr},
        {"no credentials", true, nullptr, nullptr, WAIT_MS, 13, "Specified authentication method(s) unacceptable"},
        {"empty password offers no authentication", true, "alice", "", WAIT_MS, 13,
         "Specified authentication method(s) unacceptable"},
    };
    // Everything the library can log is switched on: the password must still
    // not show.
    Logger::log_level(ZARN_LOG_ALL);
    Logger::set_debug(DEB_ALL);
    StderrCapture cap;
    RealProxy open_proxy({"microsocks", "-i", "127.0.0.1", "-p", "0"});
    RealProxy auth_proxy({"microsocks", "-i", "127.0.0.1", "-p", "0", "-u", "alice", "-P", password});
    for (const Case& c : cases) {
        sock = UNTOUCHED;
        std::string bound = "unset";
        const std::string& proxy = c.proxy_wants_password ? auth_proxy.address : open_proxy.address;
        const int r = sys_tcp_connect_socks5(&sock, proxy.c_str(), echo.address().c_str(), c.uname, c.pass,
                                             c.wait_ms, &bound);
        EXPECT_EQ(r, c.expected) << c.name;
        if (r == 0) {
            expect_echo(sock, std::string("through ") + c.name);
            // This proxy reports 0.0.0.0:0; any dotted address and port will do.
            EXPECT_TRUE(is_address_and_port(bound)) << c.name << ": " << bound;
            sys_close_socket(sock);
        } else {
            EXPECT_EQ(sock, SYS_INVALID_SOCKET) << c.name;
        }
        if (c.log_line) {
            EXPECT_NE(cap.text().find(c.log_line), std::string::npos) << c.name;
        }
        sock = SYS_INVALID_SOCKET;
    }
    EXPECT_EQ(cap.text().find(password), std::string::npos);
}

TEST_F(SocksThroughRealProxies, Socks4And4aAnd5ThroughOneProxy)
{
    const zarn_test::Fd closed_port = zarn_test::bound_tcp(-1);  // bound, not listening: connects are refused
    const std::string closed_address = zarn_test::loopback_text(zarn_test::local_port(closed_port.get()));
    struct Case {
        const char* name;
        int version;
        std::string dest;
        const char* uname;
        int expected;
        const char* log_line;  // ours
        std::string asked;     // the proxy's record of the CONNECT
    };
    const std::string echo_port = std::to_string(echo.port());
    const std::string refused_port = std::to_string(zarn_test::local_port(closed_port.get()));
    const Case cases[] = {
        {"socks 4", 4, echo.address(), "bob", 0, nullptr, "CONNECT 4 127.0.0.1 " + echo_port},
        {"socks 4a names the host", 4, std::string(UNRESOLVABLE) + ":" + echo_port, "bob", 0, nullptr,
         "CONNECT 4 " + std::string(UNRESOLVABLE) + " " + echo_port},
        {"socks 4, user id refused", 4, echo.address(), "eve", -1, "SOCKS gateway requires identd", ""},
        {"socks 4, destination refuses", 4, closed_address, "bob", -1, "SOCKS request rejected",
         "CONNECT 4 127.0.0.1 " + refused_port},
        {"socks 5 by address", 5, echo.address(), nullptr, 0, nullptr, "CONNECT 5 127.0.0.1 " + echo_port},
        {"socks 5 by name", 5, std::string(UNRESOLVABLE) + ":" + echo_port, nullptr, 0, nullptr,
         "CONNECT 5 " + std::string(UNRESOLVABLE) + " " + echo_port},
        {"socks 5, destination refuses", 5, closed_address, nullptr, 111, nullptr,
         "CONNECT 5 127.0.0.1 " + refused_port},
        // Every version other than 4 means SOCKS 5.
        {"version 0 means 5", 0, echo.address(), nullptr, 0, nullptr, "CONNECT 5 127.0.0.1 " + echo_port},
    };
    RealProxy proxy(perl_proxy({"--userid", "bob"}));
    for (const Case& c : cases) {
        StderrCapture cap;
        std::remove(tmp.file("proxy.log").c_str());
        sock = UNTOUCHED;
        const int r = sys_tcp_connect_socks(&sock, proxy.address.c_str(), c.dest.c_str(), c.version, c.uname,
                                            nullptr, WAIT_MS, nullptr);
        EXPECT_EQ(r, c.expected) << c.name;
        if (r == 0) {
            expect_echo(sock, c.name);
            sys_close_socket(sock);
        } else {
            EXPECT_EQ(sock, SYS_INVALID_SOCKET) << c.name;
        }
        if (c.log_line) {
            EXPECT_NE(cap.text().find(c.log_line), std::string::npos) << c.name << ": " << cap.text();
        }
        // The proxy writes its record before it answers.
        if (!c.asked.empty()) {
            EXPECT_EQ(proxy_log(), c.asked + "\n") << c.name;
        }
        sock = SYS_INVALID_SOCKET;
    }
}

// --- exchanges with a scripted peer: exact bytes, and answers real proxies
// do not give on demand.

const Bytes SOCKS4_GRANTED = {0x00, 0x5A, 0, 0, 0, 0, 0, 0};
const Bytes SOCKS5_NO_AUTH = {0x05, 0x00};
const Bytes SOCKS5_OK_IPV4 = {0x05, 0x00, 0x00, 0x01, 127, 0, 0, 1, 0x04, 0x38};

struct ScriptCase {
    const char* name;
    std::function<int(sys_socket_t*, const char* proxy, std::string* bound)> call;
    std::vector<ScriptedPeer::Step> script;
    Bytes sent;          // what the peer must have received
    int expected;
    const char* log_line;  // nullptr: no error line at all
    std::string bound;     // expected bound address after success
    bool peer_closes = false;  // after its script, else it waits for the client to close
};

void run_script_case(const ScriptCase& c)
{
    ScriptedPeer peer(c.script, c.peer_closes);
    StderrCapture cap;
    sys_socket_t sock = UNTOUCHED;
    std::string bound = "unset";
    const int r = c.call(&sock, peer.address().c_str(), &bound);
    EXPECT_EQ(r, c.expected) << c.name;
    if (r == 0) {
        EXPECT_NE(sock, SYS_INVALID_SOCKET) << c.name;
        EXPECT_EQ(bound, c.bound) << c.name;
    } else {
        EXPECT_EQ(sock, SYS_INVALID_SOCKET) << c.name;
    }
    sys_close_socket(sock);
    EXPECT_EQ(peer.received(), c.sent) << c.name;
    if (c.log_line) {
        EXPECT_NE(cap.text().find(c.log_line), std::string::npos) << c.name << ": " << cap.text();
    } else {
        EXPECT_EQ(cap.text().find("ERROR"), std::string::npos) << c.name << ": " << cap.text();
    }
}

std::function<int(sys_socket_t*, const char*, std::string*)> socks4(std::string dest, const char* uname,
                                                                      int wait_ms = WAIT_MS)
{
    return [=](sys_socket_t* s, const char* proxy, std::string*) {
        return sys_tcp_connect_socks4(s, proxy, dest.c_str(), uname, wait_ms);
    };
}

std::function<int(sys_socket_t*, const char*, std::string*)> socks5(std::string dest, const char* uname = nullptr,
                                                                      const char* pass = nullptr,
                                                                      int wait_ms = WAIT_MS)
{
    return [=](sys_socket_t* s, const char* proxy, std::string* bound) {
        return sys_tcp_connect_socks5(s, proxy, dest.c_str(), uname, pass, wait_ms, bound);
    };
}

const Bytes SOCKS5_REQ_10_1_2_3_80 = {0x05, 0x01, 0x00, 0x01, 0x0A, 0x01, 0x02, 0x03, 0x00, 0x50};
const Bytes SOCKS5_GREETING = {0x05, 0x01, 0x00};

TEST(SocksScripted, Socks4Exchanges)
{
    const Bytes to_10_1_2_3_80_as_u = {0x04, 0x01, 0x00, 0x50, 0x0A, 0x01, 0x02, 0x03, 0x75, 0x00};
    const ScriptCase cases[] = {
        {"granted", socks4("10.1.2.3:80", "u"), {{10, SOCKS4_GRANTED}}, to_10_1_2_3_80_as_u, 0, nullptr, "unset"},
        {"4a for a name that does not resolve", socks4(std::string(UNRESOLVABLE) + ":8080", nullptr),
         {{19, SOCKS4_GRANTED}},
         Bytes{0x04, 0x01, 0x1F, 0x90, 0x00, 0x00, 0x00, 0x01, 0x00} + std::string(UNRESOLVABLE) + Bytes{0x00},
         0, nullptr, "unset"},
        {"port read as a decimal number cut to 16 bits", socks4("10.1.2.3:65616", "u"), {{10, SOCKS4_GRANTED}},
         to_10_1_2_3_80_as_u, 0, nullptr, "unset"},
        {"rejected", socks4("10.1.2.3:80", "u"), {{10, {0x00, 0x5B, 0, 0, 0, 0, 0, 0}}}, to_10_1_2_3_80_as_u, -1,
         "SOCKS request rejected\n", ""},
        {"identd", socks4("10.1.2.3:80", "u"), {{10, {0x00, 0x5C, 0, 0, 0, 0, 0, 0}}}, to_10_1_2_3_80_as_u, -1,
         "SOCKS gateway requires identd\n", ""},
        {"short reply then close", socks4("10.1.2.3:80", "u"), {{10, {0x00, 0x5A}}}, to_10_1_2_3_80_as_u, 32,
         nullptr, "", true},
        {"silence", socks4("10.1.2.3:80", "u", 100), {{10, {}}}, to_10_1_2_3_80_as_u, 110, nullptr, ""},
    };
    for (const ScriptCase& c : cases) run_script_case(c);
}

TEST(SocksScripted, Socks5Exchanges)
{
    const Bytes upass_greeting = {0x05, 0x02, 0x00, 0x02};
    const Bytes auth = {0x01, 0x01, 'u', 0x02, 'p', 'w'};
    const ScriptCase cases[] = {
        {"no authentication", socks5("10.1.2.3:80"), {{3, SOCKS5_NO_AUTH}, {10, SOCKS5_OK_IPV4}},
         SOCKS5_GREETING + SOCKS5_REQ_10_1_2_3_80, 0, nullptr, "127.0.0.1:1080"},
        {"user name and password", socks5("10.1.2.3:80", "u", "pw"),
         {{4, {0x05, 0x02}}, {6, {0x01, 0x00}}, {10, SOCKS5_OK_IPV4}}, upass_greeting + auth + SOCKS5_REQ_10_1_2_3_80,
         0, nullptr, "127.0.0.1:1080"},
        {"offered but not chosen", socks5("10.1.2.3:80", "u", "pw"), {{4, SOCKS5_NO_AUTH}, {10, SOCKS5_OK_IPV4}},
         upass_greeting + SOCKS5_REQ_10_1_2_3_80, 0, nullptr, "127.0.0.1:1080"},
        {"empty user offers nothing", socks5("10.1.2.3:80", "", "pw"), {{3, SOCKS5_NO_AUTH}, {10, SOCKS5_OK_IPV4}},
         SOCKS5_GREETING + SOCKS5_REQ_10_1_2_3_80, 0, nullptr, "127.0.0.1:1080"},
        {"password refused", socks5("10.1.2.3:80", "u", "pw"), {{4, {0x05, 0x02}}, {6, {0x01, 0x01}}},
         upass_greeting + auth, 13, nullptr, ""},
        {"authentication demanded, none offered", socks5("10.1.2.3:80"), {{3, {0x05, 0x02}}}, SOCKS5_GREETING, 13,
         "Server requires authentication but none supplied.\n", ""},
        {"no acceptable method", socks5("10.1.2.3:80"), {{3, {0x05, 0xFF}}}, SOCKS5_GREETING, 13,
         "Specified authentication method(s) unacceptable\n", ""},
        {"by name", socks5(std::string(UNRESOLVABLE) + ":http"), {{3, SOCKS5_NO_AUTH}, {16, SOCKS5_OK_IPV4}},
         SOCKS5_GREETING + Bytes{0x05, 0x01, 0x00, 0x03, 9} + std::string(UNRESOLVABLE) + Bytes{0x00, 0x50}, 0,
         nullptr, "127.0.0.1:1080"},
        {"bound address by name", socks5("10.1.2.3:80"),
         {{3, SOCKS5_NO_AUTH}, {10, {0x05, 0x00, 0x00, 0x03, 0x02, 'g', 'w', 0x04, 0x38}}},
         SOCKS5_GREETING + SOCKS5_REQ_10_1_2_3_80, 0, nullptr, "gw:1080"},
        {"unknown bound address type", socks5("10.1.2.3:80"),
         {{3, SOCKS5_NO_AUTH}, {10, {0x05, 0x00, 0x00, 0x09, 1, 2, 3, 4, 5, 6}}},
         SOCKS5_GREETING + SOCKS5_REQ_10_1_2_3_80, -1, "Cannot determine SOCKS server's bound address\n", ""},
        {"proxy closes during the reply", socks5("10.1.2.3:80"),
         {{3, SOCKS5_NO_AUTH}, {10, {0x05, 0x00, 0x00, 0x01, 127}}}, SOCKS5_GREETING + SOCKS5_REQ_10_1_2_3_80, 32,
         nullptr, "", true},
        {"silence", socks5("10.1.2.3:80", nullptr, nullptr, 100), {{3, {}}}, SOCKS5_GREETING, 110, nullptr, ""},
    };
    for (const ScriptCase& c : cases) run_script_case(c);
}

TEST(SocksScripted, Socks5ReplyCodes)
{
    const int expected[] = {0, -1, -1, 101, 113, 111, 110, 95, 97, -1, -1};
    for (int code = 1; code <= 10; ++code) {
        const ScriptCase c = {"reply code",
                              socks5("10.1.2.3:80"),
                              {{3, SOCKS5_NO_AUTH},
                               {10, {0x05, static_cast<unsigned char>(code), 0x00, 0x01, 0, 0, 0, 0, 0, 0}}},
                              SOCKS5_GREETING + SOCKS5_REQ_10_1_2_3_80,
                              expected[code],
                              nullptr,
                              ""};
        SCOPED_TRACE(code);
        run_script_case(c);
    }
}

// An IPv6 bound address is read whole: the first byte the caller reads is
// the destination's.  It gives a warning and leaves the caller's text as it
// was.
TEST(SocksScripted, Socks5Ipv6BoundAddressLeavesNothingBehind)
{
    Bytes reply = {0x05, 0x00, 0x00, 0x04};
    const Bytes v6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x04, 0x38};
    reply = reply + v6 + std::string("DATA");
    ScriptedPeer peer({{3, SOCKS5_NO_AUTH}, {10, reply}});
    sys_socket_t sock = SYS_INVALID_SOCKET;
    std::string bound = "unset";
    StderrCapture cap;
    ASSERT_EQ(sys_tcp_connect_socks5(&sock, peer.address().c_str(), "10.1.2.3:80", nullptr, nullptr, WAIT_MS, &bound),
              0);
    EXPECT_EQ(bound, "unset");
    const std::string log = cap.text();
    EXPECT_NE(log.find("Cannot determine SOCKS server's bound address\n"), std::string::npos) << log;
    EXPECT_NE(log.find("WARN "), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    const Bytes next = zarn_test::read_bytes(sock, 4, WAIT_MS);
    EXPECT_EQ(std::string(next.begin(), next.end()), "DATA");
    sys_close_socket(sock);
}

TEST(SocksErrors, ProxyNotListening)
{
    const zarn_test::Fd closed_port = zarn_test::bound_tcp(-1);
    const std::string closed_address = zarn_test::loopback_text(zarn_test::local_port(closed_port.get()));
    for (int version : {4, 5}) {
        StderrCapture cap;
        sys_socket_t sock = UNTOUCHED;
        EXPECT_EQ(sys_tcp_connect_socks(&sock, closed_address.c_str(), "10.1.2.3:80", version, nullptr, nullptr,
                                        WAIT_MS, nullptr),
                  111);
        EXPECT_EQ(sock, SYS_INVALID_SOCKET);
        EXPECT_NE(cap.text().find("Couldn't connect to SOCKS server, err: 111\n"), std::string::npos) << cap.text();
    }
}

// Refused before any connection is made: nothing to close, *sock untouched.
TEST(SocksErrors, BadArgumentsAreRefusedWithALogLine)
{
    const std::string long_text(256, 'x');
    const std::string long_host = std::string(300, '1') + ":80";
    struct Case {
        const char* name;
        int version;
        const char* proxy;
        const char* dest;
        const char* uname;
        const char* pass;
        int expected;
        const char* log_line;
    };
    const Case cases[] = {
        {"4: no proxy", 4, nullptr, "10.1.2.3:80", nullptr, nullptr, 22, "SOCKS proxy server address not specified\n"},
        {"4: no destination", 4, "127.0.0.1:1", nullptr, nullptr, nullptr, 22,
         "SOCKS destination address not specified\n"},
        {"4: no port", 4, "127.0.0.1:1", "10.1.2.3", nullptr, nullptr, 22, "Destination port not specified\n"},
        {"4: proxy address", 4, "999.0.0.1:1", "10.1.2.3:80", nullptr, nullptr, ANY_ERROR,
         "Could not determine SOCKS proxy server address\n"},
        {"5: no proxy", 5, nullptr, "10.1.2.3:80", nullptr, nullptr, 22, "SOCKS proxy server address not specified\n"},
        {"5: no destination", 5, "127.0.0.1:1", nullptr, nullptr, nullptr, 22,
         "SOCKS destination address not specified\n"},
        {"5: no port", 5, "127.0.0.1:1", "10.1.2.3", nullptr, nullptr, 22,
         "Cannot connect to SOCKS server without port specified\n"},
        {"5: proxy address", 5, "999.0.0.1:1", "10.1.2.3:80", nullptr, nullptr, ANY_ERROR,
         "Could not determine SOCKS proxy server address\n"},
        {"5: long user name", 5, "127.0.0.1:1", "10.1.2.3:80", long_text.c_str(), "pw", 22,
         "SOCKS usernames/passwords cannot exceed 255 characters\n"},
        {"5: long password", 5, "127.0.0.1:1", "10.1.2.3:80", "u", long_text.c_str(), 22,
         "SOCKS usernames/passwords cannot exceed 255 characters\n"},
        {"5: long host name", 5, "127.0.0.1:1", long_host.c_str(), nullptr, nullptr, 22,
         "SOCKS destination host names cannot exceed 255 characters\n"},
        {"5: port that names no service", 5, "127.0.0.1:1", "999.0.0.1:no-such-service", nullptr, nullptr, 22,
         "SOCKS destination port is neither a number nor a service: no-such-service\n"},
    };
    for (const Case& c : cases) {
        StderrCapture cap;
        sys_socket_t sock = UNTOUCHED;
        const int r = sys_tcp_connect_socks(&sock, c.proxy, c.dest, c.version, c.uname, c.pass, WAIT_MS, nullptr);
        if (c.expected == ANY_ERROR) {
            EXPECT_NE(r, 0) << c.name;
        } else {
            EXPECT_EQ(r, c.expected) << c.name;
        }
        EXPECT_EQ(sock, UNTOUCHED) << c.name;
        EXPECT_NE(cap.text().find(c.log_line), std::string::npos) << c.name << ": " << cap.text();
        EXPECT_NE(cap.text().find("ERROR"), std::string::npos) << c.name;
    }
}

}  // namespace
