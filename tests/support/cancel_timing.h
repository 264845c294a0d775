#ifndef ZARN_TESTS_CANCEL_TIMING_H
#define ZARN_TESTS_CANCEL_TIMING_H

// The times that tests of stalled HTTPS exchanges and their cancels allow.

#include <chrono>

namespace zarn_test {

typedef std::chrono::steady_clock Clock;

// Ceilings only a wait on the stalled peer breaks, with room for a busy
// machine under a sanitizer.  Far above what a call that does not wait
// takes (milliseconds), and below any exchange's time limit (60 s; the
// shortest a test sets is 6 s).
const auto QUICK = std::chrono::seconds(2);
// A cancel is seen within about a second of the transfer library's wait,
// and a connect limit of a second ends the exchange as soon; a test that
// sets a longer limit sets it well above this.  What these tests catch
// waits out the 60 s.
const auto CANCELLED = std::chrono::seconds(15);

inline long long ms(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace zarn_test

#endif
