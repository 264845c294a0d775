/*
 * Runs three MarketTicks generators in step for 2000 ticks. Two with equal arguments must agree on
 * the record and on the fields in FIDS, while a third with another seed must differ at least once.
 * The first one's prices, time and volume are also checked for form and order.
 */
#include "market_ticks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace feedsim;
using WOX::RT_Message;

namespace {

std::string value(const RT_Message& m, int fid)
{
    int n = 0;
    const char* v = m.get(fid, &n);
    return v ? std::string(v, static_cast<size_t>(n)) : std::string("<none>");
}

double number(const RT_Message& m, int fid) { return std::strtod(value(m, fid).c_str(), nullptr); }

TEST(MarketTicks, TicksQuoteAroundTheTradeAndRepeatForASeed)
{
    MarketTicks a(50), b(50), other(50, 8);
    // Starting at -1 lets a record's first volume pass the growth check even if it is 0.
    std::vector<long> volume(50, -1);
    bool differs = false;
    for (int i = 0; i < 2000; ++i) {
        RT_Message ma, mb, mo;
        const size_t r = a.next(ma);
        ASSERT_EQ(r, b.next(mb));
        other.next(mo);
        ASSERT_LT(r, 50u);
        for (int fid : MarketTicks::FIDS) ASSERT_EQ(value(ma, fid), value(mb, fid)) << fid;
        differs = differs || value(ma, MarketTicks::FIDS[4]) != value(mo, MarketTicks::FIDS[4]);
        // bid < trade < ask, all positive prices with two decimals
        const double bid = number(ma, 22), trade = number(ma, 6), ask = number(ma, 25);
        EXPECT_GT(bid, 0.0);
        EXPECT_LT(bid, trade);
        EXPECT_LT(trade, ask);
        const std::string t = value(ma, 6);
        ASSERT_GE(t.size(), 4u);
        // In "101.50" the point is at index 6 - 3 = 3, which leaves two decimals.
        EXPECT_EQ('.', t[t.size() - 3]) << t;
        EXPECT_EQ(12u, value(ma, 379).size()) << value(ma, 379);  // HH:MM:SS.mmm
        // the day's volume only grows
        const long v = std::strtol(value(ma, 32).c_str(), nullptr, 10);
        EXPECT_GT(v, volume[r]);
        volume[r] = v;
    }
    EXPECT_TRUE(differs);
}

}  // namespace
