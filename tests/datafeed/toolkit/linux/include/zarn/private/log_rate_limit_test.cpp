#include <zarn/private/log_rate_limit.h>

#include <gtest/gtest.h>

#include <cstdint>

using WOX::LogRateLimit;

namespace {

struct Step {
    uint64_t now_ms;
    bool admitted;
    unsigned long refused;  // reported when admitted
};

TEST(LogRateLimit, LetsTheLimitThroughPerWindowAndReportsWhatItRefused)
{
    LogRateLimit limit(2, 1000);
    const Step steps[] = {
        {5000, true, 0},  {5001, true, 0},  {5002, false, 0}, {5999, false, 0},  // window from 5000
        {6000, true, 2},  {6500, true, 0},  {6999, false, 0},                    // new window
        {9000, true, 1},                                                          // long quiet: new window
        {9000, true, 0},  {9000, false, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.now_ms);
        unsigned long refused = 99;
        EXPECT_EQ(s.admitted, limit.admit(s.now_ms, &refused));
        EXPECT_EQ(s.admitted ? s.refused : 99u, refused);
    }
}

TEST(LogRateLimit, ZeroLimitRefusesEverything)
{
    LogRateLimit limit(0);
    unsigned long refused = 0;
    EXPECT_FALSE(limit.admit(0, &refused));
    EXPECT_FALSE(limit.admit(5000, &refused));
}

}  // namespace
