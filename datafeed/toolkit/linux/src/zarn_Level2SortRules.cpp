/*
 * Reads per-market sort orders from an XML file and ranks level 2 entries by them. An order is a
 * list of FID and ascending-flag pairs, most significant first, kept separately for bid and ask.
 * Reading collects a whole block before entering it in the rules, and gathers problems as text
 * instead of stopping at them. For ranking, sort_key pulls the fields an order names out of a
 * message, and compare_entries compares two such keys. lead_value condenses the first column into
 * one integer, and lead_decides tells whether that integer alone settles the order.
 */
#include <zarn/SimpleXMLParser.h>
#include <zarn/detail/RT_Message.h>
#include <zarn/detail/fids.h>
#include <zarn/private/Level2SortRules.h>
#include <zarn/private/logger_internal.h>
#include <zarn/utils/string.h>

#include <cmath>
#include <cstring>

namespace wox {
namespace datafeed {

using WOX::RT_Field;
using WOX::RT_Message;
using WOX::SimpleXMLElement;
using WOX::SimpleXMLParser;
namespace FIDS = WOX::FIDS;

namespace {

// Column names of the rules file, looked up exactly as written, with the
// FID each side compares for them.
struct Column {
    const char* name;
    // Indexed by side, so one column name in the file yields a bid FID and an ask FID.
    int fid[2];  // by BidAsk
};
// Price is not offered here, because each order already begins with it.
const Column kColumns[] = {
    {"TIME", {FIDS::BID_TIME_1, FIDS::ASK_TIME_1}},
    {"SIZE", {FIDS::BID_VOL_1, FIDS::ASK_VOL_1}},
    {"MPART", {FIDS::MARKET_MAKER_ID, FIDS::MARKET_MAKER_ID}},
    {"SEQ", {FIDS::SEQUENCE, FIDS::SEQUENCE}},
};
// Every order of a side starts with its price column.
const std::pair<int, bool> kPriceColumn[2] = {{FIDS::BID_1, false}, {FIDS::ASK_1, true}};

// A problem report quotes at most this much of the file's text.
const size_t kQuoteMax = 32;
// The warning line lists at most this many problems.
const size_t kListedMax = 5;

std::string quoted(const std::string& text)
{
    if (text.size() <= kQuoteMax) return "\"" + text + "\"";
    return "\"" + text.substr(0, kQuoteMax) + "...\"";
}

// Element names match in any case, unlike the column names, which must be exact.
bool named(const SimpleXMLElement& elem, const char* name)
{
    return WOX::strcasecmp(elem.name.c_str(), name) == 0;
}

// What one block of the file gives, kept apart until its closing tag.
struct Block {
    // Columns in file order, without the leading price, which take_defaults and take_market
    // account for.
    sort_order orders[2];  // by BidAsk
    std::vector<std::string> codes;
};

void read_column(const SimpleXMLElement& elem, Block& block, std::vector<std::string>& problems)
{
    const std::string name = WOX::trim(elem.text);
    const std::string* direction = elem.find_attribute("direction");
    if (!direction) {
        problems.push_back("SortColumn " + quoted(name) + " without direction");
        return;
    }
    // Anything but "descending" sorts ascending.
    const bool ascending = WOX::strcasecmp(direction->c_str(), "descending") != 0;
    for (const Column& column : kColumns) {
        if (name != column.name) continue;
        // Named all the same: it may be a misspelt "descending".
        if (ascending && WOX::strcasecmp(direction->c_str(), "ascending") != 0)
            problems.push_back("SortColumn " + quoted(name) + " with direction " + quoted(*direction) +
                               " read as ascending");
        // Both sides get the same direction: TIME with "descending" appends BID_TIME_1 and
        // ASK_TIME_1, both with false.
        block.orders[L2_BID].emplace_back(column.fid[L2_BID], ascending);
        block.orders[L2_ASK].emplace_back(column.fid[L2_ASK], ascending);
        return;
    }
    problems.push_back("unknown SortColumn " + quoted(name));
}

// Reads up to the block's closing tag; false when the input ends first.
bool read_block(SimpleXMLParser& parser, const char* closing, Block& block,
                std::vector<std::string>& problems)
{
    SimpleXMLElement elem;
    // Other elements inside the block are passed over without a report.
    while (parser.get_next_element(elem)) {
        if (named(elem, closing)) return true;
        if (named(elem, "ISO")) {
            std::string code = WOX::trim(elem.text);
            if (code.empty())
                problems.push_back("ISO without a market code");
            else
                block.codes.push_back(WOX::to_upper(code));
        } else if (named(elem, "SortColumn")) {
            read_column(elem, block, problems);
        }
    }
    return false;
}

// The first block that names a code wins.
void enter_codes(const std::vector<std::string>& codes, const sort_order_ptr& order, sort_order_map& map)
{
    // emplace leaves an existing entry alone, which is what makes the first block win. All codes
    // of a block share one order object.
    for (const std::string& code : codes) map.emplace(code, order);
}

// A MarketDefaults block extends the default orders, which already start
// with the price; the codes it names keep the defaults.
void take_defaults(const Block& block, Level2SortRules& rules)
{
    sort_order_ptr* defaults[2] = {&rules.m_bid_default_order, &rules.m_ask_default_order};
    sort_order_map* maps[2] = {&rules.m_bid_sort_map, &rules.m_ask_sort_map};
    for (int side : {L2_BID, L2_ASK}) {
        sort_order& order = **defaults[side];
        // The order is extended in place, so codes that already share the default see the new
        // columns too, and a second MarketDefaults block adds to the first.
        order.insert(order.end(), block.orders[side].begin(), block.orders[side].end());
        enter_codes(block.codes, *defaults[side], *maps[side]);
    }
}

// A side without columns of its own gets no entry and keeps the default.
void take_market(const Block& block, Level2SortRules& rules, std::vector<std::string>& problems)
{
    if (block.codes.empty()) {
        problems.push_back("Market block without ISO");
        return;
    }
    sort_order_map* maps[2] = {&rules.m_bid_sort_map, &rules.m_ask_sort_map};
    for (int side : {L2_BID, L2_ASK}) {
        if (block.orders[side].empty()) continue;
        auto order = std::make_shared<sort_order>();
        order->reserve(block.orders[side].size() + 1);
        // SIZE descending thus gives a bid order of BID_1 descending, BID_VOL_1 descending, and an
        // ask order of ASK_1 ascending, ASK_VOL_1 descending.
        order->push_back(kPriceColumn[side]);
        order->insert(order->end(), block.orders[side].begin(), block.orders[side].end());
        enter_codes(block.codes, order, *maps[side]);
    }
}

// Negative means a stands first. For 10.5 against 10.25, descending gives -1 and ascending gives
// 1.
template <typename T> int by_direction(const T& a, const T& b, bool ascending)
{
    if (a < b) return ascending ? -1 : 1;
    if (b < a) return ascending ? 1 : -1;
    return 0;
}

}  // namespace

// Each object makes its own default orders, since take_defaults changes them in place.
Level2SortRules::Level2SortRules()
    : m_bid_default_order(std::make_shared<sort_order>(1, kPriceColumn[L2_BID])),
      m_ask_default_order(std::make_shared<sort_order>(1, kPriceColumn[L2_ASK]))
{
}

// Upper-casing the code matches how read_block stores it. The returned reference points into this
// object, so it must not outlive it.
const sort_order_ptr& Level2SortRules::order_for(BidAsk side, const std::string& market_code) const
{
    const sort_order_map& map = side == L2_BID ? m_bid_sort_map : m_ask_sort_map;
    const auto found = map.find(WOX::to_upper(market_code));
    if (found != map.end()) return found->second;
    return side == L2_BID ? m_bid_default_order : m_ask_default_order;
}

std::vector<std::string> read_sort_rules(SimpleXMLParser& parser, Level2SortRules& rules)
{
    std::vector<std::string> problems;
    SimpleXMLElement elem;
    while (parser.get_next_element(elem)) {
        const bool defaults = named(elem, "MarketDefaults");
        // Elements outside a block are skipped, including a stray ISO or SortColumn.
        if (!defaults && !named(elem, "Market")) continue;
        const char* closing = defaults ? "/MarketDefaults" : "/Market";
        Block block;
        // An unclosed block is dropped whole, while blocks entered before it stay in force.
        if (!read_block(parser, closing, block, problems)) {
            problems.push_back(std::string(closing + 1) + " block not closed at the end of the file");
            break;
        }
        if (defaults)
            take_defaults(block, rules);
        else
            take_market(block, rules, problems);
    }
    return problems;
}

void load_sort_rules(const char* path, Level2SortRules& rules)
{
    SimpleXMLParser parser;
    if (parser.open(path) != 0) {
        WOX::log_error_text(__FILE__, __LINE__, "Could not load Level2Markets.xml\n");
        return;
    }
    const std::vector<std::string> problems = read_sort_rules(parser, rules);
    if (problems.empty()) return;
    std::string line = std::string(path) + ": built-in sort order kept for what could not be read (" +
                       std::to_string(problems.size()) + " problems): ";
    // With seven problems the line gives the count 7, lists five and ends in "...".
    for (size_t i = 0; i < problems.size() && i < kListedMax; ++i) line += (i ? "; " : "") + problems[i];
    if (problems.size() > kListedMax) line += "; ...";
    WOX::log_warn_text(__FILE__, __LINE__, line + "\n");
}

// Only columns named in the order are filled in, so two keys are comparable only under the order
// they were made with.
L2SortKey sort_key(const L2Fields& fields, const sort_order& order)
{
    L2SortKey key;
    for (const auto& column : order) {
        const RT_Field field = fields.get(column.first);
        switch (column.first) {
        case FIDS::BID_1:
        case FIDS::ASK_1:
            // The price counts only when has_price is set; compare_entries and lead_value check
            // that flag first.
            key.price = field.to_double();
            // A price that is no number would compare equal to every price.
            key.has_price = field && !std::isnan(key.price);
            break;
        case FIDS::BID_TIME_1:
        case FIDS::ASK_TIME_1:
            key.time = field.to_int();
            break;
        case FIDS::BID_VOL_1:
        case FIDS::ASK_VOL_1:
            key.size = field.to_int();
            break;
        case FIDS::MARKET_MAKER_ID:
            if (field) key.market_maker.assign(field.ptr, static_cast<size_t>(field.size));
            break;
        default:
            break;
        }
    }
    return key;
}

// The first column that differs decides; 0 means that no column tells the entries apart.
int compare_entries(const sort_order& order, const L2SortKey& a, const L2SortKey& b)
{
    for (const auto& column : order) {
        const bool ascending = column.second;
        int result = 0;
        switch (column.first) {
        case FIDS::BID_1:
        case FIDS::ASK_1:
            // An entry without a price goes first on both sides, whatever the direction.
            // lead_value must keep to the same rule.
            if (a.has_price != b.has_price) return a.has_price ? 1 : -1;
            if (a.has_price) result = by_direction(a.price, b.price, ascending);
            break;
        case FIDS::BID_TIME_1:
        case FIDS::ASK_TIME_1:
            result = by_direction(a.time, b.time, ascending);
            break;
        case FIDS::BID_VOL_1:
        case FIDS::ASK_VOL_1:
            result = by_direction(a.size, b.size, ascending);
            break;
        case FIDS::MARKET_MAKER_ID:
            // The strcasecmp result is compared with 0 so that the direction can flip it; names
            // differing only in case tie.
            result =
                by_direction(WOX::strcasecmp(a.market_maker.c_str(), b.market_maker.c_str()), 0, ascending);
            break;
        default:
            break;
        }
        if (result != 0) return result;
    }
    return 0;
}

namespace {

// Doubles that are no NaN, as unsigned numbers in the same order; -0 and
// +0 both as +0, since they compare equal.
uint64_t ordered_bits(double value)
{
    if (value == 0) value = 0;
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint64_t sign = uint64_t(1) << 63;
    // Setting the sign bit lifts positive numbers above negative ones, and inverting a negative
    // makes a larger magnitude smaller. The top 16 bits become 0x3FFF for -2.0, 0x400F for -1.0
    // and 0xBFF0 for 1.0.
    return (bits & sign) ? ~bits : bits | sign;
}

// Must name the same FIDs that compare_entries acts on, or lead_decides could call a lead decisive
// while a later column still separates two entries.
bool compares(int fid)
{
    switch (fid) {
    case FIDS::BID_1:
    case FIDS::ASK_1:
    case FIDS::BID_TIME_1:
    case FIDS::ASK_TIME_1:
    case FIDS::BID_VOL_1:
    case FIDS::ASK_VOL_1:
    case FIDS::MARKET_MAKER_ID:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Every present price maps above 0 in either direction (ordered_bits never
// gives 0 or all ones for a number), so an absent price, 0, stands first.
uint64_t lead_value(const sort_order& order, const L2SortKey& key)
{
    // Equal leads leave the decision to compare_entries, which finds no difference under an empty
    // order.
    if (order.empty()) return 0;
    uint64_t value;
    switch (order.front().first) {
    case FIDS::BID_1:
    case FIDS::ASK_1:
        if (!key.has_price) return 0;
        value = ordered_bits(key.price);
        break;
    case FIDS::BID_TIME_1:
    case FIDS::ASK_TIME_1:
        // Flipping the sign bit makes unsigned order follow signed order: -1 becomes 0x7FFFFFFF
        // and 0 becomes 0x80000000.
        value = static_cast<uint32_t>(key.time) ^ 0x80000000u;
        break;
    case FIDS::BID_VOL_1:
    case FIDS::ASK_VOL_1:
        value = static_cast<uint32_t>(key.size) ^ 0x80000000u;
        break;
    default:
        // A market maker name does not fit into the integer, so all entries tie here and need the
        // full comparison.
        return 0;
    }
    // The smaller lead stands first; the complement reverses the order for a descending column, so
    // a bid of 10.5 gets a smaller lead than one of 10.25.
    return order.front().second ? value : ~value;
}

// True when equal leads imply that compare_entries returns 0. Price followed by SEQ qualifies,
// because SEQ is not compared; price followed by TIME does not.
bool lead_decides(const sort_order& order)
{
    if (order.empty()) return true;
    if (order.front().first == FIDS::MARKET_MAKER_ID) return false;
    for (size_t i = 1; i < order.size(); ++i) {
        if (compares(order[i].first)) return false;
    }
    return true;
}

// Ties give true in both directions, so this is not the strict ordering that std::sort requires.
bool comes_before(const sort_order& order, const RT_Message& m1, const RT_Message& m2)
{
    return compare_entries(order, sort_key(L2Fields(m1), order), sort_key(L2Fields(m2), order)) <= 0;
}

}  // namespace datafeed
}  // namespace wox
