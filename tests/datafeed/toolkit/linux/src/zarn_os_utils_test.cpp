/*
 * Streams each text helper into a string stream and compares the whole output with literals, so
 * padding, newlines and separators are pinned down as well as values. Hex dumps, times and
 * argument lists are also sent to wide streams, whose text comes back through widened to be
 * compared with the narrow form. The time test runs in a fixture that pins the zone to UTC and
 * puts the old setting back. The remaining tests cover bracket escaping and wide text sent into
 * narrow streams.
 */
#include <zarn/utils/ostream.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

using namespace WOX;

namespace {

// The largest 32-bit value, passed as the row limit so that it cuts none of the short buffers used
// here.
const size_t kAll = 4294967295u;

// Consecutive byte values make a misplaced or repeated byte visible: bytes_from('A', 3) is "ABC".
// The cast would wrap past 255, but the callers stay within ASCII.
std::string bytes_from(unsigned char first, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(first + i));
    return s;
}

// begin is the address printed for the first byte, not an offset into bytes; the dump still starts
// at bytes[0].
std::string dump(const std::string& bytes, size_t begin = 0, size_t max = kAll)
{
    std::ostringstream os;
    os << hex_dump(bytes.data(), bytes.size(), begin, max);
    return os.str();
}

// Narrows by a plain cast, which is exact only for codes that fit in a char; the callers pass
// ASCII text.
std::string widened(const std::wstring& w)
{
    std::string s;
    for (wchar_t c : w) s.push_back(static_cast<char>(c));
    return s;
}

// Rows written out by hand from the row layout.
TEST(HexDump, RowLayouts)
{
    struct Row {
        const char* name;
        // A counted string rather than a C string, because one row starts with a zero byte.
        std::string bytes;
        size_t begin;
        size_t max;
        std::string expected;
    };
    const std::string full = "0000    41 42 43 44 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50   |ABCDEFGHIJKLMNOP|\n";
    // The hex area is 49 columns wide: 16 bytes of three columns plus a gap after the eighth. A
    // short row is padded to that width, so one byte takes 3 + 46 and three bytes take 9 + 40. The
    // text column is filled to 16 as well. A newline comes first only when begin is 0, which is
    // why empty input at 16 prints nothing. Addresses have at least four digits and grow when
    // needed, as with 12345.
    const Row rows[] = {
        {"empty at 0", "", 0, kAll, "\n"},
        {"empty elsewhere", "", 16, kAll, ""},
        {"one full row", bytes_from('A', 16), 0, kAll, "\n" + full},
        {"seventeen bytes", bytes_from('A', 17), 0, kAll,
         "\n" + full + "0010    51 " + " " + std::string(45, ' ') + "  |Q" + std::string(15, ' ') + "|\n"},
        {"eight bytes", bytes_from('A', 8), 0, kAll,
         "\n0000    41 42 43 44 45 46 47 48  " + std::string(24, ' ') + "  |ABCDEFGH        |\n"},
        {"unprintable bytes", std::string("\x00\x7f\xff a", 5), 0, kAll,
         "\n0000    00 7f ff 20 61 " + std::string(1 + 33, ' ') + "  |... a           |\n"},
        {"limited", bytes_from('A', 40), 0, 3,
         "\n0000    41 42 43 " + std::string(1 + 39, ' ') + "  |ABC             |\n"},
        {"own first address, no newline", bytes_from('a', 2), 0x12345, kAll,
         "12345    61 62 " + std::string(1 + 42, ' ') + "  |ab              |\n"},
        {"address from its low 32 bits", "z", 0x100000010ull, kAll, "0010    7a " + std::string(46, ' ') +
                                                                       "  |z               |\n"},
    };
    for (const Row& r : rows) EXPECT_EQ(dump(r.bytes, r.begin, r.max), r.expected) << r.name;
}

// Letter case comes from the stream's own flag and applies to the address and the bytes alike.
TEST(HexDump, FollowsUppercaseAndLeavesTheStreamAsItWas)
{
    std::ostringstream os;
    os << std::uppercase << hex_dump("\xab", 1, 0xabc, kAll);
    EXPECT_EQ(os.str(), "0ABC    AB " + std::string(46, ' ') + "  |.               |\n");

    std::ostringstream plain;
    plain << std::dec << std::setfill('*');
    plain << hex_dump("\x0b", 1, 0, kAll);
    // Clearing the text keeps the stream's flags and fill, so the next number shows what the dump
    // left behind. A leftover hex base would give "***b" and a leftover zero fill "0011".
    plain.str("");
    plain << std::setw(4) << 11;
    EXPECT_EQ(plain.str(), "**11");
}

// The size of 4 must not lead to a read through the null pointer. The newline is the usual one for
// begin 0, and none follows the text.
TEST(HexDump, NullBufferPrintsNull)
{
    std::ostringstream os;
    os << hex_dump(nullptr, 4, 0, kAll);
    EXPECT_EQ(os.str(), "\n(null)");
}

// 37 bytes make two full rows and one of five, so the padding of a short row is compared too.
TEST(HexDump, WideStreamGetsTheSameCharacters)
{
    const std::string bytes = bytes_from(' ', 37);
    std::wostringstream ws;
    ws << hex_dump(bytes.data(), bytes.size(), 0, kAll);
    EXPECT_EQ(widened(ws.str()), dump(bytes));
}

TEST(HexDump, FileRowsMatchTheStreamRows)
{
    const std::string bytes = bytes_from('0', 23);
    FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    // The file form writes no leading newline, hence substr(1) on the expected side. Sizes 0 and
    // -5 and the null file add nothing to the output, while null data adds "(null)".
    hexdump_file(bytes.data(), static_cast<int>(bytes.size()), 0, fp);
    hexdump_file(bytes.data(), 0, 0, fp);
    hexdump_file(bytes.data(), -5, 0, fp);
    hexdump_file(bytes.data(), 1, 0x20, fp);
    hexdump_file(nullptr, 3, 0, fp);
    hexdump_file(bytes.data(), 3, 0, nullptr);
    // An update stream needs a repositioning call between writing and reading.
    std::rewind(fp);
    std::string got;
    // c is an int so that EOF stays distinct from every byte value.
    for (int c; (c = std::fgetc(fp)) != EOF;) got.push_back(static_cast<char>(c));
    std::fclose(fp);
    EXPECT_EQ(got, dump(bytes).substr(1) + dump("0", 0x20) + "(null)");
}

// TZ belongs to the whole process, so it is restored after each test; otherwise later tests would
// run in UTC.
class LocalTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        // Copied before setenv, which may invalidate the pointer getenv returned.
        m_saved = tz ? tz : "";
        m_had = tz != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        // An unset TZ and an empty one mean different things to the C library, so m_had tells them
        // apart.
        if (m_had)
            setenv("TZ", m_saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_saved;
    bool m_had = false;
};

TEST_F(LocalTime, PrintTimeWithAndWithoutMilliseconds)
{
    struct Row {
        sys_time_t t;
        int m;
        const char* expected;
    };
    // Any negative millisecond count leaves the fraction out, while 0 prints ".000" and 5 is
    // padded to ".005". The last row is a leap day in a year whose two digits are 00.
    const Row rows[] = {
        {0, -1, "01/01/70 00:00:00"},
        {0, 5, "01/01/70 00:00:00.005"},
        {1700000000, 0, "11/14/23 22:13:20.000"},
        {1700000000, -7, "11/14/23 22:13:20"},
        {951782400, 999, "02/29/00 00:00:00.999"},
    };
    for (const Row& r : rows) {
        std::ostringstream os;
        os << print_time(r.t, r.m);
        EXPECT_EQ(os.str(), r.expected);
        std::wostringstream ws;
        ws << print_time(r.t, r.m);
        EXPECT_EQ(widened(ws.str()), r.expected);
    }
    std::ostringstream os;
    os << print_time(0);
    EXPECT_EQ(os.str(), "01/01/70 00:00:00");
}

TEST(ArgsDump, ListsEveryArgument)
{
    char prog[] = "prog";
    char flag[] = "-v";
    char* two[] = {prog, flag, nullptr};
    char* with_null[] = {prog, nullptr, flag};
    struct Row {
        int argc;
        char** argv;
        const char* expected;
    };
    // argc alone decides how many entries are read, so a null in the middle prints "(null)" and
    // the listing goes on to "-v". A null argv prints one "(null)" without being indexed.
    const Row rows[] = {
        {2, two, " argc:2 { {prog}, {-v} }"},
        {0, two, " argc:0 {  }"},
        {3, with_null, " argc:3 { {prog}, {(null)}, {-v} }"},
        {1, nullptr, " argc:1 { {(null)} }"},
    };
    for (const Row& r : rows) {
        std::ostringstream os;
        // The trailing "|" and the good() check show that a null argument did not put the stream
        // into a failed state that would swallow later output.
        os << args_dump(r.argc, r.argv) << "|";
        EXPECT_EQ(os.str(), std::string(r.expected) + "|");
        EXPECT_TRUE(os.good());
        std::wostringstream ws;
        ws << args_dump(r.argc, r.argv);
        EXPECT_EQ(widened(ws.str()), r.expected);
    }
}

TEST(EscapeContainerString, BackslashBeforeEachBracketCharacter)
{
    struct Row {
        std::string in, out;
    };
    // The backslash is escaped too, so the eight special characters become sixteen. Bytes outside
    // that set, UTF-8 sequences and zero bytes included, pass through unchanged.
    const Row rows[] = {
        {"a(b)|c", "a\\(b\\)\\|c"},
        {"()[\\]{|}", "\\(\\)\\[\\\\\\]\\{\\|\\}"},
        {"plain \xc3\xa9 text", "plain \xc3\xa9 text"},
        {std::string("nul\0x", 5), std::string("nul\0x", 5)},
        {"", ""},
    };
    for (const Row& r : rows) {
        std::ostringstream os;
        escape_container_string(os, r.in);
        EXPECT_EQ(os.str(), r.out);
    }
    std::wostringstream ws;
    escape_container_string(ws, "a(b)|c");
    EXPECT_EQ(ws.str(), L"a\\(b\\)\\|c");
}

TEST(ZarnOStream, WideTextIntoNarrowStreams)
{
    using namespace WOX::Detail::ZarnOStream;
    std::ostringstream os;
    os << std::wstring(L"wide ") << L"text" << L'!';
    const wchar_t* none = nullptr;
    // A null wide pointer adds nothing, just like the two empty strings.
    os << none << std::wstring() << L"";
    EXPECT_EQ(os.str(), "wide text!");
}

TEST(ZarnOStream, LongTextComesThroughWhole)
{
    using namespace WOX::Detail::ZarnOStream;
    std::wstring w;
    // The repeating alphabet makes a character lost or doubled anywhere in the text show up as a
    // mismatch.
    for (int i = 0; i < 1000; ++i) w.push_back(static_cast<wchar_t>(L'a' + i % 26));
    std::ostringstream os;
    os << w;
    EXPECT_EQ(os.str(), widened(w));
}

TEST(ZarnOStream, CharactersTheLocaleCannotEncodeAreDropped)
{
    using namespace WOX::Detail::ZarnOStream;
    // Set before the stream is built, because a stream takes its locale at construction. The
    // letters after each dropped character must still arrive.
    std::locale::global(std::locale::classic());
    std::ostringstream os;
    os << std::wstring(L"a\u00e9b\u20acc") << L'\u00e9';
    EXPECT_EQ(os.str(), "abc");
}

}  // namespace
