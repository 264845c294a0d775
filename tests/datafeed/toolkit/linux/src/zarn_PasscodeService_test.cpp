#include <zarn/private/PasscodeService.h>

#include <zarn/ConfigFile.h>
#include <zarn/KeyCounter.h>
#include <zarn/Logger.h>
#include <zarn/detail/rt_errno.h>
#include <zarn/private/secret_registry.h>

#include <gtest/gtest.h>

#include <http_peers.h>
#include <https_service.h>
#include <log_capture.h>
#include <log_lines.h>

#include <string>
#include <vector>

using namespace WOX;
using namespace WOX::passcode_service;
using zarn_test::HttpsServiceStandIn;
using zarn_test::StderrCapture;
using zarn_test::TestAuthority;

namespace {

// The device id expected in the request bodies. No test passes it in, so the body builders have to
// supply it themselves.
const char kDevice[] = "00000000-0000-0000-0000-000000000000";

TEST(PasscodeServiceBodyTest, RequestBodies)
{
    json_text::Body body;
    const char* missing = nullptr;
    ASSERT_TRUE(passcode_request_body("DF_TOLVANIX", "jdoe", "42", &body, &missing));
    EXPECT_EQ(body.text, std::string(R"({"appId":"DF_TOLVANIX","username":"jdoe","serial":"42","deviceId":")") +
                             kDevice + "\"}");
    // A passcode request holds nothing to hide, so the form for the log equals the form that is
    // sent.
    EXPECT_EQ(body.loggable, body.text);

    // Two edge cases at once: the quote in the user name must come out as \" in the JSON, and an
    // empty serial is accepted and sent as "", unlike a null one.
    ASSERT_TRUE(key_request_body("app", "j\"doe", "", "123456", &body, &missing));
    const std::string head = std::string(R"({"appId":"app","username":"j\"doe","serial":"","deviceId":")") + kDevice;
    EXPECT_EQ(body.text, head + R"(","passcode":"123456"})");
    // The six digits become four asterisks, so the mask does not give away the passcode's length.
    // The rest of the line stays as sent.
    EXPECT_EQ(body.loggable, head + R"(","passcode":"****"})");
}

TEST(PasscodeServiceBodyTest, NullArgumentsAreNamed)
{
    struct Case {
        const char* user;
        const char* serial;
        const char* passcode;
        const char* missing;
    };
    // The last row has three nulls and expects "username": arguments are checked in the order of
    // the body, and the first null one is named.
    const Case cases[] = {
        {nullptr, "1", "2", "username"},
        {"u", nullptr, "2", "serial"},
        {"u", "1", nullptr, "passcode"},
        {nullptr, nullptr, nullptr, "username"},
    };
    for (const Case& c : cases) {
        json_text::Body body;
        const char* missing = nullptr;
        EXPECT_FALSE(key_request_body("app", c.user, c.serial, c.passcode, &body, &missing));
        EXPECT_STREQ(missing, c.missing);
        // passcode_request_body takes no passcode, so the row where just the passcode is null
        // would succeed there and is left out. The row with three nulls is left out by the same
        // test.
        if (c.passcode != nullptr) {
            // Cleared so that the name left by the call above cannot satisfy the next check.
            missing = nullptr;
            EXPECT_FALSE(passcode_request_body("app", c.user, c.serial, &body, &missing));
            EXPECT_STREQ(missing, c.missing);
        }
    }
}

TEST(PasscodeServiceBodyTest, IdentifierFallsBackToTheConfiguration)
{
    ConfigFile config;
    // With neither an explicit id nor a configured one the result is empty, not an error.
    EXPECT_EQ(id_or_default("", config, "DEFAULT_OTP_APP_ID"), "");
    config.set("DEFAULT_OTP_APP_ID", std::string("DF_TOLVANIX"));
    EXPECT_EQ(id_or_default("", config, "DEFAULT_OTP_APP_ID"), "DF_TOLVANIX");
    // An explicit id wins over the configured one.
    EXPECT_EQ(id_or_default("mine", config, "DEFAULT_OTP_APP_ID"), "mine");
}

TEST(PasscodeServiceReplyTest, HexCounterInDecimal)
{
    struct Case {
        const char* text;
        bool ok;
        const char* decimal;
    };
    // The text is read as a 64-bit hexadecimal number and printed as a signed one, so
    // 8000000000000000 wraps to the lowest negative value and sixteen f's give -1. Leading blanks,
    // a sign and 0x are accepted, and reading stops at the first other character: "12zz" is 0x12,
    // or 18. Text without a digit fails, and so does a seventeenth digit that takes the value to
    // 2^64.
    const Case cases[] = {
        {"ff", true, "255"},
        {"0x1A", true, "26"},
        {"0", true, "0"},
        {"  +10", true, "16"},
        {"12zz", true, "18"},
        {"7fffffffffffffff", true, "9223372036854775807"},
        {"8000000000000000", true, "-9223372036854775808"},
        {"ffffffffffffffff", true, "-1"},
        {"-1", true, "-1"},
        {"", false, ""},
        {"zz", false, ""},
        {" -", false, ""},
        {"10000000000000000", false, ""},
    };
    for (const Case& c : cases) {
        // A marker value: on failure the output must be left as it was.
        std::string decimal = "untouched";
        EXPECT_EQ(hex_counter_to_decimal(c.text, &decimal), c.ok) << c.text;
        EXPECT_EQ(decimal, c.ok ? c.decimal : "untouched") << c.text;
    }
}

TEST(PasscodeServiceReplyTest, KeyAndCounterFromTheReply)
{
    struct Case {
        const char* reply;
        int rc;
        const char* key;
        const char* counter;
        const char* error;
    };
    // "otpkey" is preferred to "key" when both are there, and the order of members and white space
    // do not matter. A string cut off before its closing quote counts as not returned. The key is
    // looked for first, so an empty reply reports the key, and a reply with a good key but a bad
    // counter must still leave both outputs empty.
    const Case cases[] = {
        {R"({"key":"AB12","counter":"ff"})", 0, "AB12", "255", nullptr},
        {R"({"counter":"0x1A","key":"k"})", 0, "k", "26", nullptr},
        {R"({"otpkey":"X1","key":"AB","counter":"1"})", 0, "X1", "1", nullptr},
        {R"({"key": "9F86", "counter": "1f"})", 0, "9F86", "31", nullptr},
        {"{\n  \"key\" :\t\"9F86\",\r\n  \"counter\" : \"0x1A\"\n}", 0, "9F86", "26", nullptr},
        {R"({"key":"AB12"})", RT_E_NOT_FOUND, "", "", "No otp counter returned in response JSON"},
        {R"({"key":"AB12","counter":"ff)", RT_E_NOT_FOUND, "", "", "No otp counter returned in response JSON"},
        {R"({"counter":"ff"})", RT_E_NOT_FOUND, "", "", "No otp key returned in response JSON"},
        {R"({"key":"AB12)", RT_E_NOT_FOUND, "", "", "No otp key returned in response JSON"},
        {R"({"key":"AB12","counter":"zz"})", RT_E_NOT_FOUND, "", "", "Otp counter in response JSON is not a 64-bit hexadecimal number"},
        {R"({"key":"AB12","counter":"10000000000000000"})", RT_E_NOT_FOUND, "", "", "Otp counter in response JSON is not a 64-bit hexadecimal number"},
        {"", RT_E_NOT_FOUND, "", "", "No otp key returned in response JSON"},
    };
    for (const Case& c : cases) {
        std::string key;
        std::string counter;
        const char* error = nullptr;
        const std::string reply = c.reply;
        EXPECT_EQ(parse_key_and_counter(reply.data(), reply.size(), &key, &counter, &error), c.rc) << c.reply;
        EXPECT_EQ(key, c.key) << c.reply;
        EXPECT_EQ(counter, c.counter) << c.reply;
        // Rows that succeed make no claim about the error pointer.
        if (c.error != nullptr) {
            EXPECT_STREQ(error, c.error) << c.reply;
        }
    }
}

// The passcode service stand-in, reached with the test authority trusted.
class PasscodeServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zarn_test::drop_proxy_environment();
        Logger::log_level(ZARN_LOG_INFO);
        Logger::log_thread_id(true);  // log_texts cuts every header after the thread id
    }

    void start(const std::string& routes)
    {
        m_service.reset(new HttpsServiceStandIn(m_authority, routes));
        m_config.set("OTP_INDIV_SERVICE_HOST", m_service->host());
        m_config.set("OTP_INDIV_PASSCODE_PATH", std::string("/services/Passcode"));
        m_config.set("OTP_INDIV_KEY_PATH", std::string("/services/OtpKey"));
        m_config.set("HTTPS_CA_FILE", m_authority.ca_file());
    }
    HttpsServiceSettings settings() const { return https_service_settings(m_config, "", "", ""); }
    std::string url(const char* path) const { return "https://" + m_service->host() + path; }

    int get_key(const char* passcode, KeyCounter& out)
    {
        return get_key_and_counter(m_config, settings(), "DF_TOLVANIX", "jdoe", "42", passcode, out);
    }

    // Declared ahead of m_service, which is built from it. Members are destroyed in reverse order,
    // so the service goes first.
    TestAuthority m_authority;
    std::unique_ptr<HttpsServiceStandIn> m_service;
    ConfigFile m_config;
};

// One route's reply whose body is itself JSON, hence the doubly escaped quotes. key_reply("AB12",
// "ff") makes the service answer {"key":"AB12","counter":"ff"}.
std::string key_reply(const char* key, const char* counter)
{
    return std::string(R"({"status": 200, "reason": "OK", "body": "{\"key\":\")") + key + R"(\",\"counter\":\")" +
           counter + R"(\"}"})";
}

TEST_F(PasscodeServiceTest, RequestPasscode)
{
    start(R"({"POST /services/Passcode": {"status": 200, "reason": "OK", "body": "{}"}})");
    StderrCapture cap;
    EXPECT_EQ(request_passcode(m_config, settings(), "DF_TOLVANIX", "jdoe", "42"), 0);
    const std::string body =
        std::string(R"({"appId":"DF_TOLVANIX","username":"jdoe","serial":"42","deviceId":")") + kDevice + "\"}";
    const zarn_test::ServiceRequest got = m_service->next_request();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, "/services/Passcode");
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    EXPECT_EQ(got.body, body);
    // The comparison is with the whole list, so a second log line would fail the test too.
    EXPECT_EQ(zarn_test::log_texts(cap.text()), std::vector<std::string>{"Request_passcode: " + body});
}

TEST_F(PasscodeServiceTest, KeyAndCounter)
{
    start(R"({"POST /services/OtpKey": )" + key_reply("AB12", "ff") + "}");
    // Starts with other values, so the checks below prove that both were replaced.
    KeyCounter kc("old", "1");
    StderrCapture cap;
    ASSERT_EQ(get_key("123456", kc), 0);
    EXPECT_STREQ(kc.get_key(), "AB12");
    EXPECT_STREQ(kc.get_counter(), "255");
    const zarn_test::ServiceRequest got = m_service->next_request();
    EXPECT_EQ(got.target, "/services/OtpKey");
    EXPECT_EQ(got.body, std::string(R"({"appId":"DF_TOLVANIX","username":"jdoe","serial":"42","deviceId":")") +
                            kDevice + R"(","passcode":"123456"})");

    // Neither the passcode nor the key reaches the log in clear.
    const std::string log = cap.text();
    EXPECT_EQ(log.find("123456"), std::string::npos) << log;
    EXPECT_EQ(log.find("AB12"), std::string::npos) << log;
    const std::vector<std::string> lines = zarn_test::log_texts(log);
    // Fatal on purpose, because the lines are indexed below.
    ASSERT_EQ(lines.size(), 2u) << log;
    EXPECT_EQ(lines[0], std::string(R"(Request key and counter: {"appId":"DF_TOLVANIX","username":"jdoe","serial":"42",)"
                                     R"("deviceId":")") +
                            kDevice + R"(","passcode":"****"})");
    EXPECT_EQ(lines[1], R"(Key and counter response: {"key":"****","counter":"ff"})");
    // The key is known to the log's last mask for good, whatever line shows
    // it later; the spent passcode is a number like any other.
    EXPECT_EQ("passcode 123456, key ****", secret_registry::as_logged("passcode 123456, key AB12"));
}

TEST_F(PasscodeServiceTest, FailuresLeaveTheKeyCounter)
{
    // Three thousand characters that are not JSON, to see how much of a useless reply gets into
    // the log.
    const std::string long_body(3000, 'k');
    start(R"({"POST /refused": {"status": 401, "reason": "Unauthorized", "body": "no"},
              "POST /missing": {"status": 404, "reason": "Not Found"},
              "POST /no-counter": {"status": 200, "reason": "OK", "body": "{\"key\":\"AB12\"}"},
              "POST /not-a-number": )" + key_reply("AB12", "zz") + R"(,
              "POST /long": {"status": 200, "reason": "OK", "body": ")" + long_body + R"("}})");
    struct Case {
        const char* path;
        int rc;
        std::string error;
    };
    const Case cases[] = {
        {"/refused", RT_E_NO_CONN, "Error receiving response from " + url("/refused") + ": Unauthorized(401)"},
        {"/missing", RT_E_NO_CONN, "Error receiving response from " + url("/missing") + ": Not Found(404)"},
        {"/no-counter", RT_E_NOT_FOUND, "No otp counter returned in response JSON"},
        {"/not-a-number", RT_E_NOT_FOUND, "Otp counter in response JSON is not a 64-bit hexadecimal number"},
        {"/long", RT_E_NOT_FOUND, "No otp key returned in response JSON"},
    };
    // Pointing the key path at another route selects the reply. An HTTP status of 401 or 404 ends
    // in RT_E_NO_CONN with the reason and code in the log, while a 200 whose body cannot be used
    // ends in RT_E_NOT_FOUND.
    for (const Case& c : cases) {
        m_config.set("OTP_INDIV_KEY_PATH", std::string(c.path));
        KeyCounter kc("old", "1");
        StderrCapture cap;
        EXPECT_EQ(get_key("123456", kc), c.rc) << c.path;
        EXPECT_STREQ(kc.get_key(), "old");
        EXPECT_STREQ(kc.get_counter(), "1");
        const std::string log = cap.text();
        EXPECT_NE(log.find(c.error + "\n"), std::string::npos) << log;
        // The key has to be masked even when the reply is rejected for its counter, as in
        // /no-counter and /not-a-number.
        EXPECT_EQ(log.find("AB12"), std::string::npos) << log;
        // Below 2000 although the /long reply alone has 3000 characters, so the logged reply must
        // be cut.
        EXPECT_LT(log.size(), 2000u) << c.path;
        EXPECT_EQ(m_service->next_request().target, c.path);
    }
}

TEST_F(PasscodeServiceTest, NullArgumentsSendNothing)
{
    start(R"({"POST /services/Passcode": {"status": 200, "reason": "OK", "body": "{}"}})");
    KeyCounter kc("old", "1");
    StderrCapture cap;
    EXPECT_EQ(request_passcode(m_config, settings(), "app", nullptr, "42"), RT_E_INVAL);
    EXPECT_EQ(request_passcode(m_config, settings(), "app", "jdoe", nullptr), RT_E_INVAL);
    EXPECT_EQ(get_key(nullptr, kc), RT_E_INVAL);
    EXPECT_STREQ(kc.get_key(), "old");
    EXPECT_EQ(zarn_test::log_texts(cap.text()),
              (std::vector<std::string>{"Request_passcode refused: no username given",
                                        "Request_passcode refused: no serial given",
                                        "Request key and counter refused: no passcode given"}));
    // The first request the service sees is the one after them.
    EXPECT_EQ(request_passcode(m_config, settings(), "app", "jdoe", "42"), 0);
    EXPECT_NE(m_service->next_request().body.find("\"username\":\"jdoe\""), std::string::npos);
}

TEST_F(PasscodeServiceTest, UntrustedServiceIsRefused)
{
    start(R"({"POST /services/Passcode": {"status": 200, "reason": "OK", "body": "{}"}})");
    // Takes back the trust that start() set up. The service is running and has the route, so what
    // fails is the check of its certificate.
    m_config.set("HTTPS_CA_FILE", std::string());
    StderrCapture cap;
    EXPECT_EQ(request_passcode(m_config, settings(), "app", "jdoe", "42"), RT_E_NO_CONN);
    EXPECT_NE(cap.text().find("Error receiving response from " + url("/services/Passcode") + ": err 60\n"),
              std::string::npos)
        << cap.text();
}

TEST_F(PasscodeServiceTest, NoServiceHost)
{
    m_config.set("OTP_INDIV_PASSCODE_PATH", std::string("services/Passcode"));
    StderrCapture cap;
    EXPECT_EQ(request_passcode(m_config, settings(), "app", "jdoe", "42"), RT_E_NO_CONN);
    EXPECT_NE(cap.text().find("Error receiving response from https:///services/Passcode: err 3\n"), std::string::npos)
        << cap.text();
}

TEST_F(PasscodeServiceTest, ServiceDown)
{
    // Supplies a port where nothing listens, so the connection itself fails.
    zarn_test::ClosedPort closed;
    m_config.set("OTP_INDIV_SERVICE_HOST", "127.0.0.1:" + std::to_string(closed.port()));
    m_config.set("OTP_INDIV_KEY_PATH", std::string("/services/OtpKey"));
    KeyCounter kc("old", "1");
    StderrCapture cap;
    EXPECT_EQ(get_key_and_counter(m_config, settings(), "app", "jdoe", "42", "123456", kc), RT_E_NO_CONN);
    EXPECT_STREQ(kc.get_key(), "old");
    const std::string log = cap.text();
    EXPECT_NE(log.find("/services/OtpKey: err 7\n"), std::string::npos) << log;
    // The response line is logged even when no reply came, with nothing after the colon.
    EXPECT_NE(log.find("Key and counter response: \n"), std::string::npos) << log;
}

}  // namespace
