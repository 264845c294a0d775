// ctest-labels: threads
// The notify socket as an application sees it, through the feed simulator:
// readable while a dispatch called now would deliver something, and quiet
// otherwise, whatever other threads do meanwhile; and few system calls for
// it while the feed is busy.
#include <zarn/Logger.h>

#include "callback_events.h"
#include "connection_access.h"
#include "message_queue_access.h"
#include "sim_consumer.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace WOX;
using namespace zarn_test;

namespace {

struct CallbackThrow : std::runtime_error {
    CallbackThrow() : std::runtime_error("thrown by a callback") {}
};

struct Seen {
    std::atomic<uint64_t> updates{0};
    std::function<void()> once;         // run by the next message callback
    int callback_sleep_ms = 0;          // each message callback takes so long
    bool throw_on_disconnected = false;  // by the next "DISCONNECTED"'s control callback
};

void on_message(int, const RT_Message*, const RT_Record*, void* closure)
{
    Seen& s = *static_cast<Seen*>(closure);
    s.updates.fetch_add(1);
    if (s.callback_sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s.callback_sleep_ms));
    if (s.once) {
        const std::function<void()> once = std::move(s.once);
        s.once = nullptr;
        once();
    }
}

void on_control(bool, const RT_Message* msg, void* closure)
{
    Seen& s = *static_cast<Seen*>(closure);
    if (s.throw_on_disconnected && key_of(*msg) == "DISCONNECTED") {
        s.throw_on_disconnected = false;
        throw CallbackThrow();
    }
}

bool readable(int fd, int wait_ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, wait_ms) == 1;
}

// A consumer connected to the simulator, with its three records watched and
// their images delivered.
struct Scene {
    Scene()
    {
        Logger::log_level(ZARN_LOG_NONE);
        EXPECT_TRUE(f.start_ok);
        f.c->set_connection_ctrl_cb(on_control, &seen, nullptr);
        EXPECT_EQ(0, f.connect());
        for (const char* key : {"SYM00000", "SYM00001", "SYM00002"}) {
            int tag = -1;
            f.c->request(RT_Request(RT_Request::REQUEST_TYPE_WATCH, "SIM", key, "", ""), on_message, &seen, &tag);
        }
        EXPECT_TRUE(f.dispatch_until([&] { return seen.updates.load() >= 3; }));
        EXPECT_EQ(0, f.c->get_notify_socket(&fd));
    }
    MessageQueue& queue() { return ConsumerConnectionTestAccess::messages(f.c->impl->connection); }
    // Until pred holds, or a ceiling only a hang reaches.
    static bool wait_for(const std::function<bool()>& pred)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!pred() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        return pred();
    }
    // Another thread's dispatch(wait_ms), once it sleeps on the notify socket.
    std::future<rt_errno> sleeping_dispatch(int wait_ms)
    {
        auto waiting = std::async(std::launch::async, [this, wait_ms] { return f.c->dispatch(wait_ms); });
        EXPECT_TRUE(wait_for([&] { return MessageQueueTestAccess::taker_sleeping(queue()); }));
        return waiting;
    }

    // Whether waiting returned within a ceiling only a hang reaches; if
    // not, a close frees it, so that a failure does not hang the test.
    bool returned(std::future<rt_errno>& waiting)
    {
        if (waiting.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
        f.c->disconnect(false);
        waiting.wait();
        return false;
    }

    SimConsumer f;
    Seen seen;
    int fd = -1;
};

// Four orders of events in which the socket once woke too much or too
// little.
TEST(NotifyLevel, WakesExactlyWhateverOtherThreadsDo)
{
    const struct {
        const char* name;
        std::function<void(Scene&)> run;
    } cases[] = {
        {"a second dispatch after the close leaves the waiter its wake-up", [](Scene& s) {
             auto waiting = s.sleeping_dispatch(-1);
             // Under the application's lock: the waiter cannot leave before
             // the second dispatch is made.
             s.f.c->lock();
             EXPECT_EQ(0, s.f.c->disconnect(false));
             EXPECT_EQ(RT_E_INVAL, s.f.c->dispatch(0));
             s.f.c->unlock();
             ASSERT_TRUE(s.returned(waiting));
             EXPECT_EQ(RT_E_NO_CONN, waiting.get());
         }},
        {"a callback's dispatch after its own disconnect is a second dispatch", [](Scene& s) {
             rt_errno inner = RT_NO_ERROR;
             s.seen.once = [&] {
                 s.f.c->disconnect(false);
                 inner = s.f.c->dispatch(0);
             };
             s.f.sim.send_updates(1);
             EXPECT_TRUE(s.f.dispatch_until([&] { return !s.seen.once; }));
             EXPECT_EQ(RT_E_INVAL, inner);
         }},
        {"a thread polling while another delivers a batch is not woken for it", [](Scene& s) {
             s.seen.callback_sleep_ms = 1;
             const uint64_t before = s.seen.updates.load();
             std::atomic<bool> done{false};
             auto delivering = std::async(std::launch::async, [&] {
                 const rt_errno rc = s.f.c->dispatch(10000);
                 done = true;
                 return rc;
             });
             s.f.sim.send_updates(200);
             ASSERT_TRUE(Scene::wait_for([&] { return s.seen.updates.load() > before; }));
             int woken = 0;
             for (int polls = 0; !done && polls < 100000; ++polls) woken += readable(s.fd, 10) ? 1 : 0;
             EXPECT_EQ(RT_NO_ERROR, delivering.get());
             EXPECT_LE(woken, 3);
             s.seen.callback_sleep_ms = 0;
         }},
        {"a poll and dispatch(0) loop is not woken during another thread's login", [](Scene& s) {
             // A "DISCONNECTED" owed to the application, left queued by a
             // control callback that threw.
             s.seen.throw_on_disconnected = true;
             s.seen.once = [&] { s.f.c->disconnect(true); };
             s.f.sim.send_updates(1);
             bool thrown = false;
             for (int i = 0; i < 500 && !thrown; ++i) {
                 try {
                     s.f.c->dispatch(20);
                 } catch (const CallbackThrow&) {
                     thrown = true;
                 }
             }
             ASSERT_TRUE(thrown);
             ASSERT_NE(0u, s.f.c->message_queue_size());
             s.f.sim.set_unanswered_login(true);
             const size_t accepted = s.f.sim.observed().accepted;
             auto connecting = std::async(std::launch::async, [&] { return s.f.connect(); });
             ASSERT_TRUE(Scene::wait_for([&] {
                 return s.f.c->impl->login.running_now() && s.f.sim.observed().accepted > accepted;
             }));
             int woken = 0;
             for (int polls = 0; polls < 20; ++polls) {
                 if (!readable(s.fd, 10)) continue;
                 ++woken;
                 s.f.c->dispatch(0);
             }
             EXPECT_LE(woken, 2);
             EXPECT_EQ(0, s.f.c->disconnect(true));
             EXPECT_EQ(RT_E_SHUTDOWN, connecting.get());
             // What was owed is still there to wake for and deliver.
             EXPECT_TRUE(readable(s.fd, 10000));
             EXPECT_NE(0u, s.f.c->message_queue_size());
             EXPECT_EQ(RT_E_SHUTDOWN, s.f.c->dispatch(0));
             EXPECT_EQ(0u, s.f.c->message_queue_size());
         }},
        {"a failed notify write leaves no dispatch asleep with a message queued", [](Scene& s) {
             const uint64_t before = s.seen.updates.load();
             auto waiting = s.sleeping_dispatch(-1);
             MessageQueueTestAccess::fail_writes(s.queue(), 1);
             s.f.sim.send_updates(1);
             ASSERT_TRUE(s.returned(waiting));
             EXPECT_EQ(RT_NO_ERROR, waiting.get());
             EXPECT_EQ(before + 1, s.seen.updates.load());
         }},
        {"a failed notify write leaves no poll asleep with a message queued", [](Scene& s) {
             MessageQueueTestAccess::fail_writes(s.queue(), 1);
             s.f.sim.send_updates(1);
             EXPECT_TRUE(readable(s.fd, 10000));
             EXPECT_NE(0u, s.f.c->message_queue_size());
         }},
        // The line down and a connect attempt waiting for an answer that
        // never comes: no push follows, and the engine still writes again.
        {"a failed write of the drop's notice is made again while the line is down", [](Scene& s) {
             s.f.sim.set_accept_mode(feedsim::AcceptMode::NEVER_ANSWER);
             MessageQueueTestAccess::fail_writes(s.queue(), 1);
             s.f.sim.drop();
             EXPECT_TRUE(readable(s.fd, 10000));
             EXPECT_NE(0u, s.f.c->message_queue_size());
         }},
        {"a failed write of a dispatch leaving messages is made again while the line is down", [](Scene& s) {
             s.f.sim.send_updates(3000);
             ASSERT_TRUE(Scene::wait_for([&] { return s.f.c->message_queue_size() >= 3000; }));
             s.f.sim.set_accept_mode(feedsim::AcceptMode::NEVER_ANSWER);
             s.f.sim.drop();
             ASSERT_TRUE(Scene::wait_for([&] { return s.f.c->message_queue_size() > 3000; }));  // its notice
             MessageQueueTestAccess::fail_writes(s.queue(), 1);
             s.f.c->dispatch(0);  // one slice: returns with the rest
             ASSERT_NE(0u, s.f.c->message_queue_size());
             EXPECT_TRUE(readable(s.fd, 10000));
         }},
        {"the application's own disconnect(true) keeps the socket quiet through its stale round", [](Scene& s) {
             const uint64_t watched = s.seen.updates.load() + 100;
             for (int i = 0; i < 100; ++i) {
                 int tag = -1;
                 s.f.c->request(RT_Request(RT_Request::REQUEST_TYPE_WATCH, "SIM", "SYM00000", "", ""), on_message,
                                &s.seen, &tag);
             }
             ASSERT_TRUE(s.f.dispatch_until([&] { return s.seen.updates.load() >= watched; }));
             ASSERT_FALSE(readable(s.fd, 0));
             s.seen.callback_sleep_ms = 1;
             std::atomic<bool> round_over{false};
             auto polling = std::async(std::launch::async, [&] {
                 int woken = 0;
                 for (int polls = 0; !round_over && polls < 100000; ++polls) woken += readable(s.fd, 2) ? 1 : 0;
                 return woken;
             });
             EXPECT_EQ(0, s.f.c->disconnect(true));
             round_over = true;
             EXPECT_GE(s.seen.updates.load(), watched + 100);  // the stale round ran here
             EXPECT_EQ(0, polling.get());
             EXPECT_FALSE(readable(s.fd, 0));
             s.seen.callback_sleep_ms = 0;
         }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Scene s;
        k.run(s);
        s.f.c->disconnect(false);
        if (s.f.c->impl->in_dispatch.load()) ADD_FAILURE() << "a dispatch is still running";
    }
}

// The byte that raises the level lands late (the loopback hands it over
// after write() returned), after a dispatch already delivered the message
// it was for: it wakes the application at most once for nothing, and
// after that the socket waits quietly for the next message, which it
// shows.
TEST(NotifyLevel, ALateByteWakesAtMostOnceForNothing)
{
    enum Waits { POLL_THEN_DISPATCH_0, DISPATCH_FOREVER };
    const int delays_us[] = {0, 20, 100, 2000};
    for (const Waits waits : {POLL_THEN_DISPATCH_0, DISPATCH_FOREVER}) {
        for (const int delay_us : delays_us) {
            SCOPED_TRACE(std::string(waits == POLL_THEN_DISPATCH_0 ? "poll + dispatch(0)" : "dispatch(-1)") +
                         ", the byte " + std::to_string(delay_us) + " us late");
            Scene s;
            MessageQueueTestAccess::LateWrites late(s.queue(), std::chrono::microseconds(delay_us));
            for (int round = 0; round < 5; ++round) {
                SCOPED_TRACE("round " + std::to_string(round));
                // Queued with no dispatch looking, so the engine writes the
                // byte; a dispatch (woken by something else) takes the
                // message before the byte lands.
                const uint64_t before = s.seen.updates.load();
                s.f.sim.send_updates(1);
                ASSERT_TRUE(Scene::wait_for([&] { return s.f.c->message_queue_size() != 0; }));
                s.f.c->dispatch(0);
                ASSERT_EQ(before + 1, s.seen.updates.load());
                ASSERT_TRUE(Scene::wait_for([&] { return late.landed(); }));

                int empty = 0;
                if (waits == POLL_THEN_DISPATCH_0) {
                    for (; empty < 1000 && readable(s.fd, 0); ++empty) s.f.c->dispatch(0);
                    s.f.sim.send_updates(1);
                    EXPECT_TRUE(readable(s.fd, 10000));
                    s.f.c->dispatch(0);
                } else {
                    auto waiting = std::async(std::launch::async, [&] {
                        int returns = 0;
                        for (; returns < 1000 && s.seen.updates.load() == before + 1; ++returns) s.f.c->dispatch(-1);
                        return returns;
                    });
                    ASSERT_TRUE(Scene::wait_for([&] {
                        return MessageQueueTestAccess::taker_sleeping(s.queue()) ||
                               waiting.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                    }));
                    s.f.sim.send_updates(1);
                    if (waiting.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                        s.f.c->disconnect(false);  // frees it, so a failure does not hang
                        waiting.wait();
                        FAIL() << "dispatch(-1) slept through the update";
                    }
                    empty = waiting.get() - 1;
                }
                EXPECT_LE(empty, 1);
                EXPECT_EQ(before + 2, s.seen.updates.load());
            }
            s.f.c->disconnect(false);
        }
    }
}

// The same on a consumer closed meanwhile, which has no engine thread: a
// close's own stale round cut by a throw raises the level for its rest, the
// byte lands after the disconnect(false) that forgot the rest drained the
// socket, and the application's next dispatch drains it.
TEST(NotifyLevel, ALateByteOnAClosedConsumerWakesAtMostOnceForNothing)
{
    for (const int delay_us : {0, 100, 2000}) {
        SCOPED_TRACE("the byte " + std::to_string(delay_us) + " us late");
        Scene s;
        MessageQueueTestAccess::LateWrites late(s.queue(), std::chrono::microseconds(delay_us));
        s.seen.once = [] { throw CallbackThrow(); };
        EXPECT_THROW(s.f.c->disconnect(true), CallbackThrow);
        EXPECT_EQ(0, s.f.c->disconnect(false));
        ASSERT_TRUE(Scene::wait_for([&] { return late.landed(); }));
        int empty = 0;
        for (; empty < 1000 && readable(s.fd, 0); ++empty) EXPECT_EQ(RT_E_SHUTDOWN, s.f.c->dispatch(0));
        EXPECT_LE(empty, 1);
        EXPECT_EQ(0u, s.f.c->message_queue_size());
    }
}

// The queue's own count of writes and drains on the notify pair: a few for
// a burst that one dispatch(100) after another takes, at most two an update
// for a feed that sends one every 20 us.  A guard against a byte per
// message coming back.
TEST(NotifyLevel, FewSystemCallsForABusyFeed)
{
    const struct {
        const char* name;
        size_t updates;
        double rate;  // 0: all in one write
    } cases[] = {
        {"a burst of 10 000 in one write", 10000, 0},
        {"one update every 20 us", 5000, 50000},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Scene s;
        const uint64_t target = s.seen.updates.load() + k.updates;
        const uint64_t calls_before = s.f.c->impl->connection.notify_calls();
        if (k.rate == 0)
            s.f.sim.send_updates(k.updates);
        else
            s.f.sim.set_update_rate(k.rate);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (s.seen.updates.load() < target && std::chrono::steady_clock::now() < deadline) s.f.c->dispatch(100);
        s.f.sim.set_update_rate(0);
        const uint64_t delivered = s.seen.updates.load() - (target - k.updates);
        ASSERT_GE(delivered, k.updates);
        const uint64_t calls = s.f.c->impl->connection.notify_calls() - calls_before;
        if (k.rate == 0)
            EXPECT_LE(calls, 36u);
        else
            EXPECT_LE(calls, 2 * delivered);
    }
}

}  // namespace
