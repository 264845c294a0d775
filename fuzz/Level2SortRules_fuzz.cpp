// The level 2 rules reader on arbitrary bytes: it ends, and every order it
// gives starts with its side's price column, so a book always sorts by
// price first.
#include <zarn/SimpleXMLParser.h>
#include <zarn/private/Level2SortRules.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace wox::datafeed;

namespace {

void check_starts_with_price(const sort_order_ptr& order, int price_fid)
{
    if (!order || order->empty() || order->front().first != price_fid) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> exact(data, data + size);
    WOX::SimpleXMLParser parser;
    if (parser.open_c_str(exact.data(), size) != 0) std::abort();
    Level2SortRules rules;
    read_sort_rules(parser, rules);
    check_starts_with_price(rules.m_bid_default_order, 100);
    check_starts_with_price(rules.m_ask_default_order, 200);
    for (const auto& market : rules.m_bid_sort_map) check_starts_with_price(market.second, 100);
    for (const auto& market : rules.m_ask_sort_map) check_starts_with_price(market.second, 200);
    return 0;
}
