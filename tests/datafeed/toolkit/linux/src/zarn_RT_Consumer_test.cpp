// ctest-labels: threads
#include <zarn/Logger.h>
#include <zarn/StatsManager.h>

#include "consumer_fixtures.h"
#include "log_capture.h"
#include "log_lines.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

using namespace WOX;
using namespace zarn_test;

namespace {

// Returns the keys in the configuration's own order, which the tests compare as well: keys from
// the file come first, then the defaults that were added.
std::vector<std::string> config_keys(const RT_Consumer& c)
{
    return std::vector<std::string>(c.impl->m_config->keys_begin(), c.impl->m_config->keys_end());
}

class ConsumerObject : public ::testing::Test {
protected:
    void SetUp() override { Logger::log_level(ZARN_LOG_INFO); }
    // The debug mask belongs to the whole process, and the trace tests below set it. Without this
    // reset their traces would go on into later tests.
    void TearDown() override { Logger::clear_debug(); }
    TempDir dir;
};

TEST_F(ConsumerObject, MissingConfigurationGetsThePasscodeDefaults)
{
    // The file is never created, so opening it fails with error 2, ENOENT.
    const std::string path = dir.file("absent.cfg");
    StderrCapture cap;
    RT_Consumer c(path.c_str());
    const std::vector<std::string> lines = log_texts(cap.text());
    ASSERT_EQ(2u, lines.size()) << cap.text();
    EXPECT_NE(std::string::npos, lines[0].find("Loading config from " + path));
    EXPECT_EQ("Unable to read config: error 2", lines[1]);

    std::vector<std::string> expected;
    // The expected keys are collected in table order, so the comparison after the loop checks the
    // order of the defaults too, and that there are no others.
    for (const ConfigDefault& d : consumer_config_defaults) {
        expected.push_back(d.key);
        EXPECT_EQ(d.value, c.impl->m_config->get<std::string>(d.key)) << d.key;
    }
    EXPECT_EQ(expected, config_keys(c));
    // Until someone configures them, the service hosts reach nothing.
    for (const char* host : {"OTP_INDIV_SERVICE_HOST", "OTP_INDIV_AUTH_HOST", "OTP_MACHINE_AUTH_HOST"}) {
        // Compares the last eight characters, the length of ".invalid", a top-level domain
        // reserved so that it never resolves. A value shorter than that would make substr throw
        // and fail the test.
        const std::string value = c.impl->m_config->get<std::string>(host);
        EXPECT_EQ(".invalid", value.substr(value.size() - 8)) << host;
    }
    EXPECT_EQ("/otpv1", c.impl->m_config->get<std::string>("OTP_INDIV_AUTH_PATH"));
    // Compares addresses: the consumer and its connection share one configuration object, so a
    // change made through either is seen by both.
    EXPECT_EQ(c.impl->m_config.get(), c.impl->connection.get_config().get());
}

TEST_F(ConsumerObject, KeysTheFileDefinesAreKept)
{
    const std::string path = dir.file("woxrt.cfg");
    // The second value refers to the first between percent signs, so it has to come out as "/mine"
    // followed by "/h".
    write_file(path, "OTP_INDIV_AUTH_PATH = \"/mine\"\nOTP_INDIV_TOKEN_HEADER = \"%OTP_INDIV_AUTH_PATH%/h\"\n");
    RT_Consumer c(path.c_str());
    EXPECT_EQ("/mine", c.impl->m_config->get<std::string>("OTP_INDIV_AUTH_PATH"));
    EXPECT_EQ("/mine/h", c.impl->m_config->get<std::string>("OTP_INDIV_TOKEN_HEADER"));  // expanded
    const std::vector<std::string> keys = config_keys(c);
    // The count is the same as with no file at all, because both keys of the file are among the
    // defaults: they take the place of two defaults and nine are added behind them.
    ASSERT_EQ(11u, keys.size());
    EXPECT_EQ("OTP_INDIV_AUTH_PATH", keys[0]);
    EXPECT_EQ("OTP_INDIV_TOKEN_HEADER", keys[1]);
    EXPECT_EQ("OTP_INDIV_SERVICE_HOST", keys[2]);
}

TEST_F(ConsumerObject, NullConfigurationPathReadsNothing)
{
    StderrCapture cap;
    // A null path is reported as error 22, EINVAL, and construction still goes on to fill in the
    // defaults.
    RT_Consumer c(nullptr);
    EXPECT_NE(std::string::npos, cap.text().find("Unable to read config: error 22"));
    EXPECT_EQ(11u, config_keys(c).size());
}

TEST_F(ConsumerObject, SmallOperations)
{
    std::unique_ptr<RT_Consumer> c = make_consumer();
    EXPECT_EQ(RT_E_INVAL, c->get_notify_socket(nullptr));
    // Starts at 5 to show that the call stores -1 even though it returns an error.
    int fd = 5;
    EXPECT_EQ(RT_E_NO_CONN, c->get_notify_socket(&fd));
    EXPECT_EQ(-1, fd);

    // Lowered by hand so that the effect of the next call can be seen: setting the threshold puts
    // the limit back to its maximum.
    c->impl->m_cb_warn_limit = 3;
    c->cb_warn_time_threshold(5000);
    EXPECT_EQ(5000u, c->cb_warn_time_threshold());
    EXPECT_EQ(RT_ConsumerImpl::CB_WARN_LIMIT_MAX, c->impl->m_cb_warn_limit.load());

    EXPECT_EQ(RT_E_INVAL, c->workstation_connect(true));
    EXPECT_EQ(RT_E_INVAL, c->workstation_connect("u", "p", false));
    EXPECT_EQ(RT_E_INVAL, c->create_mswin_dispatch_window());
    EXPECT_EQ(RT_E_INVAL, c->destroy_mswin_dispatch_window());
    EXPECT_TRUE(c->set_http_proxy("proxy:3128"));

    c->set_high_water_mark(3);
    EXPECT_EQ(3u, c->get_high_water_mark());
    EXPECT_EQ(0u, c->message_queue_size());
    EXPECT_EQ(0u, c->get_bytes_read_count());
}

TEST_F(ConsumerObject, TracesNameTheOperationAndItsArguments)
{
    Logger::set_debug(DEB_TRACE);
    Logger::log_level(ZARN_LOG_DEBUG);
    StderrCapture cap;
    {
        // The consumer lives in an inner block so that the trace of its destructor is already
        // captured when the text is read.
        std::unique_ptr<RT_Consumer> c = make_consumer();
        c->lock();
        c->unlock();
        unsigned srv = 0;
        c->num_tags(&srv);
        // Neither tag 7 nor tag 9 was ever handed out; the trace names the operation and its
        // arguments all the same. The null second argument of cancel is printed as 0.
        c->get_next_tag(7, nullptr);
        c->cancel(9, nullptr);
    }
    const std::string log = cap.text();
    for (const char* text : {"RT_Consumer::RT_Consumer()\n", "RT_Consumer::lock()\n", "RT_Consumer::unlock()\n",
                             "RT_Consumer::num_tags()\n", "RT_Consumer::get_next_tag(7)\n",
                             "RT_Consumer::cancel(9, 0)\n", "RT_Consumer::~RT_Consumer()\n"})
        EXPECT_NE(std::string::npos, log.find(text)) << text << " in " << log;
}

TEST_F(ConsumerObject, NullTraceTextEndsTheTraceThere)
{
    Logger::set_debug(DEB_TRACE);
    Logger::log_level(ZARN_LOG_DEBUG);
    StderrCapture cap;
    // After the null text the stream takes no more output. "h, " is still logged, while the "p"
    // and the closing bracket after it are lost.
    consumer_trace(__FILE__, __LINE__,
                   [](std::ostream& os) { os << "set_connection_info(" << TraceText{"h"} << ", " << TraceText{nullptr} << ", " << TraceText{"p"}; });
    const std::string log = cap.text();
    EXPECT_NE(std::string::npos, log.find("RT_Consumer::set_connection_info(h, ")) << log;
    EXPECT_EQ(std::string::npos, log.find("p)")) << log;
}

TEST_F(ConsumerObject, DefaultConsumerIsOneForAllThreads)
{
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::create_directory(dir.file("etc"));
    write_file(dir.file("etc/woxrt.cfg"), "DEFAULT_OTP_APP_ID = \"FROM_FILE\"\n");
    // The default consumer finds etc/woxrt.cfg relative to the working directory and is built only
    // once per process. The directory must therefore be changed before the first get_default()
    // call, or FROM_FILE would never be read.
    std::filesystem::current_path(dir.path());
    RT_Consumer* seen[2] = {nullptr, nullptr};
    // Two threads compete for the first call. Each writes its own slot, and the joins put both
    // writes before the comparison.
    std::thread a([&] { seen[0] = &RT_Consumer::get_default(); });
    std::thread b([&] { seen[1] = &RT_Consumer::get_default(); });
    a.join();
    b.join();
    // The working directory is shared by the whole process, so it is put back before anything is
    // checked.
    std::filesystem::current_path(cwd);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], &RT_Consumer::get_default());
    EXPECT_EQ("FROM_FILE", seen[0]->impl->m_config->get<std::string>("DEFAULT_OTP_APP_ID"));
}

// A report holds the process-wide lock; the consumer's hook must get its
// figures without the connection's lock, which the engine keeps through
// a whole login exchange.
TEST_F(ConsumerObject, StatisticsReportDoesNotWaitForTheConnection)
{
    std::unique_ptr<RT_Consumer> c = make_consumer();
    ScopedLock<ConsumerConnection> engine_busy(c->impl->connection);
    // The report runs on another thread because this one owns the connection's lock; a lock that
    // lets its owner in again would hide the wait.
    auto report = std::async(std::launch::async, [] {
        std::ostringstream os;
        StatsManager::print_stats(0, os);
        return os.str();
    });
    ASSERT_EQ(std::future_status::ready, report.wait_for(std::chrono::seconds(5)));
    // The descriptor is -1 with no connection and is printed as an unsigned 32-bit number,
    // 4294967295.
    EXPECT_NE(std::string::npos, report.get().find("host= fd=4294967295 read=0 written=0"));
}

// Reading the configuration may block on its source; reports go on meanwhile.
TEST_F(ConsumerObject, ConstructionDoesNotHoldReportsOffWhileReading)
{
    // A FIFO stands in for a slow file: opening it for reading waits for a writer, and reading
    // waits for bytes, so the test decides how long the constructor stays in its read.
    const std::string fifo = dir.file("slow.cfg");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    auto made = std::async(std::launch::async, [&] { return std::make_unique<RT_Consumer>(fifo.c_str()); });
    // Opening for writing without blocking fails (ENXIO) until the reader
    // has the FIFO open; from then on it waits in the read for these bytes.
    int w = -1;
    // Up to 5000 tries with 2 ms between them, so about ten seconds before giving up.
    for (int i = 0; i < 5000 && w < 0; ++i) {
        w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (w < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(w, 0) << "the configuration was never opened";
    auto report = std::async(std::launch::async, [] {
        std::ostringstream os;
        StatsManager::print_stats(0, os);
        return 0;
    });
    // Nothing has been written yet, so the constructor is still reading while this report has to
    // finish.
    EXPECT_EQ(std::future_status::ready, report.wait_for(std::chrono::seconds(5)));
    // The line is 16 bytes long with its line feed. Closing the descriptor afterwards gives the
    // reader its end of file, which lets the constructor finish.
    ASSERT_EQ(16, ::write(w, "x = \"from fifo\"\n", 16));
    ::close(w);
    std::unique_ptr<RT_Consumer> c = made.get();
    EXPECT_EQ("from fifo", c->impl->m_config->get<std::string>("x"));
}

}  // namespace
