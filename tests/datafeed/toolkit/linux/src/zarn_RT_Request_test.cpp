/*
 * Checks RT_Request as a value in memory: how it is built, changed, copied, split and printed. A
 * key enters through a constructor or set_key, which may move a leading part into the service.
 * From there decode_key turns it into a list of symbols, encode_key joins a list back into a key,
 * and split makes one request per symbol and deals out the tags. Results are read through the
 * getters or directly from rep, and the test for warnings reads them from a log file.
 * RT_RequestRep is also tested alone, without an RT_Request around it.
 */
#include <zarn/detail/RT_Request.h>

#include "log_file.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace WOX;

namespace {

typedef std::vector<std::string> Symbols;

std::string printed(const RT_Request& r)
{
    std::ostringstream os;
    os << r;
    return os.str();
}

// A text by the length its getter reports.
std::string whole(const RT_Request& r, const char* (RT_Request::*get)(int*) const)
{
    // Taking the length from the getter keeps zero bytes that strlen would stop at. The -1 start
    // makes the string constructor throw if the getter does not set it.
    int len = -1;
    const char* p = (r.*get)(&len);
    return std::string(p, static_cast<size_t>(len));
}

TEST(RT_Request, DefaultsAndConstructors)
{
    const RT_Request d;
    // -1 stands for a request that has not been given a tag; printing and split use the same
    // value.
    EXPECT_EQ(-1, d.get_tag());
    EXPECT_TRUE(d.tags().empty());
    EXPECT_EQ(RT_Request::REQUEST_TYPE_WATCH, d.get_type());
    EXPECT_EQ(RT_Request::SYMBOL_TYPE_UNKNOWN, d.get_symbol_type());
    int len = -1;
    EXPECT_STREQ("", d.get_service(&len));
    EXPECT_EQ(0, len);
    EXPECT_STREQ("", d.get_key());
    EXPECT_STREQ("", d.get_options());
    EXPECT_STREQ("", d.get_auth());
    EXPECT_FALSE(d.bypass_filters());
    EXPECT_EQ(nullptr, d.rep->next);

    // The boolean chooses the type: true makes a SNAP request, false a WATCH.
    const RT_Request snap("EQ", "IBM", true, RT_Request::SYMBOL_TYPE_CUSIP, "o", "a");
    EXPECT_TRUE(snap.is_snapshot());
    EXPECT_EQ(RT_Request::SYMBOL_TYPE_CUSIP, snap.get_symbol_type());
    EXPECT_STREQ("EQ", snap.get_service());
    EXPECT_STREQ("IBM", snap.get_key());
    EXPECT_STREQ("o", snap.get_options());
    EXPECT_STREQ("a", snap.get_auth());

    // The key may name the service; missing options and auth stay empty.
    const RT_Request watch("EQ", "FX::EUR", false, RT_Request::SYMBOL_TYPE_NATIVE, nullptr, nullptr);
    EXPECT_EQ(RT_Request::REQUEST_TYPE_WATCH, watch.get_type());
    // The "FX::" prefix of the key overrides the service "EQ" passed as the first argument.
    EXPECT_STREQ("FX", watch.get_service());
    EXPECT_STREQ("EUR", watch.get_key());
    EXPECT_STREQ("", watch.get_options());
    EXPECT_STREQ("", watch.get_auth());

    // This constructor takes the type directly and has no symbol type argument, so that stays
    // unknown until set_symbol_type is called.
    const RT_Request login(RT_Request::REQUEST_TYPE_LOGIN, "svc", "user", "opts", "secret");
    EXPECT_EQ(RT_Request::REQUEST_TYPE_LOGIN, login.get_type());
    EXPECT_EQ(RT_Request::SYMBOL_TYPE_UNKNOWN, login.get_symbol_type());
    EXPECT_EQ(-1, login.get_tag());
    EXPECT_STREQ("user", login.get_key());
    EXPECT_STREQ("secret", login.get_auth());
}

TEST(RT_Request, NullTextsAreEmpty)
{
    const RT_Request a(nullptr, nullptr, false, RT_Request::SYMBOL_TYPE_UNKNOWN, nullptr, nullptr);
    EXPECT_STREQ("", a.get_service());
    EXPECT_STREQ("", a.get_key());
    RT_Request b(RT_Request::REQUEST_TYPE_CANCEL, nullptr, nullptr, nullptr, nullptr);
    // A null clears a text set earlier, and the length 5 that comes with it is ignored. The
    // setters return the request, which allows the chain.
    b.set_service("S").set_service(nullptr).set_auth("x").set_auth(nullptr, 5).set_options(nullptr);
    EXPECT_STREQ("", b.get_service());
    EXPECT_STREQ("", b.get_auth());
}

// The part before the first double colon replaces the service, even when it is empty, and the rest
// becomes the key. Later double colons stay in the key: "A::B::C" gives service A and key B::C.
// Without one, the service is left as it was.
TEST(RT_Request, SetKeySplitsAtTheFirstDoubleColon)
{
    struct Case {
        const char* text;
        int len;  // -2: the NUL-terminated form
        const char* service;
        const char* key;
    };
    // A given length limits the search as well as the copy: 3 bytes of "EQ::IBM" are "EQ:", which
    // has no separator, while 4 bytes are "EQ::" and give an empty key. A length of -1 gives an
    // empty key and keeps the service.
    const Case cases[] = {
        {"EQ::IBM", -2, "EQ", "IBM"},  {"::IBM", -2, "", "IBM"},     {"EQ::", -2, "EQ", ""},
        {"A:B", -2, "PREV", "A:B"},    {"A::B::C", -2, "A", "B::C"}, {"EQ::IBM", 7, "EQ", "IBM"},
        {"EQ::IBM", 3, "PREV", "EQ:"},  // the second ':' lies beyond len
        {"EQ::IBM", 4, "EQ", ""},      {"EQ::IBM", -1, "PREV", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.len));
        RT_Request r;
        // Set first so that a case can tell a service left alone from one replaced by an empty
        // text.
        r.set_service("PREV");
        if (c.len == -2)
            r.set_key(c.text);
        else
            r.set_key(c.text, c.len);
        EXPECT_STREQ(c.service, r.get_service());
        EXPECT_STREQ(c.key, r.get_key());
    }
}

TEST(RT_Request, TextsGivenByLengthKeepZeroBytes)
{
    RT_Request r;
    r.set_auth("a\0b", 3).set_options("xyz", 2).set_service("s\0", 2).set_key("k\0,", 3);
    EXPECT_EQ(std::string("a\0b", 3), whole(r, &RT_Request::get_auth));
    EXPECT_EQ("xy", whole(r, &RT_Request::get_options));
    EXPECT_EQ(std::string("s\0", 2), whole(r, &RT_Request::get_service));
    EXPECT_EQ(std::string("k\0,", 3), whole(r, &RT_Request::get_key));
    // The comma lies behind a zero byte, so the test for an extended request must look at the
    // whole key and not stop where a C string would.
    EXPECT_TRUE(r.is_extended_req());
}

TEST(RT_Request, TypeSetters)
{
    RT_Request r;
    // set_snapshot overwrites whatever type was there: false turns even a CANCEL into a WATCH.
    r.set_type(RT_Request::REQUEST_TYPE_CANCEL).set_snapshot(false);
    EXPECT_EQ(RT_Request::REQUEST_TYPE_WATCH, r.get_type());
    r.set_snapshot(true);
    EXPECT_TRUE(r.is_snapshot());
    r.set_type(RT_Request::REQUEST_TYPE_LOGOUT);
    EXPECT_FALSE(r.is_snapshot());
}

TEST(RT_Request, CopiesAreDeepAndComplete)
{
    RT_Request a("EQ", "IBM,MSFT", true, RT_Request::SYMBOL_TYPE_SEDOL, "o", "secret");
    a.rep->tag = 4;
    a.tags() = {4, 5};
    a.bypass_filters(true);

    RT_Request b(a);
    RT_Request c;
    c = a;
    for (const RT_Request* copy : {&b, &c}) {
        // The copies must own separate reps; with a shared one, the changes made to b below would
        // reach a.
        EXPECT_NE(a.rep, copy->rep);
        EXPECT_EQ(4, copy->get_tag());
        EXPECT_EQ((std::vector<int>{4, 5}), copy->tags());
        EXPECT_TRUE(copy->is_snapshot());
        EXPECT_EQ(RT_Request::SYMBOL_TYPE_SEDOL, copy->get_symbol_type());
        EXPECT_STREQ("EQ", copy->get_service());
        EXPECT_STREQ("IBM,MSFT", copy->get_key());
        EXPECT_STREQ("o", copy->get_options());
        EXPECT_STREQ("secret", copy->get_auth());
        EXPECT_TRUE(copy->bypass_filters());
    }
    // The tag list and the key are changed in one copy, and a must keep both.
    b.tags().push_back(6);
    b.set_key("X");
    // Assigning through a reference makes c its own source, and its key has to survive.
    const RT_Request& same = c;
    c = same;
    EXPECT_EQ((std::vector<int>{4, 5}), a.tags());
    EXPECT_STREQ("IBM,MSFT", a.get_key());
    EXPECT_STREQ("IBM,MSFT", c.get_key());
}

// Symbols are separated by commas and lose blanks, tabs and line breaks at their ends, but keep
// those inside, as in "A B". For " IBM , ,MSFT," the pieces are " IBM ", " ", "MSFT" and an empty
// one, so two symbols remain. A key of separators or blanks alone yields an empty list without an
// error; a key with no bytes is an error.
TEST(RT_Request, DecodeKeyTrimsAndDropsEmptySymbols)
{
    struct Case {
        const char* key;
        Symbols want;
    };
    const Case cases[] = {
        {" IBM , ,MSFT,", {"IBM", "MSFT"}},
        {"IBM", {"IBM"}},
        {"\tA B\n,C", {"A B", "C"}},
        {",,", {}},
        {" ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        RT_Request r;
        r.set_key(c.key);
        // The old entry must be gone afterwards: decode_key replaces the list and does not append.
        Symbols got{"stale"};
        EXPECT_EQ(RT_NO_ERROR, r.decode_key(got));
        EXPECT_EQ(c.want, got);
    }
}

TEST(RT_Request, EncodeKeyJoinsSymbolsAsTheyAre)
{
    struct Case {
        Symbols symbols;
        const char* key;
        bool extended;
    };
    // Joining neither trims nor drops anything, so it is not the exact reverse of decode_key: "
    // A,,B " would decode to A and B. A single symbol brings no comma, and the request stays
    // plain.
    const Case cases[] = {
        {{"IBM", "MSFT"}, "IBM,MSFT", true},
        {{"IBM"}, "IBM", false},
        {{" A", "", "B "}, " A,,B ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        RT_Request r;
        r.set_key("old");
        EXPECT_EQ(RT_NO_ERROR, r.encode_key(c.symbols));
        EXPECT_STREQ(c.key, r.get_key());
        EXPECT_EQ(c.extended, r.is_extended_req());
    }
}

TEST(RT_Request, EmptyKeysAndSymbolListsWarn)
{
    // Created before the calls below so that their warnings are captured.
    zarn_test::LogFile log;
    RT_Request r;
    Symbols symbols{"stale"};
    EXPECT_EQ(RT_E_PROTOCOL, r.decode_key(symbols));
    EXPECT_TRUE(symbols.empty());

    r.set_key("old");
    EXPECT_EQ(RT_E_PROTOCOL, r.encode_key(Symbols{}));
    // encode_key reports an error for an empty list but still clears the old key, so a failed call
    // does not leave the request unchanged.
    EXPECT_STREQ("", r.get_key());

    std::vector<RT_Request> reqs(2);
    // Splitting into no symbols counts as success: it empties the output and merely warns.
    EXPECT_EQ(RT_NO_ERROR, r.split(Symbols{}, reqs));
    EXPECT_TRUE(reqs.empty());

    EXPECT_EQ(0u, RT_RequestRep::rep_freelist_total_size(true));

    const std::string text = log.text();
    for (const char* line :
         {"RT_Request. Trying to decode empty key\n", "RT_Request. Trying to encode empty vector\n",
          "No valid symbols to create requests.\n", "free list is not maintained"}) {
        EXPECT_NE(std::string::npos, text.find(line)) << line;
    }
    // The search above shows that the expected texts are present; counting the WARN marks shows
    // that the four calls logged one warning each and nothing more at that level.
    size_t warnings = 0;
    for (size_t at = text.find("WARN"); at != std::string::npos; at = text.find("WARN", at + 1)) ++warnings;
    EXPECT_EQ(4u, warnings) << text;
}

// The new requests take over the snapshot type, options and auth. Symbol type, tag list and the
// filter flag return to their defaults. A symbol with its own prefix, such as "FX::EUR", changes
// the service of its own request.
TEST(RT_Request, SplitMakesOneRequestPerSymbol)
{
    RT_Request r("EQ", "IBM,MSFT", true, RT_Request::SYMBOL_TYPE_ISIN, "opt", "tok");
    r.rep->tag = 99;
    r.tags() = {7, 8};
    r.bypass_filters(true);
    // One element is present beforehand; the size of 2 shows that split replaces the contents.
    std::vector<RT_Request> reqs(1);
    ASSERT_EQ(RT_NO_ERROR, r.split(Symbols{"IBM", "FX::EUR"}, reqs));
    ASSERT_EQ(2u, reqs.size());
    const char* const keys[] = {"IBM", "EUR"};
    const char* const services[] = {"EQ", "FX"};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const RT_Request& q = reqs[i];
        // Tags are dealt by position, 7 to the first and 8 to the second. The request's own tag 99
        // is not used.
        EXPECT_EQ(7 + static_cast<int>(i), q.get_tag());
        EXPECT_TRUE(q.tags().empty());
        EXPECT_TRUE(q.is_snapshot());
        EXPECT_EQ(RT_Request::SYMBOL_TYPE_UNKNOWN, q.get_symbol_type());
        EXPECT_STREQ(services[i], q.get_service());
        EXPECT_STREQ(keys[i], q.get_key());
        EXPECT_STREQ("opt", q.get_options());
        EXPECT_STREQ("tok", q.get_auth());
        EXPECT_FALSE(q.bypass_filters());
    }
}

TEST(RT_Request, SplitNumbersOnlyWhileThereAreTags)
{
    struct Case {
        std::vector<int> tags;
        std::vector<int> want;
    };
    // Once the tags run out, the remaining requests keep -1. Surplus tags are ignored without an
    // error, as with the 10 in the last case.
    const Case cases[] = {
        {{}, {-1, -1, -1}},
        {{7}, {7, -1, -1}},
        {{7, 8, 9, 10}, {7, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tags.size());
        RT_Request r(RT_Request::REQUEST_TYPE_WATCH, "EQ", "A,B,C", "", "");
        r.tags() = c.tags;
        std::vector<RT_Request> reqs;
        ASSERT_EQ(RT_NO_ERROR, r.split(Symbols{"A", "B", "C"}, reqs));
        std::vector<int> got;
        for (const RT_Request& q : reqs) got.push_back(q.get_tag());
        EXPECT_EQ(c.want, got);
    }
}

// The auth text is represented by its size alone. WATCH and SNAP leave out options and auth when
// they are empty, whereas login, logout and unknown types print a fixed set of places, so an empty
// auth shows as sz=0. A cancel prints just its tag. Types 0 and 200 fall into the unknown form.
TEST(RT_Request, PrintsByTypeAndNeverTheAuthText)
{
    struct Case {
        RT_Request::ReqType type;
        const char* options;
        const char* auth;
        const char* want;
    };
    const Case cases[] = {
        {RT_Request::REQUEST_TYPE_WATCH, "", "", "REQ(T:12 K:IBM S:EQ snap:0)"},
        {RT_Request::REQUEST_TYPE_SNAP, "o=1", "", "REQ(T:12 K:IBM S:EQ snap:1 o:o=1)"},
        {RT_Request::REQUEST_TYPE_WATCH, "", "sesame", "REQ(T:12 K:IBM S:EQ snap:0 a:{OPAQUE sz=6})"},
        {RT_Request::REQUEST_TYPE_CANCEL, "o", "sesame", "CXL(12)"},
        {RT_Request::REQUEST_TYPE_LOGIN, "o", "open sesame!", "LOGIN(EQ,IBM,AUTH:{OPAQUE sz=12},o)"},
        {RT_Request::REQUEST_TYPE_LOGOUT, "o", "sesame", "LOGOUT(EQ,IBM,{OPAQUE sz=6},o)"},
        {static_cast<RT_Request::ReqType>(0), "", "", "UNKNOWN(EQ,IBM,{OPAQUE sz=0},)"},
        {static_cast<RT_Request::ReqType>(200), "o", "sesame", "UNKNOWN(EQ,IBM,{OPAQUE sz=6},o)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        RT_Request r(c.type, "EQ", "IBM", c.options, c.auth);
        r.rep->tag = 12;
        EXPECT_EQ(c.want, printed(r));
    }
}

TEST(RT_Request, PrintsNumbersInDecimalWhateverTheStreamFlags)
{
    RT_Request r(RT_Request::REQUEST_TYPE_LOGIN, "EQ", "IBM", "", "open sesame!");
    r.rep->tag = 12;
    std::ostringstream os;
    // In hex the auth size 12 would print as c. The stream is reused below without resetting its
    // flags, so the tag printed there is covered too.
    os << std::hex << r << ' ';
    r.set_snapshot(true);
    os << r;
    EXPECT_EQ("LOGIN(EQ,IBM,AUTH:{OPAQUE sz=12},) REQ(T:12 K:IBM S:EQ snap:1 a:{OPAQUE sz=12})", os.str());
}

// Printing treats the texts as C strings, although the request holds them in full: the four-byte
// key "IB\0M" prints as IB. The output is therefore no exact picture of such a request.
TEST(RT_Request, PrintedTextsEndAtTheirFirstZeroByte)
{
    RT_Request r;
    r.set_key("IB\0M", 4).set_service("E\0Q", 3).set_options("o\0p", 3);
    EXPECT_EQ("REQ(T:-1 K:IB S:E snap:0 o:o)", printed(r));
}

TEST(RT_RequestRep, StandsAloneAndCopiesEveryField)
{
    // Declared before a, so it outlives the pointer to it that a holds.
    RT_RequestRep queued;
    RT_RequestRep a;
    a.tag = 3;
    a.tags = {3};
    a.type = RT_Request::REQUEST_TYPE_SNAP;
    a.key = "K";
    a.next = &queued;
    a.m_bypass_filters = true;
    const RT_RequestRep b(a);
    EXPECT_EQ(3, b.tag);
    EXPECT_EQ(a.tags, b.tags);
    // The link is copied as a plain pointer: both reps name the same next element, and that
    // element is not duplicated.
    EXPECT_EQ(&queued, b.next);
    EXPECT_TRUE(b.m_bypass_filters);
    // The 14 fixed bytes plus the one-letter key; the rep can work out its encoded size by itself.
    EXPECT_EQ(14u + 1u, b.size());
}

}  // namespace
