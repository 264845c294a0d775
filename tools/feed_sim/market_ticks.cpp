/*
 * Runs a random walk of prices and writes each step as ten text fields. The constructor seeds the
 * quotes, and next picks one, moves it and formats it. All draws come from m_rng in a fixed order,
 * so adding or moving one changes the ticks that follow.
 */
#include "market_ticks.h"

#include <algorithm>
#include <cstdio>

namespace feedsim {

// In the order of the v[] slots that next fills; the two must change together.
const int MarketTicks::FIDS[FIELDS] = {22, 25, 30, 31, 6, 178, 32, 379, 11, 56};

namespace {

const long OPEN_MS = 9 * 3600000L + 30 * 60000L;  // 09:30:00.000
const long MIN_CENTS = 100;

void put_cents(char* out, size_t n, long cents)
{
    // The sign is written apart because -5 / 100 is 0 and would lose it: -5 cents gives "-0.05".
    std::snprintf(out, n, "%s%ld.%02ld", cents < 0 ? "-" : "", std::labs(cents) / 100, std::labs(cents) % 100);
}

}  // namespace

MarketTicks::MarketTicks(size_t records, uint32_t seed) : m_rng(seed), m_time_ms(OPEN_MS)
{
    // At least one quote, since below takes a remainder by the count.
    m_quotes.resize(std::max<size_t>(records, 1));
    for (Quote& q : m_quotes) {
        q.open_cents = 500 + long(below(200000));
        q.cents = q.open_cents;
        q.volume = long(below(100000));
    }
}

size_t MarketTicks::next(WOX::RT_Message& m)
{
    const size_t r = below(uint32_t(m_quotes.size()));
    Quote& q = m_quotes[r];
    // Moves the price by -3 to 3 cents; the floor keeps the bid, one cent lower, above zero.
    q.cents = std::max(MIN_CENTS, q.cents + long(below(7)) - 3);
    const long trade = 100 * (1 + long(below(50)));
    q.volume += trade;
    m_time_ms += long(below(3));
    char v[FIELDS][32];
    put_cents(v[0], sizeof v[0], q.cents - 1);
    put_cents(v[1], sizeof v[1], q.cents + 1);
    std::snprintf(v[2], sizeof v[2], "%ld", 100 * (1 + long(below(90))));
    std::snprintf(v[3], sizeof v[3], "%ld", 100 * (1 + long(below(90))));
    put_cents(v[4], sizeof v[4], q.cents);
    std::snprintf(v[5], sizeof v[5], "%ld", trade);
    std::snprintf(v[6], sizeof v[6], "%ld", q.volume);
    const long t = m_time_ms % (24 * 3600000L);
    std::snprintf(v[7], sizeof v[7], "%02ld:%02ld:%02ld.%03ld", t / 3600000, t / 60000 % 60, t / 1000 % 60, t % 1000);
    put_cents(v[8], sizeof v[8], q.cents - q.open_cents);
    std::snprintf(v[9], sizeof v[9], "%.2f", 100.0 * double(q.cents - q.open_cents) / double(q.open_cents));
    for (size_t f = 0; f < FIELDS; ++f) m.set(FIDS[f], v[f]);
    return r;
}

}  // namespace feedsim
