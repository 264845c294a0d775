// Base64 and URL text utilities of zarn_string_utils.
#include <zarn/utils/string.h>

#include <gtest/gtest.h>

#include "log_capture.h"

#include <cstring>
#include <string>
#include <vector>

using namespace WOX;
using zarn_test::StderrCapture;

namespace {

std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// --- encoding

struct EncodeCase {
    std::string input;
    bool new_lines;
    std::string expected;
};

TEST(Base64Encode, WritesGroupsPaddingAndLineBreaks)
{
    const std::string abc57 = repeat("abc", 19);
    const std::vector<EncodeCase> cases = {
        {"", false, ""},
        {"", true, ""},
        {"a", false, "YQ=="},
        {"ab", false, "YWI="},
        {"abc", false, "YWJj"},
        {std::string("\xff\xfe\x00", 3), false, "//4A"},
        {std::string("\xfb\xef", 2), true, "++8="},
        // 57 bytes fill exactly one line: no break at the end.
        {abc57, true, repeat("YWJj", 19)},
        {abc57 + "a", true, repeat("YWJj", 19) + "\r\nYQ=="},
        {abc57 + "a", false, repeat("YWJj", 19) + "YQ=="},
        {abc57 + abc57, true, repeat("YWJj", 19) + "\r\n" + repeat("YWJj", 19)},
        {abc57 + abc57 + "abc", true, repeat("YWJj", 19) + "\r\n" + repeat("YWJj", 19) + "\r\nYWJj"},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE("input of " + std::to_string(c.input.size()) + " bytes, new lines " +
                     std::to_string(c.new_lines));
        const size_t size = base64_encode_size(c.input.size(), c.new_lines);
        EXPECT_EQ(size, c.expected.size());
        std::string out(size + 1, '#');
        EXPECT_EQ(base64_encode(&out[0], c.input.data(), c.input.size(), c.new_lines), c.expected.size());
        EXPECT_EQ(out.back(), '#') << "wrote past the announced size";
        out.pop_back();
        EXPECT_EQ(out, c.expected);
    }
}

TEST(Base64Encode, SizeMatchesWhatIsWrittenForEveryLength)
{
    std::string input;
    for (int n = 0; n < 400; ++n) {
        for (bool nl : {false, true}) {
            std::string out(base64_encode_size(input.size(), nl) + 1, '#');
            ASSERT_EQ(base64_encode(&out[0], input.data(), input.size(), nl), out.size() - 1) << n;
            ASSERT_EQ(out.back(), '#') << n;
        }
        input.push_back(static_cast<char>(n * 7));
    }
    EXPECT_EQ(base64_encode_size(57, true), 76u);
    EXPECT_EQ(base64_encode_size(58, true), 82u);
}

// --- decoding

struct DecodeCase {
    std::string input;
    size_t result;
    std::string output;   // the first `result` bytes written
    const char* warning;  // nullptr: no warning line
};

TEST(Base64Decode, ReadsGroupsAndReportsMalformedTexts)
{
    const char* kLength = "failing early on length";
    const char* kEquals = "failing early on '='";
    const char* kOnePad = "there should be two '=' at end, not one";
    const std::vector<DecodeCase> cases = {
        {"", 0, "", nullptr},
        {"YWJj", 3, "abc", nullptr},
        {"YQ==", 1, "a", nullptr},
        {"YWI=", 2, "ab", nullptr},
        {"YWJjYQ==", 4, "abca", nullptr},
        {"//4A", 3, std::string("\xff\xfe\x00", 3), nullptr},
        // Skipped bytes anywhere between characters, line breaks included.
        {"Y-W_J j", 3, "abc", nullptr},
        {std::string("YW\x80Jj\r\nYW\0Jj", 12), 6, "abcabc", nullptr},
        // A complete final group may be followed by skipped bytes only.
        {"YWJj\r\n", 3, "abc", nullptr},
        {"YWJjYWJj \r\n\t", 6, "abcabc", nullptr},
        // Nothing after the first padded group is looked at.
        {"YQ==garbage", 1, "a", nullptr},
        {"YQ=x", 1, "a", kOnePad},
        {"YQ= ", 1, "a", kOnePad},
        {"YQ=", 0, "", kLength},
        {"=AAA", 0, "", kEquals},
        {"Y=AA", 0, "", kEquals},
        {"YWJj=AAA", 0, "", kEquals},
        {"Y", 0, "", kLength},
        {"YQ", 0, "", kLength},
        {"YWJ", 0, "", kLength},
        {"YWJjY", 0, "", kLength},
        {"YW \r\n", 0, "", kLength},
        {"\r\n", 0, "", kLength},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE("input '" + c.input + "'");
        std::string out(3 * (c.input.size() / 4 + 1), '\0');
        size_t n;
        std::string log;
        {
            StderrCapture cap;
            n = base64_decode(&out[0], c.input.data(), c.input.size());
            log = cap.text();
        }
        EXPECT_EQ(n, c.result);
        EXPECT_EQ(out.substr(0, c.output.size()), c.output);
        if (c.warning) {
            EXPECT_NE(log.find(std::string(c.warning) + "\n"), std::string::npos) << log;
            EXPECT_NE(log.find("zarn_string_utils"), std::string::npos) << log;
        } else {
            EXPECT_EQ(log, "");
        }
    }
}

TEST(Base64Decode, ReversesEncodingWithLineBreaks)
{
    std::string input;
    for (int i = 0; i < 300; ++i) input.push_back(static_cast<char>(i * 31 + 5));
    for (size_t len : {0u, 1u, 2u, 3u, 57u, 58u, 59u, 114u, 115u, 300u}) {
        for (bool nl : {false, true}) {
            std::string enc(base64_encode_size(len, nl), '\0');
            base64_encode(&enc[0], input.data(), len, nl);
            for (const std::string& text : {enc, enc + "\r\n"}) {
                std::string dec(3 * (text.size() / 4 + 1), '\0');
                StderrCapture quiet;
                ASSERT_EQ(base64_decode(&dec[0], text.data(), text.size()), len) << len << " " << nl;
                EXPECT_EQ(dec.substr(0, len), input.substr(0, len));
            }
        }
    }
}

// --- escaping

TEST(EscapeUrl, EscapesAllButTheUnreservedSet)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a b/c?d=\xc3\xa9", "a%20b%2Fc%3Fd%3D%C3%A9"},
        {"AZaz09!()*-._`~", "AZaz09!()*-._`~"},
        {"", ""},
        {"'\"#$%&+,:;<>@[\\]^{|}", "%27%22%23%24%25%26%2B%2C%3A%3B%3C%3E%40%5B%5C%5D%5E%7B%7C%7D"},
        {std::string("\x01\x7f\xff\0", 4), "%01%7F%FF%00"},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(&escape_url(s), &s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST(UnescapeUrl, DecodesInEveryForm)
{
    const struct {
        const char* in;
        const char* plain;
        const char* lower;
        const char* upper;
    } cases[] = {
        {"a+b%41%4", "a bA%4", "a ba%4", "A BA%4"},
        {"%2B", "+", "+", "+"},
        {"%2b%2F%e9", "+/\xe9", "+/\xe9", "+/\xe9"},  // the C locale leaves bytes above 127
        {"%", "%", "%", "%"},
        {"x%4", "x%4", "x%4", "X%4"},
        {"%41", "A", "a", "A"},
        {"", "", "", ""},
        {"MiX", "MiX", "mix", "MIX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string s = c.in;
        EXPECT_EQ(unescape_url(s), std::strlen(c.plain));
        EXPECT_EQ(s, c.plain);

        std::string lo = c.in;
        EXPECT_EQ(unescape_url(lo, true), std::strlen(c.lower));
        EXPECT_EQ(lo, c.lower);
        std::string up = c.in;
        EXPECT_EQ(unescape_url(up, false), std::strlen(c.upper));
        EXPECT_EQ(up, c.upper);

        std::vector<char> buf(c.in, c.in + std::strlen(c.in) + 1);
        buf.push_back('#');  // after the terminator: must stay untouched
        EXPECT_EQ(unescape_url(buf.data()), std::strlen(c.plain));
        EXPECT_STREQ(buf.data(), c.plain);
        EXPECT_EQ(buf.back(), '#');
    }
}

TEST(UnescapeUrl, StringFormReadsEmbeddedNulBytesAsCharacters)
{
    std::string s("%\0A%41", 6);
    EXPECT_EQ(unescape_url(s), 2u);
    EXPECT_EQ(s[1], 'A');
}

// --- splitting

struct SplitCase {
    const char* url;
    const char* protocol;
    const char* host_port;
    const char* user;
    const char* passwd;
    const char* path;
    const char* query;
    const char* fragment;
};

TEST(SplitUrl, SplitsIntoSevenParts)
{
    const SplitCase cases[] = {
        {"xyz://u:p%40x@host:8080/a/b?x=1#frag", "xyz", "host:8080", "u", "p@x", "/a/b", "x=1", "frag"},
        {"etc/woxrt.cfg", "", "", "", "", "etc/woxrt.cfg", "", ""},
        {"file:///tmp/x.cfg", "file", "", "", "", "/tmp/x.cfg", "", ""},
        {"host:80", "host", "", "", "", "80", "", ""},
        {"a/b:c", "", "", "", "", "a/b:c", "", ""},
        {"//a+b@h", "", "h", "a b", "", "", "", ""},
        {":x", "", "", "", "", "x", "", ""},
        {"h%74tp://h%41+1/p%41+?q%41+#f%41+", "http", "hA 1", "", "", "/p%41+", "q%41+", "fA "},
        {"x://h#f?g", "x", "h", "", "", "", "", "f?g"},
        {"x://h?#", "x", "h", "", "", "", "", ""},
        {"x://u@h?q", "x", "h", "u", "", "", "q", ""},
        {"x://:@", "x", "", "", "", "", "", ""},
        {"x://a:b:c@d@e/", "x", "e", "a", "b:c@d", "/", "", ""},
        {"x://a@b:c@d:1", "x", "d:1", "a@b", "c", "", "", ""},
        {"x://a%3Ab:c%40d@e", "x", "e", "a:b", "c@d", "", "", ""},
        {"", "", "", "", "", "", "", ""},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.url);
        // Stale contents must be replaced, absent parts emptied.
        std::string pr = "old", hp = "old", us = "old", pw = "old", pa = "old", qu = "old", fr = "old";
        split_url(c.url, &pr, &hp, &us, &pw, &pa, &qu, &fr);
        EXPECT_EQ(pr, c.protocol);
        EXPECT_EQ(hp, c.host_port);
        EXPECT_EQ(us, c.user);
        EXPECT_EQ(pw, c.passwd);
        EXPECT_EQ(pa, c.path);
        EXPECT_EQ(qu, c.query);
        EXPECT_EQ(fr, c.fragment);

        std::string path;
        split_url(c.url, nullptr, nullptr, nullptr, nullptr, &path, nullptr, nullptr);
        EXPECT_EQ(path, c.path);
    }
}

TEST(SplitUri, KeepsQueryAndFragmentInThePath)
{
    std::string pr, hp, us, pw, pa;
    split_uri("x://u:p@h:1/a%20b?q=1#f", &pr, &hp, &us, &pw, &pa);
    EXPECT_EQ(pr, "x");
    EXPECT_EQ(hp, "h:1");
    EXPECT_EQ(us, "u");
    EXPECT_EQ(pw, "p");
    EXPECT_EQ(pa, "/a%20b?q=1#f");
    split_uri("rel?x", &pr, &hp, nullptr, nullptr, &pa);
    EXPECT_EQ(pr, "");
    EXPECT_EQ(hp, "");
    EXPECT_EQ(pa, "rel?x");
}

std::vector<std::string> path_segments(const char* path)
{
    std::vector<std::string> out;
    std::string seg = "stale";
    for (const char* p = path; (p = parse_path_variable(p, &seg)) != nullptr && out.size() < 10;)
        out.push_back(seg);
    return out;
}

TEST(ParsePathVariable, WalksSegments)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(path_segments("a/b/c"), (V{"a", "b", "c"}));
    EXPECT_EQ(path_segments("/a"), (V{"", "a"}));
    EXPECT_EQ(path_segments("a%2Fb+c/"), (V{"a/b c"}));
    EXPECT_EQ(path_segments("a//b"), (V{"a", "", "b"}));
    EXPECT_EQ(path_segments(""), V{});

    std::string untouched = "keep";
    EXPECT_EQ(parse_path_variable("", &untouched), nullptr);
    EXPECT_EQ(untouched, "keep");
}

TEST(ParseQueryVariable, YieldsPairsWithoutDecoding)
{
    const std::string q = "a=1&b&c=&d%20=x=y";
    const char* end = q.data() + q.size();
    std::vector<std::pair<std::string, std::string>> pairs;
    const char* p = q.data();
    const char *nb, *ne, *vb, *ve;
    while ((p = parse_query_variable(p, end, &nb, &ne, &vb, &ve)) != nullptr && pairs.size() < 10) {
        pairs.emplace_back(std::string(nb, ne), std::string(vb, ve));
        if (pairs.size() == 2) {
            EXPECT_EQ(vb, q.data() + 5) << "an empty value sits at the end of its pair";
        }
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"a", "1"}, {"b", ""}, {"c", ""}, {"d%20", "x=y"}};
    EXPECT_EQ(pairs, expected);
    EXPECT_EQ(nb, end);
    EXPECT_EQ(ne, end);
    EXPECT_EQ(vb, end);
    EXPECT_EQ(ve, end);

    // A trailing '&' leaves nothing more to read.
    const std::string t = "x=1&";
    EXPECT_EQ(parse_query_variable(t.data(), t.data() + t.size(), &nb, &ne, &vb, &ve), t.data() + 4);
    EXPECT_EQ(parse_query_variable(t.data() + 4, t.data() + 4, &nb, &ne, &vb, &ve), nullptr);
}

}  // namespace
