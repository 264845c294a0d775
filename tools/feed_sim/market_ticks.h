#ifndef FEEDSIM_MARKET_TICKS_H
#define FEEDSIM_MARKET_TICKS_H

// Updates shaped like a live equity feed's, for benchmarks: each tick moves
// one record's price by a few cents and carries the bid, the ask, their
// sizes, the trade price and size, the day's volume, the trade time and the
// change since the open.  Values differ from tick to tick as a live feed's
// do, so a deflated stream of them costs zlib what a recorded feed costs it
// (a stream of repeated values deflates to a few bytes an update and
// inflates several times faster).  Deterministic for a seed; not
// thread-safe.

#include <zarn/detail/RT_Message.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace feedsim {

class MarketTicks {
public:
    static constexpr size_t FIELDS = 10;
    static const int FIDS[FIELDS];  // bid, ask, bid size, ask size, trade, trade size, volume, time, change, % change

    explicit MarketTicks(size_t records, uint32_t seed = 7);
    // Sets the next tick's fields on `m` (replacing those it holds) and
    // returns the index of the record that ticked, chosen at random.
    size_t next(WOX::RT_Message& m);

private:
    struct Quote {
        long open_cents;
        long cents;
        long volume;
    };
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }

    std::mt19937 m_rng;
    std::vector<Quote> m_quotes;
    long m_time_ms;
};

}  // namespace feedsim

#endif
