/*
 * Tests an HTTP response object as a message that is filled and printed, as an incremental parser
 * and as a writer. Parser tests use parse, which drives one response over the pieces of an input
 * and gathers its state into a Parsed value, so that different splits can be compared. The status
 * and the header decide how the body is framed, and later calls add to that body. A parse returns
 * 0 when done, a positive number when it needs more and -1 after logging a refusal. Writer tests
 * ask for the size bound first and then compare the bytes written.
 */
#include <zarn/HttpResponse2.h>

#include <gtest/gtest.h>

#include "http_feed.h"
#include "log_capture.h"

#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace WOX;
using zarn_test::every_byte;
using zarn_test::feed_in_pieces;
using zarn_test::FeedResult;
using zarn_test::StderrCapture;
using zarn_test::body;
using zarn_test::printed;

namespace {

// --- the message model

TEST(HttpResponse2Model, StartsAsOkAndClearsToNothing)
{
    // A new response is a ready "200 OK" for HTTP/1.1, while clear() leaves version, status and
    // reason unset. The bound of 58 is 1 for the empty header, 2 for "OK", 0 for the body and 55
    // for the rest.
    HttpResponse2 r;
    EXPECT_EQ(r.version(), HTTPVERSION_11);
    EXPECT_EQ(r.status(), HTTPSTATUS_OK);
    EXPECT_EQ(r.m_status, 200);
    EXPECT_EQ(r.reason(), "OK");
    EXPECT_EQ(r.approx_serialize_size(), 58u);
    EXPECT_EQ(printed(r), "HTTP/1.1 200 OK\n\n");

    r.header().set("A", "1");
    r.set_content("x", 1);
    r.clear();
    EXPECT_EQ(r.version(), HTTPVERSION_UNDEFINED);
    EXPECT_EQ(r.status(), HTTPSTATUS_UNDEFINED);
    EXPECT_EQ(r.reason(), "");
    EXPECT_EQ(r.content_size(), 0u);
    EXPECT_EQ(printed(r), "NO VERSION 0 \n\n");
}

TEST(HttpResponse2Model, StoresAnyStatusAndItsLengthInTheSizeBound)
{
    HttpResponse2 r;
    // With an empty reason, header and body the bound is 1 + 55 = 56, so the status text is the
    // one thing that varies below.
    r.reason("");
    // The fixed 55 covers three characters of status, and longer ones add their excess. 1000 and
    // -100 have four and give 57, INT_MAX has ten and gives 63, INT_MIN has eleven with its sign
    // and gives 64. A short one such as 5 does not lower the bound.
    const struct {
        int status;
        size_t size;
    } cases[] = {
        {200, 56}, {299, 56}, {5, 56}, {1000, 57}, {-1, 56}, {-100, 57}, {INT_MAX, 63}, {INT_MIN, 64},
    };
    // One response runs through the rows, so the excess of a long status must go again when a
    // shorter one follows, as -1 does after 1000.
    for (const auto& c : cases) {
        EXPECT_EQ(&r.status(static_cast<HttpStatus>(c.status)), &r);
        EXPECT_EQ(r.m_status, c.status);
        EXPECT_EQ(r.approx_serialize_size(), c.size) << c.status;
    }
    r.reason("Not Found").status(HTTPSTATUS_NOT_FOUND).version(HTTPVERSION_10);
    r.header().set("Server", "t");
    r.set_content("abcd", 4);
    // The field takes 6 for its name, 1 for its value and 4 for ": " and CR LF. The sum is 12 + 9
    // + 4 + 55 = 80, and 404 after INT_MIN leaves no excess.
    EXPECT_EQ(r.approx_serialize_size(), (1 + 6 + 1 + 4) + 9 + 4 + 55u);
    // 23 characters of status line, 10 of field line and 1 for the blank line make 34, which stops
    // before the printed body.
    EXPECT_EQ(printed(r).substr(0, 34), "HTTP/1.0 404 Not Found\nServer: t\n\n");
}

TEST(HttpResponse2Model, PrintedFormMasksCredentialsInFieldsAndBody)
{
    // The secret goes into a cookie field and the JSON member "key". A 12-character value and
    // "****" must print alike, so neither the value nor its length may show.
    const auto response = [](const std::string& secret) {
        HttpResponse2 r;
        r.header().set("Set-Cookie", secret).set("Content-Type", "application/json");
        const std::string json = "{\"key\":\"" + secret + "\",\"counter\":\"1f\"}";
        r.set_content(json.data(), json.size());
        return r;
    };
    const std::string text = printed(response("A1B2C3D4E5F6"));
    EXPECT_EQ(text.find("A1B2"), std::string::npos) << text;
    EXPECT_EQ(text, printed(response("****")));
}

TEST(HttpResponse2Model, VersionOutsideTheEnumerationIsStoredAsUndefined)
{
    HttpResponse2 r;
    EXPECT_EQ(r.version(static_cast<HttpVersion>(7)).version(), HTTPVERSION_UNDEFINED);
    // An undefined version left by a bad value does not stick: a valid one set later is stored as
    // usual.
    EXPECT_EQ(r.version(HTTPVERSION_10).version(), HTTPVERSION_10);
}

TEST(HttpResponse2Model, SwapsTheBodyBufferWhole)
{
    HttpResponse2 r;
    r.set_content("mine", 4);
    DynBuffer other(8);
    other.append("abc", 3);
    // Noted before the swap, to show afterwards that the response holds this very memory and not a
    // copy of it.
    const unsigned char* other_bytes = other.data();
    r.swap_content(other);
    EXPECT_EQ(body(r), "abc");
    EXPECT_EQ(r.content(), other_bytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(other.data()), other.size()), "mine");

    // The swapped-in buffer must go on working as the body, both for appending and for writing
    // into reserved room that is then committed.
    r.append_content("de", 2);
    std::memcpy(r.reserve_content(1), "f", 1);
    r.commit_content(1);
    EXPECT_EQ(body(r), "abcdef");
    // Drops one byte from the front and keeps the rest in order, here through the buffer member
    // itself.
    r.m_content.erase(1);
    EXPECT_EQ(body(r), "bcdef");
}

// --- the wire codec

typedef std::vector<std::pair<std::string, std::string>> Fields;

// What a parse leaves behind.  Failures compare equal whatever else they
// left: a split input may fail on a different limit first.
struct Parsed {
    FeedResult feed;
    int status;
    std::string reason;
    HttpVersion version;
    Fields fields;
    std::string body;
    std::string log;

    // The log stays out of the comparison. A refusal does not equal an accepted parse, because one
    // result is negative and the other is not.
    bool operator==(const Parsed& o) const
    {
        if (feed.result < 0 || o.feed.result < 0) return feed.result == o.feed.result;
        return feed.result == o.feed.result && feed.consumed == o.feed.consumed && status == o.status &&
               reason == o.reason && version == o.version && fields == o.fields && body == o.body;
    }
};

// parse_body goes unchanged to deserialize(). The state is read from the response after the
// feeding, whatever the outcome.
Parsed parse(const std::string& input, const std::vector<size_t>& cuts, bool parse_body = true)
{
    Parsed p;
    // Left as constructed and not cleared, so the reason starts as "OK". The row whose status line
    // has no reason text depends on that.
    HttpResponse2 r;
    StderrCapture cap;
    // The pieces all go to the same response, so a header line or a chunk that is cut in two must
    // be put together across calls.
    p.feed = feed_in_pieces(input, cuts, [&](const char* src, size_t len, size_t* consumed) {
        return r.deserialize(src, len, consumed, parse_body);
    });
    p.log = cap.text();
    p.status = r.status();
    p.reason = r.reason();
    p.version = r.version();
    p.fields.assign(r.header().begin(), r.header().end());
    p.body = body(r);
    return p;
}

// Hands the helper a callback and lets it choose the cuts. parse makes a new response for each
// run, so no run sees what another left. The prefix is needed because this function has the
// helper's name.
Parsed parse_every_way(const std::string& input, bool parse_body = true)
{
    return zarn_test::parse_every_way(
        input, [&](const std::vector<size_t>& cuts) { return parse(input, cuts, parse_body); });
}

struct GoodCase {
    const char* name;
    std::string input;
    // 0 when complete, else a positive number. Content-Length 10 with three bytes present gives 7.
    // A body with neither length nor chunking lasts until the connection ends, so the result stays
    // at 1.
    int result;
    // Where the message ends, not where the input does. The 201 row has a head of 43 bytes and a
    // body of 2, so 45 are taken and "HTTP" stays for the next message.
    size_t consumed;
    int status;
    const char* reason;
    Fields fields;
    std::string body;
};

TEST(HttpResponse2Parse, ReadsStatusHeaderAndEveryBodyFraming)
{
    const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string te = "Transfer-Encoding";
    // Statuses 100, 204 and 304 end at the header, so the 204 leaves "hello" unread in spite of
    // its length field. Chunk extensions are skipped, and trailer fields are taken but not added
    // to the header. The long chunked row has 10 + 7 bytes for the first chunk, 3 + 12 for the
    // second, 3 for the zero size, 14 for the trailer and 2 for the blank line, 51 in all.
    // Repeated fields join in any spelling and keep the first one.
    const GoodCase cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 0, 43, 200, "OK",
         {{"Content-Length", "5"}}, "hello"},
        {"length with bytes of the next message", "HTTP/1.0 201 Made It\r\nContent-Length: 2\r\n\r\nabHTTP", 0, 45,
         201, "Made It", {{"Content-Length", "2"}}, "ab"},
        {"chunked", chunked_head + "3\r\nabc\r\n0\r\n\r\n", 0, chunked_head.size() + 13, 200, "OK",
         {{te, "chunked"}}, "abc"},
        {"chunks with extensions, upper-case hex and trailer fields",
         chunked_head + "5;name=v\r\nhello\r\nA\r\n0123456789\r\n0\r\nX-Trailer: 1\r\n\r\nnext", 0,
         chunked_head.size() + 51, 200, "OK", {{te, "chunked"}}, "hello0123456789"},
        {"chunked body holding CR LF and NUL", chunked_head + std::string("4\r\n\r\n\0x\r\n0\r\n\r\n", 14), 0,
         chunked_head.size() + 14, 200, "OK", {{te, "chunked"}}, std::string("\r\n\0x", 4)},
        {"no-content status ignores the length", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", 0,
         46, 204, "No Content", {{"Content-Length", "5"}}, ""},
        {"not modified", "HTTP/1.1 304 Not Modified\r\n\r\nx", 0, 29, 304, "Not Modified", {}, ""},
        {"continue", "HTTP/1.1 100 Continue\r\n\r\n", 0, 25, 100, "Continue", {}, ""},
        {"body to the end of the connection", "HTTP/1.0 200 OK\r\nServer: t\r\n\r\nabc", 1, 33, 200, "OK",
         {{"Server", "t"}}, "abc"},
        {"leading blank lines, repeated fields, value spacing",
         "\r\n\r\n HTTP/1.1 200 Fine  Day\r\nAccept: a\r\naccept: b\r\nX:   v  \r\nE:\r\nContent-Length: 0\r\n\r\n", 0,
         86, 200, "Fine  Day", {{"Accept", "a,b"}, {"X", "v  "}, {"E", ""}, {"Content-Length", "0"}}, ""},
        {"no reason keeps the previous one", "HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n", 0, 35, 404, "OK",
         {{"Content-Length", "0"}}, ""},
        {"short version text", "HTTP/1 299 Odd\r\nContent-Length: 1\r\n\r\n!", 0, 38, 299, "Odd",
         {{"Content-Length", "1"}}, "!"},
        {"missing body bytes", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 7, 42, 200, "OK",
         {{"Content-Length", "10"}}, "abc"},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = parse_every_way(c.input);
        EXPECT_EQ(p.feed.result, c.result);
        EXPECT_EQ(p.feed.consumed, c.consumed);
        EXPECT_EQ(p.status, c.status);
        EXPECT_EQ(p.reason, c.reason);
        EXPECT_EQ(p.fields, c.fields);
        EXPECT_EQ(p.body, c.body);
        EXPECT_EQ(p.log, "");
    }
}

TEST(HttpResponse2Parse, StopsAfterTheHeaderWhenAskedTo)
{
    // The head is 17 + 19 + 2 = 38 bytes. With parse_body false the parse is complete there, and
    // "abc" remains for the caller.
    const Parsed p = parse_every_way("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", false);
    EXPECT_EQ(p.feed.result, 0);
    EXPECT_EQ(p.feed.consumed, 38u);
    EXPECT_EQ(p.body, "");
}

TEST(HttpResponse2Parse, ReportsWhatIsMissing)
{
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const struct {
        std::string input;
        // While chunk data is short this counts the data alone: size 10 is hex for 16, and with
        // three bytes there 13 are missing. Once the data is whole, the bytes of its CR LF count.
        // Where no size is known yet it is 1.
        int result;
        // A chunk is taken as a unit, so "3\r\nabc\r\n" adds 8 to the head. A zero chunk or
        // trailer that has begun adds nothing until the final blank line, so the caller must keep
        // those bytes and pass them again.
        size_t consumed;
        std::string body;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", 1, 0, ""},
        {"  \r\n", 1, 0, ""},
        {"", 1, 0, ""},
        // The size line stays until its chunk and CR LF are all there.
        {head + "3\r\nab", 1, head.size(), ""},
        {head + "3\r\nabc", 2, head.size(), ""},
        {head + "3\r\nabc\r", 1, head.size(), ""},
        {head + "3\r\nabc\r\n", 1, head.size() + 8, "abc"},
        {head + "10\r\nabc", 13, head.size(), ""},
        {head + "3\r\nabc\r\n0\r\n", 1, head.size() + 8, "abc"},
        {head + "3\r\nabc\r\n0\r\nX: 1\r\n", 1, head.size() + 8, "abc"},
        {head + "3", 1, head.size(), ""},
        {head + "7FFFFFFD\r\n", 2147483645, head.size(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Fed in one call and not split, because the expected counts depend on what that single
        // call sees.
        HttpResponse2 r;
        size_t consumed = 99;
        StderrCapture cap;
        EXPECT_EQ(r.deserialize(c.input.data(), c.input.size(), &consumed, true), c.result);
        EXPECT_EQ(consumed, c.consumed);
        EXPECT_EQ(body(r), c.body);
        EXPECT_EQ(cap.text(), "");
    }
}

TEST(HttpResponse2Parse, LaterCallsOnlyAddBody)
{
    HttpResponse2 r;
    // The header and one whole chunk. All of it is taken, yet the result is 1, since the zero
    // chunk that ends the body has not come.
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n";
    size_t consumed;
    ASSERT_EQ(r.deserialize(head.data(), head.size(), &consumed, true), 1);
    EXPECT_EQ(consumed, head.size());
    // A start line now is not a start line: it would be a chunk size.
    const std::string more = "1\r\nc\r\n0\r\n\r\n";
    EXPECT_EQ(r.deserialize(more.data(), more.size(), &consumed, true), 0);
    EXPECT_EQ(consumed, more.size());
    EXPECT_EQ(body(r), "abc");

    // With neither length nor chunking the body runs to the end of the connection, which the
    // parser cannot see. It takes each piece whole and goes on returning 1, for the empty piece
    // too, so the caller has to decide when the message is over.
    HttpResponse2 open_ended;
    const std::string h2 = "HTTP/1.1 200 OK\r\n\r\n";
    ASSERT_EQ(open_ended.deserialize(h2.data(), h2.size(), &consumed, true), 1);
    for (const char* piece : {"x", "yz", ""}) {
        EXPECT_EQ(open_ended.deserialize(piece, std::strlen(piece), &consumed, true), 1);
        EXPECT_EQ(consumed, std::strlen(piece));
    }
    EXPECT_EQ(body(open_ended), "xyz");
}

// input is a std::string because two rows hold a NUL byte inside the text.
struct BadCase {
    std::string input;
    const char* log;
};

TEST(HttpResponse2Parse, RefusesMalformedMessages)
{
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // With 17 bytes of status line and 3 for "X: " this makes 4099, over the limit of 4096 even
    // though the end of the header is present.
    const std::string header_block(4096 - 17, 'h');
    // 99 and 1000 lie just outside the three-digit statuses. A version must match as a whole, so
    // "HTTP/1.10" does not pass for 1.1. The largest chunk size, 2147483645, is two below INT_MAX,
    // which leaves room to add the CR LF within an int. Hex 10000000000000003 is 2^64 + 3 and
    // would match "abc" if it wrapped to 3. A wrong byte after the data is refused at once, even
    // when the second one has not come.
    const BadCase cases[] = {
        {"HTTP/1.1 99 X\r\n\r\n", "Cannot deserialize HttpResponse2. Bad Status code."},
        {"HTTP/1.1 1000 X\r\n\r\n", "Cannot deserialize HttpResponse2. Bad Status code."},
        {"HTTP/1.1 -200 X\r\n\r\n", "Cannot deserialize HttpResponse2. Bad Status code."},
        // The status is looked for on the status line only.
        {"HTTP/1.1\r\n200: x\r\n\r\n", "Cannot deserialize HttpResponse2. Bad Status code."},
        {"HTTP/1.1 \r\n 200 x\r\n\r\n", "Cannot deserialize HttpResponse2. Bad Status code."},
        {"HTTP/2.0 200 OK\r\n\r\n", "Cannot deserialize HttpResponse2. Version not recognized."},
        {"HTTP/1.10 200 OK\r\n\r\n", "Cannot deserialize HttpResponse2. Version not recognized."},
        {"http/1.1 200 OK\r\n\r\n", "Cannot deserialize HttpResponse2. Version not recognized."},
        {std::string("\0 200 OK\r\n\r\n", 12), "Cannot deserialize HttpResponse2. Version not recognized."},
        {"HTTP/1.1 200 OK\r\nNo colon\r\n\r\n", "Cannot deserialize HttpHeader2. Malformed header."},
        {"HTTP/1.1 200 OK\r\nA: 1\nB: 2\r\n\r\n", "Cannot deserialize HttpResponse2. Bad Header."},
        {std::string("HTTP/1.1 200 OK\r\nA: \0\r\n\r\n", 25), "Cannot deserialize HttpResponse2. Bad Header."},
        {"HTTP/1.1 200 OK\r\n" + std::string(4097, 'x'), "Cannot deserialize HttpResponse2. Header is too long."},
        {"HTTP/1.1 200 OK\r\nX: " + header_block + "\r\n\r\n",
         "Cannot deserialize HttpResponse2. Header is too long."},
        // Chunk sizes: hex digits within 0 to 2147483645, then CR LF after
        // the data.
        {head + "zz\r\n", "Cannot deserialize HttpResponse2. Bad chunk size."},
        {head + "\r\n\r\n", "Cannot deserialize HttpResponse2. Bad chunk size."},
        {head + ";x\r\n\r\n", "Cannot deserialize HttpResponse2. Bad chunk size."},
        {head + "-1\r\nab\r\n", "Cannot deserialize HttpResponse2. Bad chunk size."},
        {head + "7FFFFFFE\r\n", "Cannot deserialize HttpResponse2. Bad chunk size."},
        {head + "80000000\r\n", "Cannot deserialize HttpResponse2. Bad chunk size."},
        {head + "10000000000000003\r\nabc\r\n", "Cannot deserialize HttpResponse2. Bad chunk size."},
        {head + "3\r\nabcd\r\n0\r\n\r\n", "Cannot deserialize HttpResponse2. Chunk data not followed by CR LF."},
        {head + "3\r\nabc\n\r0\r\n\r\n", "Cannot deserialize HttpResponse2. Chunk data not followed by CR LF."},
        {head + "3\r\nabcx", "Cannot deserialize HttpResponse2. Chunk data not followed by CR LF."},
        {head + std::string(4097, '1'), "Cannot deserialize HttpResponse2. Chunk size line is too long."},
        {head + "0\r\n" + std::string(4097, 't'), "Cannot deserialize HttpResponse2. Chunk trailer is too long."},
        // The same limits when the line ends have come.
        {head + "1;" + std::string(4095, 'e') + "\r\na\r\n0\r\n\r\n",
         "Cannot deserialize HttpResponse2. Chunk size line is too long."},
        {head + "0\r\nX: " + std::string(4091, 't') + "\r\n\r\n",
         "Cannot deserialize HttpResponse2. Chunk trailer is too long."},
    };
    for (const BadCase& c : cases) {
        // Cut to 80 characters, as some inputs run past 4000.
        SCOPED_TRACE(c.input.substr(0, 80));
        const Parsed p = parse_every_way(c.input);
        EXPECT_EQ(p.feed.result, -1);
        EXPECT_NE(p.log.find(std::string(c.log) + "\n"), std::string::npos) << p.log;
        // One row is refused with a message of the header class, so just the common start of the
        // names is looked for.
        EXPECT_NE(p.log.find("zarn_Http"), std::string::npos) << p.log;
    }
}

TEST(HttpResponse2Parse, AcceptsAHeaderBlockOfExactlyTheLimit)
{
    // 17 bytes of status line and CR LF, "X: " and the value: 4096 in all.
    const std::string input = "HTTP/1.1 200 OK\r\nX: " + std::string(4096 - 17 - 3, 'v') + "\r\n\r\n";
    // The body is left out because the header gives no length: a full parse would wait for the end
    // of the connection and return 1.
    const Parsed p = parse_every_way(input, false);
    EXPECT_EQ(p.feed.result, 0);
    EXPECT_EQ(p.feed.consumed, input.size());
}

TEST(HttpResponse2Parse, AcceptsChunkLinesAndTrailersOfExactlyTheLimit)
{
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 2 + 4094 = 4096 bytes before the CR LF. One more 'e' gives the row that is refused above.
    const std::string size_line = "1;" + std::string(4094, 'e');
    // The limit includes the zero size line: 3 for "0\r\n", 3 for "X: " and 4090 for the value.
    const std::string trailer = "0\r\nX: " + std::string(4090, 't');  // 4096 bytes before "\r\n\r\n"
    const std::string input = head + size_line + "\r\na\r\n" + trailer + "\r\n\r\n";
    const Parsed p = parse_every_way(input);
    EXPECT_EQ(p.feed.result, 0) << p.log;
    EXPECT_EQ(p.feed.consumed, input.size());
    EXPECT_EQ(p.body, "a");
}

TEST(HttpResponse2Parse, LogsTheStatusLineWithADump)
{
    // The status 99 fails the parse on the first line, with a well-formed field line behind it
    // that must stay out of the dump.
    const Parsed p = parse("HTTP/1.1 99 X\r\nA: b\r\n\r\n", {});
    // The dump shows the status line alone, not the fields after it.
    EXPECT_NE(p.log.find("Bad Status code.\n0000    48 54 54 50 2f 31 2e 31  20 39 39 20 58"), std::string::npos)
        << p.log;
    // 41 3a is "A:" in hex, the start of that field line.
    EXPECT_EQ(p.log.find("41 3a"), std::string::npos) << p.log;
}

// --- writing

struct WriteCase {
    const char* name;
    HttpVersion version;
    // A plain int that is cast to HttpStatus for the call, so that rows can use numbers the
    // enumeration does not name.
    int status;
    const char* reason;
    Fields fields;
    std::string body;
    std::string expected;
};

TEST(HttpResponse2Write, WritesStatusLineFieldsLengthAndBody)
{
    // Content-Length is added after the given fields unless one is there or the connection field
    // says close, where the end of the connection marks the end of the body. Names are found in
    // any spelling, but the value must be exactly "close", so "Close" still gets a length. INT_MIN
    // is written as -2147483647 - 1 because 2147483648 does not fit an int.
    const WriteCase cases[] = {
        {"plain", HTTPVERSION_11, 200, "OK", {}, "abc", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"},
        {"fields in order", HTTPVERSION_10, 404, "Not Found", {{"Server", "t"}, {"X-A", ""}}, "",
         "HTTP/1.0 404 Not Found\r\nServer: t\r\nX-A: \r\nContent-Length: 0\r\n\r\n"},
        {"matching length field", HTTPVERSION_11, 200, "OK", {{"content-length", "2"}}, "ab",
         "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nab"},
        {"close without length", HTTPVERSION_11, 200, "OK", {{"connection", "close"}}, "ab",
         "HTTP/1.1 200 OK\r\nconnection: close\r\n\r\nab"},
        {"Close is not close", HTTPVERSION_11, 200, "OK", {{"Connection", "Close"}}, "ab",
         "HTTP/1.1 200 OK\r\nConnection: Close\r\nContent-Length: 2\r\n\r\nab"},
        {"any status", HTTPVERSION_11, -2147483647 - 1, "R", {}, "",
         "HTTP/1.1 -2147483648 R\r\nContent-Length: 0\r\n\r\n"},
        {"long status", HTTPVERSION_11, 2147483647, "R", {}, "",
         "HTTP/1.1 2147483647 R\r\nContent-Length: 0\r\n\r\n"},
        {"body with NUL", HTTPVERSION_11, 200, "OK", {}, std::string("a\0b", 3),
         std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na\0b", 41)},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse2 r;
        r.version(c.version).status(static_cast<HttpStatus>(c.status)).reason(c.reason);
        for (const auto& f : c.fields) r.header().set(f.first, f.second);
        r.set_content(c.body.data(), c.body.size());
        // For the first row this is 1 + 2 + 3 + 55 = 61, and the message needs 41 bytes and a NUL.
        const size_t room = r.approx_serialize_size();
        ASSERT_GE(room, c.expected.size() + 1);
        // The extra byte lies beyond the promised room and must still hold '#' after the write.
        std::string out(room + 1, '#');
        size_t written = 99;
        EXPECT_EQ(r.serialize(&out[0], &written), 0);
        EXPECT_EQ(written, c.expected.size());
        EXPECT_EQ(out.substr(0, written), c.expected);
        // The NUL behind the message is not counted. A body may hold NUL bytes itself, so the
        // length has to come from written and not from a string function.
        EXPECT_EQ(out[written], '\0');
        EXPECT_EQ(out.back(), '#');
    }
}

TEST(HttpResponse2Write, RefusesIncompleteResponsesWithoutWriting)
{
    // Version, status and reason are all required, and 0 is the unset status. A given length must
    // equal the four bytes of "body"; "x" reads as 0 and fails the same way. CR or LF in the
    // reason, a field name or a value is refused, because the text after it would start a new
    // header line: the reason row would otherwise send a cookie.
    const struct {
        HttpVersion version;
        int status;
        const char* reason;
        Fields fields;
        const char* log;
    } cases[] = {
        {HTTPVERSION_UNDEFINED, 200, "OK", {}, "Cannot serialize HttpResponse2. Version has not been set."},
        {HTTPVERSION_11, 0, "OK", {}, "Cannot serialize HttpResponse2. Status has not been set."},
        {HTTPVERSION_11, 200, "", {}, "Cannot serialize HttpResponse2. Reason has not been set."},
        {HTTPVERSION_11, 200, "OK", {{"Content-Length", "5"}},
         "Cannot serialize HttpResponse2. Content-Length does not equal given content size. Content-Length = 5, "
         "given content size = 4"},
        {HTTPVERSION_11, 200, "OK", {{"Content-Length", "x"}},
         "Cannot serialize HttpResponse2. Content-Length does not equal given content size. Content-Length = 0, "
         "given content size = 4"},
        {HTTPVERSION_11, 200, "OK\r\nSet-Cookie: x", {}, "Cannot serialize HttpResponse2. Line break in"},
        {HTTPVERSION_11, 200, "OK", {{"A", "1\nB: 2"}}, "Cannot serialize HttpResponse2. Line break in"},
        {HTTPVERSION_11, 200, "OK", {{"A\r", "1"}}, "Cannot serialize HttpResponse2. Line break in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        HttpResponse2 r;
        r.version(c.version).status(static_cast<HttpStatus>(c.status)).reason(c.reason);
        for (const auto& f : c.fields) r.header().set(f.first, f.second);
        r.set_content("body", 4);
        // Compared whole below, which shows that a refusal comes before any output. The count must
        // be set to 0 and not left at 99.
        std::string out(r.approx_serialize_size(), '#');
        size_t written = 99;
        StderrCapture cap;
        EXPECT_EQ(r.serialize(&out[0], &written), -1);
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(out, std::string(out.size(), '#'));
        EXPECT_NE(cap.text().find(c.log), std::string::npos) << cap.text();
    }
}

TEST(HttpResponse2Write, ReadsBackWhatItWrites)
{
    HttpResponse2 r;
    r.status(HTTPSTATUS_ACCEPTED).reason("Taken in");
    r.header().set("A", "1").set("Content-Type", "text/plain");
    const std::string payload(3000, 'p');
    r.set_content(payload.data(), payload.size());
    std::string out(r.approx_serialize_size(), '\0');
    size_t written;
    ASSERT_EQ(r.serialize(&out[0], &written), 0);
    // Without this the closing NUL and the spare room would be fed to the parser as bytes after
    // the message.
    out.resize(written);

    HttpResponse2 back;
    back.clear();
    const Parsed p = parse_every_way(out);
    EXPECT_EQ(p.feed.result, 0);
    EXPECT_EQ(p.status, 202);
    EXPECT_EQ(p.reason, "Taken in");
    // The Content-Length added by the writer comes back as the last field. It is also what tells
    // the parser that 3000 body bytes follow, so the result can be 0.
    EXPECT_EQ(p.fields, (Fields{{"A", "1"}, {"Content-Type", "text/plain"}, {"Content-Length", "3000"}}));
    EXPECT_EQ(p.body, payload);
}

}  // namespace
