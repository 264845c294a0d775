/*
 * Checks how XML rules for market-depth sorting become column orders and how messages and keys are
 * compared by them. Rules text is parsed into a Level2SortRules, which starts with the built-in
 * price orders for bid and ask; the result is flattened to short strings so that a table row can
 * state the whole outcome. The file-loading tests send the same kind of text through a temporary
 * directory and read the captured log. The later tests take an order, either looked up by market
 * and side or written by hand, and compare pairs of messages or sort keys under it, including the
 * numeric lead value that stands in for the first column.
 */
#include <zarn/SimpleXMLParser.h>
#include <zarn/private/Level2SortRules.h>

#include "log_capture.h"
#include "log_lines.h"
#include "record_fixtures.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace wox::datafeed;
using WOX::RT_Message;
using zarn_test::message;

namespace {

// "100d 102a": each column as its FID and a for ascending, d for descending.
std::string text_of(const sort_order& order)
{
    std::string out;
    for (const auto& column : order) {
        // The blank goes in front of every column but the first, so an order of one column reads
        // "100d" and an empty order gives an empty string.
        if (!out.empty()) out += ' ';
        out += std::to_string(column.first) + (column.second ? "a" : "d");
    }
    return out;
}

// "XLON=100d 104d|..." in code order.
std::string text_of(const sort_order_map& map)
{
    std::string out;
    // Every market ends in a bar, the last one too, so a map without markets is the empty string
    // while a market without columns would still show as "X=|". The entry's pointer is followed
    // unchecked, so the map must hold no null orders.
    for (const auto& entry : map) out += entry.first + "=" + text_of(*entry.second) + "|";
    return out;
}

// Parses a rules text on construction and keeps both results, the orders and the problems named.
// The members are initialised before the constructor body runs, so the parse works on rules that
// already hold the built-in orders: an empty text leaves "100d" and "200a".
struct ReadRules {
    explicit ReadRules(const std::string& text)
    {
        WOX::SimpleXMLParser parser;
        parser.open_string(text);
        problems = read_sort_rules(parser, rules);
    }
    Level2SortRules rules;
    std::vector<std::string> problems;
};

// The code is in lower case and is expected back as XLON. The market's own order comes out as
// "100d 104d", without the TIME column of MarketDefaults: a market's columns are added to the
// built-in price column, not to the defaults read from the file.
const char* const kDefaultsAndOneMarket = R"(<Level2Markets>
  <MarketDefaults>
    <SortColumn direction="ascending">TIME</SortColumn>
  </MarketDefaults>
  <Market>
    <ISO>xlon</ISO>
    <SortColumn direction="descending">SIZE</SortColumn>
  </Market>
</Level2Markets>
)";

// A rules text and what it gives: the two default orders, the two maps
// and the problems named.
struct RulesCase {
    const char* name;
    // A std::string rather than a pointer because some rows build their text by concatenation at
    // run time.
    std::string text;
    const char* bid_default;
    const char* ask_default;
    const char* bid_map;
    const char* ask_map;
    std::vector<std::string> problems;
};

// Uses non-fatal expectations tagged with the case name, so one run reports every part that
// differs and goes on to the next case.
void check(const RulesCase& c)
{
    ReadRules read(c.text);
    EXPECT_EQ(text_of(*read.rules.m_bid_default_order), c.bid_default) << c.name;
    EXPECT_EQ(text_of(*read.rules.m_ask_default_order), c.ask_default) << c.name;
    EXPECT_EQ(text_of(read.rules.m_bid_sort_map), c.bid_map) << c.name;
    EXPECT_EQ(text_of(read.rules.m_ask_sort_map), c.ask_map) << c.name;
    EXPECT_EQ(read.problems, c.problems) << c.name;
}

TEST(Level2SortRules, RulesTextsGiveOrders)
{
    // Price always leads, FID 100 descending for bids and 200 ascending for asks, and each named
    // column is appended. TIME becomes 102 or 202 and SIZE 104 or 204 by side, while MPART (523)
    // and SEQ (2) have one FID for both. In the case of a code named twice, X keeps 104d from the
    // first block and Y, new in the second block, gets 102a. A code listed in MarketDefaults
    // counts as named too, so a later Market block cannot change it.
    const RulesCase cases[] = {
        {"nothing", "", "100d", "200a", "", "", {}},
        {"defaults and one market",
         kDefaultsAndOneMarket,
         "100d 102a",
         "200a 202a",
         "XLON=100d 104d|",
         "XLON=200a 204d|",
         {}},
        {"several codes, one order",
         "<Market><ISO>a</ISO><ISO> b\n</ISO><SortColumn direction='descending'>MPART</SortColumn></Market>",
         "100d",
         "200a",
         "A=100d 523d|B=100d 523d|",
         "A=200a 523d|B=200a 523d|",
         {}},
        {"SEQ gives an entry of its own",
         "<Market><ISO>X</ISO><SortColumn direction=Ascending>SEQ</SortColumn></Market>",
         "100d",
         "200a",
         "X=100d 2a|",
         "X=200a 2a|",
         {}},
        {"element names in any case",
         "<market><iso>x</iso><sortcolumn direction=DESCENDING>TIME</sortcolumn></MARKET>",
         "100d",
         "200a",
         "X=100d 102d|",
         "X=200a 202d|",
         {}},
        {"the first block naming a code wins",
         "<Market><ISO>X</ISO><SortColumn direction=descending>SIZE</SortColumn></Market>"
         "<Market><ISO>X</ISO><ISO>Y</ISO><SortColumn direction=ascending>TIME</SortColumn></Market>",
         "100d",
         "200a",
         "X=100d 104d|Y=100d 102a|",
         "X=200a 204d|Y=200a 202a|",
         {}},
        {"codes of MarketDefaults keep the defaults",
         "<MarketDefaults><ISO>X</ISO></MarketDefaults>"
         "<Market><ISO>X</ISO><SortColumn direction=ascending>TIME</SortColumn></Market>",
         "100d",
         "200a",
         "X=100d|",
         "X=200a|",
         {}},
        {"other elements are passed over",
         "<?xml version='1.0'?><Other><ISO>Q</ISO><Market><Note>n</Note><ISO>X</ISO>"
         "<SortColumn direction=ascending>SIZE</SortColumn></Market></Other>",
         "100d",
         "200a",
         "X=100d 104a|",
         "X=200a 204a|",
         {}},
    };
    for (const RulesCase& c : cases) check(c);
}

TEST(Level2SortRules, MarketsShareOneOrderAndLookUpInAnyCase)
{
    ReadRules read(
        "<Market><ISO>A</ISO><ISO>B</ISO><SortColumn direction=ascending>TIME</SortColumn></Market>");
    // This compares the pointers, not the columns, so it holds only if both codes refer to the
    // same order object; two equal copies would fail.
    EXPECT_EQ(read.rules.m_bid_sort_map.at("A"), read.rules.m_bid_sort_map.at("B"));
    EXPECT_EQ(read.rules.order_for(L2_BID, "a"), read.rules.m_bid_sort_map.at("A"));
    EXPECT_EQ(read.rules.order_for(L2_ASK, "b"), read.rules.m_ask_sort_map.at("B"));
    // A code without an entry and an empty code both fall back to the default order of the side
    // asked for, again as the same object.
    EXPECT_EQ(read.rules.order_for(L2_BID, "C"), read.rules.m_bid_default_order);
    EXPECT_EQ(read.rules.order_for(L2_ASK, ""), read.rules.m_ask_default_order);
}

// What cannot be read adds nothing, so the built-in order stands for it, and
// is named; what can be read of the same file still counts.
TEST(Level2SortRules, UnreadablePartsKeepTheDefaultsAndAreNamed)
{
    // Column names must match exactly, so "time" is unknown although element names and directions
    // are read in any case. A wrong direction still yields a column, read as ascending, but a
    // missing one drops the column. A market left with no usable column gets no entry at all,
    // which is why the maps are empty in the first row. Names of 40 characters are reported as
    // their first 32 and three dots. Problems are listed in the order in which the text raises
    // them.
    const RulesCase cases[] = {
        {"unknown column",
         "<Market><ISO>X</ISO><SortColumn direction=ascending>time</SortColumn></Market>",
         "100d",
         "200a",
         "",
         "",
         {"unknown SortColumn \"time\""}},
        {"a direction other than descending is ascending",
         "<Market><ISO>X</ISO><SortColumn direction=down>SIZE</SortColumn></Market>",
         "100d",
         "200a",
         "X=100d 104a|",
         "X=200a 204a|",
         {"SortColumn \"SIZE\" with direction \"down\" read as ascending"}},
        {"missing direction",
         "<Market><ISO>X</ISO><SortColumn>SIZE</SortColumn></Market>",
         "100d",
         "200a",
         "",
         "",
         {"SortColumn \"SIZE\" without direction"}},
        {"market without code",
         "<Market><SortColumn direction=ascending>SIZE</SortColumn></Market>",
         "100d",
         "200a",
         "",
         "",
         {"Market block without ISO"}},
        {"empty code",
         "<Market><ISO> </ISO><ISO>X</ISO><SortColumn direction=ascending>SIZE</SortColumn></Market>",
         "100d",
         "200a",
         "X=100d 104a|",
         "X=200a 204a|",
         {"ISO without a market code"}},
        {"good columns beside bad ones",
         "<MarketDefaults><SortColumn direction=descending>MPART</SortColumn>"
         "<SortColumn direction=sideways>TIME</SortColumn></MarketDefaults>"
         "<Market><ISO>X</ISO><SortColumn direction=ascending>PRICE</SortColumn>"
         "<SortColumn direction=ascending>SIZE</SortColumn></Market>",
         "100d 523d 102a",
         "200a 523d 202a",
         "X=100d 104a|",
         "X=200a 204a|",
         {"SortColumn \"TIME\" with direction \"sideways\" read as ascending", "unknown SortColumn \"PRICE\""}},
        {"long texts are cut",
         "<Market><ISO>X</ISO><SortColumn direction=a>" + std::string(40, 'Z') + "</SortColumn>"
         "<SortColumn direction=" + std::string(40, 'd') + ">SIZE</SortColumn></Market>",
         "100d",
         "200a",
         "X=100d 104a|",
         "X=200a 204a|",
         {"unknown SortColumn \"" + std::string(32, 'Z') + "...\"",
          "SortColumn \"SIZE\" with direction \"" + std::string(32, 'd') + "...\" read as ascending"}},
    };
    for (const RulesCase& c : cases) check(c);
}

// The reading stops at the end of the input; an unfinished block has no
// effect, the blocks before it keep theirs.
TEST(Level2SortRules, ABlockLeftOpenAtTheEndIsIgnored)
{
    // A block takes effect when its own closing tag is read. So a Market tag does not close
    // MarketDefaults, and the TIME column collected there is lost with the block. In the third
    // case the reading ends at a lone "<": X, already closed, keeps 104d, and Y gets no entry.
    const RulesCase cases[] = {
        {"open Market",
         "<Market><ISO>X</ISO><SortColumn direction=descending>SIZE</SortColumn>",
         "100d",
         "200a",
         "",
         "",
         {"Market block not closed at the end of the file"}},
        {"open MarketDefaults",
         "<MarketDefaults><SortColumn direction=descending>SIZE</SortColumn>",
         "100d",
         "200a",
         "",
         "",
         {"MarketDefaults block not closed at the end of the file"}},
        {"open after a closed one",
         "<Market><ISO>X</ISO><SortColumn direction=descending>SIZE</SortColumn></Market>"
         "<Market><ISO>Y</ISO><SortColumn direction=descending>TIME</SortColumn><",
         "100d",
         "200a",
         "X=100d 104d|",
         "X=200a 204d|",
         {"Market block not closed at the end of the file"}},
        {"closing tag of the other kind",
         "<MarketDefaults><SortColumn direction=ascending>TIME</SortColumn></Market>",
         "100d",
         "200a",
         "",
         "",
         {"MarketDefaults block not closed at the end of the file"}},
    };
    for (const RulesCase& c : cases) check(c);
}

TEST(Level2SortRules, AFileWithProblemsSaysSoInOneWarningLine)
{
    zarn_test::TempDir dir;
    const std::string path = dir.file("Level2Markets.xml");
    std::string text = "<Market><ISO>X</ISO>\n";
    // Seven unknown columns, C0 to C6, then a column without direction and a block never closed
    // make the 9 problems of the expected line. The line spells out the first five and shows the
    // rest as dots, so the count is the sole trace of the other four.
    for (int i = 0; i < 7; ++i)
        text += "<SortColumn direction=ascending>C" + std::to_string(i) + "</SortColumn>\n";
    zarn_test::write_file(path,
                          text + "<SortColumn>SIZE</SortColumn>\n<SortColumn direction=descending>SIZE");
    Level2SortRules rules;
    // The capture has to exist before the load, since the warning is written during it.
    zarn_test::StderrCapture log;
    load_sort_rules(path.c_str(), rules);
    const std::vector<std::string> lines = zarn_test::log_texts(log.text());
    // Fatal on purpose: the checks below index the first line, which does not exist if nothing was
    // logged.
    ASSERT_EQ(lines.size(), 1u) << log.text();
    // The level is looked for in the raw text because the extracted lines hold just the message,
    // as the exact comparison below shows.
    EXPECT_NE(log.text().find("WARN "), std::string::npos) << log.text();
    EXPECT_EQ(lines[0],
              path + ": built-in sort order kept for what could not be read (9 problems): "
                     "unknown SortColumn \"C0\"; unknown SortColumn \"C1\"; unknown SortColumn \"C2\"; "
                     "unknown SortColumn \"C3\"; unknown SortColumn \"C4\"; ...");
    // The block was never closed, so no market order may come from it even though the load went on
    // to the end.
    EXPECT_TRUE(rules.m_bid_sort_map.empty());
}

TEST(Level2SortRules, AMissingFileIsLoggedAndTheDefaultsStay)
{
    zarn_test::TempDir dir;
    Level2SortRules rules;
    zarn_test::StderrCapture log;
    load_sort_rules(dir.file("Level2Markets.xml").c_str(), rules);
    // The expected message has the bare file name although a full path was passed in, unlike the
    // warning about problems, which begins with the whole path.
    EXPECT_EQ(zarn_test::log_texts(log.text()), std::vector<std::string>{"Could not load Level2Markets.xml"});
    EXPECT_EQ(text_of(*rules.m_bid_default_order), "100d");
    EXPECT_EQ(text_of(*rules.m_ask_default_order), "200a");
}

TEST(Level2SortRules, AGoodFileLogsNothing)
{
    zarn_test::TempDir dir;
    const std::string path = dir.file("Level2Markets.xml");
    // The line ahead of the first element is plain text outside any block; it must be skipped
    // without counting as a problem, or the log would not stay empty.
    zarn_test::write_file(path, std::string("# comment line\n") + kDefaultsAndOneMarket);
    Level2SortRules rules;
    zarn_test::StderrCapture log;
    load_sort_rules(path.c_str(), rules);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(text_of(rules.m_ask_sort_map), "XLON=200a 204d|");
}

// Gives the order for one market and side from a rules text. The parsed rules are destroyed on
// return, so the caller relies on the returned pointer keeping its order alive by itself.
sort_order_ptr order_of(const char* rules, const char* market, BidAsk side)
{
    ReadRules read(rules);
    return read.rules.order_for(side, market);
}

TEST(Level2SortRules, MessagePairsComeBefore)
{
    const char* const by_mpart =
        "<Market><ISO>M</ISO><SortColumn direction=ascending>MPART</SortColumn></Market>";
    // SEQ sits between TIME and SIZE so that the cases can show that it takes part in the order
    // but never decides.
    const char* const by_time = "<Market><ISO>T</ISO><SortColumn direction=descending>TIME</SortColumn>"
                                "<SortColumn direction=ascending>SEQ</SortColumn>"
                                "<SortColumn direction=ascending>SIZE</SortColumn></Market>";
    // "up" is not a known direction; the column is kept and sorts ascending, which the two cases
    // for market U check from both sides.
    const char* const by_size_up = "<Market><ISO>U</ISO><SortColumn direction=\"up\">SIZE</SortColumn></Market>";
    struct Case {
        const char* name;
        const char* rules;
        const char* market;
        BidAsk side;
        RT_Message m1, m2;
        bool before;
    };
    // Prices compare as numbers: as text "9" would come after "10", yet the bid of 9 must lose to
    // 10, and "10" ties with "10.0". A tie gives true, so comes_before is not the strict ordering
    // that std::sort asks for. A missing price goes ahead of any price, and if both are missing
    // the next column decides. In the SEQ case, FID 2 (1 against 9) would give true, but it is
    // skipped and SIZE, 9 against 3 ascending, gives false.
    const Case cases[] = {
        {"higher bid first", "", "", L2_BID, message("K", {{100, "10.5"}}), message("K", {{100, "10.25"}}),
         true},
        {"lower bid after", "", "", L2_BID, message("K", {{100, "9"}}), message("K", {{100, "10"}}), false},
        {"lower ask first", "", "", L2_ASK, message("K", {{200, "9"}}), message("K", {{200, "10"}}), true},
        {"higher ask after", "", "", L2_ASK, message("K", {{200, "11"}}), message("K", {{200, "10"}}), false},
        {"ties come before", "", "", L2_BID, message("K", {{100, "10"}}), message("K", {{100, "10.0"}}),
         true},
        {"no price before a price", "", "", L2_BID, message("K", {}), message("K", {{100, "10"}}), true},
        {"a price after no price", "", "", L2_BID, message("K", {{100, "10"}}), message("K", {}), false},
        {"the other side's price is not compared", "", "", L2_ASK, message("K", {{100, "1"}, {200, "5"}}),
         message("K", {{100, "9"}, {200, "5"}}), true},
        {"mpart without regard to case", by_mpart, "m", L2_BID, message("K", {{100, "1"}, {523, "abc"}}),
         message("K", {{100, "1"}, {523, "ABD"}}), true},
        {"mpart the other way", by_mpart, "M", L2_BID, message("K", {{100, "1"}, {523, "ABD"}}),
         message("K", {{100, "1"}, {523, "abc"}}), false},
        {"absent mpart is empty", by_mpart, "M", L2_ASK, message("K", {{200, "1"}}),
         message("K", {{200, "1"}, {523, "A"}}), true},
        {"without prices the next column decides", by_time, "T", L2_BID, message("K", {{102, "5"}}),
         message("K", {{102, "7"}}), false},
        {"time descending", by_time, "T", L2_ASK, message("K", {{200, "1"}, {202, "7"}}),
         message("K", {{200, "1"}, {202, "5"}}), true},
        {"SEQ passed over, size decides", by_time, "T", L2_ASK,
         message("K", {{200, "1"}, {2, "1"}, {204, "9"}}), message("K", {{200, "1"}, {2, "9"}, {204, "3"}}),
         false},
        {"absent size reads 0", by_time, "T", L2_BID, message("K", {{100, "1"}}),
         message("K", {{100, "1"}, {104, "1"}}), true},
        {"direction up is ascending", by_size_up, "U", L2_BID, message("K", {{100, "1"}, {104, "3"}}),
         message("K", {{100, "1"}, {104, "9"}}), true},
        {"direction up, the larger size after", by_size_up, "U", L2_BID, message("K", {{100, "1"}, {104, "9"}}),
         message("K", {{100, "1"}, {104, "3"}}), false},
        {"other market uses the default", by_time, "X", L2_ASK, message("K", {{200, "1"}, {202, "5"}}),
         message("K", {{200, "1"}, {202, "7"}}), true},
    };
    for (const Case& c : cases) {
        const sort_order_ptr order = order_of(c.rules, c.market, c.side);
        EXPECT_EQ(comes_before(*order, c.m1, c.m2), c.before) << c.name;
    }
    // With no columns there is nothing to compare, so any two messages tie, and a tie counts as
    // coming before.
    EXPECT_TRUE(comes_before(sort_order(), message("K", {{100, "1"}}), message("K", {{100, "2"}})));
}

// Lead values must order entries exactly as the first column does: over
// every pair of awkward values (absent and zero prices of either sign,
// infinities, the int extremes), in both directions.
TEST(Level2SortRules, LeadValuesSortAsTheFirstColumn)
{
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<L2SortKey> keys;
    // The two zeros differ in their bits but must compare equal, and 2.5 and 2.5000000001 differ
    // so little that a lead value with too few bits would merge them.
    for (double price : {-inf, -1e300, -2.5, -0.0, 0.0, 1e-300, 2.5, 2.5000000001, inf}) {
        L2SortKey key;
        key.price = price;
        key.has_price = true;
        keys.push_back(key);
    }
    keys.emplace_back();  // no price
    const int ints[] = {std::numeric_limits<int>::min(), -1, 0, 1, std::numeric_limits<int>::max()};
    // There are ten keys and five integers, so each integer occurs twice as time and twice as
    // size. The factor 3 steps through them in another order: key 1 gets time -1 and size 1. A
    // mix-up of the two fields would therefore show.
    for (size_t i = 0; i < keys.size(); ++i) {
        keys[i].time = ints[i % 5];
        keys[i].size = ints[(i * 3) % 5];
    }
    for (int fid : {100, 200, 102, 202, 104, 204}) {
        for (bool ascending : {true, false}) {
            const sort_order order = {{fid, ascending}};
            for (const L2SortKey& a : keys) {
                for (const L2SortKey& b : keys) {
                    // Both lead values are compared in the same way for either direction, so the
                    // direction must already be worked into the value itself.
                    const uint64_t la = lead_value(order, a), lb = lead_value(order, b);
                    // Gives -1, 0 or 1 without subtracting the unsigned values, which would wrap.
                    // As it is compared for equality, compare_entries must return exactly these
                    // numbers, not just the right sign.
                    const int by_lead = (la > lb) - (la < lb);
                    EXPECT_EQ(by_lead, compare_entries(order, a, b))
                        << fid << (ascending ? "a " : "d ") << a.price << "/" << a.time << "/" << a.size << " vs "
                        << b.price << "/" << b.time << "/" << b.size;
                }
            }
        }
    }
}

TEST(Level2SortRules, LeadValuesDecideOnlyWhereNoOtherColumnCompares)
{
    // The flag says whether comparing lead values is enough. Price followed by SEQ is still enough
    // because SEQ never compares, but SEQ ahead of SIZE is not, as the lead comes from the first
    // column. MPART is text and needs the full comparison even when it stands alone.
    const std::pair<sort_order, bool> cases[] = {
        {{}, true},
        {{{100, false}}, true},
        {{{204, true}}, true},
        {{{100, false}, {2, true}}, true},
        {{{100, false}, {102, true}}, false},
        {{{100, false}, {523, true}}, false},
        {{{523, true}}, false},
        {{{2, true}, {104, true}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(lead_decides(c.first), c.second) << text_of(c.first);
    // Where MPART comes first the lead value must be the same for an empty key and a filled one,
    // so that it never settles a pair wrongly and the full comparison still runs.
    EXPECT_EQ(lead_value({{523, true}}, L2SortKey()), lead_value({{523, true}}, L2SortKey{1, true, 2, 3, "Z"}));
}

}  // namespace
