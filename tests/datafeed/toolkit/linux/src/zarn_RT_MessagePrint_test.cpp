/*
 * Checks the text a message prints: a header line with tag, key, error code and flag marks, then
 * the optional texts, a line with field count and size, and one line per field. Nearly all
 * expected texts are spelled out whole, sizes included, so a change to the layout or the encoded
 * size shows. Field names come from the default map, which one test installs and removes again.
 */
#include <zarn/detail/RT_FieldMap.h>
#include <zarn/detail/RT_Message.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

using namespace WOX;

namespace {

std::string printed(const RT_Message& m)
{
    std::ostringstream os;
    os << m;
    return os.str();
}

struct Case {
    const char* name;
    std::function<void(RT_Message&)> build;
    std::string want;
};

TEST(RT_MessagePrint, HeaderMarksTextsCountAndFields)
{
    // An empty message takes 11 bytes. Code and text "gone" add 2 + 2 + 4, giving 19; with code 0
    // no error block is counted or printed, so the size stays 11. With K (1), bad (7), st (4) and
    // PE (4) it is 27.
    const Case cases[] = {
        {"new message with one field",
         [](RT_Message& m) {
             m.set_key("IBM");
             m.append(2, "12.5", 4);
         },
         "  T:0 K:IBM E:0 Flags:UPD:AGB\n"
         "  NumFids = 1 Size = 21\n"
         "     {NOMAP}[2] Val = 12.5 Size=4\n"},
        {"error with a code", [](RT_Message& m) { m.set_error(RT_E_NOT_FOUND, "gone"); },
         "  T:0 K: E:-53 Flags:UPD:ERR:FIN:AGB\n"
         "  error desc-> gone\n"
         "  NumFids = 0 Size = 19\n"},
        {"error without a code only closes", [](RT_Message& m) { m.set_error(RT_NO_ERROR, "done"); },
         "  T:0 K: E:0 Flags:UPD:FIN:AGB\n"
         "  NumFids = 0 Size = 11\n"},
        {"every flag",
         [](RT_Message& m) {
             m.set_key("K").set_error(RT_E_PROTOCOL, "bad").set_stale(true, "st").set_permissions("PE");
             m.set_response_flag(true).set_complete(true).set_aggregated(true).set_aggregatable(false);
             m.tag = 7;
         },
         "  T:7 K:K E:-58 Flags:RSP:ERR:FIN:CMP:STL:PER:AGD\n"
         "  error desc-> bad\n"
         "  stale reas-> st\n"
         "  permissions-> PE\n"
         "  NumFids = 0 Size = 27\n"},
        {"texts end at their first zero byte",
         [](RT_Message& m) {
             // Printing ends these texts at the zero byte, but their stored length counts in full,
             // so the size is that of the uncut texts.
             m.set_key("A\0B", 3).set_stale(true, "s\0t", 3);
             m.append(9, "", 0);
             m.append(10, "a\0b", 3);
         },
         "  T:0 K:A E:0 Flags:UPD:STL:AGB\n"
         "  stale reas-> s\n"
         // 11 + key 3 + stale 2 + 3 + FIDs 4 + values 1 + 4
         "  NumFids = 2 Size = 28\n"
         "     {NOMAP}[9] Val = {} Size = 0\n" +
             std::string("     {NOMAP}[10] Val = a") + '\0' + "b Size=3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RT_Message m;
        c.build(m);
        EXPECT_EQ(c.want, printed(m));
    }
}

TEST(RT_MessagePrint, FieldNamesComeFromTheDefaultMap)
{
    const std::string xml = "<Field name=\"BID\" id=\"22\" type=\"4\"/>";
    RT_FieldMap* map = RT_FieldMap::create(xml.data(), xml.size(), true);
    ASSERT_NE(nullptr, map);
    RT_Message m;
    m.append(22, "1.5", 3);
    m.append(1234, "x", 1);
    EXPECT_EQ("  T:0 K: E:0 Flags:UPD:AGB\n"
              "  NumFids = 2 Size = 21\n"
              "     BID[22] Val = 1.5 Size=3\n"
              "     ????[1234] Val = x Size=1\n",
              printed(m));
    // The default map would outlive this test if it were not destroyed, and other tests expect
    // {NOMAP}.
    RT_FieldMap::destroy(map);
}

// Debug lines often print an address in hex just before a message.
TEST(RT_MessagePrint, NumbersAreDecimalWhateverTheStreamFlags)
{
    RT_Message m;
    m.set_key("K").set_error(RT_E_PROTOCOL, "bad");
    // In hex with a base prefix, 26 would print as 0x1a, 1234 as 0x4d2 and 17 as 0x11.
    m.tag = 26;
    m.append(1234, "abcdefghijklmnopq", 17);
    std::ostringstream os;
    os << std::hex << std::showbase << m;
    EXPECT_EQ("  T:26 K:K E:-58 Flags:UPD:ERR:FIN:AGB\n"
              "  error desc-> bad\n"
              "  NumFids = 1 Size = " + std::to_string(m.size()) + "\n"
              "     {NOMAP}[1234] Val = abcdefghijklmnopq Size=17\n",
              os.str());
}

}  // namespace
