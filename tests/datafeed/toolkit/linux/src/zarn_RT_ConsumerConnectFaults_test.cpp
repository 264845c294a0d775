// ctest-labels: threads
#include <zarn/Logger.h>

#include "connection_access.h"
#include "counting_new.h"
#include "sim_consumer.h"

#include <gtest/gtest.h>

#include <future>
#include <new>
#include <string>

using namespace WOX;
using namespace zarn_test;

typedef ConsumerConnectionTestAccess Access;

namespace {

// Whether another thread can take the consumer lock now.
bool lock_is_free(RT_ConsumerImpl& body)
{
    return std::async(std::launch::async, [&body] {
               if (!body.trylock()) return false;
               body.unlock();
               return true;
           }).get();
}

void count_message(int, const RT_Message* msg, const RT_Record*, void* closure)
{
    if (!msg->is_stale()) ++*static_cast<int*>(closure);
}

// A message callback that calls disconnect(true), the fail_at-th
// allocation of its thread made to fail, or (reconnect) calls it and then,
// with the "DISCONNECTED" that posts still queued, connects again, the
// connect's allocation made to fail.
struct InCallback {
    RT_Consumer* consumer = nullptr;
    bool reconnect = false;
    bool armed = false;  // the next message does it
    size_t fail_at = 0;
    bool threw = false;
    bool failure_left = false;  // the armed allocation never came
    int images = 0;
    int stale = 0;

    static void callback(int, const RT_Message* msg, const RT_Record*, void* closure)
    {
        InCallback& self = *static_cast<InCallback*>(closure);
        ++(msg->is_stale() ? self.stale : self.images);
        if (!self.armed) return;
        self.armed = false;
        if (self.reconnect) self.consumer->disconnect(true);
        counting_new::fail_on_this_thread(self.fail_at);
        try {
            if (self.reconnect)
                self.consumer->connect(false, RT_Consumer::INTERFACE_VERSION, RT_Consumer::PLATFORM);
            else
                self.consumer->disconnect(true);
        } catch (const std::bad_alloc&) {
            self.threw = true;
        }
        self.failure_left = counting_new::armed_on_this_thread();
        counting_new::disarm();
    }
};

// A connected consumer watching SYM00001 through an InCallback, whose next
// message (an update sent now) runs its call with the k-th allocation failing.
void run_in_callback(SimConsumer& f, InCallback& in_cb, bool reconnect, size_t k, int* tag)
{
    f.c->disconnect(false);
    in_cb = InCallback();
    in_cb.consumer = f.c.get();
    in_cb.reconnect = reconnect;
    ASSERT_EQ(RT_NO_ERROR, f.connect());
    // Held until dispatch takes the line's notice, when a "DISCONNECTED" of
    // the call before still waited.
    const rt_errno rc = f.c->request(watch("SIM", "SYM00001"), InCallback::callback, &in_cb, tag);
    ASSERT_TRUE(rc == RT_NO_ERROR || rc == RT_E_NO_CONN) << rc;
    ASSERT_TRUE(f.dispatch_until([&] { return in_cb.images > 0; }));
    in_cb.fail_at = k;
    in_cb.armed = true;
    f.sim.send_updates(1);
    ASSERT_TRUE(f.dispatch_until([&] { return !in_cb.armed; }));
}

}  // namespace

// An allocation that fails anywhere in disconnect(true), in its close or in
// the callbacks it runs, leaves nothing of the call held: the consumer lock
// is free for other threads, the cancel is lowered (a login would end at
// once under it) and no dispatch is marked as running.  Every allocation of
// the call is made to fail in turn, until one call makes no allocation
// that was armed.
TEST(ConnectFaults, AnAllocationFailingAnywhereInADisconnectLeavesNothingHeld)
{
    Logger::log_level(ZARN_LOG_NONE);
    SimConsumer f;
    ASSERT_TRUE(f.start_ok);
    RT_ConsumerImpl& body = *f.c->impl;
    int failures = 0;
    bool finished = false;
    for (size_t k = 1; k <= 2000 && !finished && !::testing::Test::HasFailure(); ++k) {
        ASSERT_EQ(RT_NO_ERROR, f.connect()) << "allocation " << k;
        int images = 0;
        int tag = -1;
        // Held until dispatch takes the line's notice, when the stale round
        // of the call before was cut short and its notice still waited.
        const rt_errno rc = f.c->request(watch("SIM", "SYM00000"), count_message, &images, &tag);
        ASSERT_TRUE(rc == RT_NO_ERROR || rc == RT_E_NO_CONN) << rc << ", allocation " << k;
        ASSERT_TRUE(f.dispatch_until([&] { return images > 0; })) << "allocation " << k;
        counting_new::fail_on_this_thread(k);
        try {
            EXPECT_EQ(RT_NO_ERROR, f.c->disconnect(true));
            finished = counting_new::armed_on_this_thread();
        } catch (const std::bad_alloc&) {
            ++failures;
        }
        counting_new::disarm();
        EXPECT_TRUE(lock_is_free(body)) << "allocation " << k;
        EXPECT_FALSE(Access::cancelling(body.connection)) << "allocation " << k;
        EXPECT_FALSE(body.in_dispatch.load()) << "allocation " << k;
        f.c->disconnect(false);
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(failures, 0);
}

// The same from a message callback, where the "DISCONNECTED" is posted for
// the dispatch: nothing is left held once the dispatch returns, and a
// failure after the close still lets the subscription hear that it is
// stale, and the next connect requests it again.
TEST(ConnectFaults, AnAllocationFailingAnywhereInADisconnectFromACallbackLosesNoNotice)
{
    Logger::log_level(ZARN_LOG_NONE);
    SimConsumer f;
    ASSERT_TRUE(f.start_ok);
    RT_ConsumerImpl& body = *f.c->impl;
    InCallback in_cb;
    int tag = -1;
    int failures = 0;
    bool finished = false;
    for (size_t k = 1; k <= 2000 && !finished && !::testing::Test::HasFailure(); ++k) {
        run_in_callback(f, in_cb, false, k, &tag);
        finished = in_cb.failure_left;
        failures += in_cb.threw ? 1 : 0;
        EXPECT_TRUE(lock_is_free(body)) << "allocation " << k;
        EXPECT_FALSE(Access::cancelling(body.connection)) << "allocation " << k;
        EXPECT_FALSE(body.in_dispatch.load()) << "allocation " << k;
        if (f.c->is_connected()) continue;  // it failed before the close
        const int images = in_cb.images;
        ASSERT_EQ(RT_NO_ERROR, f.connect());
        EXPECT_TRUE(f.dispatch_until([&] { return in_cb.stale > 0 && in_cb.images > images; }))
            << "allocation " << k << ": " << in_cb.stale << " stale messages";
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(failures, 0);
}

// A connect made while a "DISCONNECTED" of disconnect(true) waits in the
// queue leaves its line to a "CONNECTED" it queues behind it.  An
// allocation that fails there, after the line came up, must not leave a
// line up that nothing will ever take: the connect fails as one that
// brought no line up (not connected, the line closed), and the next connect
// requests the subscription, once.  Every allocation of the connect is
// made to fail in turn (one in its login fails the login, as the engine's
// guard makes it), until one connect makes no allocation that was armed.
TEST(ConnectFaults, AnAllocationFailingInAConnectBehindAQueuedDisconnectedLeavesNoLineUnseen)
{
    Logger::log_level(ZARN_LOG_NONE);
    SimConsumer f;
    ASSERT_TRUE(f.start_ok);
    InCallback in_cb;
    int tag = -1;
    int failures = 0;
    bool finished = false;
    for (size_t k = 1; k <= 2000 && !finished && !::testing::Test::HasFailure(); ++k) {
        run_in_callback(f, in_cb, true, k, &tag);
        finished = in_cb.failure_left;
        if (!in_cb.threw) continue;
        ++failures;
        EXPECT_FALSE(f.c->is_connected()) << "allocation " << k;
        EXPECT_TRUE(f.sim.wait_until([](const feedsim::Observed& o) { return o.live == 0; }, 5000))
            << "allocation " << k;
        // The next connect takes the subscription up again, once.
        const int images = in_cb.images;
        ASSERT_EQ(RT_NO_ERROR, f.connect());
        ASSERT_TRUE(f.dispatch_until([&] { return in_cb.images > images; })) << "allocation " << k;
        const feedsim::Observed o = f.sim.observed();
        const int srv_tag = f.c->impl->client_subs.at(tag)->srv_tag;
        EXPECT_EQ(1u, feedsim::watch_counts(o)[std::make_pair(o.frames.back().connection, srv_tag)])
            << "allocation " << k;
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(failures, 0);
}

// A synchronous connect with subscriptions to request (held while closed,
// or kept by a disconnect(true)), every allocation of it made to fail in
// turn: on every way out the line is either the application's with every
// request sent, or not up.  The next connect then requests each once.
TEST(ConnectFaults, AnAllocationFailingInASynchronousConnectLeavesNoLineWithRequestsHeld)
{
    Logger::log_level(ZARN_LOG_NONE);
    SimConsumer f;
    ASSERT_TRUE(f.start_ok);
    const char* const keys[] = {"SYM00000", "SYM00001", "SYM00002"};
    int images = 0;
    int failures = 0;
    bool finished = false;
    for (size_t k = 1; k <= 5000 && !finished && !::testing::Test::HasFailure(); ++k) {
        f.c->disconnect(false);
        int tag = -1;
        ASSERT_EQ(RT_NO_ERROR, f.connect()) << "allocation " << k;
        ASSERT_EQ(RT_NO_ERROR, f.c->request(watch("SIM", keys[0]), count_message, &images, &tag));
        ASSERT_TRUE(f.dispatch_until([&] { return images > 0; })) << "allocation " << k;
        f.c->disconnect(true);  // kept
        for (int i = 1; i < 3; ++i) f.c->request(watch("SIM", keys[i]), count_message, &images, &tag);  // held
        const size_t from = f.sim.observed().frames.size();
        counting_new::fail_on_this_thread(k);
        rt_errno rc = RT_E_RESOURCE;
        try {
            rc = f.connect();
            finished = counting_new::armed_on_this_thread();
        } catch (const std::bad_alloc&) {
            ++failures;
        }
        counting_new::disarm();
        const auto all_watched = [&](const feedsim::Observed& o) {
            const std::map<std::string, size_t> watched = feedsim::watched_keys(o, from);
            for (const char* key : keys)
                if (watched.count(key) == 0) return false;
            return true;
        };
        if (f.c->is_connected()) {
            EXPECT_TRUE(f.sim.wait_until(all_watched, 5000)) << "allocation " << k << ", rc " << rc;
            continue;
        }
        EXPECT_FALSE(f.c->impl->is_opened) << "allocation " << k;
        EXPECT_TRUE(f.sim.wait_until([](const feedsim::Observed& o) { return o.live == 0; }, 5000))
            << "allocation " << k;
        ASSERT_EQ(RT_NO_ERROR, f.connect()) << "allocation " << k;
        EXPECT_TRUE(f.sim.wait_until(all_watched, 5000)) << "allocation " << k;
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(failures, 0);
}
