// ctest-labels: threads
#include <zarn/private/SSLContext.h>

#include <zarn/Logger.h>

#include <gtest/gtest.h>

#include <log_capture.h>

#include <openssl/err.h>

#include <string>
#include <thread>
#include <vector>

using namespace WOX;

namespace {

// Counts are compared with the value read on entry, so the test holds whatever number of
// references is already out when it starts.
TEST(SSLContextTest, ReferencesAreCountedAndTheLastOneEndsTheSetUp)
{
    const size_t base = SSLContext::reference_count();
    SSLContext::initialize("a");
    SSLContext::initialize("b");
    EXPECT_EQ(SSLContext::reference_count(), base + 2);
    SSLContext::cleanup("a");
    EXPECT_EQ(SSLContext::reference_count(), base + 1);
    SSLContext::cleanup("b");
    EXPECT_EQ(SSLContext::reference_count(), base);
    // With a base above zero this extra clean-up would take away a reference that belongs to
    // another holder, so the check runs only from zero.
    if (base == 0) {
        // A clean-up without a set-up changes nothing.
        SSLContext::cleanup("c");
        EXPECT_EQ(SSLContext::reference_count(), 0u);
    }
}

TEST(SSLContextTest, SetUpAgainAfterTeardownGivesWorkingContexts)
{
    SSLContext::initialize("t");
    SSLContext::cleanup("t");
    SSLContext::initialize("t");
    {
        // The inner block destroys the context, and with it the context's own reference, before
        // the clean-up below gives back the one taken by name.
        SSLContext ctx;
        SSL* ssl = ctx.allocate_connection();
        ASSERT_NE(ssl, nullptr);
        ctx.deallocate_connection(ssl);
        // Null must be accepted here, so a caller may pass on the result of a failed allocation.
        ctx.deallocate_connection(nullptr);
    }
    SSLContext::cleanup("t");
}

TEST(SSLContextTest, ContextHoldsAReferenceAndKeepsItsSettings)
{
    const size_t base = SSLContext::reference_count();
    {
        SSLContext ctx;
        EXPECT_EQ(SSLContext::reference_count(), base + 1);
        const long mode = SSL_CTX_get_mode(ctx.native_handle());
        EXPECT_TRUE(mode & SSL_MODE_ENABLE_PARTIAL_WRITE);
        EXPECT_TRUE(mode & SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        EXPECT_EQ(SSL_CTX_get_verify_mode(ctx.native_handle()), SSL_VERIFY_PEER);
    }
    EXPECT_EQ(SSLContext::reference_count(), base);
}

TEST(SSLContextTest, ErrorTextNamesTheOldestQueuedCode)
{
    // The queue belongs to the thread and may hold errors from earlier calls; emptied first, its
    // oldest code is the one raised with reason 7.
    ERR_clear_error();
    ERR_raise(ERR_LIB_USER, 7);
    ERR_raise(ERR_LIB_USER, 8);
    const unsigned long oldest = ERR_peek_error();
    const std::string text = ssl_error_string();
    const std::string prefix = "ecode: " + std::to_string(oldest) + " - ";
    ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
    // Something must follow the prefix, so a text with only the number in it fails.
    EXPECT_GT(text.size(), prefix.size());
    // The oldest error was taken off the queue; the next one is still there.
    EXPECT_NE(ERR_peek_error(), oldest);
    EXPECT_NE(ERR_peek_error(), 0u);
    // The code with reason 8 is still queued here, and the thread clean-up is expected to drop it.
    SSLContext::cleanup_thread_specific("test");
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST(SSLContextTest, TraceLinesNameTheCallingModule)
{
    struct Case {
        const char* filter;
        bool expect_lines;
    };
    const Case cases[] = {{"SSLCONTEXT", true}, {"OTHER", false}};
    for (const Case& c : cases) {
        Logger::log_level(ZARN_LOG_DEBUG);
        Logger::set_debug(DEB_TRACE, c.filter);
        // Each round captures afresh, so lines from the matching filter cannot satisfy or spoil
        // the round with the other one.
        zarn_test::StderrCapture cap;
        SSLContext::initialize("mod_x");
        SSLContext::cleanup("mod_x");
        SSLContext::cleanup_thread_specific("mod_y");
        const std::string log = cap.text();
        for (const char* want : {"initialize from mod_x\n", "cleanup from mod_x\n", "thread cleanup from mod_y\n"}) {
            EXPECT_EQ(log.find(want) != std::string::npos, c.expect_lines) << c.filter << ": " << log;
        }
        Logger::clear_debug();
    }
}

// Four threads each run 200 balanced pairs, so a lost or doubled update of the count shows as a
// difference from the base after the joins.
TEST(SSLContextTest, ConcurrentUsersLeaveTheCountBalanced)
{
    const size_t base = SSLContext::reference_count();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                SSLContext::initialize("thread");
                SSLContext::cleanup("thread");
            }
            SSLContext::cleanup_thread_specific("thread");
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(SSLContext::reference_count(), base);
}

}  // namespace
