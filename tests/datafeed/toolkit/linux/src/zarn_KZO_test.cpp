// The KZO facade: its consumer operations act on the default consumer, and
// its log operations on the shared log.

#include <zarn/rt_api.h>
#include <zarn/zarn_dll.h>

#include "log_capture.h"
#include "log_file.h"

#include <gtest/gtest.h>

#include <string>

using namespace WOX;
using namespace zarn_test;

namespace {

TEST(KzoFacade, ConsumerOperationsActOnTheDefaultConsumer)
{
    RT_Consumer& dflt = RT_Consumer::get_default();
    KZO::set_high_water_mark(42);
    EXPECT_EQ(42u, dflt.get_high_water_mark());
    EXPECT_EQ(42u, KZO::get_high_water_mark());
    KZO::set_send_unchanged_fields(true);
    EXPECT_TRUE(dflt.get_send_unchanged_fields());
    EXPECT_EQ(RT_NO_ERROR, KZO::set_connection_info("u:p@127.0.0.1:1"));
    size_t len = 0;
    const char* info = KZO::get_connection_info(&len);
    ASSERT_NE(info, nullptr);
    // The text is built from info and len, so a wrong length fails here even when the bytes are
    // right.
    EXPECT_EQ(std::string(dflt.get_connection_info(nullptr)), std::string(info, len));
    EXPECT_FALSE(KZO::is_connected());
    EXPECT_EQ(nullptr, KZO::get_connected_host());
    // Starts non-zero, so the 0 checked below must have been written by num_tags.
    unsigned srv_tags = 7;
    EXPECT_EQ(0u, KZO::num_tags(&srv_tags));
    EXPECT_EQ(0u, srv_tags);
    // No tag is open at this point, as num_tags has just shown, so the cancel of tag 1 is refused.
    EXPECT_EQ(RT_E_INVAL, KZO::cancel(1, nullptr));
}

TEST(KzoFacade, LogOpenOfAMissingDirectoryIsAnAccessError)
{
    LogFile log;
    EXPECT_EQ(RT_E_ACCESS, KZO::log_open("/nonexistent/dir/kzo.log", false));
    EXPECT_EQ(RT_E_INVAL, KZO::log_open(nullptr, false));
}

TEST(KzoFacade, LogOpenWritesTheVersionLabel)
{
    TempDir dir;
    Logger::log_level(ZARN_LOG_INFO);
    ASSERT_EQ(RT_NO_ERROR, KZO::log_open(dir.file("kzo.log").c_str(), false));
    EXPECT_NE(read_file(dir.file("kzo.log")).find(std::string(woxrt_label) + "\n"), std::string::npos);
    KZO::log_close();
}

TEST(KzoFacade, RawBytesOnlyAtTheLowestLevel)
{
    LogFile log;
    KZO::log_level(RT_LOG_WARN);
    rt_log_p(RT_LOG_ALL, "hidden", 6, __FILE__, __LINE__);
    KZO::log(RT_LOG_INFO, "quiet", 5);
    KZO::log(RT_LOG_ERROR, "loud", 4);
    // Returns the level it replaces, so this call both checks WARN and lowers the level for the
    // next raw line.
    EXPECT_EQ(RT_LOG_WARN, KZO::log_level(RT_LOG_ALL));
    rt_log_p(RT_LOG_ALL, "shown", 5, __FILE__, __LINE__);
    const std::string text = log.text();
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
    EXPECT_EQ(text.find("quiet"), std::string::npos) << text;
    // KZO::log ends its text with a newline, and the raw bytes of rt_log_p follow at the start of
    // the next line with nothing put before them.
    EXPECT_NE(text.find("loud\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nshown"), std::string::npos) << text;
    const size_t before = KZO::log_set_max(1000);
    // log_set_max returns the previous maximum, so this call checks the 1000 and restores the old
    // value.
    EXPECT_EQ(1000u, KZO::log_set_max(before));
}

} // namespace
