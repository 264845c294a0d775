/*
 * Checks how field text becomes numbers and how fields and messages are printed. The conversions
 * take a pointer and a length, do not rely on a terminating zero, and turn null, empty or
 * negative-length input into 0. A field wraps such a pointer and length and tells absent from
 * empty; with a FID added, its printed name is looked up in the default map at print time. Message
 * printing builds on these field lines, so the later expected texts contain the forms that the
 * earlier tests pin down.
 */
#include <zarn/detail/RT_FidField.h>
#include <zarn/detail/RT_Field.h>
#include <zarn/detail/RT_FieldMap.h>
#include <zarn/detail/RT_Message.h>
#include <zarn/utils/string.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace WOX;

namespace {

// The value lives in a heap block of exactly its size, so a read past it
// shows under the address sanitizer.
struct Value {
    explicit Value(const std::string& text) : bytes(text.begin(), text.end()) {}
    // vector::data() may be null for an empty vector, so an empty value points at the object
    // itself: non-null, with length 0, which keeps it apart from the null cases.
    const char* p() const { return bytes.empty() ? reinterpret_cast<const char*>(this) : bytes.data(); }
    int n() const { return static_cast<int>(bytes.size()); }
    std::vector<char> bytes;
};

// Far larger than the texts below, so it cannot be mistaken for a real size; the test replaces it
// with the length of the text.
constexpr int kWhole = 1 << 30;  // the size of the whole text

struct IntCase {
    const char* text;
    int size;
    int64_t want;
};

const IntCase kSignedCases[] = {
    {"  -42", kWhole, -42},
    {"+7", kWhole, 7},
    {"   ", kWhole, 0},
    {"", kWhole, 0},
    {"-", kWhole, 0},
    {"+", kWhole, 0},
    {"\t\n 13", kWhole, 13},
    {"123456", 3, 123},
    {"-9000000000", kWhole, -9000000000LL},
    {"12", -4, 0},  // a negative size is an empty value
};

TEST(FieldConversions, SignedFormsTakeOneSign)
{
    for (const IntCase& c : kSignedCases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        Value v(c.text);
        const int size = c.size == kWhole ? v.n() : c.size;
        EXPECT_EQ(str_to_int64(v.p(), size), c.want);
        if (c.want >= INT32_MIN && c.want <= INT32_MAX) {
            EXPECT_EQ(str_to_int(v.p(), size), c.want);
        }
    }
    EXPECT_EQ(str_to_int(nullptr, 5), 0);
    EXPECT_EQ(str_to_int64(nullptr, 5), 0);
    // Negation wraps in the target width.
    Value big("-2147483648");
    // The digits 2147483648 are one more than INT32_MAX; in 32 bits they wrap to INT32_MIN, whose
    // negation is itself.
    EXPECT_EQ(str_to_int(big.p(), big.n()), INT32_MIN);
}

TEST(FieldConversions, UnsignedFormsApplyNoSign)
{
    Value minus("-5");
    // The minus is not a sign here: the result has to equal what the plain digit reader makes of
    // the same two bytes.
    EXPECT_EQ(str_to_uint(minus.p(), minus.n()), fast_atoui32("-5", 2));
    EXPECT_EQ(str_to_uint64(minus.p(), minus.n()), fast_atoui64("-5", 2));
    Value big("18446744073709551615");
    EXPECT_EQ(str_to_uint64(big.p(), big.n()), UINT64_MAX);
    Value max32("4294967295");
    EXPECT_EQ(str_to_uint(max32.p(), max32.n()), UINT32_MAX);
    EXPECT_EQ(str_to_uint(max32.p(), -1), 0u);
    EXPECT_EQ(str_to_uint64(max32.p(), -1), 0u);
    EXPECT_EQ(str_to_uint(nullptr, 3), 0u);
    EXPECT_EQ(str_to_uint64(nullptr, 3), 0u);
}

// Only what the "C" locale calls white space is skipped before a number,
// a byte before "7" is either passed over or read as a
// digit by place value.  Signs and the point have their own meaning.
TEST(FieldConversions, LeadingSpaceIsTheCLocalesForEveryByte)
{
    for (int b = 0; b < 256; ++b) {
        // These would change the value instead of being skipped: -7, +7 and, for the double, .7.
        if (b == '-' || b == '+' || b == '.') continue;
        const char text[] = {static_cast<char>(b), '7'};
        // A leading 0 adds nothing, so 07 is 7 too, while 17 is not. Byte 0xA0, a space in some
        // 8-bit locales, must not be skipped.
        const bool skipped = (b >= '\t' && b <= '\r') || b == ' ' || b == '0';
        EXPECT_EQ(str_to_int(text, 2) == 7, skipped) << b;
        EXPECT_EQ(str_to_int64(text, 2) == 7, skipped) << b;
        EXPECT_EQ(str_to_uint(text, 2) == 7, skipped) << b;
        EXPECT_EQ(str_to_double(text, 2) == 7, skipped) << b;
    }
}

TEST(FieldConversions, Doubles)
{
    Value price("12.5");
    EXPECT_DOUBLE_EQ(str_to_double(price.p(), price.n()), 12.5);
    Value neg("-0.25");
    EXPECT_DOUBLE_EQ(str_to_double(neg.p(), neg.n()), -0.25);
    EXPECT_DOUBLE_EQ(str_to_double(price.p(), 2), 12.0);
    EXPECT_EQ(str_to_double(price.p(), -3), 0.0);
    EXPECT_EQ(str_to_double(nullptr, 3), 0.0);
}

TEST(RT_Field, AbsentAndEmptyDiffer)
{
    RT_Field absent;
    EXPECT_FALSE(absent);
    EXPECT_TRUE(absent.empty());
    EXPECT_EQ(absent.to_int(), 0);
    EXPECT_EQ(absent.to_double(), 0.0);

    const char value[] = "1234.5";
    // Valid pointer, length 0: the field exists, so it tests true, yet it is empty like the absent
    // one.
    RT_Field empty(value, 0);
    EXPECT_TRUE(empty);
    EXPECT_TRUE(empty.empty());

    RT_Field fld(value, 6);
    EXPECT_DOUBLE_EQ(fld.to_double(), 1234.5);
    RT_Field integer(value, 4);
    EXPECT_EQ(integer.to_int(), 1234);
    EXPECT_EQ(integer.to_uint(), 1234u);
    EXPECT_EQ(integer.to_int64(), 1234);
    EXPECT_EQ(integer.to_uint64(), 1234u);
}

std::string text_of(const RT_Field& f)
{
    std::ostringstream os;
    os << f;
    return os.str();
}

std::string text_of(const RT_FidField& f)
{
    std::ostringstream os;
    os << f;
    return os.str();
}

TEST(RT_Field, PrintsItsThreeForms)
{
    const char value[] = "abc";
    EXPECT_EQ(text_of(RT_Field()), "Val = {#NF#} Size=0");
    EXPECT_EQ(text_of(RT_Field(value, 0)), "Val = {} Size = 0");
    EXPECT_EQ(text_of(RT_Field(value, 2)), "Val = ab Size=2");
    // A negative size prints like an empty value, not like an absent field.
    EXPECT_EQ(text_of(RT_Field(value, -2)), "Val = {} Size = 0");
    const char zero[] = {'a', '\0', 'b'};
    // Value bytes are written whole, past a zero byte; 16 is 6 for the lead, 3 for the value and 7
    // for the size text.
    EXPECT_EQ(text_of(RT_Field(zero, 3)), std::string("Val = a\0b Size=3", 16));
}

TEST(RT_FidField, NamesComeFromTheDefaultMap)
{
    const char value[] = "12.5";
    RT_FidField fld(22, RT_Field(value, 4));
    EXPECT_EQ(text_of(RT_FidField()), "{NOMAP}[0] Val = {#NF#} Size=0");
    EXPECT_EQ(text_of(fld), "{NOMAP}[22] Val = 12.5 Size=4");

    const std::string xml = "<Field name=\"BID\" id=\"22\" type=\"4\"/>";
    RT_FieldMap* map = RT_FieldMap::create(xml.data(), xml.size(), true);
    ASSERT_NE(map, nullptr);
    // The same fld object prints a name now: nothing about the map is stored in it.
    EXPECT_EQ(text_of(fld), "BID[22] Val = 12.5 Size=4");
    EXPECT_EQ(text_of(RT_FidField(1234, RT_Field(value, 0))), "????[1234] Val = {} Size = 0");

    // Clears the default, so that the next line and later tests see {NOMAP} again.
    RT_FieldMap::destroy(map);
    EXPECT_EQ(text_of(fld), "{NOMAP}[22] Val = 12.5 Size=4");
}

TEST(RT_Message, PrintsHeaderTextsAndFields)
{
    struct Case {
        const char* name;
        RT_Message msg;
        std::string want;
    };
    std::vector<Case> cases(5);
    cases[0].name = "plain update";
    cases[0].msg.set_key("IBM").append(2, "12.5");
    // Size 21 is 8 up to the end of the key length, 3 for the key, 2 for the block length, 1 for
    // the count, 2 for the FID and 5 for the value with its length byte.
    cases[0].want = "  T:0 K:IBM E:0 Flags:UPD:AGB\n  NumFids = 1 Size = 21\n     {NOMAP}[2] Val = 12.5 Size=4\n";

    cases[1].name = "error";
    cases[1].msg.set_key("X").set_error(RT_E_NOT_FOUND, "gone");
    cases[1].want = "  T:0 K:X E:-53 Flags:UPD:ERR:FIN:AGB\n  error desc-> gone\n  NumFids = 0 Size = " +
                    std::to_string(cases[1].msg.size()) + "\n";

    cases[2].name = "every other flag, texts cut at a zero byte";
    cases[2].msg.set_key("K").set_stale(true, "old\0tail", 8).set_permissions("p1");
    // set_aggregatable(false) takes away AGB, which new messages carry.
    cases[2].msg.set_response_flag(true).set_complete(true).set_aggregatable(false).set_aggregated(true);
    cases[2].msg.tag = 7;
    cases[2].want = "  T:7 K:K E:0 Flags:RSP:CMP:STL:PER:AGD\n  stale reas-> old\n  permissions-> p1\n"
                    "  NumFids = 0 Size = " + std::to_string(cases[2].msg.size()) + "\n";

    cases[3].name = "empty value";
    cases[3].msg.append(9, "", 0);
    cases[3].want = "  T:0 K: E:0 Flags:UPD:AGB\n  NumFids = 1 Size = " + std::to_string(cases[3].msg.size()) +
                    "\n     {NOMAP}[9] Val = {} Size = 0\n";

    cases[4].name = "key and error text cut at a zero byte";
    cases[4].msg.set_key("AB\0C", 4).set_error(RT_E_INVAL, "no\0t", 4);
    // Header texts end at the zero byte when printed, but this value shows all 3 bytes.
    cases[4].msg.append(7, "x\0y", 3);
    cases[4].want = "  T:0 K:AB E:-59 Flags:UPD:ERR:FIN:AGB\n  error desc-> no\n  NumFids = 1 Size = " +
                    std::to_string(cases[4].msg.size()) + "\n     {NOMAP}[7] Val = " + std::string("x\0y", 3) +
                    " Size=3\n";

    for (const Case& c : cases) {
        std::ostringstream os;
        os << c.msg;
        EXPECT_EQ(c.want, os.str()) << c.name;
    }
}

}  // namespace
