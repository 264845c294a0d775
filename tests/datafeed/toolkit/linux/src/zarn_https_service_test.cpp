#include <zarn/private/https_service.h>

#include <zarn/ConfigFile.h>
#include <zarn/HttpRequest2.h>
#include <zarn/HttpResponse2.h>
#include <zarn/Logger.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <http_peers.h>
#include <https_service.h>
#include <log_capture.h>
#include <log_lines.h>
#include <trace_on.h>

#include <chrono>
#include <string>
#include <vector>

using namespace WOX;
using zarn_test::HttpsServiceStandIn;
using zarn_test::StderrCapture;
using zarn_test::TestAuthority;

namespace {

const char kRoutes[] = R"({"POST /ok": {"status": 200, "reason": "OK", "body": "fine"},
                           "POST /silent": {"silent": true}})";

// Built from pointer and size, so the body needs no terminating NUL and may contain one.
std::string body_of(const HttpResponse2& rsp)
{
    return std::string(static_cast<const char*>(rsp.content()), rsp.content_size());
}

size_t warnings_in(const std::string& log)
{
    return zarn_test::count_of(log, "HTTPS_VERIFY_PEER is false: the certificate of ");
}

// Shared setup for the exchange tests. The environment and the log level belong to the whole
// process, so they are set again before each test instead of relying on what an earlier one left.
class HttpsServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zarn_test::drop_proxy_environment();
        // The certificate warning is logged at WARN. With a stricter level the tests that count it
        // would find nothing.
        Logger::log_level(ZARN_LOG_WARN);
    }

    // POSTs "{}" to path on host with settings.
    int post(const HttpsServiceSettings& settings, const std::string& host, const char* path, HttpResponse2& rsp)
    {
        return https_exchange(settings, json_post_request(host, path, "{}"), rsp);
    }
};

// Peer verification goes off only for the word false, in small or capital letters. Other values,
// such as "no" or an empty one, leave it on, so a mistyped setting ends on the strict side.
TEST_F(HttpsServiceTest, SettingsFromTheConfiguration)
{
    struct Case {
        const char* label;
        std::vector<std::pair<const char*, const char*>> keys;
        const char* ca_file;
        bool verify_peer;
    };
    const Case cases[] = {
        {"no keys: the system's store, verified", {}, "", true},
        {"a private authority", {{"HTTPS_CA_FILE", "/etc/ca.pem"}}, "/etc/ca.pem", true},
        {"explicitly off", {{"HTTPS_VERIFY_PEER", "false"}}, "", false},
        {"off in capitals", {{"HTTPS_VERIFY_PEER", "FALSE"}}, "", false},
        {"anything else keeps it on", {{"HTTPS_VERIFY_PEER", "no"}}, "", true},
        {"empty keeps it on", {{"HTTPS_VERIFY_PEER", ""}}, "", true},
    };
    for (const Case& c : cases) {
        ConfigFile config;
        // Only the listed keys are set, so the first case runs on an empty configuration and shows
        // the defaults.
        for (const auto& kv : c.keys) config.set(kv.first, std::string(kv.second));
        const HttpsServiceSettings s = https_service_settings(config, "proxy:3128", "pu", "pp");
        EXPECT_EQ(s.ca_file, c.ca_file) << c.label;
        EXPECT_EQ(s.verify_peer, c.verify_peer) << c.label;
        EXPECT_EQ(s.proxy_host, "proxy:3128");
        EXPECT_EQ(s.proxy_user, "pu");
        EXPECT_EQ(s.proxy_password, "pp");
        // No key in these cases touches the time limit, so 60 seconds is the default.
        EXPECT_EQ(s.time_limit_sec, 60);
    }
}

TEST_F(HttpsServiceTest, JsonPostRequest)
{
    // With or without its leading slash the path must give the same URL, with exactly one slash
    // after the port.
    for (const char* path : {"/services/OtpKey", "services/OtpKey"}) {
        const HttpRequest2 r = json_post_request("svc.example:8443", path, R"({"a":"b"})");
        EXPECT_EQ(r.method(), HTTPMETHOD_POST);
        EXPECT_EQ(r.version(), HTTPVERSION_11);
        EXPECT_EQ(r.url().to_string(), "https://svc.example:8443/services/OtpKey");
        ASSERT_EQ(r.header().size(), 1u);
        EXPECT_EQ(r.header().get<std::string>("Content-Type"), "application/json");
        EXPECT_EQ(std::string(static_cast<const char*>(r.content()), r.content_size()), R"({"a":"b"})");
    }
}

// A body of exactly the cap is logged whole. Two characters more and it is cut to the cap, with
// the full length appended: 512 + 2 gives "514 bytes", so the number tells the size before the
// cut.
TEST_F(HttpsServiceTest, LoggedBodiesAreCapped)
{
    EXPECT_EQ(body_for_log(""), "");
    const std::string at_cap(HTTPS_LOGGED_BODY_MAX, 'x');
    EXPECT_EQ(body_for_log(at_cap), at_cap);
    EXPECT_EQ(body_for_log(at_cap + "yz"), at_cap + " ... (514 bytes)");
}

// Tries three trust settings against one service: the default store, a foreign authority, then the
// right one. A refused certificate ends the TLS handshake before any HTTP is sent, so the first
// request the service hands out afterwards belongs to the accepted exchange.
TEST_F(HttpsServiceTest, OnlyATrustedAuthorityIsAccepted)
{
    TestAuthority authority;
    HttpsServiceStandIn service(authority, kRoutes);
    HttpsServiceSettings settings;
    HttpResponse2 rsp;
    {
        // Our own authority is in no system store.
        StderrCapture cap;
        EXPECT_EQ(post(settings, service.host(), "/ok", rsp), CURLE_PEER_FAILED_VERIFICATION);
        // A well-formed CA file that did not sign this service's certificate: naming some file
        // must not be enough.
        TestAuthority other;
        settings.ca_file = other.ca_file();
        EXPECT_EQ(post(settings, service.host(), "/ok", rsp), CURLE_PEER_FAILED_VERIFICATION);
        // The warning belongs to verification being off; a refused certificate must not produce
        // it.
        EXPECT_EQ(warnings_in(cap.text()), 0u);
    }
    settings.ca_file = authority.ca_file();
    ASSERT_EQ(post(settings, service.host(), "/ok", rsp), 0);
    EXPECT_EQ(rsp.status(), 200);
    EXPECT_EQ(body_of(rsp), "fine");
    const zarn_test::ServiceRequest got = service.next_request();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, "/ok");
    EXPECT_EQ(got.header("Content-Type"), "application/json");
    EXPECT_EQ(got.body, "{}");
}

TEST_F(HttpsServiceTest, CertificateForAnotherHostIsRefused)
{
    TestAuthority authority;
    // The authority is trusted here, but the certificate names only other.example. libcurl reports
    // a wrong host name with the same code as an unknown issuer.
    HttpsServiceStandIn service(authority, kRoutes, "DNS:other.example");
    HttpsServiceSettings settings;
    settings.ca_file = authority.ca_file();
    HttpResponse2 rsp;
    StderrCapture cap;
    EXPECT_EQ(post(settings, service.host(), "/ok", rsp), CURLE_PEER_FAILED_VERIFICATION);
}

// The same settings object serves both calls and the capture keeps growing, so the count must be 1
// after the first call and 2 after the second. A warning given once per process or per settings
// object would fail at the second.
TEST_F(HttpsServiceTest, VerificationOffWarnsAtEveryCall)
{
    TestAuthority authority;
    HttpsServiceStandIn service(authority, kRoutes);
    ConfigFile config;
    config.set("HTTPS_VERIFY_PEER", std::string("false"));
    const HttpsServiceSettings settings = https_service_settings(config, "", "", "");
    HttpResponse2 rsp;
    StderrCapture cap;
    for (int call = 1; call <= 2; ++call) {
        ASSERT_EQ(post(settings, service.host(), "/ok", rsp), 0);
        EXPECT_EQ(body_of(rsp), "fine");
        EXPECT_EQ(warnings_in(cap.text()), static_cast<size_t>(call));
    }
    EXPECT_NE(cap.text().find("WARN"), std::string::npos) << cap.text();
    EXPECT_NE(cap.text().find("https://" + service.host() + "/ok is not checked"), std::string::npos) << cap.text();
}

// The wall clock shows that the limit ends the exchange, the trace that
// the transfer was given that very limit.
TEST_F(HttpsServiceTest, SilentServiceEndsAtTheTimeLimit)
{
    TestAuthority authority;
    HttpsServiceStandIn service(authority, kRoutes);
    HttpsServiceSettings settings;
    settings.ca_file = authority.ca_file();
    // Replaces the default of 60 seconds to keep the test short.
    settings.time_limit_sec = 1;
    HttpResponse2 rsp;
    StderrCapture cap;
    const auto start = std::chrono::steady_clock::now();
    {
        // Tracing is needed only for the line that reports the limits, so it covers just this
        // exchange.
        const zarn_test::TraceOn trace;
        EXPECT_EQ(post(settings, service.host(), "/silent", rsp), CURLE_OPERATION_TIMEDOUT);
    }
    // Leaves a slow machine plenty of room beyond the 1 second limit, yet stays far below the
    // default of 60, so a limit that was ignored would show.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    const std::string log = cap.text();
    EXPECT_EQ(zarn_test::count_of(log, "HTTP transfer time limits: connect 0 s, whole 1 s (0: none)\n"), 1u) << log;
}

TEST_F(HttpsServiceTest, RepliesInTurnWithTheirHeaders)
{
    // What the login services need of the stand-in: replies in turn (the
    // last repeats), response headers, repeated cookies, and GET requests
    // with headers of their own.
    TestAuthority authority;
    HttpsServiceStandIn service(authority, R"({"GET /token": [
        {"status": 401, "reason": "Unauthorized", "headers": {"X-Request-Key": "rk1"}},
        {"status": 200, "reason": "OK", "headers": {"X-Auth-Token": "tok", "Set-Cookie": ["a=1", "b=2"]},
         "body": "granted"}]})");
    HttpsServiceSettings settings;
    settings.ca_file = authority.ca_file();
    HttpRequest2 request;
    request.method(HTTPMETHOD_GET).version(HTTPVERSION_11);
    request.url().protocol("https").host(service.host().c_str()).path("/token");
    request.header().set_helper("X-User", "jdoe");

    // Two replies are scripted but three requests are sent: the third status is the last reply
    // repeated.
    const int expected_status[] = {401, 200, 200};
    for (int status : expected_status) {
        // A new response each round, so headers of the 401 cannot be mistaken for those of a later
        // reply.
        HttpResponse2 rsp;
        ASSERT_EQ(https_exchange(settings, request, rsp), 0);
        EXPECT_EQ(rsp.status(), status);
        const zarn_test::ServiceRequest got = service.next_request();
        EXPECT_EQ(got.method, "GET");
        EXPECT_EQ(got.header("X-User"), "jdoe");
        if (status == 401) {
            EXPECT_EQ(rsp.header().get<std::string>("X-Request-Key"), "rk1");
            continue;
        }
        // Asked for in small letters although the route writes X-Auth-Token: header names are
        // matched without regard to case.
        EXPECT_EQ(rsp.header().get<std::string>("x-auth-token"), "tok");
        // A header that arrives twice is read as one value, joined by a comma in order of arrival.
        EXPECT_EQ(rsp.header().get<std::string>("Set-Cookie"), "a=1,b=2");
        EXPECT_EQ(body_of(rsp), "granted");
    }
}

// The proxy gets its own credentials, while the certificate is still checked against the authority
// from the configuration.
TEST_F(HttpsServiceTest, ThroughTheProxyWithTheTrustedAuthority)
{
    TestAuthority authority;
    HttpsServiceStandIn service(authority, kRoutes);
    zarn_test::Proxy proxy("user", "pw");
    ConfigFile config;
    config.set("HTTPS_CA_FILE", authority.ca_file());
    const HttpsServiceSettings settings = https_service_settings(config, proxy.host_port(), "user", "pw");
    HttpResponse2 rsp;
    ASSERT_EQ(post(settings, service.host(), "/ok", rsp), 0);
    EXPECT_EQ(rsp.status(), 200);
    EXPECT_EQ(body_of(rsp), "fine");
    // An https URL passes a proxy through a tunnel, so the service sees the bare path and not an
    // absolute URL.
    EXPECT_EQ(service.next_request().target, "/ok");
}

}  // namespace
