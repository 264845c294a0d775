#include <zarn/HttpHeader2.h>

#include <gtest/gtest.h>

#include "log_capture.h"

#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace WOX;

namespace {

typedef std::vector<std::pair<std::string, std::string>> Fields;

Fields fields(const HttpHeader2& h)
{
    return Fields(h.begin(), h.end());
}

// The serialized size computed the slow way.
size_t walked_size(const HttpHeader2& h)
{
    size_t n = 1;
    for (const auto& f : h) n += f.first.size() + f.second.size() + 4;
    return n;
}

TEST(HttpHeader2, SetKeepsFirstSpellingAndPlace)
{
    HttpHeader2 h;
    EXPECT_EQ(h.serialize_size(), 1u);
    h.set_helper("Content-Type", "a");
    h.set_helper("X", "1");
    h.set_helper("content-type", "bb");
    EXPECT_EQ(fields(h), (Fields{{"Content-Type", "bb"}, {"X", "1"}}));
    EXPECT_EQ(h.serialize_size(), 1 + (12 + 2 + 4) + (1 + 1 + 4));
    h.set_helper("CONTENT-TYPE", "b");
    h.erase("x");
    EXPECT_EQ(h.serialize_size(), 18u);
}

TEST(HttpHeader2, AppendJoinsValuesWithAComma)
{
    HttpHeader2 h;
    h.append_helper("Set-Cookie", "a=1");
    h.append_helper("SET-COOKIE", "b=2");
    h.append("set-cookie", std::string(""));
    EXPECT_EQ(fields(h), (Fields{{"Set-Cookie", "a=1,b=2,"}}));
    EXPECT_EQ(h.serialize_size(), walked_size(h));
}

TEST(HttpHeader2, SizeStaysExactThroughEveryChange)
{
    HttpHeader2 h;
    const struct {
        char op;  // s = set, a = append, e = erase, c = clear
        const char* name;
        const char* value;
    } steps[] = {
        {'s', "A", "1"},    {'a', "b", "22"},  {'a', "B", "333"}, {'s', "a", ""},  {'e', "missing", ""},
        {'s', "C", "4444"}, {'e', "A", ""},    {'a', "a", "x"},   {'e', "b", ""},  {'e', "B", ""},
        {'c', "", ""},      {'s', "D", "5"},   {'e', "d", ""},
    };
    for (const auto& st : steps) {
        switch (st.op) {
        case 's': h.set_helper(st.name, st.value); break;
        case 'a': h.append_helper(st.name, st.value); break;
        case 'e': h.erase(st.name); break;
        default: h.clear(); break;
        }
        SCOPED_TRACE(std::string(1, st.op) + " " + st.name);
        EXPECT_EQ(h.serialize_size(), walked_size(h));
        for (const auto& f : h) EXPECT_TRUE(h.exists(f.first));
    }
    EXPECT_EQ(h.serialize_size(), 1u);
    EXPECT_EQ(h.size(), 0u);
}

TEST(HttpHeader2, LooksUpWithoutCase)
{
    HttpHeader2 h;
    h.set("Content-Length", "42").set("Name", "v w");
    EXPECT_TRUE(h.exists("content-LENGTH"));
    EXPECT_FALSE(h.exists("Content"));

    std::string s = "untouched";
    EXPECT_FALSE(h.get_helper("missing", s));
    EXPECT_EQ(s, "untouched");
    EXPECT_TRUE(h.get_helper("NAME", s));
    EXPECT_EQ(s, "v w");

    unsigned long ul = 7;
    EXPECT_FALSE(h.get<unsigned long>("missing", &ul));
    EXPECT_EQ(ul, 7u);
    EXPECT_TRUE(h.get<unsigned long>("content-length", &ul));
    EXPECT_EQ(ul, 42u);
    EXPECT_EQ(h.get<std::string>("missing"), "");
    EXPECT_EQ(h.get<std::string>("name"), "v w");
    EXPECT_EQ(h.get<int>("missing", 0), 0);
    EXPECT_EQ(h.get<int>("missing", -3), -3);
    EXPECT_EQ(h.get<int>("Content-Length", 0), 42);
}

TEST(HttpHeader2, CopiesAreIndependentAndKeepOrder)
{
    HttpHeader2 h;
    h.set("B", "1").set("a", "2").set("C", "3");
    HttpHeader2 copy(h);
    copy.set_helper("b", "changed");
    copy.erase("A");
    EXPECT_EQ(fields(h), (Fields{{"B", "1"}, {"a", "2"}, {"C", "3"}}));
    EXPECT_EQ(fields(copy), (Fields{{"B", "changed"}, {"C", "3"}}));
    EXPECT_EQ(copy.serialize_size(), walked_size(copy));

    HttpHeader2 assigned;
    assigned.set("Z", "9");
    assigned = h;
    EXPECT_EQ(fields(assigned), fields(h));
    EXPECT_EQ(assigned.serialize_size(), h.serialize_size());
    assigned.erase("c");  // the index points into the copy's own list
    EXPECT_EQ(h.size(), 3u);
    const HttpHeader2& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.size(), 2u);

    HttpHeader2 moved(std::move(assigned));
    EXPECT_EQ(moved.size(), 2u);
    EXPECT_TRUE(moved.exists("b"));
    EXPECT_EQ(assigned.serialize_size(), 1u);  // NOLINT(bugprone-use-after-move): left empty
}

TEST(HttpHeader2, PrintsOneLinePerField)
{
    HttpHeader2 h;
    h.set("A", "1").append("b", "x y");
    std::ostringstream os;
    os << h;
    EXPECT_EQ(os.str(), "A: 1\nb: x y\n");
}

TEST(HttpHeader2, PrintsCredentialFieldsMasked)
{
    HttpHeader2 h;
    h.set("Proxy-Authorization", "Basic am9lOnB3").append("set-cookie", "WoxSessionId=1").set("X-Wox-WoxSessionId", "2");
    h.set("X-Vantrel-Auth-Token", "t").set("Accept-Encoding", "deflate");
    std::ostringstream os;
    os << h;
    EXPECT_EQ(os.str(), "Proxy-Authorization: ****\nset-cookie: ****\nX-Wox-WoxSessionId: ****\n"
                        "X-Vantrel-Auth-Token: ****\nAccept-Encoding: deflate\n");
}

// --- the header block on the wire

TEST(HttpHeader2Wire, WritesFieldsInOrderThenANul)
{
    HttpHeader2 h;
    h.set("Host", "h:1").append("accept", "a").append("Accept", "b").set("Empty", "");
    std::string out(h.serialize_size() + 1, '#');
    size_t written = 99;
    EXPECT_EQ(h.serialize(&out[0], &written), 0);
    const std::string expected = "Host: h:1\r\naccept: a,b\r\nEmpty: \r\n";
    EXPECT_EQ(written, expected.size());
    EXPECT_EQ(out, expected + '\0' + '#');
    EXPECT_EQ(h.serialize(&out[0], nullptr), 0);

    HttpHeader2 empty;
    char one = '#';
    EXPECT_EQ(empty.serialize(&one, &written), 0);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(one, '\0');
}

TEST(HttpHeader2Wire, RefusesToWriteLineBreaks)
{
    for (const Fields& bad : {Fields{{"A", "1\r\nB: 2"}}, Fields{{"A\n", "1"}}, Fields{{"A", "\r"}}}) {
        HttpHeader2 h;
        for (const auto& f : bad) h.set_helper(f.first, f.second);
        std::string out(h.serialize_size(), '#');
        size_t written = 99;
        zarn_test::StderrCapture cap;
        EXPECT_EQ(h.serialize(&out[0], &written), -1);
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(out, std::string(out.size(), '#'));
        EXPECT_NE(cap.text().find("Cannot serialize HttpHeader2."), std::string::npos);
    }
}

TEST(HttpHeader2Wire, ReadsLinesUpToTheEmptyOne)
{
    const struct {
        std::string input;
        int result;
        size_t consumed;
        Fields fields;
    } cases[] = {
        {"A: 1\r\nB:2\r\n\r\nrest", 0, 13, {{"A", "1"}, {"B", "2"}}},
        {"\r\n", 0, 2, {}},
        {"", 1, 0, {}},
        {"A: 1\r\nB", 1, 6, {{"A", "1"}}},
        {"A: 1\r\n", 1, 6, {{"A", "1"}}},
        {"A: 1\r", 1, 0, {}},
        {"X:\t v \r\n\r\n", 0, 10, {{"X", "v "}}},
        {"X:  \r\n\r\n", 0, 8, {{"X", ""}}},
        {"X::y\r\n\r\n", 0, 8, {{"X", ":y"}}},
        {" Name : v\r\n\r\n", 0, 13, {{" Name ", "v"}}},
        {"A: 1\r\na: 2\r\n\r\n", 0, 14, {{"A", "1,2"}}},
        {"A: 1\r\nno colon\r\n\r\n", -1, 6, {{"A", "1"}}},
        {"A\r\nB: c\r\n\r\n", -1, 0, {}},
        {"A: b\nC: d\r\n\r\n", -1, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        HttpHeader2 h;
        size_t consumed = 99;
        zarn_test::StderrCapture cap;
        EXPECT_EQ(h.deserialize(c.input.c_str(), &consumed), c.result);
        EXPECT_EQ(consumed, c.consumed);
        EXPECT_EQ(fields(h), c.fields);
        EXPECT_EQ(h.serialize_size(), walked_size(h));
        EXPECT_EQ(cap.text().find("Cannot deserialize HttpHeader2. Malformed header.\n") != std::string::npos,
                  c.result < 0);
    }
}

TEST(HttpHeader2Wire, BoundedFormStopsAtItsLength)
{
    const std::string block = "A: 1\r\n\r\nB: 2\r\n\r\n";
    HttpHeader2 h;
    size_t consumed;
    EXPECT_EQ(h.deserialize(block.data(), 5, &consumed), 1);
    EXPECT_EQ(h.size(), 0u);
    EXPECT_EQ(h.deserialize(block.data(), 7, &consumed), 1);
    EXPECT_EQ(consumed, 6u);
    HttpHeader2 nul;
    zarn_test::StderrCapture cap;
    EXPECT_EQ(nul.deserialize("A: \0x\r\n\r\n", 9, &consumed), -1);
}

}  // namespace
