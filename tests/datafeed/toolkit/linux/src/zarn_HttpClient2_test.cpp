#include <zarn/HttpClient2.h>

#include <zarn/HttpRequest2.h>
#include <zarn/HttpResponse2.h>
#include <zarn/Logger.h>
#include <zarn/private/HttpClient2Impl.h>
#include <zarn/private/SSLContext.h>

#include <gtest/gtest.h>

#include <cancel_timing.h>
#include <http_peers.h>
#include <log_capture.h>
#include <log_lines.h>
#include <trace_on.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace WOX;
using zarn_test::StderrCapture;

namespace {

std::string body_of(const HttpResponse2& rsp)
{
    return std::string(static_cast<const char*>(rsp.content()), rsp.content_size());
}

std::string field(const HttpResponse2& rsp, const std::string& name)
{
    return rsp.header().get<std::string>(name);
}

void expect_status_line(const HttpResponse2& rsp, int status, HttpVersion version, const char* reason)
{
    EXPECT_EQ(rsp.status(), status);
    EXPECT_EQ(rsp.version(), version);
    EXPECT_EQ(rsp.reason(), reason);
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zarn_test::drop_proxy_environment();
        Logger::log_level(ZARN_LOG_WARN);
    }
};

TEST_F(HttpClientTest, LoadingTheLibraryHoldsTheTlsSetUp)
{
    EXPECT_GE(SSLContext::reference_count(), 1u);
}

TEST_F(HttpClientTest, FailedGlobalSetUpEndsTheProcess)
{
    auto failing_init = [](long) { return CURLE_FAILED_INIT; };
    EXPECT_EXIT(http_global_setup(failing_init), testing::ExitedWithCode(1),
                "PANIC.*Error initializing libcurl: 2\n");
}

struct HeaderCase {
    const char* label;
    std::vector<std::string> lines;
    int rc;
    HttpVersion version;
    const char* reason;
    std::map<std::string, std::string> fields;
    const char* error;
};

TEST_F(HttpClientTest, HeaderLinesFillTheResponse)
{
    const HeaderCase cases[] = {
        {"plain", {"HTTP/1.1 200 OK", "A: 1", "Empty:"}, 0, HTTPVERSION_11, "OK", {{"A", "1"}, {"Empty", ""}}, ""},
        {"HTTP/1.0 with a reason of several words", {"HTTP/1.0 404 Not  Found"}, 0, HTTPVERSION_10, "Not  Found", {},
         ""},
        {"no reason phrase", {"HTTP/1.1 200", "B: 2"}, 0, HTTPVERSION_11, "", {{"B", "2"}}, ""},
        {"padded value, repeated names", {"HTTP/1.1 200 OK", "X-Pad:   inner", "X-Dup: a", "x-dup: b"}, 0,
         HTTPVERSION_11, "OK", {{"X-Pad", "inner"}, {"X-Dup", "a,b"}}, ""},
        {"colon inside the value", {"HTTP/1.1 200 OK", "Location: http://h:1/x"}, 0, HTTPVERSION_11, "OK",
         {{"Location", "http://h:1/x"}}, ""},
        {"unknown version", {"HTTP/2 200"}, -1, HTTPVERSION_UNDEFINED, "", {},
         "HTTP version not recognized in response: HTTP/2"},
        {"no blank in the status line", {"HTTP/1.1"}, -1, HTTPVERSION_UNDEFINED, "", {},
         "Bad HTTP status line in response: HTTP/1.1"},
        {"header without a colon", {"HTTP/1.1 200 OK", "Good: 1", "NoColon", "Late: 2"}, -1, HTTPVERSION_11, "OK",
         {{"Good", "1"}}, "Bad HTTP header in response: NoColon"},
        {"no lines", {}, -1, HTTPVERSION_UNDEFINED, "", {}, "Bad HTTP status line in response: "},
    };
    for (const HeaderCase& c : cases) {
        HttpResponse2 rsp;
        rsp.clear();
        StderrCapture cap;
        EXPECT_EQ(parse_header(c.lines, rsp), c.rc) << c.label;
        EXPECT_EQ(rsp.version(), c.version) << c.label;
        EXPECT_EQ(rsp.reason(), c.reason) << c.label;
        std::map<std::string, std::string> got;
        for (const auto& f : rsp.header()) got[f.first] = f.second;
        EXPECT_EQ(got, c.fields) << c.label;
        const std::vector<std::string> want_log =
            *c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{};
        EXPECT_EQ(zarn_test::log_texts(cap.text()), want_log) << c.label;
    }
}

TEST_F(HttpClientTest, GetOverHttp10FromAFileServer)
{
    zarn_test::TempDir dir;
    const std::string text(3000, 'x');
    zarn_test::write_file(dir.file("page.txt"), text);
    zarn_test::FileServer server(dir.path());
    HttpClient2 client;
    HttpResponse2 rsp;
    ASSERT_EQ(client.get(server.url("/page.txt"), &rsp, 10), 0);
    expect_status_line(rsp, 200, HTTPVERSION_10, "OK");
    EXPECT_EQ(field(rsp, "content-length"), "3000");
    EXPECT_EQ(body_of(rsp), text);

    // A negative limit means none.
    ASSERT_EQ(client.get(server.url("/absent.txt"), &rsp, -1), 0);
    expect_status_line(rsp, 404, HTTPVERSION_10, "File not found");
}

TEST_F(HttpClientTest, ChunkedBodiesAndRepeatedFields)
{
    zarn_test::NodePeer peer;
    HttpClient2 client;
    HttpResponse2 rsp;
    ASSERT_EQ(client.get(peer.url("/chunked"), &rsp, 10), 0);
    expect_status_line(rsp, 200, HTTPVERSION_11, "OK");
    EXPECT_EQ(field(rsp, "Transfer-Encoding"), "chunked");
    EXPECT_EQ(field(rsp, "Set-Cookie"), "a=1,b=2");
    EXPECT_EQ(body_of(rsp), "one,two,three");

    ASSERT_EQ(client.get(peer.url("/status/404"), &rsp, 10), 0);
    EXPECT_EQ(rsp.status(), 404);
    EXPECT_EQ(body_of(rsp), "");
}

// What the echo peer saw of one request.
struct Echo {
    std::string json;
    bool has(const std::string& text) const { return json.find(text) != std::string::npos; }
    std::string port() const
    {
        const size_t at = json.find("\"port\":");
        return at == std::string::npos ? "" : json.substr(at + 7, json.find('}', at) - at - 7);
    }
};

Echo send(HttpClient2& client, HttpRequest2& req, HttpResponse2& rsp)
{
    EXPECT_EQ(client.send_request(rsp, req, 10), 0);
    EXPECT_EQ(rsp.status(), 200);
    return Echo{body_of(rsp)};
}

TEST_F(HttpClientTest, MethodsHeadersAndBodiesOnOneReusedConnection)
{
    zarn_test::NodePeer peer;
    HttpClient2 client;
    HttpResponse2 rsp;
    HttpRequest2 req;
    req.url().host(("127.0.0.1:" + std::to_string(peer.http_port())).c_str()).path("/echo");
    req.version(HTTPVERSION_11);

    req.method(HTTPMETHOD_HEAD);
    EXPECT_EQ(client.send_request(rsp, req, 10), 0);
    EXPECT_EQ(rsp.status(), 200);
    EXPECT_EQ(field(rsp, "Content-Type"), "application/json");
    EXPECT_EQ(body_of(rsp), "");

    req.method(HTTPMETHOD_POST).header().append("X-First", "1").append("x-second", "2");
    req.set_content("k=v&w=1 and more", 16);
    req.set_content("k=v&w=1", 7);
    const Echo post = send(client, req, rsp);
    EXPECT_STREQ(static_cast<const char*>(req.content()), "k=v&w=1") << "the sent body is terminated";
    EXPECT_TRUE(post.has("\"method\":\"POST\"")) << post.json;
    EXPECT_TRUE(post.has("\"body\":\"k=v&w=1\"")) << post.json;
    EXPECT_TRUE(post.has("\"X-First\",\"1\",\"x-second\",\"2\"")) << post.json;

    // The earlier request's header fields and body do not stay on the handle.
    req.header().clear();
    req.set_content("", 0);
    req.method(HTTPMETHOD_GET);
    const Echo get = send(client, req, rsp);
    EXPECT_TRUE(get.has("\"method\":\"GET\"")) << get.json;
    EXPECT_TRUE(get.has("\"body\":\"\"")) << get.json;
    EXPECT_FALSE(get.has("X-First")) << get.json;
    EXPECT_EQ(get.port(), post.port()) << "the connection is kept alive and reused";

    req.method(HTTPMETHOD_PUT).set_content("put body", 8);
    const Echo put = send(client, req, rsp);
    EXPECT_TRUE(put.has("\"method\":\"PUT\"")) << put.json;
    EXPECT_TRUE(put.has("\"body\":\"put body\"")) << put.json;

    req.method(HTTPMETHOD_POST).version(HTTPVERSION_10).set_content("after put", 9);
    const Echo post10 = send(client, req, rsp);
    EXPECT_TRUE(post10.has("\"method\":\"POST\"")) << post10.json;
    EXPECT_TRUE(post10.has("\"version\":\"1.0\"")) << post10.json;
    EXPECT_TRUE(post10.has("\"body\":\"after put\"")) << post10.json;
}

// The transfer library drops a header given as "Name:" with nothing after
// the colon; one with an empty value must still reach the server.
TEST_F(HttpClientTest, HeadersWithEmptyValuesAreSent)
{
    EXPECT_EQ(curl_header_line("X-Wox-Serial", ""), "X-Wox-Serial;");
    EXPECT_EQ(curl_header_line("X-Blank", " \t"), "X-Blank;");
    EXPECT_EQ(curl_header_line("X-Set", "v w"), "X-Set: v w");

    zarn_test::NodePeer peer;
    HttpClient2 client;
    HttpResponse2 rsp;
    HttpRequest2 req;
    req.url().host(("127.0.0.1:" + std::to_string(peer.http_port())).c_str()).path("/echo");
    req.version(HTTPVERSION_11).method(HTTPMETHOD_GET);
    req.header().append("X-Before", "1").append("X-Wox-Serial", "").append("X-Blank", "  ").append("X-After", "2");
    const Echo got = send(client, req, rsp);
    EXPECT_TRUE(got.has("\"X-Before\",\"1\",\"X-Wox-Serial\",\"\",\"X-Blank\",\"\",\"X-After\",\"2\""))
        << got.json;
}

TEST_F(HttpClientTest, LargeBodyIsSentAfterAnInterimAnswer)
{
    zarn_test::NodePeer peer;
    std::string body(3 << 20, 'b');
    body.front() = '<';
    body.back() = '>';
    HttpRequest2 req;
    req.url().host(("127.0.0.1:" + std::to_string(peer.http_port())).c_str()).path("/echo");
    req.method(HTTPMETHOD_POST).version(HTTPVERSION_11).set_content(body.data(), body.size());
    HttpClient2 client;
    HttpResponse2 rsp;
    const Echo echo = send(client, req, rsp);
    EXPECT_TRUE(echo.has("\"body\":\"" + body + "\"")) << echo.json.size();
    EXPECT_TRUE(echo.has("100-continue")) << "the body waited for the server's go-ahead";
    EXPECT_EQ(rsp.reason(), "OK");
}

struct RawCase {
    const char* path;
    int rc;
    int status;
    const char* reason;
    std::map<std::string, std::string> fields;
    const char* body;
    const char* error;
};

TEST_F(HttpClientTest, ResponsesAsServersReallySendThem)
{
    zarn_test::NodePeer peer;
    const RawCase cases[] = {
        {"/no-reason", 0, 200, "", {{"Content-Length", "2"}}, "ok", ""},
        {"/blank-reason", 0, 200, "", {{"Content-Length", "2"}}, "ok", ""},
        {"/padded", 0, 203, "Fine  Thanks", {{"X-Pad", "inner"}, {"X-Dup", "a,b"}, {"Content-Length", "2"}}, "ok",
         ""},
        {"/interim", 0, 201, "Created", {{"X-Final", "1"}, {"Content-Length", "2"}}, "ok", ""},
    };
    HttpClient2 client;
    for (const RawCase& c : cases) {
        HttpResponse2 rsp;
        StderrCapture cap;
        EXPECT_EQ(client.get(peer.raw_url(c.path), &rsp, 10), c.rc) << c.path;
        EXPECT_EQ(rsp.status(), c.status) << c.path;
        EXPECT_EQ(rsp.reason(), c.reason) << c.path;
        std::map<std::string, std::string> got;
        for (const auto& f : rsp.header()) got[f.first] = f.second;
        EXPECT_EQ(got, c.fields) << c.path;
        EXPECT_EQ(body_of(rsp), c.body) << c.path;
        const std::vector<std::string> want_log =
            *c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{};
        EXPECT_EQ(zarn_test::log_texts(cap.text()), want_log) << c.path;
    }
}

TEST_F(HttpClientTest, TransferFailuresGiveTheTransferCode)
{
    zarn_test::NodePeer peer;
    zarn_test::ClosedPort closed;
    struct Case {
        std::string url;
        int limit;
        int rc;
        const char* body;
    };
    const Case cases[] = {
        {peer.raw_url("/silent"), 1, CURLE_OPERATION_TIMEDOUT, ""},
        {peer.raw_url("/cut"), 10, CURLE_PARTIAL_FILE, "abc"},
        {zarn_test::local_url("http", closed.port(), "/"), 10, CURLE_COULDNT_CONNECT, ""},
        {"ftp://127.0.0.1/x", 10, CURLE_UNSUPPORTED_PROTOCOL, ""},
    };
    HttpClient2 client;
    for (const Case& c : cases) {
        HttpResponse2 rsp;
        StderrCapture cap;
        EXPECT_EQ(client.get(c.url, &rsp, c.limit), c.rc) << c.url;
        // What arrived before the failure stays.
        EXPECT_EQ(body_of(rsp), c.body) << c.url;
        const std::vector<std::string> log = zarn_test::log_texts(cap.text());
        ASSERT_EQ(log.size(), 1u) << c.url;
        EXPECT_EQ(log[0].rfind("Error during HTTP transfer: ", 0), 0u) << log[0];
        EXPECT_GT(log[0].size(), std::string("Error during HTTP transfer: ").size()) << log[0];
    }
}

// The wall clock shows that a limit ends the connect; the trace shows the
// very limits the transfer library was given, which a clock with room for
// a busy machine could not tell from ten times as much.
TEST_F(HttpClientTest, ConnectTimeLimitEndsAnUnansweredConnect)
{
    zarn_test::UnansweredPort unanswered;
    HttpClient2 client;
    client.set_connect_timeout(1);
    HttpResponse2 rsp;
    const auto start = std::chrono::steady_clock::now();
    StderrCapture cap;
    {
        const zarn_test::TraceOn trace;
        EXPECT_EQ(client.get(zarn_test::local_url("http", unanswered.port(), "/"), &rsp, 0),
                  CURLE_OPERATION_TIMEDOUT);
    }
    EXPECT_GE(zarn_test::ms_since(start), 900);
    EXPECT_LT(zarn_test::ms_since(start), zarn_test::ms(zarn_test::CANCELLED));
    const std::string log = cap.text();
    EXPECT_EQ(zarn_test::count_of(log, "HTTP transfer time limits: connect 1 s, whole 0 s (0: none)\n"), 1u) << log;
    EXPECT_EQ(zarn_test::count_of(log, "Error during HTTP transfer: "), 1u) << log;
}

TEST_F(HttpClientTest, BodyPastTheLimitIsCutOff)
{
    zarn_test::NodePeer peer;
    HttpClient2 client;
    HttpResponse2 rsp;
    StderrCapture cap;
    EXPECT_EQ(client.get(peer.raw_url("/endless"), &rsp, 60), CURLE_WRITE_ERROR);
    EXPECT_LE(rsp.content_size(), kMaxResponseBody);
    EXPECT_GT(rsp.content_size(), kMaxResponseBody / 2);
    EXPECT_EQ(zarn_test::log_texts(cap.text()),
              std::vector<std::string>{"Error during HTTP transfer: response body larger than 67108864 bytes"});

    // The next exchange on the same client is not affected.
    ASSERT_EQ(client.get(peer.url("/chunked"), &rsp, 10), 0);
    EXPECT_EQ(body_of(rsp), "one,two,three");
}

TEST_F(HttpClientTest, RequestsThisClientDoesNotSendFailLocally)
{
    struct Case {
        HttpMethod method;
        HttpVersion version;
        const char* error;
    };
    const Case cases[] = {
        {HTTPMETHOD_DELETE, HTTPVERSION_11, "HTTP request method not supported: 5"},
        {HTTPMETHOD_UNDEFINED, HTTPVERSION_11, "HTTP request method not supported: 0"},
        {HTTPMETHOD_GET, HTTPVERSION_UNDEFINED, "HTTP request version has not been set"},
    };
    HttpClient2 client;
    {
        StderrCapture cap;
        EXPECT_EQ(client.get("http://joe:s3cret@127.0.0.1/never-sent", nullptr, 10), -1);
        EXPECT_EQ(zarn_test::log_texts(cap.text()),
                  std::vector<std::string>{"No HTTP response to fill for http://127.0.0.1/never-sent"});
    }
    for (const Case& c : cases) {
        HttpRequest2 req;
        req.url().host("127.0.0.1").path("/never-sent");
        req.method(c.method).version(c.version);
        HttpResponse2 rsp;
        StderrCapture cap;
        EXPECT_EQ(client.send_request(rsp, req, 10), -1) << c.error;
        EXPECT_EQ(zarn_test::log_texts(cap.text()), std::vector<std::string>{c.error});
    }
}

TEST_F(HttpClientTest, HttpsTrustsTheSystemStoreOrTheGivenAuthority)
{
    zarn_test::TlsServer server;
    HttpClient2 client;
    HttpResponse2 rsp;
    {
        StderrCapture cap;
        EXPECT_EQ(client.get(server.url("/"), &rsp, 10), CURLE_PEER_FAILED_VERIFICATION);
        EXPECT_NE(cap.text().find("Error during HTTP transfer: "), std::string::npos) << cap.text();
    }
    client.set_ca_file(server.cert_file());
    ASSERT_EQ(client.get(server.url("/"), &rsp, 10), 0);
    expect_status_line(rsp, 200, HTTPVERSION_10, "ok");
    EXPECT_NE(body_of(rsp).find("<HTML>"), std::string::npos) << body_of(rsp);

    // Back to the system's store on the same (reused) handle.
    client.set_ca_file("");
    StderrCapture cap;
    EXPECT_EQ(client.get(server.url("/"), &rsp, 10), CURLE_PEER_FAILED_VERIFICATION);
}

TEST_F(HttpClientTest, HttpsWithoutVerifyingThePeer)
{
    zarn_test::TlsServer server;
    HttpClient2 client;
    client.set_verify_peer(false);
    HttpResponse2 rsp;
    ASSERT_EQ(client.get(server.url("/"), &rsp, 10), 0);
    expect_status_line(rsp, 200, HTTPVERSION_10, "ok");
}

TEST_F(HttpClientTest, HttpsCertificateMustNameTheHost)
{
    // Trusted, or with the peer check off, a certificate made for another
    // host is still refused.
    zarn_test::TlsServer server("DNS:other.example");
    for (bool verify_peer : {true, false}) {
        HttpClient2 client;
        client.set_ca_file(server.cert_file());
        client.set_verify_peer(verify_peer);
        HttpResponse2 rsp;
        StderrCapture cap;
        EXPECT_EQ(client.get(server.url("/"), &rsp, 10), CURLE_PEER_FAILED_VERIFICATION) << verify_peer;
        const std::vector<std::string> log = zarn_test::log_texts(cap.text());
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].rfind("Error during HTTP transfer: ", 0), 0u) << log[0];
    }
}

TEST_F(HttpClientTest, ProxyWithBasicCredentials)
{
    zarn_test::NodePeer peer;
    zarn_test::Proxy proxy("user", "s3cr3t-pw");
    HttpClient2 client;
    HttpResponse2 rsp;
    StderrCapture cap;

    // The proxy refuses empty and wrong credentials (with 407, or 401 once
    // credentials were offered).
    for (const char* pass : {"", "wrong"}) {
        client.set_proxy(proxy.host_port(), *pass ? "user" : "", pass);
        ASSERT_EQ(client.get(peer.url("/echo"), &rsp, 10), 0);
        EXPECT_TRUE(rsp.status() == 407 || rsp.status() == 401) << rsp.status();
    }

    client.set_proxy(proxy.host_port(), "user", "s3cr3t-pw");
    ASSERT_EQ(client.get(peer.url("/echo"), &rsp, 10), 0);
    EXPECT_EQ(rsp.status(), 200);
    EXPECT_TRUE(Echo{body_of(rsp)}.has("\"Via\"")) << body_of(rsp);

    client.clear_proxy();
    ASSERT_EQ(client.get(peer.url("/echo"), &rsp, 10), 0);
    EXPECT_EQ(rsp.status(), 200);
    EXPECT_FALSE(Echo{body_of(rsp)}.has("\"Via\"")) << body_of(rsp);

    // A proxy that cannot be reached: the error line names no password.
    zarn_test::ClosedPort closed;
    client.set_proxy("127.0.0.1:" + std::to_string(closed.port()), "user", "s3cr3t-pw");
    EXPECT_EQ(client.get(peer.url("/echo"), &rsp, 10), CURLE_COULDNT_CONNECT);
    const std::string log = cap.text();
    EXPECT_NE(log.find("Error during HTTP transfer: "), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cr3t-pw"), std::string::npos) << log;
}

TEST_F(HttpClientTest, HttpsThroughTheProxyKeepsOnlyTheFinalAnswer)
{
    zarn_test::TlsServer server;
    zarn_test::Proxy proxy("user", "pw");
    HttpClient2 client;
    client.set_proxy(proxy.host_port(), "user", "pw");
    client.set_ca_file(server.cert_file());
    HttpResponse2 rsp;
    ASSERT_EQ(client.get(server.url("/"), &rsp, 10), 0);
    expect_status_line(rsp, 200, HTTPVERSION_10, "ok");
    EXPECT_FALSE(rsp.header().exists("Proxy-agent"));
    EXPECT_NE(body_of(rsp).find("<HTML>"), std::string::npos);
}

}  // namespace
