#include <zarn/utils/string.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace WOX;

namespace {

struct SubjectCase {
    const char* subject;
    const char* pattern;
    bool match;
};

const SubjectCase kSubjectCases[] = {
    {"LOGGER.DEBUG", "LOGGER.*", true},
    {"A.B.X", "A.*", false},
    {"A.B.X", "A.>", true},
    {"A", "A.>", false},
    {"A", "A.+", true},
    {"A.B", "A.+", true},
    {"A.B.X", ">.Z", true},
    {"A", ">.Z", false},
    {"", "", true},
    {"", "*", true},
    {"A", "", false},
    {"A.", "A.", true},
    {"A", "A.", false},
    {"A.B", "a.b", false},
    {"A.B", "*x.B", true},
    {"A.B", "A.B", true},
    {"A.B", "A.B.C", false},
    {"A.B.C", "A.B", false},
    {"A.BB", "A.B", false},
    {"A.B.C", "*.*.*", true},
    {"A.B.C", "A.+.ignored", true},
    {"A", "*.+", true},
    {"A", "B.+", false},
    {"A.B", "+", true},
    {"A.", "A.*", true},
};

TEST(SubjectMatch, FollowsTokenRules)
{
    for (const SubjectCase& c : kSubjectCases) {
        SCOPED_TRACE(std::string("subject '") + c.subject + "' pattern '" + c.pattern + "'");
        EXPECT_EQ(subjcmp(c.subject, c.pattern), c.match);
        EXPECT_EQ(subjcmp(std::string(c.subject), std::string(c.pattern)), c.match);
        // One pattern without '|' behaves the same in a list.
        EXPECT_EQ(multisubjcmp(c.subject, c.pattern), c.match);
    }
}

TEST(MultiSubject, TriesEveryPieceFromTheLeft)
{
    EXPECT_TRUE(multisubjcmp("X.Y", "A.B|X.*"));
    EXPECT_TRUE(multisubjcmp("", "A||B"));
    EXPECT_TRUE(multisubjcmp("", "|A"));
    EXPECT_TRUE(multisubjcmp("", "A|"));
    EXPECT_FALSE(multisubjcmp("X", "A|B"));
    EXPECT_FALSE(multisubjcmp("A", "A.|B"));
    EXPECT_TRUE(multisubjcmp("B.C", "A.>|B.>|C"));
}

TEST(SubjectMatch, NullArgumentsMatchNothing)
{
    EXPECT_FALSE(subjcmp(nullptr, "*"));
    EXPECT_FALSE(subjcmp("A", nullptr));
    EXPECT_FALSE(multisubjcmp(nullptr, "*"));
    EXPECT_FALSE(multisubjcmp("A", nullptr));
}

TEST(MultiSubject, PiecesEndAtTheBar)
{
    EXPECT_FALSE(multisubjcmp("A.B", "A|B"));
    EXPECT_TRUE(multisubjcmp("A", "A.+x|B"));  // "+x" is a "+" wild card: only its first character counts
    EXPECT_TRUE(multisubjcmp("A", "B|A.+x"));
    EXPECT_TRUE(multisubjcmp("A.B", "C|A.>"));
}

struct BasenameCase {
    const char* path;
    const char* base;
};

TEST(Basename, CutsAtLastSeparator)
{
    const BasenameCase cases[] = {
        {"a/b/c.txt", "c.txt"}, {"../x/y.c", "y.c"}, {"d:\\dir\\f.c", "f.c"}, {".profile", "profile"},
        {"", ""},               {"plain.cpp", "plain.cpp"}, {"dir/", ""},      {nullptr, "(null)"},
    };
    for (const auto& c : cases) EXPECT_STREQ(get_basename(c.path), c.base) << (c.path ? c.path : "null");
}

TEST(Join, AppendsWithDelimiters)
{
    std::string s = "x";
    join(&s, {"a", "b", "c"}, ',');
    EXPECT_EQ(s, "xa,b,c");
    join(&s, {}, ',');
    EXPECT_EQ(s, "xa,b,c");
    std::string one;
    join(&one, {"only"}, ',');
    EXPECT_EQ(one, "only");
    EXPECT_EQ(join({"p", "q"}, '|'), "p|q");
}

struct U32Case {
    std::string text;
    uint32_t value;
};

TEST(FastAtoui32, ReadsExactExtent)
{
    const U32Case cases[] = {
        {"", 0},
        {"  0042", 42},
        {"000", 0},
        {"    ", 0},
        {"4294967295", 4294967295u},
        {"4294967296", 0},
        {"12 ", 104},
        {"12a", 169},
        {"999999999", 999999999u},
        {"18446744073709551616", 4294967295u},  // overflow saturates
        {"0 0 7", 7},
    };
    for (const auto& c : cases) EXPECT_EQ(fast_atoui32(c.text.data(), c.text.size()), c.value) << c.text;
}

TEST(FastAtoui32, StopsAtSizeWithoutTerminator)
{
    const char digits[] = {'1', '2', '3', '4', '5'};
    EXPECT_EQ(fast_atoui32(digits, 3), 123u);
    EXPECT_EQ(fast_atoui64(digits, 5), 12345u);
}

TEST(FastAtoui, OverlongTextsStayInsideTheirInput)
{
    // Lengths around the copy buffers must neither overrun them nor be cut
    // modulo their size: a 32-digit number has overflowed, it does not read
    // as empty.
    for (size_t len : {31u, 32u, 33u, 63u, 64u, 65u, 255u, 256u, 257u, 1000u}) {
        std::vector<char> text(len, '7');  // heap block of exactly len bytes
        EXPECT_EQ(fast_atoui32(text.data(), len), 4294967295u) << len;
        EXPECT_EQ(fast_atoui64(text.data(), len), UINT64_MAX) << len;
        EXPECT_GT(fast_atof(text.data(), len), 7e30) << len;
    }
}

TEST(FastAtoui64, ArithmeticAndLibraryPaths)
{
    std::string thirteen(13, '9');
    EXPECT_EQ(fast_atoui64(thirteen.data(), thirteen.size()), 9999999999999ull);
    std::string max = "18446744073709551615";
    EXPECT_EQ(fast_atoui64(max.data(), max.size()), UINT64_MAX);
    std::string padded = "  000000000000000123";
    EXPECT_EQ(fast_atoui64(padded.data(), padded.size()), 123u);
    EXPECT_EQ(fast_atoui64("", 0), 0u);
}

struct FloatCase {
    std::string text;
    double value;
};

TEST(FastAtof, ConvertsCommonAndLongForms)
{
    const FloatCase cases[] = {
        {"", 0.0},
        {"-12.5", -12.5},
        {"+0.25", 0.25},
        {"7.", 7.0},
        {".5", 0.5},
        {"1.05", 1.05},
        {"1.0123456789", 1.0123456789},
        {"  -3", -3.0},
        {"   ", 0.0},
        {"42", 42.0},
        {"+42", 42.0},
        // Integers beyond 32 bits, with and without a point.
        {"3000000000", 3000000000.0},
        {"-3000000000", -3000000000.0},
        {"2147483648", 2147483648.0},
        {"12345678901.5", 12345678901.5},
        {"-12345678901.25", -12345678901.25},
        {"99999999999999999999", 1e20},
        {"0000000001.5", 1.5},
        // Leading blanks and zeros do not count towards the long path.
        {"-  0000000005", -5.0},
        {"00000000000042", 42.0},
        {"-  12345678901", -12345678901.0},
        {"+ 000000000012.5", 12.5},
        // Up to nine characters without a point read as a signed 32-bit value.
        {"K00000000", -1594967296.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(fast_atof(c.text.data(), c.text.size()), c.value) << c.text;
}

// Plain numbers are read to the very bit: the integer and the fraction
// each as a whole number, the fraction divided by its power of ten, then
// added; a point keeps the sign of a negated zero.  Around nine digits the
// reading changes from arithmetic to the C library.
TEST(FastAtof, PlainNumbersExactToTheBit)
{
    const FloatCase cases[] = {
        {"1.05", 0.05 + 1.0},
        {"-1.05", -1.0 - 0.05},
        {"+101.25", 0.25 + 101.0},
        {"4567.890", 0.89 + 4567.0},
        {"999999999.999999999", 999999999 / 1e9 + 999999999.0},
        {"000000000123456789.5", 0.5 + 123456789.0},
        {"1234567890.5", 1234567890.5},
        {"0.0000000001", 1e-10},
        {"-0.0", -0.0},
        {"-.", -0.0},
        {".", 0.0},
        {"-0", 0.0},
        {"-999999999", -999999999.0},
        {"-1234567890", -1234567890.0},
        // Not plain: characters after the first point, and without a point,
        // are read by place value ('.' as -2, 'e' as 53).
        {"12.5.5", (5 * 100 - 2 * 10 + 5) / 1e3 + 12.0},
        {"1e3", (1 * 10 + 53) * 10 + 3},
    };
    for (const auto& c : cases) {
        const double got = fast_atof(c.text.data(), c.text.size());
        EXPECT_EQ(got, c.value) << c.text;
        EXPECT_EQ(std::signbit(got), std::signbit(c.value)) << c.text;
    }
}

TEST(FastAtof, NegatedZeroWithoutPointIsPlainZero)
{
    for (const char* t : {"-0", "-", " -000"}) EXPECT_FALSE(std::signbit(fast_atof(t, std::strlen(t)))) << t;
}

TEST(FastAtof, SignMustComeFirstWhenThereIsAPoint)
{
    std::string t = " -1.5";
    EXPECT_NE(fast_atof(t.data(), t.size()), -1.5);
}

TEST(FastAtof, LongFractionKeepsExponentOfLibraryPath)
{
    std::string t = "1.25000000000e2";  // more than 9 characters after the point
    EXPECT_DOUBLE_EQ(fast_atof(t.data(), t.size()), 125.0);
}

TEST(Itoa, WritesDigitsAndTerminator)
{
    struct {
        uint64_t num;
        const char* text;
    } cases[] = {{0, "0"}, {9, "9"}, {10, "10"}, {999, "999"}, {1000, "1000"}, {4294967295u, "4294967295"}};
    for (const auto& c : cases) {
        char buf[11];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(itoa(buf, static_cast<uint32_t>(c.num)), std::strlen(c.text));
        EXPECT_STREQ(buf, c.text);
    }
    char buf64[21];
    EXPECT_EQ(itoa(buf64, UINT64_MAX), 20u);
    EXPECT_STREQ(buf64, "18446744073709551615");
    EXPECT_EQ(itoa(buf64, uint64_t{7}), 1u);
    EXPECT_STREQ(buf64, "7");
}

TEST(Conversions, ToAndFromString)
{
    EXPECT_EQ(to_string(42), "42");
    EXPECT_EQ(to_string(std::string("s")), "s");
    EXPECT_EQ(to_string(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(to_string(static_cast<unsigned short>(65535)), "65535");

    EXPECT_TRUE(from_string<bool>("Yes"));
    EXPECT_TRUE(from_string<bool>("TRUE"));
    EXPECT_FALSE(from_string<bool>("NO"));
    EXPECT_FALSE(from_string<bool>("false"));
    EXPECT_TRUE(from_string<bool>("2"));
    EXPECT_FALSE(from_string<bool>("0"));
    EXPECT_FALSE(from_string<bool>("abc"));
    EXPECT_FALSE(from_string<bool>(""));
    EXPECT_FALSE(from_string<bool>("4294967296"));  // low 32 bits are zero

    EXPECT_EQ(from_string<int>(" 42abc"), 42);
    EXPECT_EQ(from_string<int>("abc"), 0);
    EXPECT_EQ(from_string<unsigned long>("123"), 123ul);
    EXPECT_EQ(from_string<std::string>(" as is "), " as is ");
}

TEST(Conversions, CaseChanges)
{
    std::string s = "MiXed.1";
    const std::string c = s;
    EXPECT_EQ(to_upper(c), "MIXED.1");
    EXPECT_EQ(c, "MiXed.1");
    EXPECT_EQ(&to_lower(s), &s);
    EXPECT_EQ(s, "mixed.1");
}

TEST(Wrappers, CaseInsensitiveCompareAndFfs)
{
    EXPECT_EQ(WOX::strcasecmp("AbC", "aBc"), 0);
    EXPECT_LT(WOX::strcasecmp("a", "B"), 0);
    EXPECT_EQ(WOX::strncasecmp("ABCx", "abcy", 3), 0);
    EXPECT_EQ(WOX::ffs(0), 0);
    EXPECT_EQ(WOX::ffs(8), 4);
}

}  // namespace
