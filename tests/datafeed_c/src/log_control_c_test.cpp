// The shared log reached from C: opening writes the version lines, a failed
// open writes none, and each level of rt_log_p_c lands as its line says.

#include <RT_Api_C.h>
#include <RT_Consumer_C.h>

#include <zarn/Logger.h>
#include <zarn/zarn_dll.h>

#include "log_capture.h"
#include "log_file.h"

#include <gtest/gtest.h>

#include <string>

using namespace zarn_test;

namespace {

TEST(LogControl, OpeningWritesTheLibraryAndInterfaceVersions)
{
    TempDir dir;
    // Set before the open, because the version lines are written during it and the check below
    // expects an INFO header on them.
    WOX::Logger::log_level(WOX::ZARN_LOG_INFO);
    ASSERT_EQ(RT_NO_ERROR, KZO_log_open(dir.file("app.log").c_str(), false));
    const std::string text = read_file(dir.file("app.log"));
    const size_t label = text.find(std::string(woxrt_label) + "\n");
    const size_t version = text.find("C version: JOR Linux C 5.5.0.4\n");
    EXPECT_NE(label, std::string::npos) << text;
    EXPECT_NE(version, std::string::npos) << text;
    EXPECT_LT(label, version);
    EXPECT_NE(text.rfind("INFO [", label), std::string::npos) << text;
    KZO_log_close();
}

TEST(LogControl, AFailedOpenWritesNoVersionLine)
{
    LogFile log;
    WOX::Logger::log_level(WOX::ZARN_LOG_INFO);
    EXPECT_EQ(RT_E_ACCESS, KZO_log_open("/nonexistent/dir/app.log", true));
    EXPECT_EQ(log.text().find("C version"), std::string::npos);
}

TEST(LogControl, EachLevelWritesAsItsLineSays)
{
    LogFile log;
    // At WARN the first two lines, of level ALL and INFO, must be dropped, while the ERROR and
    // WARN lines pass.
    KZO_log_level(RT_LOGLEVEL_WARN);
    rt_log_p_c(RT_LOGLEVEL_ALL, "raw-hidden", 10, "src.c", 7);
    rt_log_p_c(RT_LOGLEVEL_INFO, "info-hidden\n", 12, "src.c", 8);
    rt_log_p_c(RT_LOGLEVEL_ERROR, "an error\n", 9, "dir/src.c", 9);
    KZO_log(RT_LOGLEVEL_WARN, "a warning", 9);
    // Returns the level in force until now, WARN, and lets the ALL and INFO lines that follow
    // through.
    EXPECT_EQ(RT_LOGLEVEL_WARN, KZO_log_level(RT_LOGLEVEL_ALL));
    rt_log_p_c(RT_LOGLEVEL_ALL, "raw-shown", 9, "src.c", 10);
    rt_log_p_c(RT_LOGLEVEL_INFO, "info-shown\n", 11, "src.c", 11);
    // A NULL text with a length of 5 must be survived; nothing below checks what it writes.
    rt_log_p_c(RT_LOGLEVEL_ERROR, nullptr, 5, "src.c", 12);

    const std::string text = log.text();
    // Both suppressed texts contain this word, so one search covers them.
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
    EXPECT_NE(text.find("src.c:9 "), std::string::npos) << text;
    EXPECT_NE(text.find("an error\n"), std::string::npos) << text;
    // KZO_log was given nine characters without a newline, so the newline found here was added by
    // the log.
    EXPECT_NE(text.find("a warning\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nraw-shown"), std::string::npos) << text; // no header
    EXPECT_NE(text.find("INFO ["), std::string::npos) << text;
    EXPECT_NE(text.find("info-shown\n"), std::string::npos) << text;
}

TEST(LogControl, SetMaxReturnsThePreviousLimit)
{
    const size_t before = KZO_log_set_max(12345);
    // The second call reads back 12345 and at the same time restores the earlier limit for later
    // tests.
    EXPECT_EQ(12345u, KZO_log_set_max(before));
}

} // namespace
