#include <zarn/sys/time.h>

#include <gtest/gtest.h>

#include <ctime>

using namespace WOX;

TEST(ClockType, ReadsTheProcessorClockInMicroseconds)
{
    EXPECT_EQ(clock_type::frequency, 1000000);
    const int64_t before = std::clock();
    const clock_type reading = clock_type::now();
    const int64_t after = std::clock();
    EXPECT_LE(before, reading);
    EXPECT_LE(reading, after);
    // Readings subtract as plain counts.
    const clock_type later{reading.value + 1500};
    EXPECT_EQ(later - reading, 1500);
}
