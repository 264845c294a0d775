/*
 * Checks how RT_Request is written to and read from bytes in two layouts. Requests built by
 * plain_request and extended_request are encoded and compared with literal bodies, then the bodies
 * are decoded into a second request and compared field by field. Whether the key holds a comma
 * decides which layout is written, while the reader picks it by calling deserialize or
 * deserialize_ext. Refused input must leave the target unchanged, which the tests check by
 * comparing state_of before and after. The RequestWire fixture holds the log file from which the
 * error lines are read.
 */
#include <zarn/detail/RT_Request.h>

#include "bytes.h"
#include "counting_new.h"
#include "log_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace WOX;

namespace {

using zarn_test::Bytes;
using zarn_test::encode;
using zarn_test::operator+;
using zarn_test::text;

// tag 0x01020304, SNAP, ISIN, service "EQ", key "IBM", options "o=1", auth "tok".
const Bytes kPlain = Bytes{0x01, 0x02, 0x03, 0x04, 0x02, 0x03} + Bytes{0x00, 0x02} + text("EQ") +
                     Bytes{0x00, 0x03} + text("IBM") + Bytes{0x00, 0x03} + text("o=1") + Bytes{0x00, 0x03} +
                     text("tok");

// Tags 5 and 6, WATCH, NATIVE, service "EQ", key "IBM,MSFT", no options, auth "a".
const Bytes kExtended =
    Bytes{0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x06, 0x01, 0x01} +
    Bytes{0x00, 0x02} + text("EQ") + Bytes{0x00, 0x00, 0x00, 0x08} + text("IBM,MSFT") + Bytes{0x00, 0x00} +
    Bytes{0x00, 0x01} + text("a");

RT_Request plain_request()
{
    RT_Request r("EQ", "IBM", true, RT_Request::SYMBOL_TYPE_ISIN, "o=1", "tok");
    // The tag is set through rep, and its four bytes differ so that a wrong byte order would show
    // in the encoded body.
    r.rep->tag = 0x01020304;
    return r;
}

RT_Request extended_request()
{
    RT_Request r(RT_Request::REQUEST_TYPE_WATCH, "EQ", "IBM,MSFT", "", "a");
    // This constructor takes no symbol type, so it is set separately.
    r.set_symbol_type(RT_Request::SYMBOL_TYPE_NATIVE);
    r.rep->tag = 77;  // not carried by the extended layout
    r.tags() = {5, 6};
    return r;
}

// A request's whole state, for "unchanged" checks.
std::string state_of(const RT_Request& r)
{
    // Reads the fields behind rep directly, so the comparison does not depend on the getters. The
    // casts make the two types print as numbers.
    const RT_RequestRep& b = *r.rep;
    std::ostringstream os;
    os << b.tag << '[';
    // The space after each tag keeps lists apart that would otherwise print alike, such as {1, 2}
    // and {12}.
    for (int t : b.tags) os << t << ' ';
    os << "]/" << int(b.type) << '/' << int(b.symbol_type) << '/' << b.service << '/' << b.key << '/'
       << b.options << '/' << b.auth_token << '/' << b.m_bypass_filters;
    return os.str();
}

// Chooses the decoding call; the bytes themselves carry no mark that tells the two layouts apart.
enum class Layout { plain, extended };

// The input goes to a heap block of exactly its size, so that the address
// sanitizer sees any read past it.
rt_errno decode(RT_Request* r, Layout layout, const Bytes& body)
{
    std::unique_ptr<unsigned char[]> exact(new unsigned char[body.size() + 1]);
    std::copy(body.begin(), body.end(), exact.get());
    const unsigned int len = static_cast<unsigned int>(body.size());
    return layout == Layout::plain ? r->deserialize(exact.get(), len)
                                   : r->deserialize_ext(exact.get(), len, 0);
}

// The test framework builds a new fixture for each test, so the log object exists before the test
// body runs. Tests that loop over cases remember the log's size and look only at what was added.
class RequestWire : public ::testing::Test {
protected:
    zarn_test::LogFile m_log;
};

TEST_F(RequestWire, DefaultRequestIsFourteenBytes)
{
    const RT_Request r;
    // Fourteen is the sum of the 4-byte tag, one byte for each of the two types and four 2-byte
    // lengths of empty texts. It is also the shortest body either decoder accepts.
    EXPECT_EQ(14u, r.size());
    // The default tag -1 travels as four FF bytes, followed by 01 for WATCH and 00 for the unknown
    // symbol type.
    EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
              encode(r));
}

TEST_F(RequestWire, PlainBodyEncodesAndDecodesByteForByte)
{
    const RT_Request r = plain_request();
    EXPECT_FALSE(r.is_extended_req());
    EXPECT_EQ(kPlain.size(), r.size());
    EXPECT_EQ(kPlain, encode(r));

    RT_Request back;
    // The list is filled beforehand to prove that decoding a plain body replaces it with the
    // single decoded tag instead of appending.
    back.tags() = {1, 2, 3};
    ASSERT_EQ(RT_NO_ERROR, decode(&back, Layout::plain, kPlain));
    EXPECT_EQ(0x01020304, back.get_tag());
    EXPECT_EQ(std::vector<int>{0x01020304}, back.tags());
    EXPECT_EQ(RT_Request::REQUEST_TYPE_SNAP, back.get_type());
    EXPECT_EQ(RT_Request::SYMBOL_TYPE_ISIN, back.get_symbol_type());
    EXPECT_STREQ("EQ", back.get_service());
    EXPECT_STREQ("IBM", back.get_key());
    EXPECT_STREQ("o=1", back.get_options());
    EXPECT_STREQ("tok", back.get_auth());
    EXPECT_EQ(kPlain, encode(back));
    // A successful decode writes nothing to the log.
    EXPECT_EQ("", m_log.text());
}

TEST_F(RequestWire, ExtendedBodyCarriesTheTagListAndA32BitKeyLength)
{
    // The 35 bytes are the tag count (4), two tags (8), two types (2), service (2 + 2), key (4 +
    // 8), options (2) and auth (2 + 1).
    const RT_Request r = extended_request();
    EXPECT_TRUE(r.is_extended_req());
    EXPECT_EQ(kExtended.size(), r.size());
    EXPECT_EQ(kExtended, encode(r));

    RT_Request back;
    // The extended layout has no place for the single tag, so decoding must leave this 41 alone
    // and fill the list instead.
    back.rep->tag = 41;
    ASSERT_EQ(RT_NO_ERROR, decode(&back, Layout::extended, kExtended));
    EXPECT_EQ(41, back.get_tag());
    EXPECT_EQ((std::vector<int>{5, 6}), back.tags());
    EXPECT_EQ(RT_Request::REQUEST_TYPE_WATCH, back.get_type());
    EXPECT_EQ(RT_Request::SYMBOL_TYPE_NATIVE, back.get_symbol_type());
    EXPECT_STREQ("EQ", back.get_service());
    EXPECT_STREQ("IBM,MSFT", back.get_key());
    EXPECT_STREQ("", back.get_options());
    EXPECT_STREQ("a", back.get_auth());
    EXPECT_EQ(kExtended, encode(back));
}

TEST_F(RequestWire, NumbersTravelAsTheirBitPatterns)
{
    RT_Request r;
    // A type is sent as its low byte: 0x1FE goes out as FE, without an error.
    r.set_type(static_cast<RT_Request::ReqType>(0x1FE))
        .set_symbol_type(static_cast<RT_Request::SymbolType>(7));
    r.rep->tag = -2;
    EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF, 0xFE, 0xFE, 0x07, 0, 0, 0, 0, 0, 0, 0, 0}), encode(r));

    // The comma moves the same request to the extended layout. The tag -2 disappears from the
    // bytes and the list takes its place, while the two types keep their values.
    r.set_key("A,B");
    r.tags() = {-1, 0x7FFFFFFF};
    const Bytes extended = Bytes{0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFE, 0x07} +
                           Bytes{0, 0, 0, 0, 0, 3} + text("A,B") + Bytes{0, 0, 0, 0};
    EXPECT_EQ(extended, encode(r));

    // A type byte outside the known values comes back as it went.
    RT_Request back;
    ASSERT_EQ(RT_NO_ERROR,
              decode(&back, Layout::plain, Bytes{0, 0, 0, 1, 0xC8, 0x09, 0, 0, 0, 0, 0, 0, 0, 0}));
    // 0xC8 must come back as 200; read through a signed byte it would be -56.
    EXPECT_EQ(0xC8, back.get_type());
    EXPECT_EQ(9, back.get_symbol_type());
}

TEST_F(RequestWire, ExtendedRequestWithoutTagsEncodesACountOfZero)
{
    // The comma alone selects the extended layout, even when the tag list is empty. Encoding then
    // succeeds, but the decoder refuses a count of zero, so such a request cannot make the round
    // trip.
    RT_Request r(RT_Request::REQUEST_TYPE_SNAP, "", "X,Y", "", "");
    const Bytes body = Bytes{0, 0, 0, 0, 0x02, 0x00, 0, 0, 0, 0, 0, 3} + text("X,Y") + Bytes{0, 0, 0, 0};
    EXPECT_EQ(body, encode(r));
    RT_Request back;
    EXPECT_EQ(RT_E_PROTOCOL, decode(&back, Layout::extended, body));
}

TEST_F(RequestWire, OverlongTextsTravelModulo65536)
{
    RT_Request r;
    // The 16-bit length field holds 65538 modulo 65536, which is 2, and just two bytes of text
    // follow it. That keeps length and text consistent, though the rest of the service is lost.
    const std::string service(65536 + 2, 's');
    r.set_service(service.c_str());
    EXPECT_EQ(14u + 65538u, r.size());  // an upper bound
    // The buffer is sized by size(), which counts the full text: 14 + 65538 = 65552 bytes.
    // Serializing writes 16 of them, so callers must use the written count and not size() as the
    // body's length.
    Bytes out(r.size());
    unsigned int written = 0;
    ASSERT_EQ(RT_NO_ERROR, r.serialize(out.data(), &written));
    ASSERT_EQ(16u, written);
    out.resize(written);
    EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x02, 's', 's', 0, 0, 0, 0, 0, 0}), out);

    // The extended key has 32 bits of length and is written whole.
    RT_Request ext;
    const std::string key = "A," + std::string(65536, 'k');
    ext.set_key(key.c_str());
    // One tag is needed because a body with a tag count of zero would be refused when decoded
    // below.
    ext.tags() = {1};
    const Bytes body = encode(ext);
    EXPECT_EQ(ext.size(), body.size());
    RT_Request back;
    ASSERT_EQ(RT_NO_ERROR, decode(&back, Layout::extended, body));
    EXPECT_EQ(key, back.rep->key);
}

TEST_F(RequestWire, PlainBodyMayEndAfterAnyCompleteText)
{
    // The expected texts tell two cases apart: a text present with length zero replaces the old
    // value by an empty one, while a text missing from the end of the body keeps the old value.
    struct Case {
        const char* name;
        Bytes body;
        const char* service;
        const char* key;
        const char* options;
        const char* auth;
    };
    // The bodies must still reach 14 bytes. The six letters of "SERVIC" do that exactly: 4 + 2 + 2
    // + 6 = 14. The last case cuts 5 bytes from kPlain, the auth's length and its three letters.
    const Case cases[] = {
        {"four empty texts", Bytes{0, 0, 0, 9, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}, "", "", "", ""},
        {"only a service", Bytes{0, 0, 0, 9, 0x01, 0x00, 0, 6} + text("SERVIC"), "SERVIC", "old-key",
         "old-opt", "old-auth"},
        {"service and key", Bytes{0, 0, 0, 9, 0x01, 0x00, 0, 4} + text("SERV") + Bytes{0, 2} + text("KY"),
         "SERV", "KY", "old-opt", "old-auth"},
        {"all but the auth", kPlain.size() >= 5 ? Bytes(kPlain.begin(), kPlain.end() - 5) : Bytes{}, "EQ",
         "IBM", "o=1", "old-auth"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled with old values so that a text the body omits can be seen to survive.
        RT_Request r("old-svc", "old-key", false, RT_Request::SYMBOL_TYPE_SEDOL, "old-opt", "old-auth");
        ASSERT_EQ(RT_NO_ERROR, decode(&r, Layout::plain, c.body));
        EXPECT_STREQ(c.service, r.get_service());
        EXPECT_STREQ(c.key, r.get_key());
        EXPECT_STREQ(c.options, r.get_options());
        EXPECT_STREQ(c.auth, r.get_auth());
    }
}

TEST_F(RequestWire, ExtendedBodyMayEndRightAfterItsTypes)
{
    RT_Request r("old-svc", "old,key", false, RT_Request::SYMBOL_TYPE_SEDOL, "old-opt", "old-auth");
    // Two tags fill the minimum exactly: 4 + 2 * 4 + 2 = 14. The tags and both types are replaced,
    // while the four texts are absent and keep their old values.
    const Bytes body = {0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 8, 0x02, 0x00};
    ASSERT_EQ(RT_NO_ERROR, decode(&r, Layout::extended, body));
    EXPECT_EQ((std::vector<int>{7, 8}), r.tags());
    EXPECT_TRUE(r.is_snapshot());
    EXPECT_EQ(RT_Request::SYMBOL_TYPE_UNKNOWN, r.get_symbol_type());
    EXPECT_STREQ("old,key", r.get_key());
    EXPECT_STREQ("old-auth", r.get_auth());
}

TEST_F(RequestWire, NullInputIsInvalidAndLeavesNoTrace)
{
    RT_Request r = plain_request();
    const std::string before = state_of(r);
    // The length 20 is long enough for both layouts, so the null pointer is the reason for the
    // refusal. It gives RT_E_INVAL, not the protocol error used for bad bytes, and nothing is
    // logged.
    EXPECT_EQ(RT_E_INVAL, r.deserialize(nullptr, 20));
    EXPECT_EQ(RT_E_INVAL, r.deserialize_ext(nullptr, 20, 0));
    EXPECT_EQ(before, state_of(r));
    EXPECT_EQ("", m_log.text());
}

// How the dump of a body of 4 bytes or more begins.
std::string dump_start(const Bytes& body)
{
    // Four two-digit bytes and three spaces take 11 characters plus the NUL. The dump is expected
    // in lower-case hex with single spaces.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%02x %02x %02x %02x", body[0], body[1], body[2], body[3]);
    return hex;
}

// One malformed body with the decoder to try it on. The line is searched for as a part of the log,
// so it need not be the whole message.
struct Refusal {
    const char* name;
    Layout layout;
    Bytes body;
    const char* line;  // expected in the log
};

// Every refused body is logged with a dump of the input and leaves the
// request exactly as it was.
TEST_F(RequestWire, RefusedBodiesLeaveTheRequestAsItWas)
{
    // The tag and both types of a plain body; a case appends the texts it wants to break.
    const Bytes head = {0x00, 0x00, 0x00, 0x05, 0x01, 0x00};
    // The same for the extended layout, with a count of one and the tag 5.
    const Bytes ext_head = {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x01, 0x00};
    // Two cases guard against arithmetic that wraps in 32 bits. Four times the largest tag count
    // gives 0xFFFFFFFC. A key length of 0xFFFFFFFC, added to the key's offset 16, gives 12, which
    // would seem to lie inside the body. The case with 3 tags is plain shortage: 4 + 12 + 2 = 18
    // bytes do not fit in 14.
    const Refusal cases[] = {
        {"plain: 13 bytes", Layout::plain, Bytes(kPlain.begin(), kPlain.begin() + 13),
         "RT_Request. Body of 13 bytes is shorter than 14\n"},
        {"plain: stray byte after the auth", Layout::plain, kPlain + Bytes{0x00},
         "RT_Request. Protocol error!!"},
        {"plain: service past the end", Layout::plain, head + Bytes{0x00, 0x09} + text("ABCDEF"),
         "RT_Request. Protocol error!!"},
        {"plain: auth past the end", Layout::plain, head + Bytes{0, 0, 0, 0, 0, 0, 0x00, 0x05} + text("abcd"),
         "RT_Request. Protocol error!!"},
        {"plain: one byte of a length", Layout::plain, head + Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x00},
         "RT_Request. Protocol error!!"},
        {"extended: 13 bytes", Layout::extended, Bytes(kExtended.begin(), kExtended.begin() + 13),
         "RT_Request. Body of 13 bytes is shorter than 14\n"},
        {"extended: no tags", Layout::extended, Bytes{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "Number of tags contained in the extended request should not be less than or equal to zero"},
        {"extended: negative tag count", Layout::extended, Bytes{0x80, 0, 0, 0, 0, 0, 0, 5, 1, 0, 0, 0, 0, 0},
         "Number of tags contained in the extended request should not be less than or equal to zero"},
        {"extended: largest tag count", Layout::extended,
         Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 5, 1, 0, 0, 0, 0, 0},
         "RT_Request. 2147483647 tags do not fit in an extended request of 14 bytes"},
        {"extended: types past the end", Layout::extended, Bytes{0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0},
         "RT_Request. 3 tags do not fit in an extended request of 14 bytes"},
        {"extended: key length wraps in 32 bits", Layout::extended,
         ext_head + Bytes{0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFC, 0, 0, 0, 0}, "RT_Request. Protocol error!!"},
        {"extended: key past the end", Layout::extended, ext_head + Bytes{0, 0, 0, 0, 0, 9, 'K', 0, 0, 0, 0},
         "RT_Request. Protocol error!!"},
        {"extended: stray byte", Layout::extended, kExtended + Bytes{0x00}, "RT_Request. Protocol error!!"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        RT_Request r = plain_request();
        // Values unlike the defaults are set here so that a decoder that had already stored or
        // cleared something before refusing would be noticed.
        r.tags() = {9, 10};
        r.bypass_filters(true);
        const std::string before = state_of(r);
        // The log keeps growing over the cases; remembering its size stops an earlier case's line
        // from satisfying a later check.
        const size_t log_before = m_log.text().size();
        EXPECT_EQ(RT_E_PROTOCOL, decode(&r, c.layout, c.body));
        EXPECT_EQ(before, state_of(r));
        const std::string logged = m_log.text().substr(log_before);
        EXPECT_NE(std::string::npos, logged.find(c.line)) << logged;
        EXPECT_NE(std::string::npos, logged.find("ERROR")) << logged;
        EXPECT_NE(std::string::npos, logged.find(dump_start(c.body))) << logged;
    }
}

// The dump of a refused body stops where the authentication text begins,
// or after the fixed part when the texts were never found.  The error line
// stays exactly as it is; how much was withheld follows the dump.
TEST_F(RequestWire, RefusedBodiesNeverShowTheAuthText)
{
    struct Case {
        const char* name;
        Layout layout;
        Bytes body;
        const char* line;  // the whole error line
        const char* note;  // the log's last line
    };
    // These are 8 bytes: a 2-byte length and six letters. The counts in the notes below follow
    // from it.
    const Bytes auth = Bytes{0x00, 0x06} + text("SECRET");
    // In the first case the auth's length starts at offset 14 of 23 bytes, so 9 are withheld, the
    // stray one included. In the third the tag count is refused before any text is located, so the
    // dump ends after the 14 fixed bytes and withholds 11 of 25.
    const Case cases[] = {
        {"plain: stray byte", Layout::plain,
         Bytes{0, 0, 0, 1, 1, 0, 0, 1, 'S', 0, 1, 'K', 0, 0} + auth + Bytes{0},
         "RT_Request. Protocol error!!\n", "(9 bytes not shown)\n"},
        {"plain: auth past the end", Layout::plain,
         Bytes{0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 9} + text("SECRET"), "RT_Request. Protocol error!!\n",
         "(8 bytes not shown)\n"},
        {"extended: no tags", Layout::extended,
         Bytes{0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 3, 'A', ',', 'B', 0, 0} + auth,
         "Number of tags contained in the extended request should not be less than or equal to zero\n",
         "(11 bytes not shown)\n"},
        {"extended: tags past the end", Layout::extended,
         Bytes{0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0} + auth,
         "RT_Request. 9 tags do not fit in an extended request of 22 bytes\n", "(8 bytes not shown)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t log_before = m_log.text().size();
        RT_Request r;
        EXPECT_EQ(RT_E_PROTOCOL, decode(&r, c.layout, c.body));
        const std::string logged = m_log.text().substr(log_before);
        const std::string line = c.line;
        const size_t at = logged.find(line);
        ASSERT_NE(std::string::npos, at) << logged;
        // The error line must start the log or follow a space, and its text ends in a line break,
        // so nothing may be attached to it on either side.
        EXPECT_TRUE(at == 0 || logged[at - 1] == ' ') << logged;
        const std::string note = c.note;
        ASSERT_GE(logged.size(), note.size());
        EXPECT_EQ(note, logged.substr(logged.size() - note.size())) << logged;
        EXPECT_EQ(std::string::npos, logged.find("SEC")) << logged;
        // The dump is searched both as characters and as hex, where 53 45 are the first two
        // letters of the auth text. The lone S of the first case's service is followed by a zero
        // byte and does not match.
        EXPECT_EQ(std::string::npos, logged.find("53 45")) << logged;
    }
}

TEST_F(RequestWire, CutsOfAPlainBodySucceedOnlyAtTextBoundaries)
{
    // kPlain's texts end at offsets 10, 15, 20 and 25; 10 is under 14 bytes.
    for (size_t len = 0; len <= kPlain.size(); ++len) {
        SCOPED_TRACE(len);
        RT_Request r;
        // Cutting at 14 leaves two of the three letters the key's length promises, so reaching the
        // minimum size is not enough to be accepted.
        const bool boundary = len == 15 || len == 20 || len == 25;
        EXPECT_EQ(boundary ? RT_NO_ERROR : RT_E_PROTOCOL,
                  decode(&r, Layout::plain, Bytes(kPlain.begin(), kPlain.begin() + static_cast<long>(len))));
    }
}

TEST_F(RequestWire, CutsOfAnExtendedBodySucceedOnlyAtTextBoundaries)
{
    // After the 14 fixed bytes, kExtended's texts end at 18, 30, 32 and 35.
    // Cut at 20, the key's length is not all there, so the next text is
    // tried in its place: the 00 00 read as empty options end the body.
    for (size_t len = 0; len <= kExtended.size(); ++len) {
        SCOPED_TRACE(len);
        RT_Request r;
        // The fixed part alone is accepted at 14. At 19 a single byte remains after the service,
        // too few for a length, so the body is refused.
        const bool boundary = len == 14 || len == 18 || len == 20 || len == 30 || len == 32 || len == 35;
        EXPECT_EQ(boundary ? RT_NO_ERROR : RT_E_PROTOCOL,
                  decode(&r, Layout::extended,
                         Bytes(kExtended.begin(), kExtended.begin() + static_cast<long>(len))));
    }
}

TEST_F(RequestWire, ConstructorFromBytesParsesAPlainBody)
{
    rt_errno error = -1;
    const RT_Request r(kPlain.data(), static_cast<unsigned int>(kPlain.size()), &error);
    EXPECT_EQ(RT_NO_ERROR, error);
    EXPECT_EQ(kPlain, encode(r));

    // Five bytes are below the minimum. The constructor still yields a usable object, equal to a
    // default request, and the error output is the sign that parsing failed.
    const RT_Request refused(kPlain.data(), 5, &error);
    EXPECT_EQ(RT_E_PROTOCOL, error);
    EXPECT_EQ(state_of(RT_Request()), state_of(refused));
}

TEST_F(RequestWire, AllocationFailureWhileDecodingLeavesTheRequestAsItWas)
{
    // Texts past the short-string buffer, so that each one allocates.
    const std::string service(40, 's'), key(40, 'k');
    // Decoding has at least three things to allocate: the list of two tags, the 40-byte service
    // and the 40-byte key.
    const Bytes body = Bytes{0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 8, 0x02, 0x00} + Bytes{0, 40} + text(service) +
                       Bytes{0, 0, 0, 40} + text(key) + Bytes{0, 0, 0, 0};
    for (size_t nth = 1; nth <= 3; ++nth) {
        SCOPED_TRACE(nth);
        RT_Request r = plain_request();
        const std::string before = state_of(r);
        // The failure point is an absolute allocation number, so it is set after the request and
        // its description have been built. Calling deserialize_ext directly keeps the allocation
        // made by decode() out of the count.
        counting_new::g_fail_at = counting_new::g_count + nth;
        EXPECT_THROW(r.deserialize_ext(body.data(), static_cast<unsigned int>(body.size()), 0),
                     std::bad_alloc);
        // Must come before state_of, which allocates strings itself and could otherwise hit the
        // armed failure.
        counting_new::disarm();
        EXPECT_EQ(before, state_of(r));
    }
}

}  // namespace
