#ifndef ZARN_PRIVATE_LEVEL2SORTRULES_H
#define ZARN_PRIVATE_LEVEL2SORTRULES_H

#include <zarn/private/Level2Fields.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The order of the entries within one side of a level 2 book: which columns
// are compared, in which direction, for which market.  Built-in defaults
// order by price alone (bids from the highest down, asks from the lowest
// up); the rules file extends the defaults (MarketDefaults blocks) and gives
// markets orders of their own (Market blocks).
//
// Rules are written once, by the filter's constructor, and only read after;
// they take no lock and are used under the consumer's lock with the filter.
namespace WOX {
class RT_Message;
class SimpleXMLParser;
}  // namespace WOX

namespace wox {
namespace datafeed {

enum BidAsk { L2_BID = 0, L2_ASK = 1 };

// (FID, ascending) pairs, most significant column first.
typedef std::vector<std::pair<int, bool>> sort_order;
typedef std::shared_ptr<sort_order> sort_order_ptr;
// Market code (upper case) to its order; several codes may share one.
typedef std::map<std::string, sort_order_ptr> sort_order_map;

struct Level2SortRules {
    // The built-in defaults: bid [(100, descending)], ask [(200, ascending)].
    Level2SortRules();

    // The order of market_code (any case) on side, else the side's default.
    const sort_order_ptr& order_for(BidAsk side, const std::string& market_code) const;

    sort_order_ptr m_bid_default_order;
    sort_order_ptr m_ask_default_order;
    sort_order_map m_bid_sort_map;
    sort_order_map m_ask_sort_map;
};

// Reads the elements of a rules file from parser into rules.  What cannot
// be read (an unknown column, a direction other than ascending or
// descending, a missing direction, a Market block naming no market, a block
// left open at the end of the input) adds nothing, so the defaults stand for
// it; each such problem is returned as one short text, in file order.  A
// block left open ends the reading and none of it takes effect.
std::vector<std::string> read_sort_rules(WOX::SimpleXMLParser& parser, Level2SortRules& rules);

// Reads the rules file at path into rules.  A file that cannot be opened is
// logged at error level as "Could not load Level2Markets.xml"; the problems
// of a file that was read go into one warning line.
void load_sort_rules(const char* path, Level2SortRules& rules);

// The values of one entry that an order compares, read once from its
// message: the price (FID 100 or 200), time (102 or 202), size (104 or 204)
// and market maker (523) when the order has their column.  Absent numbers
// read 0, an absent maker "".
struct L2SortKey {
    double price = 0;
    bool has_price = false;  // the price field is there and is a number
    int time = 0;
    int size = 0;
    std::string market_maker;
};
L2SortKey sort_key(const L2Fields& fields, const sort_order& order);

// Negative when a stands before b under order, positive when after, 0 when
// they tie in every column.  An entry without a price stands before every
// entry with one; columns of FIDs without a comparison (SEQ) are passed
// over; makers compare without regard to case.
int compare_entries(const sort_order& order, const L2SortKey& a, const L2SortKey& b);

// The first column of order as one number that sorts as compare_entries
// does on that column alone: the smaller number stands first, equal numbers
// tie there.  Read once per entry, it spares the comparisons of a book the
// column walk.  0 for every entry when the first column is the maker or
// compares nothing.
uint64_t lead_value(const sort_order& order, const L2SortKey& key);
// True when lead values alone sort as compare_entries does: the first
// column is not the maker and no later column compares anything.
bool lead_decides(const sort_order& order);

// True when entry m1 is to stand before entry m2 under order (ties
// included).  An order belongs to one side and names that side's FIDs.
bool comes_before(const sort_order& order, const WOX::RT_Message& m1, const WOX::RT_Message& m2);

}  // namespace datafeed
}  // namespace wox

#endif
