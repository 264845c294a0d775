/*
 * Checks the debug categories of Logger at three levels: the _deb_categories table, the flag word
 * g_logDebugFlags with its per-category filters, and the text commands that change_debug turns
 * into settings and replies. Flags, filters and filter descriptions are process-wide, and there is
 * no fixture here to reset them. InlineTestsFollowTheFlagWord and
 * PrintListsDescriptionsThenEnabledCategories therefore need to start with nothing enabled. Log
 * output is checked by capturing stderr around the calls.
 */
#include <zarn/Logger.h>
#include <zarn/detail/debugcat.h>
#include <zarn/private/logger_internal.h>

#include <log_capture.h>

#include <gtest/gtest.h>

#include <string>

using namespace WOX;
using zarn_test::count_of;
using zarn_test::StderrCapture;

namespace {

// The index is the bit position, so the order matters: "SOCKET_IN" at index 3 belongs to 1u << 3,
// and "OPEN" at index 31 to the top bit.
const char* const kBitNames[32] = {
    "INIT",      "TRACE",     "INPUT",     "SOCKET_IN", "QUEUE_IN", "OUTPUT",  "SOCKET_OUT", "QUEUE_OUT",
    "MAIN",      "MSG_INQ",   "MSG_RESP",  "MSG_UPD",   "MSG_IN",   "MSG_OUT", "TIMER",      "TIMER_Q",
    "DB_LOOKUP", "DB_UPDATE", "DB_DELETE", "DB_INSERT", "JOB1",     "JOB2",    "RESV0",      "RESV1",
    "RESV2",     "RESV3",     "RESV4",     "RESV5",     "RESV6",    "RESV7",   "APP",        "OPEN"};

TEST(DebugCategories, TableNamesEveryBitInOrder)
{
    EXPECT_STREQ(_deb_categories[0].category, "NONE");
    EXPECT_EQ(_deb_categories[0].bit_number, 0u);
    // Entry 0 of the table is NONE, so bit n sits at entry n + 1: MAIN is bit 8, entry 9, value
    // 0x100. The PRINT command shows the same entry number in brackets.
    for (int bit = 0; bit < 32; ++bit) {
        EXPECT_STREQ(_deb_categories[bit + 1].category, kBitNames[bit]);
        // Compared as unsigned because bit 31 would be the sign bit of a 32-bit int.
        EXPECT_EQ(static_cast<uint32_t>(_deb_categories[bit + 1].bit_number), 1u << bit);
    }
    EXPECT_STREQ(_deb_categories[33].category, "DB_ALL");
    // 0x000F0000 covers bits 16 to 19, which are DB_LOOKUP, DB_UPDATE, DB_DELETE and DB_INSERT.
    EXPECT_EQ(_deb_categories[33].bit_number, 0x000F0000u);
    EXPECT_EQ(DEB_DB_ALL, DEB_DB_LOOKUP | DEB_DB_UPDATE | DEB_DB_DELETE | DEB_DB_INSERT);
    EXPECT_STREQ(_deb_categories[34].category, "ALL");
    EXPECT_EQ(_deb_categories[34].bit_number, 0xFFFFFFFFu);
    EXPECT_STREQ(_deb_categories[35].category, "");
    EXPECT_EQ(_deb_categories[35].bit_number, 0u);
}

TEST(DebugCategories, NamesAreFoundExactlyAndNoneIsNot)
{
    EXPECT_EQ(Logger::category_to_enum("SOCKET_IN"), DEB_SOCKET_IN);
    EXPECT_EQ(Logger::category_to_enum("OPEN"), DEB_OPEN);
    EXPECT_EQ(Logger::category_to_enum("DB_ALL"), DEB_DB_ALL);
    EXPECT_EQ(Logger::category_to_enum("ALL"), DEB_ALL);
    // Capture starts after the successful lookups, so the text holds only what the failing ones
    // write.
    StderrCapture cap;
    // NONE has a table entry but is still refused as a name. DEB_NONE doubles as the failure
    // result, so only the error line tells that a lookup failed.
    EXPECT_EQ(Logger::category_to_enum("NONE"), DEB_NONE);
    EXPECT_EQ(Logger::category_to_enum("main"), DEB_NONE);
    EXPECT_EQ(Logger::category_to_enum(""), DEB_NONE);
    const std::string t = cap.text();
    EXPECT_EQ(count_of(t, "Invalid debug category: NONE\n"), 1u);
    EXPECT_EQ(count_of(t, "Invalid debug category: main\n"), 1u);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(t.rfind("ERROR[", 0), 0u);
}

TEST(DebugCategories, InlineTestsFollowTheFlagWord)
{
    EXPECT_EQ(Logger::is_debug(), 0);
    // Without arguments set_debug turns on DEB_APP alone.
    Logger::set_debug();
    EXPECT_EQ(g_logDebugFlags, static_cast<uint32_t>(DEB_APP));
    EXPECT_NE(Logger::is_debug(), 0);
    // One enabled bit in the mask is enough: MAIN is off here and APP is on.
    EXPECT_NE(Logger::is_debug(DEB_APP | DEB_MAIN), 0);
    EXPECT_EQ(Logger::is_debug(DEB_MAIN), 0);
    Logger::clear_debug();
    EXPECT_EQ(Logger::is_debug(), 0);
}

TEST(DebugCategories, SubjectFilterDecidesPerSubject)
{
    struct Row {
        const char* filter;  // null: enabled without a filter
        const char* subject;
        bool expected;
    };
    // In a filter, "|" separates alternatives, "*" stands for one dot-separated part and a final
    // ">" needs at least one more part, so "abc.>" takes "ABC.X.Y" but not "abc". Letter case is
    // ignored. A category enabled without a filter matches no subject.
    const Row rows[] = {
        {nullptr, "12", false}, {"12|14", "12", true}, {"12|14", "14", true}, {"12|14", "13", false},
        {"abc.>", "abc.x", true}, {"abc.>", "ABC.X.Y", true}, {"abc.>", "abc", false}, {"*.b", "a.b", true},
    };
    // There is no clear between rows: each set_debug call on the same category has to replace the
    // filter of the row before.
    for (const Row& r : rows) {
        if (r.filter)
            Logger::set_debug(DEB_SOCKET_IN, r.filter);
        else
            Logger::set_debug(DEB_SOCKET_IN);
        EXPECT_EQ(Logger::is_debug(DEB_SOCKET_IN, r.subject) != 0, r.expected)
            << (r.filter ? r.filter : "(none)") << " " << r.subject;
    }
    Logger::clear_debug();
    EXPECT_EQ(Logger::is_debug(DEB_SOCKET_IN, "12"), 0) << "a disabled category never matches";
}

// When a mask has several bits, the subject is compared with the filter of the lowest one. MAIN is
// bit 8 and TIMER bit 14, so "x" matches and TIMER's own "y" does not.
TEST(DebugCategories, OnlyTheLowestBitsFilterCounts)
{
    Logger::set_debug(DEB_MAIN, "x");
    Logger::set_debug(DEB_TIMER, "y");
    EXPECT_NE(Logger::is_debug(DEB_MAIN | DEB_TIMER, "x"), 0);
    EXPECT_EQ(Logger::is_debug(DEB_MAIN | DEB_TIMER, "y"), 0);
}

TEST(DebugCategories, SetDebugLinesNameEachBit)
{
    StderrCapture cap;
    Logger::set_debug(DEB_MAIN | DEB_INIT);
    Logger::set_debug(DEB_TIMER, "abc.>");
    const std::string t = cap.text();
    const size_t init = t.find("Debug set for category: INIT\n");
    const size_t main = t.find("Debug set for category: MAIN\n");
    // Both positions must be real before they are compared, since npos is the largest size_t and a
    // missing MAIN line would satisfy the order check.
    ASSERT_NE(init, std::string::npos);
    ASSERT_NE(main, std::string::npos);
    // Lines come out in ascending bit order, whatever order the mask was written in.
    EXPECT_LT(init, main);
    EXPECT_NE(t.find("Debug set for cat: TIMER filt: ABC.>\n"), std::string::npos) << t;
    EXPECT_EQ(t.rfind("INFO [", 0), 0u);
}

// The category stays enabled after the second call, but with its filter gone the subject form of
// is_debug returns 0.
TEST(DebugCategories, ReenablingWithoutFilterDropsTheFilter)
{
    Logger::set_debug(DEB_MAIN, "abc.>");
    EXPECT_NE(Logger::is_debug(DEB_MAIN, "abc.x"), 0);
    Logger::set_debug(DEB_MAIN);
    EXPECT_EQ(Logger::is_debug(DEB_MAIN, "abc.x"), 0);
}

// change_debug: the text form of the debug commands.
TEST(DebugCommands, BodiesAndReplies)
{
    struct Row {
        const char* body;
        const char* reply;
        uint32_t flags_after;  // starting from none
    };
    // A first word that begins with DEBUG is dropped when a blank follows it, so "DEBUGGING MAIN"
    // sets MAIN, while a bare "DEBUG" is looked up as a category name. Blanks between category and
    // filter are skipped, but those inside and after the filter are kept: "MAIN  abc.>  x " yields
    // the filter "abc.>  x ".
    const Row rows[] = {
        {"", "Debug set for non-category debug information", DEB_APP},
        {"   ", "Debug set for non-category debug information", DEB_APP},
        {"DEBUG   ", "Debug set for non-category debug information", DEB_APP},
        {"DEBUG MAIN", "Debug set for DEB_MAIN", DEB_MAIN},
        {"DEBUGGING MAIN", "Debug set for DEB_MAIN", DEB_MAIN},
        {"  TIMER", "Debug set for DEB_TIMER", DEB_TIMER},
        {"DEBUG", "Invalid debug category: DEB_DEBUG", 0},
        {"NONE", "Invalid debug category: DEB_NONE", 0},
        {"debug main", "Invalid debug category: DEB_debug", 0},
        {"DB_ALL", "Debug set for DEB_DB_ALL", DEB_DB_ALL},
        {"SOCKET_IN 12|14", "Debug set for DEB_SOCKET_IN filter: 12|14", DEB_SOCKET_IN},
        {"DEBUG MAIN  abc.>  x ", "Debug set for DEB_MAIN filter: abc.>  x ", DEB_MAIN},
        {"CLEAR", "Debug's cleared", 0},
    };
    for (const Row& r : rows) {
        // Needed for each row, because flags_after assumes that no category was enabled before the
        // command.
        clear_debug_settings();
        StderrCapture cap;
        EXPECT_EQ(change_debug(r.body), r.reply) << "[" << r.body << "]";
        EXPECT_EQ(g_logDebugFlags, r.flags_after) << "[" << r.body << "]";
    }
}

TEST(DebugCommands, InvalidNameAlsoWritesAnErrorLine)
{
    StderrCapture cap;
    change_debug("NONE");
    // The log line carries the bare name, whereas the reply puts DEB_ in front of it.
    EXPECT_NE(cap.text().find("Invalid debug category: NONE\n"), std::string::npos);
}

TEST(DebugCommands, FilterIsStoredUpperCasedButRepliedAsGiven)
{
    EXPECT_EQ(change_debug("MAIN abc.>"), "Debug set for DEB_MAIN filter: abc.>");
    EXPECT_NE(Logger::is_debug(DEB_MAIN, "abc.x"), 0);
    EXPECT_NE(change_debug("PRINT").find("Filt: [ABC.>]"), std::string::npos);
}

TEST(DebugCommands, AllWritesOneLinePerBit)
{
    StderrCapture cap;
    EXPECT_EQ(change_debug("ALL"), "Debug set for DEB_ALL");
    // ALL sets the whole word, so each of the 32 bits gets a line, the RESV ones included, though
    // the command returns one reply.
    EXPECT_EQ(count_of(cap.text(), "Debug set for category: "), 32u);
    EXPECT_EQ(g_logDebugFlags, 0xFFFFFFFFu);
}

TEST(DebugCommands, ClearKeepsFiltersButEnablingAgainDropsThem)
{
    change_debug("SOCKET_IN 12");
    EXPECT_EQ(change_debug("CLEAR"), "Debug's cleared");
    // PRINT lists only enabled categories. Descriptions also print as "Debug Cat:", so this check
    // needs none to be defined.
    EXPECT_EQ(change_debug("PRINT").find("Debug Cat:"), std::string::npos);
    change_debug("SOCKET_IN");
    EXPECT_NE(change_debug("PRINT").find("  Debug Cat: SOCKET_IN[4]  Filt: [{None}]\n"), std::string::npos);
}

TEST(DebugCommands, PrintListsDescriptionsThenEnabledCategories)
{
    const std::string rule(45, '-');
    EXPECT_EQ(change_debug("PRINT"), "The following filter descriptions are defined\n" + rule +
                                         "\n\nThe following DEBUGS are set for this process\n" + rule + "\n");
    // A description given for several bits is stored for the lowest one: the listing below has a
    // line for MAIN and none for TIMER.
    Logger::set_filt_info(DEB_TIMER | DEB_MAIN, "socket numbers");
    Logger::set_filt_info(DEB_INIT, "first");
    // A second description for a category replaces the first, and clr_filt_info removes the entry
    // from the listing.
    Logger::set_filt_info(DEB_INIT, "replaced");
    Logger::set_filt_info(DEB_APP, "gone");
    Logger::clr_filt_info(DEB_APP);
    Logger::set_debug(DEB_MAIN);
    Logger::set_debug(DEB_OPEN, "a|b");
    EXPECT_EQ(change_debug("PRINT"), "The following filter descriptions are defined\n" + rule + "\n" +
                                         "  Debug Cat: INIT  Filt Info: [replaced]\n"
                                         "  Debug Cat: MAIN  Filt Info: [socket numbers]\n"
                                         "\nThe following DEBUGS are set for this process\n" +
                                         rule + "\n" +
                                         "  Debug Cat: MAIN[9]  Filt: [{None}]\n"
                                         "  Debug Cat: OPEN[32]  Filt: [A|B]\n");
}

TEST(DebugLines, HeaderNamesTheLowestBitAndTheSubject)
{
    // With timestamps and line numbers off the header is the same on every run, so the full text
    // can be compared. File name and line do not appear in it.
    Logger::log_timestamps(false, false);
    Logger::log_lineno(false);
    StderrCapture cap;
    Logger::log_debg_p("f.cpp", 1, "x\n", 2, DEB_OPEN, "");
    // The header names one category even for a mask: TIMER is bit 14 and OPEN bit 31, so TIMER is
    // shown.
    Logger::log_debg_p("f.cpp", 1, "y\n", 2, DEB_TIMER | DEB_OPEN, "7");
    const std::string long_subject(1000, 's');  // longer than any fixed header buffer
    Logger::log_debg_p("f.cpp", 1, "z\n", 2, DEB_MAIN, long_subject);
    EXPECT_EQ(cap.text(), "DEBUG cat:OPEN x\nDEBUG cat:TIMER flt:7 y\nDEBUG cat:MAIN flt:" + long_subject + " z\n");
}

}  // namespace
