/*
 * Checks the library's C-style entry points and version texts. The start and stop calls return 0,
 * and zarn_abort_on_err is silent for error 0 but otherwise prints one PANIC line and aborts.
 */
#include <zarn/zarn_dll.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(EntryPoints, DoNothingAndSucceed)
{
    EXPECT_EQ(zarn_initialize(), 0);
    EXPECT_EQ(zarn_checked_initialize(), 0);
    EXPECT_EQ(zarn_cleanup(), 0);
}

TEST(EntryPoints, AbortOnZeroReturnsQuietly)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(zarn_abort_on_err(0, "any.cpp", 99), 0);
    EXPECT_EQ(zarn_abort_on_err(0, nullptr, -1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(EntryPointsDeathTest, AbortOnErrorWritesPanicLineAndAborts)
{
    // EXPECT_EXIT runs the call in a child process, so the abort does not end the test run.
    EXPECT_EXIT(zarn_abort_on_err(22, "src/some_file.cpp", 10), testing::KilledBySignal(SIGABRT),
                "^PANIC: Err:22 File: src/some_file.cpp Line: 10\n$");
}

TEST(EntryPointsDeathTest, NullFileNamePrintsNull)
{
    EXPECT_EXIT(zarn_abort_on_err(-1, nullptr, 3), testing::KilledBySignal(SIGABRT),
                "^PANIC: Err:-1 File: \\(null\\) Line: 3\n$");
}

TEST(VersionTexts, CarryProductAndRuntimeLabels)
{
    EXPECT_STREQ(woxrt_label, "JOR Linux C++ 5.5.0.4");
    const std::string label = zarn_label;
    const std::string head = "@(#) release zarn library version 1.1.1 build 1 built ";
    // Only the fixed head is compared, as what follows "built " depends on the build.
    EXPECT_EQ(label.compare(0, head.size(), head), 0) << label;
    EXPECT_NE(std::strstr(zarn_label, " by "), nullptr);
}
