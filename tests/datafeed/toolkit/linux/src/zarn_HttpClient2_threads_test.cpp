// ctest-labels: threads
#include <zarn/HttpClient2.h>

#include <zarn/HttpResponse2.h>

#include <gtest/gtest.h>

#include <cancel_timing.h>
#include <http_peers.h>
#include <thread_waits.h>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace WOX;

namespace {

// Clients on different threads share nothing but the set-up done at load.
TEST(HttpClientThreadsTest, ClientsOnSeveralThreadsAtOnce)
{
    zarn_test::drop_proxy_environment();
    zarn_test::NodePeer peer;
    const int kThreads = 4;
    const int kRequests = 10;
    std::vector<int> completed(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            HttpClient2 client;
            HttpResponse2 rsp;
            for (int i = 0; i < kRequests; ++i) {
                const std::string path = "/echo/" + std::to_string(t) + "/" + std::to_string(i);
                if (client.get(peer.url(path), &rsp, 10) != 0 || rsp.status() != 200) continue;
                const std::string body(static_cast<const char*>(rsp.content()), rsp.content_size());
                if (body.find("\"url\":\"" + path + "\"") != std::string::npos) ++completed[t];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(completed[t], kRequests) << "thread " << t;
}

// Another thread ends an exchange that would otherwise wait for ever, both
// while it waits for an answer and while it connects.
TEST(HttpClientThreadsTest, CancelFlagEndsTheExchangeInProgress)
{
    const std::string unreadable = zarn_test::thread_calls_unreadable();
    if (!unreadable.empty()) GTEST_SKIP() << unreadable;
    zarn_test::drop_proxy_environment();
    zarn_test::NodePeer peer;
    zarn_test::UnansweredPort unanswered;
    const std::string urls[] = {peer.raw_url("/silent"), zarn_test::local_url("http", unanswered.port(), "/")};
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        std::atomic<bool> cancel(false);
        HttpClient2 client;
        client.set_cancel_flag(&cancel);
        HttpResponse2 rsp;
        const auto start = std::chrono::steady_clock::now();
        // Raised once the exchange waits for its socket, not before it began.
        const std::atomic<pid_t> exchanging{zarn_test::this_thread_id()};
        ::testing::AssertionResult waited = ::testing::AssertionFailure();
        std::thread closer([&] {
            waited = zarn_test::wait_until_blocked(exchanging, zarn_test::waits_in_poll);
            cancel = true;
        });
        EXPECT_EQ(client.get(url, &rsp, 60), CURLE_ABORTED_BY_CALLBACK);  // a limit a missed cancel waits out
        closer.join();
        EXPECT_TRUE(waited);
        EXPECT_LT(zarn_test::ms_since(start), zarn_test::ms(zarn_test::CANCELLED));

        // A set flag ends the next exchange at once; cleared, it lets it run.
        EXPECT_EQ(client.get(peer.url("/status/204"), &rsp, 10), CURLE_ABORTED_BY_CALLBACK);
        cancel = false;
        EXPECT_EQ(client.get(peer.url("/status/204"), &rsp, 10), 0);
        EXPECT_EQ(rsp.status(), 204);
    }
}

}  // namespace
