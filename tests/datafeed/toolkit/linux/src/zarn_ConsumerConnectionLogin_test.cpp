// ctest-labels: threads
#include <zarn/ConfigFile.h>
#include <zarn/Logger.h>
#include <zarn/private/ConsumerConnection.h>
#include <zarn/zarn_dll.h>

#include "FeedSimulator.h"
#include "cancel_timing.h"
#include "connection_access.h"
#include "http_peers.h"
#include "https_service.h"
#include "log_capture.h"
#include "log_secrets.h"
#include "loopback_peers.h"
#include "sim_frames.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

using namespace WOX;
using namespace zarn_test;

typedef ConsumerConnectionTestAccess Access;

namespace {

// Gives the date in UTC in the form of a cookie's Expires attribute: in the C locale, 0 becomes
// "Thu, 01-Jan-1970 00:00:00 GMT". That is 29 characters, so the 40-byte buffer has room to spare.
// Session files written by the tests use the same form.
std::string http_date(time_t when)
{
    struct tm utc;
    gmtime_r(&when, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%a, %d-%b-%Y %H:%M:%S GMT", &utc);
    return text;
}

// A passcode service reply that opens session `session` until `expires`.
std::string auth_reply_ok(time_t expires, const std::string& token = "AUTH-TOKEN", const std::string& session = "S1")
{
    // The result is a JSON object for one reply, not a whole route table, so callers splice it in
    // after a route's name or into a list of replies. The token travels in a header of its own,
    // while the session id and its expiry share the cookie header.
    return R"({"status": 200, "headers": {"X-Vantrel-Auth-Token": ")" + token +
           R"(", "Set-Cookie": "WoxSessionId=)" + session + "; Expires=" + http_date(expires) + R"(; Path=/"}})";
}

const char OTP_KEY[] = "3132333435363738393031323334353637383930";

// Each scheme against the feed simulator, with the three HTTPS services
// played by one stand-in that the simulator's init message names.
class LoginTest : public ::testing::Test {
protected:
    // Runs before the test body, so the account and settings here are defaults that a test may
    // still change before it builds its entry.
    void SetUp() override
    {
        drop_proxy_environment();
        Logger::log_level(ZARN_LOG_INFO);
        m_config->set("HTTPS_CA_FILE", m_authority.ca_file());
        m_config->set("OTP_INDIV_AUTH_PATH", std::string("/otpv1"));
        m_config->set("OTP_INDIV_TOKEN_HEADER", std::string("X-Vantrel-Auth-Token"));
        m_config->set("DEFAULT_OTP_APP_ID", std::string("APP"));
        m_config->set("DEFAULT_OTP_DEVICE_ID", std::string("DEV"));
        // The connection is handed the shared pointer, not a finished set of values: services()
        // and some tests change m_config after this call and rely on the connection seeing the new
        // settings.
        c.set_config(m_config);
        // The same user, serial and password that plain_entry() uses by default, so an unmodified
        // test logs in successfully.
        login.user = "jdoe";
        login.serial = "42";
        login.password = "pa55word";
    }
    void TearDown() override { c.close(false); }

    // The stand-in with these routes, named by the init message as both
    // token services.
    void services(const std::string& routes)
    {
        m_https.reset(new HttpsServiceStandIn(m_authority, routes));
        m_config->set("OTP_INDIV_AUTH_HOST", m_https->host());
        // These names reach the client only through the simulator's init message, so this has to
        // run before an entry is built. The passcode service's host comes from the configuration
        // instead.
        login.token_host = login.session_token_host = m_https->host();
    }
    std::string start_sim()
    {
        sim.set_login(login);
        // EXPECT and not ASSERT, because an ASSERT can only be used in a function returning void.
        // A failed start is reported, but the test goes on.
        EXPECT_EQ(0, sim.start());
        return loopback_text(sim.port());
    }
    // Each call starts the simulator, so a test that wants a second entry stops the simulator
    // first. A wrong password here changes only the client's side; the simulator still expects
    // login.password.
    ConnectionInfo plain_entry(const std::string& password = "pa55word")
    {
        ConnectionInfo e = Access::entry(start_sim(), "jdoe");
        e.serial = "42";
        e.passwd = password;
        return e;
    }
    // An entry with a passcode key and no password. It names a session file but writes none, so
    // the login needs a passcode unless the test stores a session first.
    ConnectionInfo passcode_entry()
    {
        ConnectionInfo e = Access::entry(start_sim(), "jdoe");
        e.serial = "42";
        e.key = OTP_KEY;
        e.file_name = "jdoe";
        e.counter_file = m_dir.file("jdoe.data");
        e.session_file = m_dir.file("jdoe-Session.data");
        // Every passcode test starts from counter 7. One passcode used leaves 8 in the file, five
        // leave 12, and an untouched file still says 7.
        e.write_counter_file(OTP_KEY, int64_t(7));
        return e;
    }
    // With false, open() returns once the login is decided and fills in `auth`. Tests that need
    // the login to run in the background call c.open(true, nullptr) themselves.
    int open(const ConnectionInfo& e, RT_Message* auth)
    {
        Access::set_entries(c, {e});
        return c.open(false, auth);
    }
    // The login requests the simulator received, and its verdicts.
    std::vector<RT_RequestRep> requests() const
    {
        std::vector<RT_RequestRep> out;
        // Other frames are skipped, so an empty result shows that no login request reached the
        // simulator, even if a connection was made.
        for (const feedsim::Received& r : sim.observed().frames)
            if (r.type == 'Q' && r.request.type == RT_Request::REQUEST_TYPE_LOGIN) out.push_back(r.request);
        return out;
    }
    std::vector<feedsim::LoginVerdict> verdicts() const { return sim.observed().logins; }
    std::string counter_of(const ConnectionInfo& e) const
    {
        std::string key, counter;
        e.read_counter_file(key, counter);
        return counter;
    }

    // Handed to the simulator in start_sim(); set its fields before building the entry.
    feedsim::LoginConfig login;
    feedsim::FeedSimulator sim;
    TempDir m_dir;
    TestAuthority m_authority;
    std::unique_ptr<HttpsServiceStandIn> m_https;
    std::shared_ptr<ConfigFile> m_config = std::make_shared<ConfigFile>();
    ConsumerConnection c{fast_periods()};
};

}  // namespace

TEST_F(LoginTest, WithoutATokenServiceTheLoginIsByKeyAgreement)
{
    // Read before the login, so the time the client puts in its token cannot be earlier; two
    // seconds are allowed for the login itself.
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    RT_Message auth;
    ASSERT_EQ(0, open(plain_entry(), &auth));
    EXPECT_STREQ("CONNECTED", auth.get_key());
    ASSERT_EQ(1u, requests().size());
    const RT_RequestRep req = requests()[0];
    // Tag 2 goes with a login by key agreement; a login by token carries tag 3.
    EXPECT_EQ(2, req.tag);
    EXPECT_EQ("LOGIN", req.service);
    EXPECT_EQ(std::string(woxrt_label), req.options);
    const feedsim::LoginVerdict v = verdicts().at(0);
    EXPECT_TRUE(v.accepted);
    EXPECT_EQ("key agreement", v.scheme);
    EXPECT_EQ("jdoe", v.user);
    EXPECT_EQ("42", v.serial);
    EXPECT_LE(v.token_time - now, 2u);
}

TEST_F(LoginTest, EveryGroupOfTheServerServes)
{
    // Every size needs a new connection and a restarted simulator, since the group is taken from
    // `login` when the simulator starts. Stopping it at the end of the round makes the next start
    // possible.
    for (int bits : {1536, 2048}) {
        login.dh_bits = bits;
        ConsumerConnection one(fast_periods());
        Access::set_entries(one, {plain_entry()});
        RT_Message auth;
        EXPECT_EQ(0, one.open(false, &auth)) << bits;
        one.close(false);
        sim.stop();
    }
}

// A refusal under any key is a failed connect, reported as "DISCONNECTED".
TEST_F(LoginTest, AWrongPasswordIsAFailedConnectWhateverTheAnswersKey)
{
    // The second key is the deceptive one: the server refuses the login in a message keyed
    // "CONNECTED", and the caller must still get an error, a "DISCONNECTED" message and no
    // connected host.
    for (const char* key : {"DISCONNECTED", "CONNECTED"}) {
        login.refusal_key = key;
        ConsumerConnection one(fast_periods());
        Access::set_entries(one, {plain_entry("wrong")});
        RT_Message auth;
        EXPECT_EQ(RT_E_ACCESS, one.open(false, &auth)) << key;
        EXPECT_STREQ("DISCONNECTED", auth.get_key());
        EXPECT_STREQ("Invalid user or password", auth.get_error_description());
        EXPECT_EQ(nullptr, one.get_connected_host());
        sim.stop();
    }
}

// Both outcomes are logged with the server's response as it came: a
// refusal keeps the server's key in the log, though the result is re-keyed.
TEST_F(LoginTest, TheLoginsOutcomeIsLoggedWithTheResponseAsReceived)
{
    login.refusal_key = "CONNECTED";
    for (const char* password : {"pa55word", "wrong"}) {
        // Comparing with a std::string compares the characters; two char pointers would compare
        // addresses.
        const bool accepted = password == std::string("pa55word");
        ConsumerConnection one(fast_periods());
        const ConnectionInfo e = plain_entry(password);
        Access::set_entries(one, {e});
        RT_Message auth;
        StderrCapture log;
        EXPECT_EQ(accepted ? 0 : RT_E_ACCESS, one.open(false, &auth)) << password;
        // `auth` is the message after the library's changes, so the expected log line is rebuilt
        // by undoing them on a copy: the added field is erased after a success, and the server's
        // own key is put back after a refusal.
        RT_Message received(auth);
        std::ostringstream want;
        if (accepted) {
            received.erase(8999);  // the entry's host goes in after the line
            want << "RT: connected to server " << e.host << "[" << e.host << "]:" << received << "\n";
        } else {
            received.set_key("CONNECTED");
            want << "RT: authentication failure " << received << "\n";
        }
        EXPECT_NE(std::string::npos, log.text().find(want.str())) << want.str() << " in " << log.text();
        one.close(false);
        sim.stop();
    }
}

TEST_F(LoginTest, InitMessagesTheKeyAgreementCannotUseFailTheConnect)
{
    // PRIME_768 is turned down here, while the test of the server's groups logs in with 1536 and
    // 2048 bits. A client that accepted smaller groups would fail this case.
    for (feedsim::InitDefect d :
         {feedsim::InitDefect::SHORT_SALT, feedsim::InitDefect::NO_GENERATOR, feedsim::InitDefect::PRIME_768}) {
        login.init_defect = d;
        ConsumerConnection one(fast_periods());
        Access::set_entries(one, {plain_entry()});
        RT_Message auth;
        EXPECT_EQ(RT_E_UNKNOWN, one.open(false, &auth)) << int(d);
        EXPECT_STREQ("DISCONNECTED", auth.get_key());
        EXPECT_STREQ("Couldn't build login request", auth.get_error_description());
        // The failure comes while the request is being built, so nothing is sent to the server.
        EXPECT_TRUE(requests().empty());
        sim.stop();
    }
}

TEST_F(LoginTest, TheWorkstationHostTakesTheKeyAgreementEvenWithAPasscodeKey)
{
    // The passcode entry has no password, so the key agreement is made with an empty one on both
    // sides. This has to be set before the exchange below is constructed from `login`.
    login.password = "";
    const feedsim::LoginExchange server(login);
    ConnectionInfo e = passcode_entry();
    // Changed after the entry is built. The request is then built and judged directly, with no
    // connection opened to this host.
    e.host = ConnectionInfo::WORKSTATION_HOST;
    RT_RequestRep req;
    // A key from an earlier use of the request, which must not spoil the new login: the server's
    // judgement below is made on the same object.
    req.key = "left over";
    ASSERT_EQ(0, Access::build_login_request(c, e, server.init_message(), &req));
    EXPECT_EQ(2, req.tag);
    EXPECT_TRUE(server.judge(req).accepted);
}

TEST_F(LoginTest, TokenServiceLoginSendsTheTokenAsReceived)
{
    services(R"({"GET /DataFeedTokenAuth/getToken": {"status": 200, "body": "TOKEN\u0001BYTES"}})");
    login.tokens.insert("TOKEN\x01" "BYTES");
    StderrCapture log;
    RT_Message auth;
    ASSERT_EQ(0, open(plain_entry(), &auth));
    const ServiceRequest got = m_https->next_request();
    EXPECT_EQ("GET", got.method);
    EXPECT_EQ("jdoe", got.header("X-Wox-Username"));
    EXPECT_EQ("42", got.header("X-Wox-Serial"));
    EXPECT_EQ("pa55word", got.header("X-Wox-Password"));
    ASSERT_EQ(1u, requests().size());
    EXPECT_EQ(3, requests()[0].tag);
    // The token does not travel in the request's key, which stays empty in a token login.
    EXPECT_EQ("", requests()[0].key);
    EXPECT_EQ("token", verdicts().at(0).scheme);
    EXPECT_TRUE(verdicts().at(0).accepted);
    EXPECT_EQ(std::string::npos, log.text().find("pa55word"));
    // Only the part after the control byte is searched for, so the token is found however that
    // byte would be printed.
    EXPECT_EQ(std::string::npos, log.text().find("BYTES"));
}

// The exchange holds the connection's lock; close() must not wait out the
// service's time limit to get it.
TEST_F(LoginTest, CloseCancelsALoginExchangeInProgress)
{
    // This route takes the request and never answers, which leaves the exchange pending until
    // something cancels it.
    services(R"({"GET /DataFeedTokenAuth/getToken": {"silent": true}})");
    Access::set_entries(c, {plain_entry()});
    ASSERT_EQ(0, c.open(true, nullptr));
    // Waits until the request has arrived, so close() is sure to fall in the middle of the
    // exchange and not before it.
    ASSERT_EQ("GET", m_https->next_request().method);
    const auto start = zarn_test::Clock::now();
    EXPECT_EQ(0, c.close(false));
    EXPECT_LT(zarn_test::ms(zarn_test::Clock::now() - start), zarn_test::ms(zarn_test::CANCELLED));
    EXPECT_TRUE(verdicts().empty());  // no fallback login went out after the cancel
}

TEST_F(LoginTest, ATokenTheServerRefusesIsAFailedConnect)
{
    // The service issues this token, but it is not in login.tokens, so the feed server refuses it.
    // Unlike a refusal by the token service, this ends the connect: there is no second try by key
    // agreement.
    services(R"({"GET /DataFeedTokenAuth/getToken": {"status": 200, "body": "EXPIRED"}})");
    RT_Message auth;
    EXPECT_EQ(RT_E_ACCESS, open(plain_entry(), &auth));
    EXPECT_STREQ("Invalid token", auth.get_error_description());
}

TEST_F(LoginTest, RefusedOrUnreachableTokenServiceFallsBackToKeyAgreement)
{
    const std::string issued = R"({"GET /DataFeedTokenAuth/getToken": {"status": 200, "body": "T"}})";
    const struct {
        const char* what;
        std::string routes;
        bool service_up;
        bool trusted;
    } cases[] = {
        {"wrong password", R"({"GET /DataFeedTokenAuth/getToken": {"status": 401, "reason": "Bad password"}})", true,
         true},
        {"refused", R"({"GET /DataFeedTokenAuth/getToken": {"status": 403, "reason": "Expired"}})", true, true},
        {"service down", "{}", false, true},
        // The password goes to no service whose certificate is not trusted.
        {"untrusted service", issued, true, false},
    };
    for (const auto& k : cases) {
        services(k.routes);
        if (!k.service_up) login.token_host = closed_port_host();
        m_config->set("HTTPS_CA_FILE", k.trusted ? m_authority.ca_file() : std::string());
        ConsumerConnection one(fast_periods());
        one.set_config(m_config);
        Access::set_entries(one, {plain_entry()});
        RT_Message auth;
        ASSERT_EQ(0, one.open(false, &auth)) << k.what;
        // One verdict means the key agreement was the only login the feed server saw; the failed
        // token exchange sent it nothing.
        ASSERT_EQ(1u, verdicts().size()) << k.what;
        EXPECT_EQ("key agreement", verdicts()[0].scheme) << k.what;
        one.close(false);
        sim.stop();
        // What the simulator observed outlives stop(), so without this the next round would count
        // two verdicts.
        sim.clear_observed();
    }
}

TEST_F(LoginTest, PasscodeLoginOpensASessionAndLogsInWithItsToken)
{
    // The login takes three steps: the passcode buys an authentication token and a session id,
    // those two buy a session token, and that last one is sent to the feed server.
    services(R"({"POST /otpv1": )" + auth_reply_ok(std::time(nullptr) + 3600) +
             R"(, "GET /XMLTokenAuth": {"status": 200, "body": "SESSION-TOKEN"}})");
    login.tokens.insert("SESSION-TOKEN");
    const ConnectionInfo e = passcode_entry();
    StderrCapture log;
    RT_Message auth;
    ASSERT_EQ(0, open(e, &auth));

    const ServiceRequest post = m_https->next_request();
    EXPECT_EQ("POST", post.method);
    EXPECT_EQ("/otpv1", post.target);
    int64_t next = 0;
    // Computed again from counter 7, the value the file held when the login began. The call takes
    // the counter as an argument and leaves the file alone, so the check for 8 below still holds.
    const std::string passcode = e.generate_otp(7, next);
    EXPECT_EQ(R"({"username":"jdoe","serial":"42","otp":")" + passcode + R"(","appId":"APP","deviceId":"DEV"})",
              post.body);
    const ServiceRequest token = m_https->next_request();
    EXPECT_EQ("/XMLTokenAuth", token.target);
    EXPECT_EQ("deflate", token.header("Accept-Encoding"));
    EXPECT_EQ("S1", token.header("X-Wox-WoxSessionId"));
    EXPECT_EQ("AUTH-TOKEN", token.header("X-Wox-Auth-Token"));

    EXPECT_EQ("token", verdicts().at(0).scheme);
    EXPECT_TRUE(verdicts().at(0).accepted);
    EXPECT_EQ("8", counter_of(e));
    std::string t, s, x;
    // The session is kept on disk so that a later login can go without a passcode.
    ASSERT_TRUE(e.read_session_file(t, s, x));
    EXPECT_EQ("AUTH-TOKEN", t);
    EXPECT_EQ("S1", s);
    for (const std::string& secret : {passcode, std::string("AUTH-TOKEN"), std::string("SESSION-TOKEN")})
        EXPECT_EQ(std::string::npos, log.text().find(secret)) << secret;
}

TEST_F(LoginTest, WrongPasscodeFailsAfterFiveAttemptsEachWithTheNextPasscode)
{
    services(R"({"POST /otpv1": {"status": 401, "reason": "Unauthorized"}})");
    const ConnectionInfo e = passcode_entry();
    RT_Message auth;
    EXPECT_EQ(RT_E_ACCESS, open(e, &auth));
    EXPECT_STREQ("OTP authentication failed", auth.get_error_description());
    // The five attempts use counters 7, 8, 9, 10 and 11. Each refused passcode counts as spent, so
    // the next login starts from 12.
    EXPECT_EQ("12", counter_of(e));
    EXPECT_TRUE(requests().empty());
}

TEST_F(LoginTest, ThePasscodeRequestEscapesItsValues)
{
    services(R"({"POST /otpv1": {"status": 401}})");
    ConnectionInfo e = passcode_entry();
    // A quote and a backslash here, and a line feed in the serial, are the characters JSON needs
    // escaped. The simulator's account does not match this user, which is no matter: the 401 ends
    // the login before the feed server is asked.
    e.user = "j\"do\\e";
    e.serial = "4\n2";
    RT_Message auth;
    EXPECT_EQ(RT_E_ACCESS, open(e, &auth));
    const std::string body = m_https->next_request().body;
    // Only the start of the body is compared, because the passcode follows it. In the raw string
    // the backslashes are literal, so this is the escaped text as it goes over the wire.
    EXPECT_EQ(0u, body.find(R"({"username":"j\"do\\e","serial":"4\n2","otp":")")) << body;
}

TEST_F(LoginTest, PasscodeServiceDownLeavesTheCounter)
{
    services("{}");
    // Overrides the host services() has just set, so the order matters.
    m_config->set("OTP_INDIV_AUTH_HOST", closed_port_host());
    const ConnectionInfo e = passcode_entry();
    RT_Message auth;
    EXPECT_EQ(RT_E_NO_CONN, open(e, &auth));
    EXPECT_STREQ("Error receiving response from OTP auth server", auth.get_error_description());
    // No answer came, so counter 7 is not spent, in contrast to a refusal, which moves it on.
    EXPECT_EQ("7", counter_of(e));
}

// The service, not the library, judges an account without a user: each of
// the five attempts asks it, with the next passcode.
TEST_F(LoginTest, APasscodeAccountWithoutAUserIsRefusedByTheServiceAfterFiveAttempts)
{
    services(R"({"POST /otpv1": {"status": 401, "reason": "Unauthorized"}})");
    ConnectionInfo e = passcode_entry();
    e.user.clear();
    RT_Message auth;
    EXPECT_EQ(RT_E_ACCESS, open(e, &auth));
    EXPECT_STREQ("OTP authentication failed", auth.get_error_description());
    for (int counter = 7; counter < 12; ++counter) {
        int64_t next = 0;
        const ServiceRequest post = m_https->next_request();
        EXPECT_EQ(R"({"username":"","serial":"42","otp":")" + e.generate_otp(counter, next) +
                      R"(","appId":"APP","deviceId":"DEV"})",
                  post.body)
            << counter;
    }
    EXPECT_EQ("12", counter_of(e));
    EXPECT_TRUE(requests().empty());
}

TEST_F(LoginTest, AStoredSessionLogsInWithoutAPasscode)
{
    // There is no route for a passcode here: the stored session has to be enough.
    services(R"({"GET /XMLTokenAuth": {"status": 200, "body": "SESSION-TOKEN"}})");
    login.tokens.insert("SESSION-TOKEN");
    const ConnectionInfo e = passcode_entry();
    e.write_session_file("STORED", "S9", http_date(std::time(nullptr) + 3600));
    RT_Message auth;
    ASSERT_EQ(0, open(e, &auth));
    const ServiceRequest got = m_https->next_request();
    EXPECT_EQ("/XMLTokenAuth", got.target);
    EXPECT_EQ("S9", got.header("X-Wox-WoxSessionId"));
    EXPECT_EQ("7", counter_of(e));
}

// The refused stored session leaves an error text in the request's key;
// the request that goes out after the fresh passcode must not carry it.
TEST_F(LoginTest, ARefusedStoredSessionGivesWayToAFreshPasscodeWithACleanRequest)
{
    // A list of replies answers successive requests to one route: the stored session's request
    // gets the 500, and the one made with the fresh session gets "T2".
    services(R"({"POST /otpv1": )" + auth_reply_ok(std::time(nullptr) + 3600, "FRESH") +
             R"(, "GET /XMLTokenAuth": [{"status": 500, "reason": "Oops"}, {"status": 200, "body": "T2"}]})");
    login.tokens.insert("T2");
    const ConnectionInfo e = passcode_entry();
    e.write_session_file("STALE", "S0", http_date(std::time(nullptr) + 3600));
    RT_Message auth;
    ASSERT_EQ(0, open(e, &auth));
    ASSERT_EQ(1u, requests().size());
    EXPECT_EQ("", requests()[0].key);
    EXPECT_EQ("S0", m_https->next_request().header("X-Wox-WoxSessionId"));
    EXPECT_EQ("POST", m_https->next_request().method);
    EXPECT_EQ("FRESH", m_https->next_request().header("X-Wox-Auth-Token"));
}

TEST_F(LoginTest, AFailedRenewalDisconnectsWithANoticeAndTheLineComesBack)
{
    // 30 engine seconds: the renewal runs 300 ms after the login.
    services(R"({"POST /otpv1": [)" + auth_reply_ok(std::time(nullptr) + 30) +
             R"(, {"status": 401}], "GET /XMLTokenAuth": {"status": 200, "body": "T"}})");
    login.tokens.insert("T");
    Access::set_entries(c, {passcode_entry()});
    ASSERT_EQ(0, c.open(true, nullptr));
    // Waits up to five seconds for three messages: the login, the notice of the failed renewal and
    // the reconnect. The size is asserted before the elements are read.
    const std::vector<Received> got = take_messages(c, 3, 5000);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ("CONNECTED", got[0].key);
    EXPECT_EQ("DISCONNECTED", got[1].key);
    EXPECT_EQ("Session renewal failed", got[1].text);
    EXPECT_EQ("CONNECTED", got[2].key);  // the stored session logs in again
}

TEST_F(LoginTest, ASuccessfulRenewalKeepsTheLineAndStoresTheNewSession)
{
    // At the ratio given in the previous test, 20 seconds bring the renewal after about 200 ms.
    // The renewed session ends 7200 seconds later, too far off for a second renewal to disturb the
    // test.
    const time_t soon = std::time(nullptr) + 20;
    services(R"({"POST /otpv1": [)" + auth_reply_ok(soon) + "," + auth_reply_ok(soon + 7200, "RENEWED") +
             R"(], "GET /XMLTokenAuth": {"status": 200, "body": "T"}})");
    login.tokens.insert("T");
    const ConnectionInfo e = passcode_entry();
    Access::set_entries(c, {e});
    ASSERT_EQ(0, c.open(true, nullptr));
    ASSERT_EQ("CONNECTED", take_messages(c, 1).at(0).key);
    std::string t, s, x;
    // Looks at the file every 10 ms for about two seconds at most and stops when the new token
    // appears. A read that fails is simply tried again.
    for (int i = 0; i < 200 && t != "RENEWED"; ++i) {
        sleep_ms(10);
        e.read_session_file(t, s, x);
    }
    EXPECT_EQ("RENEWED", t);
    // The line proves itself up after the renewal: a keep-alive request the
    // server received (sent after a whole idle period), then the answer to
    // a request, with nothing before it.
    EXPECT_TRUE(sim.wait_until([](const feedsim::Observed& o) { return control_frames(o, "KA_REQ") > 0; },
                               int(ms(CANCELLED))));
    const RT_RequestRep watch = sim_watch("SYM00000", 4);
    c.add_request(&watch);
    const std::vector<Received> after = take_messages(c, 1);
    ASSERT_FALSE(after.empty()) << "no answer to a request after the renewal";
    EXPECT_EQ(4, after[0].tag) << after[0].key << " " << after[0].text;
    EXPECT_EQ(1u, after.size()) << after.back().key;
    // One accepted connection and one verdict show that the renewal took place beside the open
    // line, with neither a reconnect nor a second login.
    EXPECT_EQ(1u, sim.observed().accepted);
    EXPECT_EQ(1u, verdicts().size());
}

// The same logins and a passcode service exchange with everything logged:
// level ALL and every debug category on for every subject, the socket dumps
// of both directions included.  The log is searched for each credential, in
// clear and inside the dumps.
namespace {

// Runs the inherited setup with every message and socket dump switched on, so a test can search
// the whole output for credentials.
class SecretsInLogsTest : public LoginTest {
protected:
    void SetUp() override
    {
        // Has to come first, because it sets the log level to INFO and would undo the next line.
        LoginTest::SetUp();
        Logger::log_level(ZARN_LOG_ALL);
        Logger::set_debug(DEB_ALL, ">");  // a filter every socket number matches
    }
    void TearDown() override
    {
        // Closes the connection while the debug filters are still on, then clears them, since they
        // are global and would carry over into later tests.
        LoginTest::TearDown();
        Logger::clear_debug();
    }
    // The login request the simulator received.
    RT_RequestRep login_request() const
    {
        const std::vector<RT_RequestRep> got = requests();
        // Without a login the caller gets an empty request, so its assertions fail in place of an
        // access past the end.
        return got.empty() ? RT_RequestRep() : got[0];
    }

    // Ends the first line of the login's dump, before its rows.
    static constexpr const char* MASK_NOTE = "bytes of secrets shown as '*')\n0000 ";
    // Also the form in which secrets_in() reports what it found; comparing with an empty list
    // makes a failure print the secrets that leaked.
    typedef std::vector<std::string> Texts;
};

}  // namespace

TEST_F(SecretsInLogsTest, APasswordWithARawAtLogsInByKeyAgreementAndStaysOutOfTheLog)
{
    // Holds both separators of the connection string, '@' and ':'. The string must be split at its
    // first ':' and last '@' to give this password and the right host.
    login.password = "Sekr3t-p@Zq9x:Wv4k";
    const std::string host = start_sim();
    // Starts before the connection string is passed in, so anything logged while it is parsed is
    // searched too.
    StderrCapture log;
    ASSERT_EQ(0, c.set_connection_info(("jdoe-42:Sekr3t-p@Zq9x:Wv4k@" + host).c_str()));
    RT_Message auth;
    ASSERT_EQ(0, c.open(false, &auth));
    EXPECT_EQ("key agreement", verdicts().at(0).scheme);
    EXPECT_TRUE(verdicts().at(0).accepted);

    const RT_RequestRep req = login_request();
    // An empty string is found in any text, so both values must be non-empty before they are used
    // as search terms.
    ASSERT_FALSE(req.key.empty());
    ASSERT_FALSE(req.auth_token.empty());
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("Connect attempt jdoe@" + host + "\n")) << text;
    EXPECT_NE(std::string::npos, text.find(MASK_NOTE)) << text;
    // The password is searched for in pieces, so that a wrong split leaking only a part of it is
    // caught as well.
    EXPECT_EQ(Texts(), secrets_in(text, {"Sekr3t", "Zq9x", "Wv4k", req.key, req.auth_token})) << text;
}

TEST_F(SecretsInLogsTest, ATokenLoginSendsAnEmptySerialAndLogsNoCredential)
{
    services(R"({"GET /DataFeedTokenAuth/getToken": {"status": 200, "body": "TOKEN-4f9c2e71"}})");
    login.tokens.insert("TOKEN-4f9c2e71");
    const ConnectionInfo no_serial = Access::entry(start_sim(), "jdoe", "Pw-5e2b9a7c");
    StderrCapture log;
    RT_Message auth;
    ASSERT_EQ(0, open(no_serial, &auth));
    EXPECT_EQ("token", verdicts().at(0).scheme);
    EXPECT_TRUE(verdicts().at(0).accepted);

    // A user without a serial still sends the header, with an empty value.
    const ServiceRequest got = m_https->next_request();
    // All values under this name are collected because the check must tell an empty header from a
    // missing one, and one header from two.
    Texts serial_headers;
    for (const auto& h : got.headers)
        if (h.first == "X-Wox-Serial") serial_headers.push_back(h.second);
    EXPECT_EQ(Texts{""}, serial_headers);

    // A line the library did not write, holding the token it was given.
    const std::string line = "a server's reason: TOKEN-4f9c2e71\n";
    Logger::log_p(ZARN_LOG_ERROR, __FILE__, __LINE__, line.data(), line.size());
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find(MASK_NOTE)) << text;
    EXPECT_NE(std::string::npos, text.find("a server's reason: ****\n")) << text;
    EXPECT_EQ(Texts(), secrets_in(text, {"Pw-5e2b9a7c", "TOKEN-4f9c2e71"})) << text;
}

TEST_F(SecretsInLogsTest, APasscodeLoginLogsNoPasscodeKeyTokenOrSession)
{
    // Longer, distinctive values replace the defaults here, as a text as short as "S1" could turn
    // up in a log by chance.
    services(R"({"POST /otpv1": )" + auth_reply_ok(std::time(nullptr) + 3600, "AUTH-3b8e5f", "WSID-7d3e91") +
             R"(, "GET /XMLTokenAuth": {"status": 200, "body": "SESSION-9c1d4a"}})");
    login.tokens.insert("SESSION-9c1d4a");
    const ConnectionInfo e = passcode_entry();
    int64_t next = 0;
    const std::string passcode = e.generate_otp(7, next);
    StderrCapture log;
    RT_Message auth;
    ASSERT_EQ(0, open(e, &auth));
    EXPECT_EQ("token", verdicts().at(0).scheme);
    EXPECT_TRUE(verdicts().at(0).accepted);

    // Three credentials in one line, each to be masked on its own with the text between them kept.
    const std::string line = "a server's reason: AUTH-3b8e5f WSID-7d3e91 SESSION-9c1d4a\n";
    Logger::log_p(ZARN_LOG_ERROR, __FILE__, __LINE__, line.data(), line.size());
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find(MASK_NOTE)) << text;
    EXPECT_NE(std::string::npos, text.find("a server's reason: **** **** ****\n")) << text;
    EXPECT_EQ(Texts(), secrets_in(text, {passcode, OTP_KEY, "AUTH-3b8e5f", "WSID-7d3e91", "SESSION-9c1d4a"})) << text;
}

// A session stored by an earlier run: its token and id were never handed
// to this process, and are masked in a line the library did not write.
TEST_F(SecretsInLogsTest, AStoredSessionsTokenIsMaskedInEveryLine)
{
    services(R"({"GET /XMLTokenAuth": {"status": 200, "body": "SESSION-7c2e9a"}})");
    login.tokens.insert("SESSION-7c2e9a");
    const ConnectionInfo e = passcode_entry();
    e.write_session_file("STORED-Tk7Qz9Wm", "WSID-Sn4Vb8Xc", http_date(std::time(nullptr) + 3600));
    StderrCapture log;
    RT_Message auth;
    ASSERT_EQ(0, open(e, &auth));
    // Shows that the login really used the stored session; otherwise the masking checks below
    // would prove nothing about it.
    EXPECT_EQ("WSID-Sn4Vb8Xc", m_https->next_request().header("X-Wox-WoxSessionId"));
    const std::string line = "a server's reason: STORED-Tk7Qz9Wm WSID-Sn4Vb8Xc\n";
    Logger::log_p(ZARN_LOG_ERROR, __FILE__, __LINE__, line.data(), line.size());
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("a server's reason: **** ****\n")) << text;
    EXPECT_EQ(Texts(), secrets_in(text, {"STORED-Tk7Qz9Wm", "WSID-Sn4Vb8Xc", "SESSION-7c2e9a"})) << text;
}

TEST_F(SecretsInLogsTest, AKeyAndCounterReplyWithBlanksIsReadAndMasked)
{
    services(R"({"POST /services/OtpKey": [)"
             R"({"status": 200, "body": "{\"key\": \"9F86D081884C7D65\", \"counter\": \"1f\"}"},)"
             R"({"status": 200, "body": "key=9F86D081884C7D65&counter=1f"}]})");
    // The key service has its own host and path settings, which services() does not fill in. No
    // feed connection is opened in this test.
    m_config->set("OTP_INDIV_SERVICE_HOST", m_https->host());
    m_config->set("OTP_INDIV_KEY_PATH", std::string("/services/OtpKey"));
    StderrCapture log;
    KeyCounter kc("old", "1");
    ASSERT_EQ(0, c.get_key_and_counter("jdoe", "42", "731904", kc));
    EXPECT_STREQ("9FC53B15D9574745", kc.get_key());
    // The service sends the counter in hexadecimal and the caller gets it in decimal: 1f is 1 * 16
    // + 15 = 31.
    EXPECT_STREQ("31", kc.get_counter());
    EXPECT_NE(std::string::npos, log.text().find(R"(Key and counter response: {"key": "****", "counter": "1f"})"))
        << log.text();

    // A reply that is not JSON is logged by its length alone.
    EXPECT_EQ(RT_E_NOT_FOUND, c.get_key_and_counter("jdoe", "42", "731904", kc));
    // The failed call leaves the key from the first reply in place.
    EXPECT_STREQ("9FC53B15D9574745", kc.get_key());
    const std::string text = log.text();
    // The 31 here is the length of the second body: 4 for "key=", 16 for the key, 9 for
    // "&counter=" and 2 for "1f". That it equals the decimal counter above is chance.
    EXPECT_NE(std::string::npos, text.find("Key and counter response: (31 bytes, not JSON, not shown)\n")) << text;
    EXPECT_EQ(Texts(), secrets_in(text, {"9FC53B15D9574745", "731904"})) << text;
}
