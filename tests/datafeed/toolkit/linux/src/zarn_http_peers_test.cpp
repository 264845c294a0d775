// Requests written by the codec go to real HTTP servers on loopback; their
// responses are captured whole and then parsed fed in pieces.
#include <zarn/HttpRequest2.h>
#include <zarn/HttpResponse2.h>

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "http_feed.h"
#include "log_capture.h"
#include "loopback.h"
#include "peer_process.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace WOX;
using zarn_test::PeerProcess;
using zarn_test::TempDir;

namespace {

// Upper limit for a helper process to announce its port or, for the key generator, to finish.
constexpr std::chrono::milliseconds kStart = std::chrono::seconds(15);
constexpr int kExchangeMs = 10000;

// Pairs in a vector keep the order of the fields and any repeated names, so both take part in the
// comparison.
typedef std::vector<std::pair<std::string, std::string>> Fields;

// The outcome of parsing a captured response, compared between pieces.
struct Parsed {
    // Starts as 1, the value that means more input is wanted; 0 means the message is complete.
    int result = 1;
    size_t consumed = 0;
    int status = 0;
    std::string reason;
    Fields fields;
    std::string body;
    // Compares every member. A member added to Parsed must be added here too, or differences in it
    // between two ways of cutting go unnoticed.
    bool operator==(const Parsed& o) const
    {
        return result == o.result && consumed == o.consumed && status == o.status && reason == o.reason &&
               fields == o.fields && body == o.body;
    }
};

// Parses bytes with a new HttpResponse2, fed in the pieces that cuts describes; an empty list
// feeds them whole. With parse_body false, parsing ends after the header.
Parsed parse_response(const std::string& bytes, const std::vector<size_t>& cuts, bool parse_body = true)
{
    HttpResponse2 r;
    r.clear();
    const zarn_test::FeedResult feed =
        zarn_test::feed_in_pieces(bytes, cuts, [&](const char* src, size_t len, size_t* consumed) {
            return r.deserialize(src, len, consumed, parse_body);
        });
    Parsed p;
    p.result = feed.result;
    p.consumed = feed.consumed;
    p.status = r.status();
    p.reason = r.reason();
    p.fields.assign(r.header().begin(), r.header().end());
    // Copied with its size, because a body may contain NUL bytes, and into a string, because r
    // ends with this function.
    p.body.assign(static_cast<const char*>(r.content()), r.content_size());
    return p;
}

// Whole, split at every point and byte by byte: all must agree.
Parsed parse_every_way(const std::string& bytes, bool parse_body = true)
{
    // Each set of cuts goes through parse_response and so gets its own parser; nothing carries
    // over from one attempt to the next.
    return zarn_test::parse_every_way(
        bytes, [&](const std::vector<size_t>& cuts) { return parse_response(bytes, cuts, parse_body); });
}

// Puts the parsed fields back into an HttpHeader2 so that the lookup follows that class's own name
// matching.
std::string field(const Parsed& p, const std::string& name)
{
    HttpHeader2 h;
    for (const auto& f : p.fields) h.set_helper(f.first, f.second);
    return h.get<std::string>(name);
}

std::string written(const HttpRequest2& r, bool for_proxy = false)
{
    // approx_serialize_size has to be an upper bound, as it is the only room serialize gets. The
    // real length comes back in n and the string is cut to it.
    std::string out(r.approx_serialize_size(), '\0');
    size_t n = 0;
    EXPECT_EQ(r.serialize(&out[0], &n, for_proxy), 0);
    out.resize(n);
    return out;
}

HttpRequest2 request(HttpMethod m, HttpVersion v, uint16_t port, const char* path)
{
    HttpRequest2 r;
    r.method(m).version(v);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    r.url().host(host.c_str()).path(path);
    return r;
}

// Sends the bytes and returns everything until the server closes.
std::string send_and_capture(uint16_t port, const std::string& bytes)
{
    const zarn_test::Fd fd = zarn_test::connect_loopback(port);
    EXPECT_GE(fd.get(), 0) << "connect to port " << port;
    // The ASSERT macros work only in functions returning void, so a failed connect is recorded
    // above and left by hand here.
    if (fd.get() < 0) return "";
    EXPECT_TRUE(zarn_test::send_all(fd.get(), bytes, kExchangeMs));
    // Reads until the peer closes, so the server must end the connection after its answer; one
    // that keeps it open would hold this call until the time limit.
    return zarn_test::read_until_close(fd.get(), kExchangeMs);
}

// --- python3's http.server: HTTP/1.0 answers with Content-Length

class PythonServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file is written before the server starts, so it is there for the first request.
        zarn_test::write_file(m_dir.file("file.txt"), m_file);
        m_server.reset(new PeerProcess(
            {"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", m_dir.path()}));
        // Port 0 lets the system choose a free port, which is then read from the server's start
        // line. The -u option keeps Python from holding that line back in a buffer.
        ASSERT_TRUE(m_server->wait_for_line(" port ", kStart)) << m_server->output();
        m_port = static_cast<uint16_t>(m_server->number_after(" port "));
        ASSERT_NE(m_port, 0) << "python3 http.server did not start: " << m_server->output();
    }

    // Members are destroyed in reverse order, so m_server goes before the directory it serves.
    TempDir m_dir;
    // 3010 bytes whose tail looks like a header end and a last chunk. The parser must go by
    // Content-Length and not stop at these marks.
    std::string m_file = std::string(3000, 'f') + "\r\n\r\n0\r\nend";
    std::unique_ptr<PeerProcess> m_server;
    uint16_t m_port = 0;
};

TEST_F(PythonServer, ServesFilesToWrittenRequests)
{
    for (HttpVersion v : {HTTPVERSION_10, HTTPVERSION_11}) {
        const std::string reply = send_and_capture(m_port, written(request(HTTPMETHOD_GET, v, m_port, "/file.txt")));
        const Parsed p = parse_every_way(reply);
        EXPECT_EQ(p.result, 0) << reply.substr(0, 200);
        EXPECT_EQ(p.consumed, reply.size());
        EXPECT_EQ(p.status, 200);
        EXPECT_EQ(p.reason, "OK");
        // The server writes the name as Content-Length, so this lookup also shows that letter case
        // does not matter.
        EXPECT_EQ(field(p, "content-length"), std::to_string(m_file.size()));
        EXPECT_EQ(p.body, m_file);
    }
}

TEST_F(PythonServer, AnswersHeadAndMissingFiles)
{
    const std::string head = send_and_capture(m_port, written(request(HTTPMETHOD_HEAD, HTTPVERSION_11, m_port, "/file.txt")));
    // A HEAD answer announces a length it does not send: read the header only.
    const Parsed h = parse_every_way(head, false);
    EXPECT_EQ(h.result, 0);
    EXPECT_EQ(h.consumed, head.size());
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.body, "");

    // The spaces are sent as %20, since a bare space would end the target in the request line.
    const std::string missing =
        send_and_capture(m_port, written(request(HTTPMETHOD_GET, HTTPVERSION_11, m_port, "/no%20such%20file")));
    const Parsed m = parse_every_way(missing);
    EXPECT_EQ(m.result, 0);
    EXPECT_EQ(m.status, 404);
    EXPECT_NE(m.body.find("404"), std::string::npos);
}

// --- a Node.js HTTP/1.1 server answering with chunked bodies

const char kNodeServer[] = R"JS(
const http = require('http');
const server = http.createServer((req, res) => {
  let body = [];
  req.on('data', (d) => body.push(d));
  req.on('end', () => {
    body = Buffer.concat(body).toString('latin1');
    if (req.url === '/chunked') {
      res.write('abc');
      res.write('x'.repeat(2000));
      res.write('\r\n0\r\n\r\n');
      res.end('end');
    } else if (req.url === '/trailer') {
      res.writeHead(200, 'Fine', {'Trailer': 'X-Sum'});
      res.write('data');
      res.addTrailers({'X-Sum': 'abc'});
      res.end();
    } else if (req.url === '/empty') {
      res.writeHead(204);
      res.end();
    } else {
      res.writeHead(201, {'X-Seen-Host': req.headers.host || '', 'X-Seen-Length': req.headers['content-length'] || ''});
      res.write(req.method + ' ' + req.url + ' ' + req.httpVersion + '\n');
      res.end(body);
    }
  });
});
server.listen(0, '127.0.0.1', () => console.log('listening port ' + server.address().port));
)JS";

// Runs the script above in node. The script prints its port from the listen callback, so once that
// line is seen the server accepts connections.
class NodeServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_server.reset(new PeerProcess({"node", "-e", kNodeServer}));
        ASSERT_TRUE(m_server->wait_for_line("listening port ", kStart)) << m_server->output();
        m_port = static_cast<uint16_t>(m_server->number_after("listening port "));
        ASSERT_NE(m_port, 0) << "node did not start: " << m_server->output();
    }

    // A request that asks the server to close after answering.
    HttpRequest2 closing(HttpMethod m, const char* path)
    {
        // HTTP/1.1 keeps connections open by default; without this header send_and_capture would
        // wait for a close that does not come in time.
        HttpRequest2 r = request(m, HTTPVERSION_11, m_port, path);
        r.header().set("Connection", "close");
        return r;
    }

    std::unique_ptr<PeerProcess> m_server;
    uint16_t m_port = 0;
};

TEST_F(NodeServer, ChunkedBodiesParseInPieces)
{
    const std::string reply = send_and_capture(m_port, written(closing(HTTPMETHOD_GET, "/chunked")));
    const Parsed p = parse_every_way(reply);
    EXPECT_EQ(p.result, 0) << reply.substr(0, 300);
    EXPECT_EQ(p.consumed, reply.size());
    EXPECT_EQ(p.status, 200);
    EXPECT_EQ(field(p, "Transfer-Encoding"), "chunked");
    // The third write is itself "\r\n0\r\n\r\n", the same bytes as an end of chunks. Only a parser
    // that counts chunk sizes gets the whole body of 3 + 2000 + 7 + 3 = 2013 bytes.
    EXPECT_EQ(p.body, "abc" + std::string(2000, 'x') + "\r\n0\r\n\r\nend");
}

TEST_F(NodeServer, TrailersAreSkipped)
{
    const std::string reply = send_and_capture(m_port, written(closing(HTTPMETHOD_GET, "/trailer")));
    const Parsed p = parse_every_way(reply);
    EXPECT_EQ(p.result, 0);
    // The trailer counts as consumed although it adds nothing to the body.
    EXPECT_EQ(p.consumed, reply.size());
    EXPECT_EQ(p.reason, "Fine");
    EXPECT_EQ(p.body, "data");
    // Without this check the test would also pass if no trailer had been sent.
    EXPECT_NE(reply.find("X-Sum: abc"), std::string::npos) << "the server sent no trailer to skip";
}

TEST_F(NodeServer, NoContentEndsAfterTheHeader)
{
    const std::string reply = send_and_capture(m_port, written(closing(HTTPMETHOD_DELETE, "/empty")));
    const Parsed p = parse_every_way(reply);
    // A 204 answer has neither a length nor chunks, yet it is complete after its header, unlike
    // the 200 answer in BodyRunsToTheEndOfTheConnection.
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.consumed, reply.size());
    EXPECT_EQ(p.status, 204);
}

TEST_F(NodeServer, AcceptsWrittenRequestsWithBodies)
{
    // echoed is the expected start of the reply body and length the Content-Length the server saw.
    // A POST without content sends its query as the body, so "a=1&b=2" arrives as 7 bytes and
    // leaves the URL; with content, as in the /data row, the query stays in the URL. The GET row
    // expects "0", which shows that the length is sent even without a body.
    const struct {
        HttpMethod method;
        const char* path;
        const char* query;
        std::string body;
        const char* echoed;
        const char* length;
    } cases[] = {
        {HTTPMETHOD_POST, "/form", "a=1&b=2", "", "POST /form 1.1\na=1&b=2", "7"},
        {HTTPMETHOD_POST, "/data", "q=1", std::string("bin\0\r\n", 6), "POST /data?q=1 1.1\nbin", "6"},
        {HTTPMETHOD_PUT, "/p%20q", "", std::string(5000, 'b'), "PUT /p%20q 1.1\nbbbb", "5000"},
        {HTTPMETHOD_GET, "/g", "x=%41", "", "GET /g?x=%41 1.1\n", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.echoed);
        HttpRequest2 r = closing(c.method, c.path);
        r.url().query(c.query);
        r.set_content(c.body.data(), c.body.size());
        const std::string reply = send_and_capture(m_port, written(r));
        // Parsed whole only; cutting into pieces is covered by the other tests.
        const Parsed p = parse_response(reply, {});
        EXPECT_EQ(p.result, 0) << reply.substr(0, 300);
        EXPECT_EQ(p.status, 201);
        EXPECT_EQ(field(p, "X-Seen-Host"), "127.0.0.1:" + std::to_string(m_port));
        EXPECT_EQ(field(p, "X-Seen-Length"), c.length);
        EXPECT_EQ(p.body.substr(0, std::strlen(c.echoed)), c.echoed);
        if (!c.body.empty()) {
            // The content follows the first newline, which ends the echoed request line. The
            // script decodes the body as latin1 and writes it back as UTF-8, so only bytes below
            // 0x80 come back unchanged and test bodies must keep to those.
            EXPECT_EQ(p.body.substr(p.body.find('\n') + 1), c.body);
        }
    }
}

// With for_proxy set the request line carries the full URL. The request still goes straight to the
// node server, which echoes the target as it received it, fragment included.
TEST_F(NodeServer, AcceptsTheAbsoluteFormForProxies)
{
    HttpRequest2 r = closing(HTTPMETHOD_GET, "/via");
    r.url().query("a=1").fragment("frag");
    const std::string reply = send_and_capture(m_port, written(r, true));
    const Parsed p = parse_every_way(reply);
    EXPECT_EQ(p.result, 0) << reply.substr(0, 300);
    EXPECT_EQ(p.status, 201);
    const std::string target = "http://127.0.0.1:" + std::to_string(m_port) + "/via?a=1#frag";
    EXPECT_EQ(p.body, "GET " + target + " 1.1\n");
}

// --- openssl s_server -WWW: HTTP/1.0 over TLS, body until the close

class TlsFileServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        zarn_test::write_file(m_dir.file("page.txt"), m_page);
        PeerProcess keygen({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-keyout", m_dir.file("key.pem"), "-out", m_dir.file("cert.pem"), "-days", "1",
                            "-subj", "/CN=localhost"});
        // Waits for openssl to exit, because the server started next reads the key and certificate
        // files.
        ASSERT_EQ(keygen.finish(kStart), 0) << "openssl req failed: " << keygen.output();
        // -WWW serves files relative to the working directory.
        m_server.reset(new PeerProcess({"sh", "-c", "cd \"$0\" && exec openssl s_server -accept 127.0.0.1:0 -cert "
                                        "cert.pem -key key.pem -WWW -naccept 1", m_dir.path()}));
        // The directory is passed to sh as $0, which avoids quoting it inside the script, and exec
        // replaces the shell with openssl. Because of -naccept 1 the server ends after one
        // connection, so a test can make only one exchange.
        ASSERT_TRUE(m_server->wait_for_line("ACCEPT 127.0.0.1:", kStart)) << m_server->output();
        m_port = static_cast<uint16_t>(m_server->number_after("ACCEPT 127.0.0.1:"));
        ASSERT_NE(m_port, 0) << "openssl s_server did not start: " << m_server->output();
    }

    // One request over TLS; everything until the server closes.
    std::string tls_exchange(const std::string& bytes)
    {
        const zarn_test::Fd sock = zarn_test::connect_loopback(m_port);
        const int fd = sock.get();
        EXPECT_GE(fd, 0);
        if (fd < 0) return "";
        // Limits each blocking read and write to 10000 / 1000 = 10 seconds. The division drops any
        // part below a second.
        timeval tv = {kExchangeMs / 1000, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        SSL* ssl = SSL_new(ctx);
        // SSL_set_fd does not take ownership of the descriptor: it still belongs to sock, which
        // outlives ssl here.
        SSL_set_fd(ssl, fd);
        std::string reply;
        if (SSL_connect(ssl) == 1 && SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) > 0) {
            char buf[4096];
            int n;
            // Stops at a close, an error or a timeout, since SSL_read then returns 0 or less, and
            // starts no further read once 1 MiB has arrived.
            while (reply.size() < (1u << 20) && (n = SSL_read(ssl, buf, sizeof buf)) > 0)
                reply.append(buf, static_cast<size_t>(n));
        } else {
            ADD_FAILURE() << "TLS exchange failed: " << m_server->output();
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        return reply;
    }

    TempDir m_dir;
    // The blank line inside the page must stay part of the body and not be taken for the end of a
    // header.
    std::string m_page = "line one\r\nline two\r\n\r\n" + std::string(1500, 'w');
    std::unique_ptr<PeerProcess> m_server;
    uint16_t m_port = 0;
};

TEST_F(TlsFileServer, BodyRunsToTheEndOfTheConnection)
{
    const std::string reply = tls_exchange(written(request(HTTPMETHOD_GET, HTTPVERSION_10, m_port, "/page.txt")));
    const Parsed p = parse_every_way(reply);
    // No length and no chunks: every call wants more until the peer closes.
    EXPECT_EQ(p.result, 1) << reply.substr(0, 200);
    EXPECT_EQ(p.consumed, reply.size());
    EXPECT_EQ(p.status, 200);
    // The body is already complete here although result is 1: for such a response the caller has
    // to treat the close of the connection as the end.
    EXPECT_EQ(p.body, m_page);
}

}  // namespace
