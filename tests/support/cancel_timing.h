#ifndef ZARN_TESTS_CANCEL_TIMING_H
#define ZARN_TESTS_CANCEL_TIMING_H

// The times that tests of stalled HTTPS exchanges and their cancels allow.

#include <chrono>

namespace zarn_test {

typedef std::chrono::steady_clock Clock;

// Far above what a call that does not wait on a stalled peer takes, even
// under a sanitizer, and far below the exchange's 60 s time limit.
const auto QUICK = std::chrono::milliseconds(250);
// A cancel is seen within about a second of the transfer library's wait.
const auto CANCELLED = std::chrono::milliseconds(2500);

inline long long ms(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace zarn_test

#endif
