// ctest-labels: threads
#include <zarn/Logger.h>

#include "sim_consumer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

using namespace WOX;
using namespace zarn_test;

namespace {

struct ThrowingCallback {
    RT_Consumer* consumer = nullptr;
    bool cancel_first = false;
    int calls = 0;

    static void callback(int tag, const RT_Message*, const RT_Record*, void* closure)
    {
        ThrowingCallback& self = *static_cast<ThrowingCallback*>(closure);
        ++self.calls;
        if (self.cancel_first) self.consumer->cancel(tag, nullptr);
        throw std::runtime_error("from the application's callback");
    }
};

}  // namespace

// An exception out of a message callback reaches the application through
// dispatch, and leaves the subscription as a return would have: a cancel
// made in the callback of a stream the server closed is carried out (no
// server subscription is left behind), and the next dispatch runs.
TEST(DispatchFaults, AnExceptionOutOfACallbackEndsItsMarkOnTheSubscription)
{
    Logger::log_level(ZARN_LOG_NONE);
    SimConsumer f;
    ASSERT_TRUE(f.start_ok);
    ASSERT_EQ(RT_NO_ERROR, f.connect());
    ThrowingCallback in_cb;
    in_cb.consumer = f.c.get();
    in_cb.cancel_first = true;
    int tag = -1;
    // No such record: the server closes the stream at once.
    ASSERT_EQ(RT_NO_ERROR, f.c->request(watch("SIM", "NO.SUCH.RECORD"), ThrowingCallback::callback, &in_cb, &tag));
    bool thrown = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!thrown && std::chrono::steady_clock::now() < deadline) {
        try {
            f.c->dispatch(20);
        } catch (const std::runtime_error&) {
            thrown = true;
        }
    }
    ASSERT_TRUE(thrown);
    EXPECT_EQ(1, in_cb.calls);
    unsigned srv_subs = 9;
    EXPECT_EQ(0u, f.c->num_tags(&srv_subs));
    EXPECT_EQ(0u, srv_subs);
    EXPECT_EQ(RT_NO_ERROR, f.c->dispatch(0));
}
