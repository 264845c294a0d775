#include <zarn/private/busy_wait.h>

#include <gtest/gtest.h>

using namespace WOX;

// Whatever the deadline, ready() is asked at least once, and the wait ends
// at its first true.
TEST(BusyWait, EndsAtTheFirstReadyAndAsksAtLeastOnce)
{
    const int64_t now = mono_clock_type::now().value;
    const int64_t far_ahead = now + 60 * mono_clock_type::frequency;
    const struct {
        const char* what;
        int64_t until_us;
        int ready_at;  // the ask that answers true; 0: none does
        bool result;
        int asks;
    } cases[] = {
        {"deadline past, ready", now - 1, 1, true, 1},
        {"deadline past, not ready", now - 1, 0, false, 1},
        {"ready at the fifth ask", far_ahead, 5, true, 5},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        int asks = 0;
        EXPECT_EQ(k.result, busy_wait(k.until_us, [&] { return ++asks == k.ready_at; }));
        EXPECT_EQ(k.asks, asks);
    }
}

TEST(BusyWait, ANearDeadlineEndsItOnceReached)
{
    const int64_t until = mono_clock_type::now().value + 200;
    int asks = 0;
    EXPECT_FALSE(busy_wait(until, [&] { return ++asks == 0; }));
    EXPECT_GE(mono_clock_type::now().value, until);
    EXPECT_GE(asks, 1);
}
