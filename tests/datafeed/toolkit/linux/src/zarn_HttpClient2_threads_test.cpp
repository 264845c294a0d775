// ctest-labels: threads
#include <zarn/HttpClient2.h>

#include <zarn/HttpResponse2.h>

#include <gtest/gtest.h>

#include <http_peers.h>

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

}  // namespace
