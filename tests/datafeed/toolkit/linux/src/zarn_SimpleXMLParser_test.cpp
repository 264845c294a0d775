/*
 * Feeds strings, byte buffers and files to SimpleXMLParser and compares what comes out, element by
 * element, with hand-written lists. An element is one tag plus the text up to the next tag, so
 * closing tags, declarations and comments arrive in the same stream as opening tags. Many parser
 * tests go through expect_elements, which also checks that the end of the input is lasting. The
 * SimpleXMLElement tests need no parser: they load attribute text directly and look at the
 * resulting list, the lookup and the printed form.
 */
#include <zarn/SimpleXMLParser.h>

#include "counting_new.h"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace WOX;

namespace {

using Attrs = std::vector<std::pair<std::string, std::string>>;

struct Expected {
    std::string name;
    std::string text;
    Attrs attributes;
};

// Reads every element of the input and checks them against want, then that
// the reader stays at its end.
void expect_elements(SimpleXMLParser& parser, const std::vector<Expected>& want)
{
    SimpleXMLElement elem;
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("element " + std::to_string(i));
        ASSERT_TRUE(parser.get_next_element(elem));
        EXPECT_EQ(elem.name, want[i].name);
        EXPECT_EQ(elem.text, want[i].text);
        EXPECT_EQ(elem.attributes, want[i].attributes);
    }
    // The failed read must also empty elem, which may still hold the last element, and a second
    // read must fail in the same way.
    EXPECT_FALSE(parser.get_next_element(elem));
    EXPECT_TRUE(elem.name.empty() && elem.text.empty() && elem.attributes.empty());
    EXPECT_FALSE(parser.get_next_element(elem));
}

void expect_elements(const std::string& input, const std::vector<Expected>& want)
{
    SimpleXMLParser parser;
    ASSERT_EQ(parser.open_string(input), 0);
    expect_elements(parser, want);
}

TEST(SimpleXMLParser, ReadsFieldTagsInEveryQuotingStyle)
{
    // The slash after a quoted value is dropped, while a closing tag keeps its slash as part of
    // the name. The newlines between tags add nothing, so each text is empty.
    expect_elements("<Field name=\"BID\" id=\"22\" type=\"PRICE\"/>\n"
                    "<Field name='ASK' id=25 type=PRICE>\n"
                    "</Field>\n",
                    {{"Field", "", {{"name", "BID"}, {"id", "22"}, {"type", "PRICE"}}},
                     {"Field", "", {{"name", "ASK"}, {"id", "25"}, {"type", "PRICE"}}},
                     {"/Field", "", {}}});
}

TEST(SimpleXMLParser, TextJoinsLinesAndDropsCommentLines)
{
    // Line ends vanish without leaving a space: "  one" and "two " make "  onetwo ". Without
    // attributes the slash sticks to the name, giving "child/".
    expect_elements("before the first tag <root>  one\n"
                    "# not part of the text\n"
                    "\n"
                    "two <child/>tail",
                    {{"root", "  onetwo ", {}}, {"child/", "tail", {}}});
}

TEST(SimpleXMLParser, JoinsATagBrokenOverLines)
{
    // A line end does not separate anything, even inside an unquoted value: "v" and "al" join into
    // "val".
    expect_elements("<Market name=\"X\"\n"
                    "# skipped inside the tag too\n"
                    " sort=\"asc\" key=v\n"
                    "al >text</Market>",
                    {{"Market", "text", {{"name", "X"}, {"sort", "asc"}, {"key", "val"}}}, {"/Market", "", {}}});
}

TEST(SimpleXMLParser, DeclarationsAndCommentsAreElements)
{
    // In the comment tag everything before the equals sign is the attribute name, so "note a"
    // keeps its space. The trailing "--" and "?" belong to no pair and are lost.
    expect_elements("<?xml version=\"1.0\" encoding='UTF-8'?>\n<!-- note a=b -->\n<a/>",
                    {{"?xml", "", {{"version", "1.0"}, {"encoding", "UTF-8"}}},
                     {"!--", "", {{"note a", "b"}}},
                     {"a/", "", {}}});
}

TEST(SimpleXMLParser, UnclosedTagAtTheEndIsDropped)
{
    expect_elements("<a>x<b c=\"d\"", {{"a", "x", {}}});
}

TEST(SimpleXMLParser, EntitiesStayAsWritten)
{
    expect_elements("<a n=\"&amp;\">&lt;</a>", {{"a", "&lt;", {{"n", "&amp;"}}}, {"/a", "", {}}});
}

// A line of any length is read; it must not end the input early.
TEST(SimpleXMLParser, ReadsLongLines)
{
    for (size_t len : {254u, 255u, 300u, 100000u}) {
        SCOPED_TRACE(len);
        std::string value(len, 'v');
        // The long value stands both inside the tag and in the text. The short element after it
        // shows that reading goes on past the long line.
        expect_elements("<a/>\n<b k=\"" + value + "\">" + value + "\n<c/>\n",
                        {{"a/", "", {}}, {"b", value, {{"k", value}}}, {"c/", "", {}}});
    }
}

// Running out of memory part way must not pass for the end of the input:
// every run either throws or reads all the elements.
TEST(SimpleXMLParser, AllocationFailureIsNotTheEndOfTheInput)
{
    const std::string value(300, 'v');
    std::string input;
    for (int i = 0; i < 5; ++i) input += "<e k=\"" + value + "\">" + value + "\n";
    bool completed = false;
    // Each round moves the failure one allocation further, until it lies beyond what a whole read
    // needs. The limit of 1000 keeps the loop finite if that never happens.
    for (size_t nth = 1; !completed && nth < 1000; ++nth) {
        SCOPED_TRACE(nth);
        int read = 0;
        try {
            SimpleXMLParser parser;
            SimpleXMLElement elem;
            // Set relative to the current count, after the parser and the element are built, so
            // only opening and reading are put to the test.
            counting_new::g_fail_at = counting_new::g_count + nth;
            ASSERT_EQ(parser.open_string(input), 0);
            while (parser.get_next_element(elem)) ++read;
            completed = true;
        } catch (const std::bad_alloc&) {
        }
        // Disarmed before the check below, which may allocate itself. A run that threw may have
        // read fewer elements, so only a completed one must show all five.
        counting_new::disarm();
        if (completed) {
            EXPECT_EQ(5, read);
        }
    }
    EXPECT_TRUE(completed);
}

TEST(SimpleXMLParser, OpenCStrReadsOnlyTheGivenBytes)
{
    const char input[] = "<a>1234<b>5678";
    SimpleXMLParser parser;
    // The first tag, four digits and the second tag take 3 + 4 + 3 = 10 bytes, so "5678" lies
    // outside and b has no text.
    ASSERT_EQ(parser.open_c_str(input, 10), 0);
    expect_elements(parser, {{"a", "1234", {}}, {"b", "", {}}});
}

TEST(SimpleXMLParser, OpensFiles)
{
    SimpleXMLParser parser;
    ASSERT_EQ(parser.open(ZARN_TEST_DATA_DIR "/fields.xml"), 0);
    SimpleXMLElement elem;
    int fields = 0;
    // Closing tags would be named "/Field", so they do not add to the count.
    while (parser.get_next_element(elem))
        if (elem.name == "Field") ++fields;
    EXPECT_EQ(fields, 6);
}

// A directory opens, but reading it fails: that ends the input, it does not
// throw.
TEST(SimpleXMLParser, ReadErrorEndsTheInput)
{
    SimpleXMLParser parser;
    ASSERT_EQ(parser.open(ZARN_TEST_DATA_DIR), 0);
    SimpleXMLElement elem;
    EXPECT_FALSE(parser.get_next_element(elem));
    EXPECT_FALSE(parser.get_next_element(elem));
}

// A failed open leaves nothing of the earlier input to read.
TEST(SimpleXMLParser, FailedOpenForgetsTheEarlierInput)
{
    SimpleXMLParser parser;
    SimpleXMLElement elem;
    EXPECT_FALSE(parser.get_next_element(elem));  // never opened
    ASSERT_EQ(parser.open_string("<a/><b/><c/>"), 0);
    // One of three elements is read here, so two are left that a later read would return if the
    // failed open kept the input.
    ASSERT_TRUE(parser.get_next_element(elem));
    EXPECT_EQ(parser.open(ZARN_TEST_DATA_DIR "/no-such-file.xml"), -1);
    EXPECT_EQ(parser.init(), -1);
    EXPECT_FALSE(parser.get_next_element(elem));
    EXPECT_EQ(parser.open(nullptr), -1);
    EXPECT_EQ(parser.open_c_str(nullptr, 3), -1);
    EXPECT_FALSE(parser.get_next_element(elem));

    // Reopening starts over, also in the middle of a tag.
    ASSERT_EQ(parser.open_string("<a b=\"c\nd\"/>"), 0);
    ASSERT_EQ(parser.open_string("<x/><y/>"), 0);
    expect_elements(parser, {{"x/", "", {}}, {"y/", "", {}}});
    EXPECT_EQ(parser.init(), -1);  // a spent stream cannot be rewound
}

struct AttributeCase {
    const char* text;
    Attrs want;
};

// A name is all the trimmed text before the equals sign and may be empty or hold spaces. A quoted
// value runs to the same kind of quote or to the end of the text, an unquoted one to the next
// blank. That is why the slash in a=v/ belongs to the value, while after a closing quote it is
// dropped. Text without an equals sign gives no pair.
const AttributeCase kAttributeCases[] = {
    {"", {}},
    {"   ", {}},
    {"no pairs here", {}},
    {"a=1 b=2", {{"a", "1"}, {"b", "2"}}},
    {"  a  =  \"x y\"  ", {{"a", "x y"}}},
    {"two words=v", {{"two words", "v"}}},
    {"a=''b=\"\"", {{"a", ""}, {"b", ""}}},
    {"a='it\"s'", {{"a", "it\"s"}}},
    {"a=\"open to the end", {{"a", "open to the end"}}},
    {"a=", {{"a", ""}}},
    {"a=   ", {{"a", ""}}},
    {"a=\"v\"/", {{"a", "v"}}},
    {"a=v/", {{"a", "v/"}}},
    {"=v", {{"", "v"}}},
};

TEST(SimpleXMLElement, LoadsAttributes)
{
    for (const AttributeCase& c : kAttributeCases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        SimpleXMLElement elem;
        elem.load_attributes(c.text);
        EXPECT_EQ(elem.attributes, c.want);
    }
}

TEST(SimpleXMLElement, FindsTheFirstAttributeOfAName)
{
    SimpleXMLElement elem;
    // Duplicates and names that differ only in case all stay in the list; the lookup is
    // case-sensitive and stops at the first match.
    elem.load_attributes("id=1 Id=2 id=3");
    ASSERT_NE(elem.find_attribute("id"), nullptr);
    EXPECT_EQ(*elem.find_attribute("id"), "1");
    EXPECT_EQ(*elem.find_attribute("Id"), "2");
    EXPECT_EQ(elem.find_attribute("ID"), nullptr);
    EXPECT_EQ(elem.find_attribute("name"), nullptr);
}

TEST(SimpleXMLElement, PrintsTagAndText)
{
    SimpleXMLElement elem;
    elem.name = "Field";
    elem.load_attributes("name='BID' id=22");
    elem.text = " tail";
    std::ostringstream os;
    os << elem;
    // Values are printed in double quotes whatever quoting they were read with. A newline follows
    // the tag, then the text as it stands, with no closing tag.
    EXPECT_EQ(os.str(), "<Field name=\"BID\" id=\"22\">\n tail");
}

}  // namespace
