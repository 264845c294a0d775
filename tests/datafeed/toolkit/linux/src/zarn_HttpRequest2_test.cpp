/*
 * Tests an HTTP request object that is built, printed, written to bytes and parsed from bytes.
 * Writing tests build it through make_request, ask for the size bound, serialize into a buffer of
 * that room and compare the bytes. Parsing tests use parse, which feeds one request piece by piece
 * and gathers its state into a Parsed value, so that outcomes from different splits can be
 * compared. A parse returns 0 when the request is complete, a positive number when bytes are
 * missing and -1 after logging a refusal.
 */
#include <zarn/HttpRequest2.h>

#include <gtest/gtest.h>

#include "http_feed.h"
#include "log_capture.h"
#include "log_lines.h"

#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace WOX;
using zarn_test::feed_in_pieces;
using zarn_test::FeedResult;
using zarn_test::StderrCapture;
using zarn_test::body;
using zarn_test::printed;

namespace {

// --- the message model

TEST(HttpRequest2Model, StartsWithUndefinedMethodAndVersion)
{
    // A new request and a cleared one differ: construction sets the protocol to "http" and clear()
    // empties it. Without a host the URL is still relative, so it prints as "/" although a
    // protocol is there.
    HttpRequest2 r;
    EXPECT_EQ(r.method(), HTTPMETHOD_UNDEFINED);
    EXPECT_EQ(r.version(), HTTPVERSION_UNDEFINED);
    EXPECT_EQ(r.url().to_string(), "/");
    EXPECT_EQ(r.url().protocol(), "http");
    EXPECT_FALSE(r.url().absolute());
    EXPECT_EQ(r.header().size(), 0u);
    EXPECT_EQ(r.content_size(), 0u);
    EXPECT_EQ(r.max_header_len(), 8192u);
    r.clear();
    EXPECT_EQ(r.url().protocol(), "");
}

// The bound adds the URL length, 14 plus the method name, the header, the body, the host and 46.
// For GET and "/" that is 1 + 17 + 1 + 0 + 0 + 46 = 65, where an empty header counts as 1.
TEST(HttpRequest2Model, SizeBoundFollowsMethodUrlHeaderAndBody)
{
    HttpRequest2 r;
    // URL "/", the fixed part 14 + name length, header 1, host 0, 46.
    const struct {
        HttpMethod m;
        size_t size;
    } methods[] = {
        {HTTPMETHOD_OPTIONS, 1 + 21 + 1 + 46}, {HTTPMETHOD_GET, 1 + 17 + 1 + 46},
        {HTTPMETHOD_CONNECT, 1 + 21 + 1 + 46}, {HTTPMETHOD_UNDEFINED, 1 + 14 + 1 + 46},
        {HTTPMETHOD_TRACE, 1 + 19 + 1 + 46},   {HTTPMETHOD_GET, 65},
    };
    // One request goes through all rows, so a new method must replace the length of the old name
    // and not add to it: UNDEFINED after CONNECT has to drop from 69 to 62.
    for (const auto& c : methods) {
        EXPECT_EQ(&r.method(c.m), &r);
        EXPECT_EQ(r.method(), c.m);
        EXPECT_EQ(r.approx_serialize_size(), c.size) << c.m;
    }
    r.url().protocol("x").host("h:80").path("/ab");
    r.header().set("K", "v");
    r.set_content("12345", 5);
    // The last row left the method at GET, hence 17. The field "K: v" with its CR LF takes 6 on
    // top of the header's 1, so the sum is 11 + 17 + 7 + 5 + 4 + 46 = 90. The host counts twice,
    // because a proxy request carries it in the target and in the Host line.
    EXPECT_EQ(r.approx_serialize_size(), std::strlen("x://h:80/ab") + 17 + (1 + 6) + 5 + 4 + 46);
    r.clear();
    EXPECT_EQ(r.method(), HTTPMETHOD_UNDEFINED);
    EXPECT_EQ(r.approx_serialize_size(), 1 + 14 + 1 + 46u);
}

TEST(HttpRequest2Model, BodyIsSetAppendedReservedAndSwapped)
{
    HttpRequest2 r;
    r.set_content("abc", 3);
    r.append_content("de", 2);
    EXPECT_EQ(body(r), "abcde");
    // reserve_content gives room behind the present body, and the bytes count as body once
    // commit_content is called. The copy has to come between the two calls.
    std::memcpy(r.reserve_content(2), "fg", 2);
    r.commit_content(2);
    EXPECT_EQ(body(r), "abcdefg");
    std::string big(2000, 'x');
    r.append_content(big.data(), big.size());
    EXPECT_EQ(body(r), "abcdefg" + big);
    r.set_content("z", 1);
    EXPECT_EQ(body(r), "z");

    DynBuffer other(4);
    other.append("other", 5);
    // The swap goes both ways: the request takes "other", and the caller's buffer gets the "z"
    // that the request held.
    r.swap_content(other);
    EXPECT_EQ(body(r), "other");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(other.data()), other.size()), "z");

    // Made before the change below, to show that a copy has its own bytes and does not share the
    // body with its source.
    HttpRequest2 copy(r);
    r.set_content("changed", 7);
    EXPECT_EQ(body(copy), "other");

    r.clear();
    EXPECT_EQ(r.content_size(), 0u);
}

// The header limit is a parser setting and not part of the message, so clear() must leave it. A
// reused request would otherwise lose the limit its caller chose.
TEST(HttpRequest2Model, ClearKeepsTheHeaderLimit)
{
    HttpRequest2 r;
    r.max_header_len(100);
    r.method(HTTPMETHOD_POST).version(HTTPVERSION_10);
    r.header().set("A", "1");
    r.clear();
    EXPECT_EQ(r.max_header_len(), 100u);
    EXPECT_EQ(r.version(), HTTPVERSION_UNDEFINED);
    EXPECT_EQ(r.header().serialize_size(), 1u);
}

TEST(HttpRequest2Model, ValuesOutsideTheEnumerationsAreStoredAsUndefined)
{
    for (int bad : {-1, 9, 1000}) {
        SCOPED_TRACE(bad);
        HttpRequest2 r;
        r.url().host("h");
        // Taken while method and version are still undefined. An out-of-range method must not add
        // the length of some name to it.
        const size_t bound = r.approx_serialize_size();
        r.method(static_cast<HttpMethod>(bad)).version(static_cast<HttpVersion>(bad));
        EXPECT_EQ(r.method(), HTTPMETHOD_UNDEFINED);
        EXPECT_EQ(r.version(), HTTPVERSION_UNDEFINED);
        EXPECT_EQ(r.approx_serialize_size(), bound);
        // A usable method is set now, so that the version is what serialize() refuses.
        r.method(HTTPMETHOD_GET).version(static_cast<HttpVersion>(bad));
        std::string out(r.approx_serialize_size(), '#');
        size_t written = 0;
        StderrCapture cap;
        EXPECT_EQ(r.serialize(&out[0], &written, false), -1);
        EXPECT_NE(cap.text().find("Version has not been set."), std::string::npos) << cap.text();
    }
}

TEST(HttpRequest2Model, PrintsRequestLineHeaderAndBodyDump)
{
    HttpRequest2 r;
    EXPECT_EQ(printed(r), "NO METHOD / NO VERSION\n\n");
    r.method(HTTPMETHOD_DELETE).version(HTTPVERSION_10);
    r.url().host("h").path("/p");
    r.header().set("A", "1");
    r.set_content("hi", 2);
    const std::string text = printed(r);
    EXPECT_EQ(text.substr(0, 30), "DELETE http://h/p HTTP/1.0\nA: ");
    // 68 69 are the bytes of "hi". A body is printed as a hex dump with offsets, after the blank
    // line that ends the fields.
    EXPECT_NE(text.find("1\n\n0000    68 69 "), std::string::npos) << text;
}

// Printing a request with credentials gives what printing it with "****" in
// their place gives.
TEST(HttpRequest2Model, PrintedFormMasksCredentialsInFieldsAndBody)
{
    // Puts one secret in four header fields and two JSON members, so a place left unmasked makes
    // the two printed forms differ.
    const auto request = [](const std::string& secret) {
        HttpRequest2 r;
        r.method(HTTPMETHOD_POST).version(HTTPVERSION_11);
        r.url().protocol("https").host("h").path("/otpv1");
        r.header().set("Content-Type", "application/json").set("Authorization", "Basic " + secret);
        r.header().set("X-Wox-Password", secret).set("X-Wox-Auth-Token", secret).set("Cookie", secret);
        const std::string json = "{\"username\":\"joe\",\"otp\":\"" + secret + "\",\"passcode\":\"" + secret + "\"}";
        r.set_content(json.data(), json.size());
        return r;
    };
    const std::string text = printed(request("s3cret-value"));
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    // The secrets have 12 and 4 characters, so equality also shows that the mask does not reveal
    // the length.
    EXPECT_EQ(text, printed(request("****")));
    // Guards against a mask that hides too much: an ordinary field must stay readable.
    EXPECT_NE(text.find("Content-Type: application/json\n"), std::string::npos) << text;
}

// --- writing

typedef std::vector<std::pair<std::string, std::string>> Fields;

// The parts of a URL as make_request passes them to the URL setters, with "" for an absent part.
// The pointers are not owned, so the strings must outlive the call.
struct Target {
    const char* protocol;
    const char* host;
    const char* path;
    const char* query;
    const char* fragment;
};

// A request to build and the bytes it must turn into. body and expected are std::string because
// one row has a NUL inside both, where a C string would end.
struct WriteCase {
    const char* name;
    HttpMethod method;
    HttpVersion version;
    Target url;
    Fields fields;
    std::string body;
    bool for_proxy;
    std::string expected;
};

// Fields are set in the order given, and the write tests rely on finding that order in the output.
// The body is passed with its length, so NUL bytes in it survive.
HttpRequest2 make_request(HttpMethod m, HttpVersion v, const Target& t, const Fields& fields, const std::string& b)
{
    HttpRequest2 r;
    r.method(m).version(v);
    r.url().protocol(t.protocol).host(t.host).path(t.path).query(t.query).fragment(t.fragment);
    for (const auto& f : fields) r.header().set(f.first, f.second);
    r.set_content(b.data(), b.size());
    return r;
}

TEST(HttpRequest2Write, WritesRequestLineFieldsAndBody)
{
    const Target get_a = {"http", "h:80", "/a", "b=1", "f"};
    // The target is the path, query and fragment, or the whole URL for a proxy. Given fields come
    // first, then Host for HTTP/1.1 unless there is one in any spelling, then Content-Length
    // unless given. A POST with neither a body nor a length field sends its query as the body:
    // "a=1&b=2" leaves the target and gives a length of 7. With either of them present the query
    // stays in the target.
    const WriteCase cases[] = {
        {"get", HTTPMETHOD_GET, HTTPVERSION_11, get_a, {}, "", false,
         "GET /a?b=1#f HTTP/1.1\r\nHost: h:80\r\nContent-Length: 0\r\n\r\n"},
        {"get for a proxy", HTTPMETHOD_GET, HTTPVERSION_11, {"x", "h:80", "/a", "b=1", "f"}, {}, "", true,
         "GET x://h:80/a?b=1#f HTTP/1.1\r\nHost: h:80\r\nContent-Length: 0\r\n\r\n"},
        {"post sends its query as the body", HTTPMETHOD_POST, HTTPVERSION_11, {"http", "h", "/p", "a=1&b=2", ""},
         {{"Content-Type", "application/x-www-form-urlencoded"}}, "", false,
         "POST /p HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nHost: h\r\nContent-Length: "
         "7\r\n\r\na=1&b=2"},
        {"post with a body keeps the query", HTTPMETHOD_POST, HTTPVERSION_11, {"http", "h", "/p", "a=1&b=2", ""}, {},
         "xyz", false, "POST /p?a=1&b=2 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nxyz"},
        {"post with a length field keeps the query", HTTPMETHOD_POST, HTTPVERSION_11,
         {"http", "h", "/p", "a=1", ""}, {{"Content-Length", "0"}}, "", false,
         "POST /p?a=1 HTTP/1.1\r\nContent-Length: 0\r\nHost: h\r\n\r\n"},
        {"HTTP/1.0 gets no Host line", HTTPMETHOD_HEAD, HTTPVERSION_10, {"http", "h", "/", "", ""}, {}, "", false,
         "HEAD / HTTP/1.0\r\nContent-Length: 0\r\n\r\n"},
        {"a Host field of any spelling stands", HTTPMETHOD_DELETE, HTTPVERSION_11, {"", "", "/r", "", ""},
         {{"host", "x"}}, "", false, "DELETE /r HTTP/1.1\r\nhost: x\r\nContent-Length: 0\r\n\r\n"},
        {"put with a body", HTTPMETHOD_PUT, HTTPVERSION_11, {"https", "h", "/d%20e", "", ""},
         {{"A", "1"}, {"B", "2"}}, std::string("a\0\r\n", 4), false,
         "PUT /d%20e HTTP/1.1\r\nA: 1\r\nB: 2\r\nHost: h\r\nContent-Length: 4\r\n\r\n" + std::string("a\0\r\n", 4)},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpRequest2 r = make_request(c.method, c.version, c.url, c.fields, c.body);
        const size_t room = r.approx_serialize_size();
        // The bound has to cover the message and the NUL behind it.
        ASSERT_GE(room, c.expected.size() + 1);
        // One byte more than the bound is allotted. It must still be '#' afterwards, since a write
        // past the promised room would change it.
        std::string out(room + 1, '#');
        size_t written = 99;
        EXPECT_EQ(r.serialize(&out[0], &written, c.for_proxy), 0);
        // The count leaves out the closing NUL. The first row writes 56 bytes: 23 for the request
        // line, 12 for Host, 19 for Content-Length and 2 for the blank line, so its NUL is at
        // index 56.
        EXPECT_EQ(written, c.expected.size());
        EXPECT_EQ(out.substr(0, written), c.expected);
        EXPECT_EQ(out[written], '\0');
        EXPECT_EQ(out.back(), '#');
    }
}

TEST(HttpRequest2Write, SizeBoundHoldsTheLongestForm)
{
    // A proxy target, added Host and a 20-digit length cannot all occur, but
    // each addition must fit the bound on its own.
    const std::string q(500, 'q');
    // The long host appears twice in this output, in the proxy target and in the added Host line.
    // q is a named string because Target keeps just its pointer.
    HttpRequest2 r = make_request(HTTPMETHOD_OPTIONS, HTTPVERSION_11, {"https", "a-long-host:65535", "/p", q.c_str(),
                                                                       "frag"},
                                  {{"X", "y"}}, "");
    std::string out(r.approx_serialize_size(), '\0');
    size_t written;
    ASSERT_EQ(r.serialize(&out[0], &written, true), 0);
    // Strictly less, so that the closing NUL has a place too.
    EXPECT_LT(written, out.size());
}

TEST(HttpRequest2Write, RefusesIncompleteRequestsWithoutWriting)
{
    const Target plain = {"http", "h", "/", "", ""};
    // A proxy request needs protocol and host, a direct HTTP/1.1 request needs a host, and a given
    // length must match the four bytes of "body" used below. A lone CR or LF counts as a line
    // break as well. If the Cookie row were written as it stands, "X-Admin: 1" would go out as a
    // field of its own.
    const struct {
        HttpMethod method;
        HttpVersion version;
        Target url;
        Fields fields;
        bool for_proxy;
        // Searched for inside the captured log, so a row may give just the start of a message.
        const char* log;
    } cases[] = {
        {HTTPMETHOD_UNDEFINED, HTTPVERSION_11, plain, {}, false, "Cannot serialize HttpRequest2. Method has not been set."},
        {HTTPMETHOD_GET, HTTPVERSION_11, {"", "h", "/", "", ""}, {}, true,
         "Cannot serialize HttpRequest2 for proxy. Full url not given\n"},
        {HTTPMETHOD_GET, HTTPVERSION_11, {"http", "", "/", "", ""}, {}, true,
         "Cannot serialize HttpRequest2 for proxy. Full url not given\n"},
        {HTTPMETHOD_GET, HTTPVERSION_UNDEFINED, plain, {}, false,
         "Cannot serialize HttpRequest2. Version has not been set."},
        {HTTPMETHOD_GET, HTTPVERSION_11, {"http", "", "/", "", ""}, {}, false,
         "Cannot serialize HttpRequest2. No host info provided."},
        {HTTPMETHOD_POST, HTTPVERSION_11, plain, {{"Content-Length", "5"}}, false,
         "Cannot serialize HttpRequest2. Content-Length does not equal given content size. Content-Length = 5, "
         "given content size = 4\n"},
        {HTTPMETHOD_GET, HTTPVERSION_11, {"http", "h", "/a\r\nX: y", "", ""}, {}, false,
         "Cannot serialize HttpRequest2. Line break in"},
        {HTTPMETHOD_GET, HTTPVERSION_11, {"http", "h\n", "/", "", ""}, {}, false,
         "Cannot serialize HttpRequest2. Line break in"},
        {HTTPMETHOD_GET, HTTPVERSION_11, {"http", "h", "/", "q\r", ""}, {}, false,
         "Cannot serialize HttpRequest2. Line break in"},
        {HTTPMETHOD_GET, HTTPVERSION_11, {"http", "h", "/", "", "\n"}, {}, false,
         "Cannot serialize HttpRequest2. Line break in"},
        {HTTPMETHOD_GET, HTTPVERSION_11, plain, {{"Cookie", "a\r\nX-Admin: 1"}}, false,
         "Cannot serialize HttpRequest2. Line break in"},
        {HTTPMETHOD_GET, HTTPVERSION_11, plain, {{"A\nB", "1"}}, false, "Cannot serialize HttpRequest2. Line break in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        const HttpRequest2 r = make_request(c.method, c.version, c.url, c.fields, "body");
        // Compared whole afterwards, which shows that the checks come before the first byte is
        // written. The count starts at 99 so that the 0 has to come from serialize().
        std::string out(r.approx_serialize_size(), '#');
        size_t written = 99;
        StderrCapture cap;
        EXPECT_EQ(r.serialize(&out[0], &written, c.for_proxy), -1);
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(out, std::string(out.size(), '#'));
        EXPECT_NE(cap.text().find(c.log), std::string::npos) << cap.text();
    }
}

// --- parsing

// What a parse leaves behind; failures compare equal whatever else they
// left (a split input may fail on a different limit first).
struct Parsed {
    FeedResult feed;
    HttpMethod method;
    HttpVersion version;
    std::string url;
    Fields fields;
    std::string body;
    // Compared too, so that a split input must count the same lengths as a whole one.
    size_t size_bound;
    std::string log;

    // The log is not compared. A refused and an accepted parse are unequal because their results
    // differ, and two accepted ones must agree in all the other members.
    bool operator==(const Parsed& o) const
    {
        if (feed.result < 0 || o.feed.result < 0) return feed.result == o.feed.result;
        return feed.result == o.feed.result && feed.consumed == o.feed.consumed && method == o.method &&
               version == o.version && url == o.url && fields == o.fields && body == o.body &&
               size_bound == o.size_bound;
    }
};

// Runs one request over the whole input, so the state it keeps between deserialize() calls is part
// of the test. The members are read even when the feeding failed, which is how the tests see what
// a refused parse leaves.
Parsed parse(const std::string& input, const std::vector<size_t>& cuts, size_t max_header = 8192)
{
    Parsed p;
    HttpRequest2 r;
    r.max_header_len(max_header);
    // Has to exist before the feeding, so that messages logged during it end up in p.log.
    StderrCapture cap;
    p.feed = feed_in_pieces(input, cuts, [&](const char* src, size_t len, size_t* consumed) {
        return r.deserialize(src, len, consumed);
    });
    p.log = cap.text();
    p.method = r.method();
    p.version = r.version();
    p.url = r.url().to_string();
    p.fields.assign(r.header().begin(), r.header().end());
    p.body = body(r);
    p.size_bound = r.approx_serialize_size();
    return p;
}

// Leaves the cuts to the shared helper and gives it a callback that starts from a new request on
// each run. The call is qualified because a plain parse_every_way would name this function.
Parsed parse_every_way(const std::string& input, size_t max_header = 8192)
{
    return zarn_test::parse_every_way(input,
                                      [&](const std::vector<size_t>& cuts) { return parse(input, cuts, max_header); });
}

TEST(HttpRequest2Parse, ReadsRequestLineHeaderAndBody)
{
    const struct {
        const char* name;
        std::string input;
        // 0 for a complete request, else the number of body bytes still missing. The largest
        // length, 2147483647 with two bytes present, gives 2147483645.
        int result;
        // Includes skipped leading white space and stops where the message ends. In "body by
        // length" the head has 43 bytes and the body 3, so 46 are taken and "GET" stays for the
        // next request.
        size_t consumed;
        HttpMethod method;
        HttpVersion version;
        const char* url;
        Fields fields;
        std::string body;
    } cases[] = {
        {"get", "GET /x HTTP/1.1\r\nHost: h\r\n\r\n", 0, 28, HTTPMETHOD_GET, HTTPVERSION_11, "/x", {{"Host", "h"}}, ""},
        {"body by length", "POST /f?a=1 HTTP/1.0\r\nContent-Length: 3\r\n\r\nabcGET", 0, 46, HTTPMETHOD_POST,
         HTTPVERSION_10, "/f?a=1", {{"Content-Length", "3"}}, "abc"},
        {"body still missing", "PUT /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nab", 1, 40, HTTPMETHOD_PUT,
         HTTPVERSION_11, "/x", {{"Content-Length", "3"}}, "ab"},
        {"leading blank lines are taken", "\r\n\r\n\tOPTIONS * HTTP/1.1\r\n\r\n", 0, 27, HTTPMETHOD_OPTIONS,
         HTTPVERSION_11, "/*", {}, ""},
        {"absolute target", "CONNECT http://u:p@h:1/p?q#f HTTP/1.1\r\n\r\n", 0, 41, HTTPMETHOD_CONNECT,
         HTTPVERSION_11, "http://h:1/p?q#f", {}, ""},
        {"short version text", "TRACE / HTTP/1\r\n\r\n", 0, 18, HTTPMETHOD_TRACE, HTTPVERSION_10, "/", {}, ""},
        {"no version text", "DELETE /d \r\n\r\n", 0, 14, HTTPMETHOD_DELETE, HTTPVERSION_10, "/d", {}, ""},
        {"repeated fields join", "HEAD / HTTP/1.1\r\nAccept: a\r\nAccept: b\r\nX:   v  \r\n\r\n", 0, 51,
         HTTPMETHOD_HEAD, HTTPVERSION_11, "/", {{"Accept", "a,b"}, {"X", "v  "}}, ""},
        {"zero length", "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\nnext", 0, 37, HTTPMETHOD_GET, HTTPVERSION_11,
         "/", {{"Content-Length", "0"}}, ""},
        {"largest length", "GET / HTTP/1.1\r\nContent-Length: 2147483647\r\n\r\nab", 2147483645, 48,
         HTTPMETHOD_GET, HTTPVERSION_11, "/", {{"Content-Length", "2147483647"}}, "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parse_every_way(c.input);
        EXPECT_EQ(p.feed.result, c.result);
        EXPECT_EQ(p.feed.consumed, c.consumed);
        EXPECT_EQ(p.method, c.method);
        EXPECT_EQ(p.version, c.version);
        EXPECT_EQ(p.url, c.url);
        EXPECT_EQ(p.fields, c.fields);
        EXPECT_EQ(p.body, c.body);
        // Waiting for more bytes is not an error, so the incomplete rows must log nothing either.
        EXPECT_EQ(p.log, "");
    }
}

TEST(HttpRequest2Parse, TakesTheBodyAcrossCalls)
{
    HttpRequest2 r;
    const std::string head = "GET /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nab";
    size_t consumed = 99;
    EXPECT_EQ(r.deserialize(head.data(), head.size(), &consumed), 1);
    EXPECT_EQ(consumed, head.size());
    EXPECT_EQ(body(r), "ab");
    // One byte completes the body, so "d" stays with the caller as the start of whatever follows.
    EXPECT_EQ(r.deserialize("cd", 2, &consumed), 0);
    EXPECT_EQ(consumed, 1u);
    EXPECT_EQ(body(r), "abc");
    // The method name counts in the size bound like a set one.
    EXPECT_EQ(r.approx_serialize_size(), 2 + 17 + (1 + 14 + 1 + 4) + 3 + 0 + 46u);
    // A finished request takes no more bytes. It reports complete again and does not start on a
    // second message.
    EXPECT_EQ(r.deserialize("more", 4, &consumed), 0);
    EXPECT_EQ(consumed, 0u);
}

TEST(HttpRequest2Parse, LeavesTheRequestAloneUntilTheHeaderIsComplete)
{
    HttpRequest2 r;
    const std::string head = "GET /x HTTP/1.1\r\nContent-Length: 3\r\n";
    size_t consumed = 99;
    // The blank line has not come, so the call takes and stores nothing. The caller must keep
    // these bytes and pass them again with what follows, unlike body bytes, which are taken as
    // they come. Here the 1 says that more is needed, not how much.
    EXPECT_EQ(r.deserialize(head.data(), head.size(), &consumed), 1);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(r.method(), HTTPMETHOD_UNDEFINED);
    EXPECT_EQ(r.header().size(), 0u);
    EXPECT_EQ(r.url().to_string(), "/");
}

TEST(HttpRequest2Parse, RefusesMalformedRequests)
{
    const char* kBadLength = "Cannot deserialize HttpRequest2. Bad Content-Length.";
    // Method names match whole and in upper case, so "get" and "GETS" fail. "00" is refused
    // although "0" is a good length. 4294967299 is 2^32 + 3, which would turn into 3 if it were
    // cut to 32 bits.
    const struct {
        std::string input;
        const char* log;
        // Fields read before a malformed line stay in the request, so "A: 1" is kept when "bad"
        // follows. A bad length leaves no fields behind.
        Fields fields_left;
    } cases[] = {
        {"get / HTTP/1.1\r\n\r\n", "Cannot deserialize HttpRequest2. Method not recognized.", {}},
        {"GETS / HTTP/1.1\r\n\r\n", "Cannot deserialize HttpRequest2. Method not recognized.", {}},
        {"GET / HTTP/1.1 x\r\n\r\n", "Cannot deserialize HttpRequest2. Version not recognized.", {}},
        {"GET / HTTP/1.2\r\n\r\n", "Cannot deserialize HttpRequest2. Version not recognized.", {}},
        // The request line ends at its CR; nothing after it belongs to it.
        {"GET\r\n/x HTTP/1.1\r\n\r\n", "Cannot deserialize HttpRequest2. No URL found.", {}},
        {"GET / HTTP/1.1\r\nA: 1\r\nbad\r\n\r\n", "Cannot deserialize HttpRequest2. Bad Header.", {{"A", "1"}}},
        {"GET / HTTP/1.1\r\nA: 1\rB: 2\r\n\r\n", "Cannot deserialize HttpRequest2. Bad Header.", {}},
        {"GET / HTTP/1.1\r\nContent-Length: 00\r\n\r\n", kBadLength, {}},
        {"GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n", kBadLength, {}},
        {"GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", kBadLength, {}},
        // Lengths beyond 32 bits signed are refused, not wrapped.
        {"GET / HTTP/1.1\r\nContent-Length: 2147483648\r\n\r\n", kBadLength, {}},
        {"GET / HTTP/1.1\r\nContent-Length: 4294967299\r\n\r\n", kBadLength, {}},
        {"GET / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", kBadLength, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Parsed p = parse_every_way(c.input);
        EXPECT_EQ(p.feed.result, -1);
        // The line end is part of the search, so nothing may follow the message on its line.
        EXPECT_NE(p.log.find(std::string(c.log) + "\n"), std::string::npos) << p.log;
        EXPECT_NE(p.log.find("zarn_HttpRequest2"), std::string::npos) << p.log;
        // Stays undefined even where the method was readable, as in the HTTP/1.2 row, so it cannot
        // be used to tell what was refused.
        EXPECT_EQ(p.method, HTTPMETHOD_UNDEFINED);
        EXPECT_EQ(p.fields, c.fields_left);
    }
}

TEST(HttpRequest2Parse, DumpOfARefusedHeaderMasksCredentials)
{
    // The line "bad" has no colon, so the header is refused after the Cookie line has been seen,
    // and that brings about the dump.
    const auto log_of = [](const std::string& secret) {
        HttpRequest2 r;
        size_t consumed = 0;
        const std::string input = "GET / HTTP/1.1\r\nCookie: " + secret + "\r\nbad\r\n\r\n";
        StderrCapture cap;
        EXPECT_EQ(r.deserialize(input.data(), input.size(), &consumed), -1);
        return zarn_test::log_texts(cap.text());
    };
    // The whole cookie value has to be masked. Hiding just the part before ";" would leave
    // "Expires=never" in one log and not in the other.
    EXPECT_EQ(log_of("WoxSessionId=s3cret; Expires=never"), log_of("****"));
}

TEST(HttpRequest2Parse, ReadsAUrlThatLooksLikeAField)
{
    // "GET /x" has no version text, which reads as HTTP/1.0; the next line
    // is a field named "HTTP/1.1".
    const Parsed p = parse_every_way("GET /x\r\nHTTP/1.1: x\r\n\r\n");
    EXPECT_EQ(p.feed.result, 0);
    EXPECT_EQ(p.version, HTTPVERSION_10);
    EXPECT_EQ(p.url, "/x");
    EXPECT_EQ(p.fields, (Fields{{"HTTP/1.1", "x"}}));
}

TEST(HttpRequest2Parse, HoldsTheHeaderToItsLimit)
{
    // The request line and fields before the final "\r\n\r\n".
    const std::string line = "GET / HTTP/1.1\r\nX: ";
    const size_t limit = 100;
    // The start of the text is 19 bytes, so 81 'v' bring the header to exactly 100. The four
    // delimiter bytes do not count.
    const std::string exact = line + std::string(limit - line.size(), 'v') + "\r\n\r\n";
    const Parsed ok = parse_every_way(exact, limit);
    EXPECT_EQ(ok.feed.result, 0);

    const std::string longer = line + std::string(limit + 1 - line.size(), 'v') + "\r\n\r\n";
    // One byte over the limit, and fed uncut, because a split input may meet the other limit first
    // and log its message instead.
    const Parsed too_long = parse(longer, {}, limit);
    EXPECT_EQ(too_long.feed.result, -1);
    EXPECT_NE(too_long.log.find("Cannot deserialize HttpRequest2. Header is too long.\n"), std::string::npos);

    // Without an end in sight, more than the limit and the first bytes of a
    // delimiter is refused at once; leading white space does not count.
    const std::string open = "\r\n\r\n" + line + std::string(limit - line.size(), 'v') + "\r\n\r.";
    // Four leading bytes are skipped, 100 belong to the header and the last 4 are no delimiter.
    // That makes 104, more than 100 + 3.
    const Parsed too_large = parse(open, {}, limit);
    EXPECT_EQ(too_large.feed.result, -1);
    EXPECT_NE(too_large.log.find("Cannot deserialize HttpRequest2. Header is too large.\n"), std::string::npos);
    // Without the final '.' the tail "\r\n\r" can still become the delimiter, so at 103 bytes the
    // parser has to wait.
    EXPECT_EQ(parse(open.substr(0, open.size() - 1), {}, limit).feed.result, 1);
}

TEST(HttpRequest2Parse, ReadsBackWhatItWrites)
{
    // The body is not empty, so this POST keeps its query in the target.
    HttpRequest2 r = make_request(HTTPMETHOD_POST, HTTPVERSION_11, {"http", "h:1", "/a%20b", "x=1", "f"},
                                  {{"Content-Type", "text/plain"}}, std::string(700, 'b'));
    std::string out(r.approx_serialize_size(), '\0');
    size_t written;
    ASSERT_EQ(r.serialize(&out[0], &written, false), 0);
    // Drops the closing NUL and the unused room, which are not part of the message.
    out.resize(written);
    const Parsed p = parse_every_way(out);
    EXPECT_EQ(p.feed.result, 0);
    EXPECT_EQ(p.feed.consumed, out.size());
    EXPECT_EQ(p.method, HTTPMETHOD_POST);
    // A direct request has no protocol or host in its target, so the host comes back as a field.
    // The escape %20 passes through both ways unchanged.
    EXPECT_EQ(p.url, "/a%20b?x=1#f");
    EXPECT_EQ(p.fields, (Fields{{"Content-Type", "text/plain"}, {"Host", "h:1"}, {"Content-Length", "700"}}));
    EXPECT_EQ(p.body, std::string(700, 'b'));
}

}  // namespace
