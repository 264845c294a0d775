#ifndef ZARN_TESTS_SIM_UPDATES_H
#define ZARN_TESTS_SIM_UPDATES_H

// Reading the feed simulator's generated updates back.  The simulator moves
// each price by one hundredth per update, in a saw-tooth of
// RecordBook::UPDATE_CYCLE steps around its first value, so the price gives
// the update's place in the cycle: consecutive updates of a record are
// consecutive steps, a repeat or a gap shows.

#include "record_book.h"

#include <zarn/detail/RT_Field.h>
#include <zarn/detail/RT_Message.h>

#include <cstdlib>
#include <string>

namespace zarn_test {

constexpr int SIM_PRICE_FID = 22;
constexpr long SIM_CYCLE = long(feedsim::RecordBook::UPDATE_CYCLE);

inline std::string text(const WOX::RT_Field& f)
{
    return f.ptr ? std::string(f.ptr, f.size) : std::string();
}

// "12.34" as 1234; -1 for anything else.
inline long hundredths(const std::string& price)
{
    const size_t dot = price.find('.');
    if (dot == std::string::npos || price.size() != dot + 3) return -1;
    return std::atol(price.substr(0, dot).c_str()) * 100 + std::atol(price.substr(dot + 1).c_str());
}

// The price of generated record `index` before any update, in hundredths:
// the step SIM_CYCLE / 2 of its saw-tooth.
inline long first_price(const feedsim::RecordBook& book, size_t index)
{
    return hundredths(book.definition(index).fields.at(1).second);
}

// The step (0 to SIM_CYCLE - 1) of a message of a record whose first price
// was first_hundredths; -2 when its price is out of the saw-tooth's range.
inline long sim_step(long first_hundredths, const WOX::RT_Message& m)
{
    const long p = hundredths(text(m.get(SIM_PRICE_FID)));
    const long step = p - first_hundredths + SIM_CYCLE / 2;
    return p < 0 || step < 0 || step >= SIM_CYCLE ? -2 : step;
}

}  // namespace zarn_test

#endif
