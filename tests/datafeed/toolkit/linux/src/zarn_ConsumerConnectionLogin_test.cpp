// ctest-labels: threads
#include <zarn/ConfigFile.h>
#include <zarn/Logger.h>
#include <zarn/private/ConsumerConnection.h>
#include <zarn/zarn_dll.h>

#include "connection_access.h"
#include "feed_wire.h"
#include "http_peers.h"
#include "https_service.h"
#include "log_capture.h"
#include "login_server.h"
#include "loopback_peers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

using namespace WOX;
using namespace zarn_test;

typedef ConsumerConnectionTestAccess Access;

namespace {

// A feed server played by the test, for any number of connections: it
// sends `init` (after `before_init` in the same write), reads the login
// request, keeps it, and answers with `answer` followed in the same write by
// `after_answer`.  A key-agreement login is checked with the test's own
// server: a token that does not open gets an answer with error -64.
class LoginPeer {
public:
    explicit LoginPeer(const std::string& prime = modp_1024()) : server(prime), m_listener(bound_tcp(4))
    {
        init = server.init_message();
        answer = control("CONNECTED");
        answer.set_tag(1);
    }
    ~LoginPeer()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    void start() { m_thread = std::thread([this] { run(); }); }
    std::string host() const { return loopback_text(local_port(m_listener.get())); }

    std::vector<RT_RequestRep> logins()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_logins;
    }
    std::vector<std::string> opened_tokens()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_opened;
    }
    bool saw_keepalive_answer() const { return m_ka_resp; }

    KeyAgreementServer server;
    RT_Message init;
    Bytes before_init;
    RT_Message answer;
    Bytes after_answer;

private:
    void run()
    {
        accept_each(m_listener.get(), m_stop, [this](int fd) { serve(fd); });
    }
    void serve(int fd)
    {
        const Bytes hello = before_init + plain_chunks(frame('R', encode(init)));
        if (!write_bytes(fd, hello.data(), hello.size())) return;
        Bytes wire;
        const WrittenFrame* login = nullptr;
        std::vector<WrittenFrame> frames;
        while (!login && !m_stop && wait_readable(fd, PEER_WAIT_MS)) {
            unsigned char buf[4096];
            const ssize_t r = ::read(fd, buf, sizeof buf);
            if (r <= 0) return;
            wire.insert(wire.end(), buf, buf + r);
            frames = written_frames(wire);
            for (const WrittenFrame& f : frames) {
                if (f.type == 'C' && key_of(decoded(f.body)) == "KA_RESP") m_ka_resp = true;
                if (f.type == 'Q') login = &f;
            }
        }
        if (!login) return;
        RT_RequestRep req;
        EXPECT_EQ(0, req.deserialize(login->body.data(), static_cast<unsigned>(login->body.size())));
        RT_Message reply = answer;
        if (req.tag == 2) {
            const std::string who = KeyAgreementServer::credentials_of(server.decrypt(req.key, req.auth_token));
            std::lock_guard<std::mutex> g(m_mutex);
            m_opened.push_back(who);
            if (who.empty()) reply.set_error(RT_E_ACCESS, "bad token", 9);
        }
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_logins.push_back(req);
        }
        const Bytes out = plain_chunks(frame('R', encode(reply))) + after_answer;
        if (!write_bytes(fd, out.data(), out.size())) return;
        while (!m_stop) {
            unsigned char buf[512];
            if (wait_readable(fd, 20) && ::read(fd, buf, sizeof buf) <= 0) return;
        }
    }

    Fd m_listener;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ka_resp{false};
    std::mutex m_mutex;
    std::vector<RT_RequestRep> m_logins;
    std::vector<std::string> m_opened;
    std::thread m_thread;
};

std::string http_date(time_t when)
{
    struct tm utc;
    gmtime_r(&when, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%a, %d-%b-%Y %H:%M:%S GMT", &utc);
    return text;
}

const char OTP_KEY[] = "3132333435363738393031323334353637383930";

class LoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        drop_proxy_environment();
        Logger::log_level(ZARN_LOG_INFO);
        m_config->set("HTTPS_CA_FILE", m_authority.ca_file());
        m_config->set("OTP_INDIV_AUTH_PATH", std::string("/otpv1"));
        m_config->set("OTP_INDIV_TOKEN_HEADER", std::string("X-Vantrel-Auth-Token"));
        m_config->set("DEFAULT_OTP_APP_ID", std::string("APP"));
        m_config->set("DEFAULT_OTP_DEVICE_ID", std::string("DEV"));
        c.set_config(m_config);
    }
    void TearDown() override { c.close(false); }

    // The HTTPS stand-in serving all three services.
    void services(const std::string& routes)
    {
        m_https.reset(new HttpsServiceStandIn(m_authority, routes));
        m_config->set("OTP_INDIV_AUTH_HOST", m_https->host());
    }
    ConnectionInfo plain_entry(const std::string& host)
    {
        ConnectionInfo e = Access::entry(host, "jdoe");
        e.serial = "42";
        e.passwd = "pa55word";
        return e;
    }
    ConnectionInfo passcode_entry(const std::string& host)
    {
        ConnectionInfo e = Access::entry(host, "jdoe");
        e.serial = "42";
        e.key = OTP_KEY;
        e.file_name = "jdoe";
        e.counter_file = m_dir.file("jdoe.data");
        e.session_file = m_dir.file("jdoe-Session.data");
        e.write_counter_file(OTP_KEY, int64_t(7));
        return e;
    }
    // A feed peer whose init message names the stand-in for both token
    // services, serving.
    LoginPeer& peer_naming_services()
    {
        m_peer.reset(new LoginPeer());
        m_peer->init = m_peer->server.init_message(m_https->host(), m_https->host());
        m_peer->start();
        return *m_peer;
    }
    int open(const ConnectionInfo& e, RT_Message* auth)
    {
        Access::set_entries(c, {e});
        return c.open(false, auth);
    }

    TempDir m_dir;
    TestAuthority m_authority;
    std::unique_ptr<HttpsServiceStandIn> m_https;
    std::unique_ptr<LoginPeer> m_peer;
    std::shared_ptr<ConfigFile> m_config = std::make_shared<ConfigFile>();
    ConsumerConnection c{fast_periods()};
};

std::string auth_reply_ok(time_t expires, const std::string& token = "AUTH-TOKEN")
{
    return R"({"status": 200, "headers": {"X-Vantrel-Auth-Token": ")" + token +
           R"(", "Set-Cookie": "WoxSessionId=S1; Expires=)" + http_date(expires) + R"(; Path=/"}})";
}

}  // namespace

TEST_F(LoginTest, WithoutATokenServiceTheLoginIsByKeyAgreement)
{
    LoginPeer peer;
    peer.start();
    RT_Message auth;
    ASSERT_EQ(0, open(plain_entry(peer.host()), &auth));
    EXPECT_STREQ("CONNECTED", auth.get_key());
    ASSERT_EQ(1u, peer.logins().size());
    const RT_RequestRep req = peer.logins()[0];
    EXPECT_EQ(2, req.tag);
    EXPECT_EQ(RT_Request::REQUEST_TYPE_LOGIN, req.type);
    EXPECT_EQ("LOGIN", req.service);
    EXPECT_EQ(std::string(woxrt_label), req.options);
    EXPECT_EQ(std::vector<std::string>{"jdoe-42:pa55word"}, peer.opened_tokens());
}

TEST_F(LoginTest, TheWorkstationHostTakesTheKeyAgreementEvenWithAPasscodeKey)
{
    services("{}");
    KeyAgreementServer server(modp_1536());
    ConnectionInfo e = passcode_entry("");
    e.host = ConnectionInfo::WORKSTATION_HOST;
    RT_RequestRep req;
    req.key = "left over";
    ASSERT_EQ(0, Access::build_login_request(c, e, server.init_message(m_https->host(), m_https->host()), &req));
    EXPECT_EQ(2, req.tag);
    EXPECT_EQ("jdoe-42:", KeyAgreementServer::credentials_of(server.decrypt(req.key, req.auth_token)));
}

TEST_F(LoginTest, InitMessagesTheKeyAgreementCannotUseFailTheConnect)
{
    const std::string p768 =
        "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DDEF9519B3CD3A4"
        "31B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A63A3620FFFFFFFFFFFFFFFF";
    const struct {
        const char* what;
        int field;
        std::string value;
    } cases[] = {{"salt of 31", 9009, std::string(31, 'S')}, {"prime of 768 bits", 0, p768}};
    for (const auto& k : cases) {
        LoginPeer peer;
        if (k.field == 0)
            peer.init.set_permissions(k.value.c_str());
        else
            peer.init.set(k.field, k.value.c_str());
        peer.start();
        RT_Message auth;
        ConsumerConnection one(fast_periods());
        Access::set_entries(one, {plain_entry(peer.host())});
        EXPECT_EQ(RT_E_UNKNOWN, one.open(false, &auth)) << k.what;
        EXPECT_STREQ("DISCONNECTED", auth.get_key());
        EXPECT_STREQ("Couldn't build login request", auth.get_error_description()) << k.what;
        EXPECT_TRUE(peer.logins().empty());
    }
}

TEST_F(LoginTest, AKeepAliveInTheInitMessagesSegmentDoesNotStallTheLogin)
{
    LoginPeer peer;
    peer.before_init = plain_chunks(frame('C', encode(control("KA_REQ"))));
    peer.start();
    RT_Message auth;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, open(plain_entry(peer.host()), &auth));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));  // budget is 600
    EXPECT_TRUE(peer.saw_keepalive_answer());
}

TEST_F(LoginTest, WhatFollowsTheLoginAnswerInItsReadIsDeliveredAtOnce)
{
    LoginPeer peer;
    peer.after_answer = plain_chunks(frame('R', encode(data_message(5, "IBM", 2))));
    peer.start();
    Access::set_entries(c, {plain_entry(peer.host())});
    ASSERT_EQ(0, c.open(true, nullptr));
    const std::vector<Received> got = take_messages(c, 2, 1000);  // no keep-alive comes within 150 ms
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("CONNECTED", got[0].key);
    EXPECT_EQ("IBM", got[1].key);
}

TEST_F(LoginTest, ALoginAnswerWithAnErrorIsAFailedConnect)
{
    LoginPeer peer;
    peer.answer.set_error(RT_E_ACCESS, "Access denied", 13);  // key still "CONNECTED"
    peer.start();
    RT_Message auth;
    EXPECT_EQ(RT_E_ACCESS, open(plain_entry(peer.host()), &auth));
    EXPECT_STREQ("DISCONNECTED", auth.get_key());
    EXPECT_EQ(nullptr, c.get_connected_host());
}

TEST_F(LoginTest, TokenServiceLoginSendsTheTokenAsReceived)
{
    services(R"({"GET /DataFeedTokenAuth/getToken": {"status": 200, "body": "TOKEN\u0001BYTES"}})");
    LoginPeer& peer = peer_naming_services();
    RT_Message auth;
    ASSERT_EQ(0, open(plain_entry(peer.host()), &auth));
    const ServiceRequest got = m_https->next_request();
    EXPECT_EQ("GET", got.method);
    EXPECT_EQ("jdoe", got.header("X-Wox-Username"));
    EXPECT_EQ("42", got.header("X-Wox-Serial"));
    EXPECT_EQ("pa55word", got.header("X-Wox-Password"));
    ASSERT_EQ(1u, peer.logins().size());
    EXPECT_EQ(3, peer.logins()[0].tag);
    EXPECT_EQ("TOKEN\x01" "BYTES", peer.logins()[0].auth_token);
    EXPECT_EQ("", peer.logins()[0].key);
}

TEST_F(LoginTest, RefusedOrUnreachableTokenServiceFallsBackToKeyAgreement)
{
    const struct {
        const char* what;
        std::string routes;
        bool service_up;
    } cases[] = {
        {"wrong password", R"({"GET /DataFeedTokenAuth/getToken": {"status": 401, "reason": "Bad password"}})", true},
        {"expired token service", R"({"GET /DataFeedTokenAuth/getToken": {"status": 403, "reason": "Expired"}})", true},
        {"service down", "{}", false},
    };
    for (const auto& k : cases) {
        services(k.routes);
        LoginPeer peer;
        peer.init = peer.server.init_message(k.service_up ? m_https->host() : closed_port_host());
        peer.start();
        ConsumerConnection one(fast_periods());
        one.set_config(m_config);
        Access::set_entries(one, {plain_entry(peer.host())});
        RT_Message auth;
        ASSERT_EQ(0, one.open(false, &auth)) << k.what;
        ASSERT_EQ(1u, peer.logins().size()) << k.what;
        EXPECT_EQ(2, peer.logins()[0].tag) << k.what;
        EXPECT_EQ(std::vector<std::string>{"jdoe-42:pa55word"}, peer.opened_tokens()) << k.what;
        one.close(false);
    }
}

TEST_F(LoginTest, PasscodeLoginOpensASessionAndLogsInWithItsToken)
{
    services(R"({"POST /otpv1": )" + auth_reply_ok(std::time(nullptr) + 3600) +
             R"(, "GET /XMLTokenAuth": {"status": 200, "body": "SESSION-TOKEN"}})");
    LoginPeer& peer = peer_naming_services();
    const ConnectionInfo e = passcode_entry(peer.host());
    StderrCapture log;
    RT_Message auth;
    ASSERT_EQ(0, open(e, &auth));

    const ServiceRequest post = m_https->next_request();
    EXPECT_EQ("POST", post.method);
    EXPECT_EQ("/otpv1", post.target);
    int64_t next = 0;
    const std::string passcode = e.generate_otp(7, next);
    EXPECT_EQ(R"({"username":"jdoe","serial":"42","otp":")" + passcode + R"(","appId":"APP","deviceId":"DEV"})",
              post.body);
    const ServiceRequest token = m_https->next_request();
    EXPECT_EQ("/XMLTokenAuth", token.target);
    EXPECT_EQ("S1", token.header("X-Wox-WoxSessionId"));
    EXPECT_EQ("AUTH-TOKEN", token.header("X-Wox-Auth-Token"));

    ASSERT_EQ(1u, peer.logins().size());
    EXPECT_EQ(3, peer.logins()[0].tag);
    EXPECT_EQ("SESSION-TOKEN", peer.logins()[0].auth_token);
    std::string key, counter;
    ASSERT_TRUE(e.read_counter_file(key, counter));
    EXPECT_EQ("8", counter);
    std::string t, s, x;
    ASSERT_TRUE(e.read_session_file(t, s, x));
    EXPECT_EQ("AUTH-TOKEN", t);
    EXPECT_EQ("S1", s);
    // Secrets never reach the log in clear.
    EXPECT_EQ(std::string::npos, log.text().find(passcode));
    EXPECT_EQ(std::string::npos, log.text().find("AUTH-TOKEN"));
    EXPECT_EQ(std::string::npos, log.text().find("SESSION-TOKEN"));
}

TEST_F(LoginTest, WrongPasscodeFailsAfterFiveAttemptsEachWithTheNextPasscode)
{
    services(R"({"POST /otpv1": {"status": 401, "reason": "Unauthorized"}})");
    LoginPeer& peer = peer_naming_services();
    const ConnectionInfo e = passcode_entry(peer.host());
    RT_Message auth;
    EXPECT_EQ(RT_E_ACCESS, open(e, &auth));
    EXPECT_STREQ("OTP authentication failed", auth.get_error_description());
    std::string key, counter;
    ASSERT_TRUE(e.read_counter_file(key, counter));
    EXPECT_EQ("12", counter);
    EXPECT_TRUE(peer.logins().empty());
}

TEST_F(LoginTest, AStoredSessionLogsInWithoutAPasscode)
{
    services(R"({"GET /XMLTokenAuth": {"status": 200, "body": "SESSION-TOKEN"}})");
    LoginPeer& peer = peer_naming_services();
    const ConnectionInfo e = passcode_entry(peer.host());
    e.write_session_file("STORED", "S9", http_date(std::time(nullptr) + 3600));
    RT_Message auth;
    ASSERT_EQ(0, open(e, &auth));
    const ServiceRequest got = m_https->next_request();
    EXPECT_EQ("/XMLTokenAuth", got.target);
    EXPECT_EQ("S9", got.header("X-Wox-WoxSessionId"));
    ASSERT_EQ(1u, peer.logins().size());
    EXPECT_EQ("SESSION-TOKEN", peer.logins()[0].auth_token);
}

// The refused stored session leaves an error text in the request's key;
// the request that goes out after the fresh passcode must not carry it.
TEST_F(LoginTest, ARefusedStoredSessionGivesWayToAFreshPasscodeWithACleanRequest)
{
    services(R"({"POST /otpv1": )" + auth_reply_ok(std::time(nullptr) + 3600, "FRESH") +
             R"(, "GET /XMLTokenAuth": [{"status": 500, "reason": "Oops"}, {"status": 200, "body": "T2"}]})");
    LoginPeer& peer = peer_naming_services();
    const ConnectionInfo e = passcode_entry(peer.host());
    e.write_session_file("STALE", "S0", http_date(std::time(nullptr) + 3600));
    RT_Message auth;
    ASSERT_EQ(0, open(e, &auth));
    ASSERT_EQ(1u, peer.logins().size());
    EXPECT_EQ("T2", peer.logins()[0].auth_token);
    EXPECT_EQ("", peer.logins()[0].key);
    EXPECT_EQ("S0", m_https->next_request().header("X-Wox-WoxSessionId"));
    EXPECT_EQ("POST", m_https->next_request().method);
    EXPECT_EQ("FRESH", m_https->next_request().header("X-Wox-Auth-Token"));
}

TEST_F(LoginTest, AFailedRenewalDisconnectsWithANoticeAndTheLineComesBack)
{
    // 30 engine seconds: the renewal runs 300 ms after the login.
    services(R"({"POST /otpv1": [)" + auth_reply_ok(std::time(nullptr) + 30) +
             R"(, {"status": 401}], "GET /XMLTokenAuth": {"status": 200, "body": "T"}})");
    LoginPeer& peer = peer_naming_services();
    Access::set_entries(c, {passcode_entry(peer.host())});
    ASSERT_EQ(0, c.open(true, nullptr));
    const std::vector<Received> got = take_messages(c, 3, 5000);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ("CONNECTED", got[0].key);
    EXPECT_EQ("DISCONNECTED", got[1].key);
    EXPECT_EQ("Session renewal failed", got[1].text);
    EXPECT_EQ("CONNECTED", got[2].key);  // the stored session logs in again
}

TEST_F(LoginTest, ASuccessfulRenewalKeepsTheLineAndStoresTheNewSession)
{
    const time_t soon = std::time(nullptr) + 20;
    services(R"({"POST /otpv1": [)" + auth_reply_ok(soon) + "," + auth_reply_ok(soon + 7200, "RENEWED") +
             R"(], "GET /XMLTokenAuth": {"status": 200, "body": "T"}})");
    LoginPeer& peer = peer_naming_services();
    const ConnectionInfo e = passcode_entry(peer.host());
    Access::set_entries(c, {e});
    ASSERT_EQ(0, c.open(true, nullptr));
    ASSERT_EQ("CONNECTED", take_messages(c, 1).at(0).key);
    std::string t, s, x;
    for (int i = 0; i < 200 && t != "RENEWED"; ++i) {
        sleep_ms(10);
        e.read_session_file(t, s, x);
    }
    EXPECT_EQ("RENEWED", t);
    EXPECT_TRUE(take_messages(c, 1, 200).empty());  // the line stayed up
    EXPECT_EQ(1u, peer.logins().size());
}
