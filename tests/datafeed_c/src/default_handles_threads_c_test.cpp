// ctest-labels: threads
// Handles over the default consumer come and go on one thread while another
// dispatches it: each deletion takes the handle's callbacks off under the
// consumer's lock, so no callback reaches a freed closure record, and the
// KZO_ subscription keeps streaming.

#include <RT_Api_C.h>
#include <RT_Consumer_C.h>

#include "FeedSimulator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

void count_call(int, RTMessage*, RTRecord*, void* closure)
{
    static_cast<std::atomic<int>*>(closure)->fetch_add(1);
}

TEST(DefaultHandlesWhileDispatching, DeletingAHandleStopsItsCallbacksOnly)
{
    feedsim::LoginConfig login;
    login.user = "bob";
    login.password = "pa55word";
    feedsim::FeedSimulator sim(login);
    sim.generate_records("SIM", 3);
    sim.set_update_rate(500);
    ASSERT_EQ(0, sim.start());
    const std::string uri = "bob:pa55word@127.0.0.1:" + std::to_string(sim.port());
    ASSERT_EQ(RT_NO_ERROR, KZO_set_connection_info_str(uri.c_str()));
    ASSERT_EQ(RT_NO_ERROR, KZO_connect());

    RTRequest* req = RT_Request_new("SIM", "SYM00000");
    std::atomic<int> kzo_calls{0};
    int tag = -1;
    ASSERT_EQ(RT_NO_ERROR, KZO_request(req, count_call, &kzo_calls, &tag));

    std::atomic<bool> stop{false};
    std::thread dispatcher([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!stop && std::chrono::steady_clock::now() < deadline) KZO_dispatch_with_timeout(10);
    });
    for (int i = 0; i < 20; ++i) {
        std::atomic<int> calls{0};
        RTConsumerHandle* h = RT_Consumer_get_default();
        ASSERT_NE(h, nullptr);
        int handle_tag = -1;
        rt_errno_c err = RT_E_END;
        ASSERT_TRUE(RT_Consumer_request(h, req, count_call, &calls, &handle_tag, &err));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (calls == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        RT_Consumer_delete(h);
        const int after = calls;
        // Two updates of the record delivered to the other subscription
        // since: the first has been delivered to every subscription there is.
        const int kzo_after = kzo_calls;
        const auto delivered_by = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (kzo_calls < kzo_after + 2 && std::chrono::steady_clock::now() < delivered_by)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_GE(kzo_calls.load(), kzo_after + 2);
        EXPECT_EQ(after, calls.load());  // nothing after the deletion
    }
    const int before = kzo_calls;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (kzo_calls == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(kzo_calls.load(), before);
    stop = true;
    dispatcher.join();
    EXPECT_EQ(RT_NO_ERROR, KZO_disconnect());
    RT_Request_delete(req);
    sim.stop();
}

} // namespace
