// ctest-labels: threads
#include <zarn/Logger.h>

#include "callback_events.h"
#include "feed_wire.h"
#include "log_capture.h"
#include "loopback_peers.h"
#include "sim_consumer.h"
#include "trace_on.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace WOX;
using namespace zarn_test;

namespace {

// What the callbacks of one test saw, in order: "msg <tag> <key>[ stale]"
// and "ctrl <connected> <key> <error> <text>".
struct Seen {
    std::vector<std::string> events;
    RT_Consumer* consumer = nullptr;
    rt_errno disconnect_rc = 1;
    bool disconnect_in_cb = false;
    bool reconnect_in_cb = false;  // with disconnect_in_cb: connect again at once
    rt_errno connect_rc = 1;
    const char* request_in_cb = nullptr;  // with reconnect_in_cb: then watch this SIM record
    int requested_tag = -1;
    bool destroy_in_cb = false;
    std::function<void()> once;  // run by the next message callback
    std::function<void()> on_disconnected;  // run by the control callback of each "DISCONNECTED"
};

void on_message(int tag, const RT_Message* msg, const RT_Record*, void* closure)
{
    Seen& s = *static_cast<Seen*>(closure);
    s.events.push_back(message_event(tag, *msg));
    if (s.disconnect_in_cb) {
        s.disconnect_in_cb = false;
        s.disconnect_rc = s.consumer->disconnect(true);
        if (s.reconnect_in_cb)
            s.connect_rc = s.consumer->connect(false, RT_Consumer::INTERFACE_VERSION, RT_Consumer::PLATFORM);
        if (s.request_in_cb)
            s.consumer->request(watch("SIM", s.request_in_cb), on_message, closure, &s.requested_tag);
    }
    if (s.destroy_in_cb) {
        s.destroy_in_cb = false;
        delete s.consumer;
    }
    if (s.once) {
        const std::function<void()> once = std::move(s.once);
        s.once = nullptr;
        once();
    }
}

void on_control(bool connected, const RT_Message* msg, void* closure)
{
    Seen& s = *static_cast<Seen*>(closure);
    s.events.push_back(control_event(connected, *msg));
    if (s.on_disconnected && key_of(*msg) == "DISCONNECTED") s.on_disconnected();
}

bool holds(const std::vector<std::string>& events, const std::string& event)
{
    for (const std::string& e : events)
        if (e == event) return true;
    return false;
}

class Connecting : public ::testing::Test {
protected:
    void SetUp() override
    {
        Logger::log_level(ZARN_LOG_WARN);
        ASSERT_TRUE(f.start_ok);
        seen.consumer = f.c.get();
        f.c->set_connection_ctrl_cb(on_control, &seen, nullptr);
    }
    // A watch of SIM record `key`; its tag.
    int watch_sim(const char* key)
    {
        int tag = -1;
        f.c->request(watch("SIM", key), on_message, &seen, &tag);
        return tag;
    }

    // disconnect(true) on this thread while another waits in dispatch, which
    // wakes, delivers the "DISCONNECTED" and returns RT_E_NO_CONN.  With
    // `then`, this thread keeps the consumer lock from before the disconnect
    // until then() has run, so that the woken dispatch delivers only
    // afterwards (and returns what then() made of the consumer).
    void disconnect_while_a_dispatch_waits(const std::function<void()>& then = nullptr)
    {
        f.c->dispatch(0);
        auto waiting = std::async(std::launch::async, [&] { return f.c->dispatch(10000); });
        // It sets in_dispatch under the lock and gives the lock up to wait:
        // the disconnect, which takes the lock, then finds it waiting.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!f.c->impl->in_dispatch.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_TRUE(f.c->impl->in_dispatch.load());
        if (then) f.c->lock();
        EXPECT_EQ(0, f.c->disconnect(true));
        if (then) {
            then();
            f.c->unlock();
        }
        ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(5)));
        const rt_errno rc = waiting.get();
        if (!then) {
            EXPECT_EQ(RT_E_NO_CONN, rc);
        }
    }
    // Watches of SIM records 0 .. n - 1, their images dispatched; their tags.
    std::vector<int> watch_sim_images(int n)
    {
        std::vector<int> tags;
        for (int i = 0; i < n; ++i) tags.push_back(watch_sim(sim_key(i).c_str()));
        EXPECT_TRUE(f.dispatch_until([&] {
            for (int i = 0; i < n; ++i)
                if (!holds(seen.events, "msg " + std::to_string(tags[i]) + " " + sim_key(i))) return false;
            return true;
        }));
        return tags;
    }
    static std::string sim_key(int i)
    {
        char key[16];
        std::snprintf(key, sizeof key, "SYM%05d", i);
        return key;
    }

    SimConsumer f;
    Seen seen;
};

TEST_F(Connecting, InterfaceVersionAndPlatformMustMatchExactly)
{
    ASSERT_EQ(0, f.connect());
    struct Case {
        const char* version;
        const char* platform;
        rt_errno rc;
        const char* logged;  // null: nothing logged
    } cases[] = {
        {"2.4", "gcc9a_x86_linux64", RT_E_VERSION,
         "Client application connecting with version: 2.4 library version = 2.5\n"},
        {"2.5", "gcc9a_x86_linux64 ", RT_E_VERSION,
         "Client application connecting with platform: gcc9a_x86_linux64  library platform = gcc9a_x86_linux64\n"},
        {"2.5 ", "other", RT_E_VERSION, "Client application connecting with version: 2.5  library version = 2.5\n"},
        {nullptr, "gcc9a_x86_linux64", RT_E_INVAL, nullptr},
        {"2.5", nullptr, RT_E_INVAL, nullptr},
    };
    Logger::log_level(ZARN_LOG_INFO);
    for (const Case& k : cases) {
        StderrCapture cap;
        EXPECT_EQ(k.rc, f.c->connect(false, k.version, k.platform)) << (k.version ? k.version : "(null)");
        const std::string log = cap.text();
        EXPECT_NE(std::string::npos, log.find("version: ")) << log;
        if (k.logged) {
            EXPECT_NE(std::string::npos, log.find(k.logged)) << log;
        }
        // The version is compared first; the platform is then not looked at.
        if (k.logged && std::string(k.logged).find("with version") != std::string::npos) {
            EXPECT_EQ(std::string::npos, log.find("library platform")) << log;
        }
        EXPECT_TRUE(f.c->is_connected());
    }
    EXPECT_EQ(1u, f.sim.observed().accepted);  // no refused connect reached the server
}

TEST_F(Connecting, SynchronousConnectLogsInAndRequestsWhatWasHeld)
{
    EXPECT_EQ(nullptr, f.c->get_connected_host());
    int fd = 0;
    EXPECT_EQ(RT_E_NO_CONN, f.c->get_notify_socket(&fd));
    const int tag = watch_sim("SYM00001");
    ASSERT_GT(tag, 0);

    ASSERT_EQ(0, f.connect());
    EXPECT_TRUE(f.c->is_connected());
    ASSERT_NE(nullptr, f.c->get_connected_host());
    EXPECT_EQ(f.host(), f.c->get_connected_host());
    EXPECT_EQ(0, f.c->get_notify_socket(&fd));
    const std::vector<RT_RequestRep> sent = f.wait_requests(1);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("SYM00001", sent[0].key);
    EXPECT_EQ(f.c->impl->client_subs.at(tag)->srv_tag, sent[0].tag);
    EXPECT_TRUE(f.dispatch_until([&] { return holds(seen.events, "msg " + std::to_string(tag) + " SYM00001"); }));
}

TEST_F(Connecting, AsynchronousConnectIsConnectedOnceDispatchHandledConnected)
{
    ASSERT_EQ(0, f.connect(true));
    EXPECT_FALSE(f.c->is_connected());
    ASSERT_TRUE(f.dispatch_until([&] { return f.c->is_connected(); }));
    ASSERT_FALSE(seen.events.empty());
    EXPECT_EQ("ctrl 1 CONNECTED 0 ", seen.events[0]);
}

TEST_F(Connecting, ConnectWhileConnectedStartsAfreshWithoutSubscriptions)
{
    ASSERT_EQ(0, f.connect());
    const int tag = watch_sim("SYM00001");
    ASSERT_TRUE(f.dispatch_until([&] { return !seen.events.empty(); }));
    ASSERT_EQ(0, f.connect());
    EXPECT_TRUE(f.c->is_connected());
    EXPECT_EQ(RT_E_INVAL, f.c->cancel(tag, nullptr));
    unsigned srv = 9;
    EXPECT_EQ(0u, f.c->num_tags(&srv));
    EXPECT_EQ(0u, srv);
    EXPECT_TRUE(f.sim.wait_until([](const feedsim::Observed& o) { return o.accepted == 2 && o.live == 1; }, 5000));
}

// The wall clock shows that the attempt's budget ends it, the trace that
// the budget is the one asked for.
TEST_F(Connecting, SynchronousConnectToAServerThatNeverAnswersGivesUpInTime)
{
    f.sim.set_accept_mode(feedsim::AcceptMode::NEVER_ANSWER);
    WOX::ConnectionPeriods periods = fast_periods();
    periods.connect_wait_s = 100;  // one attempt may wait 100 engine seconds: 1 s here
    f.c = make_consumer(periods);
    f.c->set_connection_info(f.uri().c_str());
    StderrCapture cap;
    const auto start = std::chrono::steady_clock::now();
    rt_errno rc;
    {
        const TraceOn trace;
        rc = f.connect();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(std::string::npos, cap.text().find("Beginning auth protocol, within 1000 ms\n")) << cap.text();
    EXPECT_NE(0, rc);
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_FALSE(f.c->is_connected());
    EXPECT_EQ(RT_E_SHUTDOWN, f.c->dispatch(0));  // the consumer stayed closed
}

TEST_F(Connecting, DisconnectKeepingSubscriptionsCallsBackAndConnectRequestsThemAgain)
{
    ASSERT_EQ(0, f.connect());
    const int tag = watch_sim("SYM00002");
    const std::string image = "msg " + std::to_string(tag) + " SYM00002";
    ASSERT_TRUE(f.dispatch_until([&] { return holds(seen.events, image); }));
    const int srv_tag = f.c->impl->client_subs.at(tag)->srv_tag;

    EXPECT_EQ(0, f.c->disconnect(true));
    EXPECT_FALSE(f.c->is_connected());
    EXPECT_TRUE(holds(seen.events, image + " stale"));

    ASSERT_EQ(0, f.connect());
    const std::vector<RT_RequestRep> sent = f.wait_requests(2);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("SYM00002", sent[1].key);
    EXPECT_EQ(srv_tag, sent[1].tag);
    EXPECT_EQ(0, f.c->cancel(tag, nullptr));
}

TEST_F(Connecting, DisconnectFromACallbackLeavesTheCallbacksToThatDispatch)
{
    ASSERT_EQ(0, f.connect());
    seen.disconnect_in_cb = true;
    const int tag = watch_sim("SYM00000");
    ASSERT_TRUE(f.dispatch_until([&] { return seen.disconnect_rc != 1; }));
    EXPECT_EQ(0, seen.disconnect_rc);
    EXPECT_TRUE(holds(seen.events, "ctrl 0 DISCONNECTED -63 disconnect() called")) << seen.events.size();
    EXPECT_TRUE(holds(seen.events, "msg " + std::to_string(tag) + " SYM00000 stale"));
    EXPECT_FALSE(f.c->is_connected());
}

// The disconnect's "DISCONNECTED" still waits in the queue when the
// callback connects again: it must not leave the subscription stale on the
// new line.
TEST_F(Connecting, ConnectRightAfterADisconnectFromACallbackRecoversTheSubscriptions)
{
    ASSERT_EQ(0, f.connect());
    seen.disconnect_in_cb = true;
    seen.reconnect_in_cb = true;
    const int tag = watch_sim("SYM00002");
    const std::string live = "msg " + std::to_string(tag) + " SYM00002";
    ASSERT_TRUE(f.dispatch_until([&] { return seen.connect_rc != 1; }));
    EXPECT_EQ(0, seen.disconnect_rc);
    EXPECT_EQ(0, seen.connect_rc);
    // The image the callback disconnected in is the last event until a
    // later dispatch takes the queued "DISCONNECTED": wait for the stale
    // message and the fresh image after it.
    ASSERT_TRUE(f.dispatch_until([&] { return holds(seen.events, live + " stale") && seen.events.back() == live; }))
        << seen.events.back();
    EXPECT_TRUE(f.c->is_connected());
    const std::vector<RT_RequestRep> sent = f.wait_requests(2);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("SYM00002", sent[1].key);
}

// disconnect(true) while a dispatch runs leaves its "DISCONNECTED" queued,
// and a synchronous connect queues that line's "CONNECTED" behind it.  A
// request made before dispatch takes them is held for that "CONNECTED": it
// is written once, and its record, never stale, gets no stale message.
TEST_F(Connecting, ARequestRightAfterReconnectingBehindAPostedDisconnectedIsWrittenOnce)
{
    struct Case {
        const char* name;
        bool from_callback;     // else from another thread while a dispatch waits
        bool engine_reconnects;  // before the request: the connect's line is gone too
    } cases[] = {{"disconnect from another thread", false, false},
                 {"disconnect from a message callback", true, false},
                 {"the engine reconnecting meanwhile", false, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        seen.events.clear();
        ASSERT_EQ(0, f.connect());
        const int live = watch_sim("SYM00000");
        const std::string live_image = "msg " + std::to_string(live) + " SYM00000";
        int fresh = -1;
        if (k.from_callback) {
            seen.disconnect_in_cb = seen.reconnect_in_cb = true;
            seen.request_in_cb = "SYM00001";
            ASSERT_TRUE(f.dispatch_until([&] { return seen.requested_tag != -1; }));
            seen.reconnect_in_cb = false;
            seen.request_in_cb = nullptr;
            EXPECT_EQ(0, seen.connect_rc);
            fresh = seen.requested_tag;
            seen.requested_tag = -1;
        } else {
            ASSERT_TRUE(f.dispatch_until([&] { return holds(seen.events, live_image); }));
            // All before the woken dispatch can take the "DISCONNECTED".
            disconnect_while_a_dispatch_waits([&] {
                ASSERT_EQ(0, f.connect());
                if (k.engine_reconnects) {
                    const size_t logins = f.sim.observed().logins.size();
                    f.sim.send_reconnect(0);
                    ASSERT_TRUE(f.sim.wait_until(
                        [logins](const feedsim::Observed& o) { return o.logins.size() == logins + 1; }, 5000));
                }
                fresh = watch_sim("SYM00001");
            });
        }
        const std::string fresh_image = "msg " + std::to_string(fresh) + " SYM00001";
        const auto after_last_connected = [&] {
            std::vector<std::string> after;
            for (const std::string& e : seen.events) {
                if (e.rfind("ctrl 1 CONNECTED", 0) == 0) after.clear();
                after.push_back(e);
            }
            return after;
        };
        const auto count = [](const std::vector<std::string>& events, const std::string& event) {
            size_t n = 0;
            for (const std::string& e : events) n += e == event ? 1 : 0;
            return n;
        };
        ASSERT_TRUE(f.dispatch_until([&] {
            const std::vector<std::string> after = after_last_connected();
            return holds(after, live_image) && holds(after, fresh_image);
        }));
        // A second request for either would be answered by now too.
        f.dispatch_until([] { return false; }, 200);
        const std::vector<std::string> after = after_last_connected();
        EXPECT_EQ(1u, count(after, live_image));
        EXPECT_EQ(1u, count(after, fresh_image));
        EXPECT_FALSE(holds(seen.events, fresh_image + " stale"));
        for (const auto& w : feedsim::watch_counts(f.sim.observed()))
            EXPECT_EQ(1u, w.second) << "connection " << w.first.first << ", server tag " << w.first.second;
        f.c->disconnect(false);
    }
}

// What a disconnect(true) made while a dispatch runs posts for it, the
// "DISCONNECTED" (-63, "disconnect() called") and a stale message for every
// kept subscription, comes from that same dispatch before it returns,
// whatever its time: with dispatch(0), with a dispatch(50) whose time is up
// when the callback disconnects, in a dispatch woken on the notify socket by
// another thread's disconnect, and after an unhandled "TERMINATE" (dispatch's
// own disconnect).  Nothing is left queued for a consumer that no later
// dispatch can serve.
TEST_F(Connecting, WhatADisconnectPostsForADispatchComesFromThatDispatch)
{
    enum How { FROM_A_CALLBACK, FROM_ANOTHER_THREAD, TERMINATE };
    const struct {
        const char* name;
        How how;
        int wait_ms;                     // of the dispatch calls
        std::chrono::milliseconds slow;  // the disconnecting callback's time
        rt_errno rc;                     // of the dispatch that disconnected
    } cases[] = {
        {"dispatch(0)", FROM_A_CALLBACK, 0, std::chrono::milliseconds(0), RT_E_NO_CONN},
        {"dispatch(50), out of time", FROM_A_CALLBACK, 50, std::chrono::milliseconds(60), RT_E_NO_CONN},
        {"woken by another thread", FROM_ANOTHER_THREAD, 10000, std::chrono::milliseconds(0), RT_E_NO_CONN},
        {"an unhandled TERMINATE", TERMINATE, 0, std::chrono::milliseconds(0), RT_E_SHUTDOWN},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        f.c->disconnect(false);
        seen.events.clear();
        ASSERT_EQ(0, f.connect());
        std::vector<int> tags = watch_sim_images(k.how == FROM_A_CALLBACK ? 2 : 3);
        rt_errno rc = RT_NO_ERROR;
        if (k.how == FROM_ANOTHER_THREAD) {
            disconnect_while_a_dispatch_waits();
        } else {
            if (k.how == FROM_A_CALLBACK) {
                // The image of a third record disconnects, its time up.
                seen.once = [&] {
                    std::this_thread::sleep_for(k.slow);
                    seen.disconnect_rc = f.c->disconnect(true);
                };
                tags.push_back(watch_sim(sim_key(2).c_str()));
            } else {
                RT_Message terminate;
                terminate.set_tag(0);
                terminate.set_key("TERMINATE");
                f.sim.send_message(terminate, 'R');
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (f.c->impl->is_opened && std::chrono::steady_clock::now() < deadline) rc = f.c->dispatch(k.wait_ms);
            ASSERT_FALSE(f.c->impl->is_opened);
            EXPECT_EQ(k.rc, rc);
        }
        EXPECT_TRUE(holds(seen.events, "ctrl 0 DISCONNECTED -63 disconnect() called"));
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(holds(seen.events, "msg " + std::to_string(tags[i]) + " " + sim_key(i) + " stale")) << i;
        EXPECT_EQ(0u, f.c->message_queue_size());
        EXPECT_FALSE(f.c->is_connected());
        int fd = -1;
        ASSERT_EQ(0, f.c->get_notify_socket(&fd));
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(0, ::poll(&p, 1, 0));  // nothing left to wake an application for
        // A closed consumer's dispatch delivers nothing: all came before.
        const size_t events = seen.events.size();
        EXPECT_EQ(RT_E_SHUTDOWN, f.c->dispatch(0));
        EXPECT_EQ(events, seen.events.size());
    }
}

// A clear_queue between a disconnect(true) made during a dispatch and the
// connect after it, or between that connect and the delivery of its
// "CONNECTED" (queued behind the "DISCONNECTED"), discards neither notice:
// the kept subscriptions are requested on the new line once each, and a
// request made afterwards goes out too.  From a message callback, from the
// application's thread while a dispatch waits (holding the lock, so that
// the woken dispatch takes the notices only after the clear), and from the
// control callback of that "DISCONNECTED", whose dispatch holds the
// "CONNECTED" in its batch.
TEST_F(Connecting, ClearQueueKeepsTheNoticesOfADisconnectAndOfTheConnectAfterIt)
{
    enum From { MESSAGE_CALLBACK, APPLICATION_THREAD, DISCONNECTED_CALLBACK };
    const struct {
        const char* name;
        From from;
        bool clear_after_connect;
    } cases[] = {
        {"message callback, clear before the connect", MESSAGE_CALLBACK, false},
        {"message callback, clear after the connect", MESSAGE_CALLBACK, true},
        {"application thread, clear before the connect", APPLICATION_THREAD, false},
        {"application thread, clear after the connect", APPLICATION_THREAD, true},
        {"the DISCONNECTED's callback, after the connect", DISCONNECTED_CALLBACK, true},
    };
    const auto watches_on = [](const feedsim::Observed& o, size_t connection, const std::string& key) {
        size_t n = 0;
        for (const feedsim::Received& r : o.frames)
            n += static_cast<size_t>(r.connection) == connection && SimConsumer::is_request(r) &&
                         r.request.type == RT_Request::REQUEST_TYPE_WATCH && r.request.key == key
                     ? 1
                     : 0;
        return n;
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        f.c->disconnect(false);
        seen.events.clear();
        ASSERT_EQ(0, f.connect());
        std::vector<int> tags = watch_sim_images(k.from == MESSAGE_CALLBACK ? 2 : 3);
        rt_errno connect_rc = 1;
        const bool clear_here = k.from != DISCONNECTED_CALLBACK;
        const auto reconnect = [&] {
            if (clear_here && !k.clear_after_connect) f.c->clear_queue();
            connect_rc = f.connect();
            if (clear_here && k.clear_after_connect) f.c->clear_queue();
        };
        seen.on_disconnected = nullptr;
        if (k.from == DISCONNECTED_CALLBACK) seen.on_disconnected = [&] { f.c->clear_queue(); };
        if (k.from == MESSAGE_CALLBACK) {
            seen.once = [&] {
                EXPECT_EQ(0, f.c->disconnect(true));
                reconnect();
            };
            tags.push_back(watch_sim(sim_key(2).c_str()));
            ASSERT_TRUE(f.dispatch_until([&] { return connect_rc != 1; }));
        } else {
            disconnect_while_a_dispatch_waits(reconnect);
        }
        EXPECT_EQ(0, connect_rc);
        const size_t line = f.sim.observed().accepted;
        EXPECT_TRUE(f.dispatch_until([&] {
            const feedsim::Observed o = f.sim.observed();
            for (int i = 0; i < 3; ++i)
                if (watches_on(o, line, sim_key(i)) == 0) return false;
            return true;
        }));
        EXPECT_TRUE(f.c->is_connected());
        // Requests go out in order: once this one is answered, a second
        // request for any of the three would have been written before it.
        int snap = -1;
        EXPECT_EQ(0, f.c->request(RT_Request(RT_Request::REQUEST_TYPE_SNAP, "SIM", sim_key(0).c_str(), "", ""),
                                  on_message, &seen, &snap));
        EXPECT_TRUE(f.dispatch_until([&] { return holds(seen.events, "msg " + std::to_string(snap) + " " + sim_key(0)); }));
        const feedsim::Observed o = f.sim.observed();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(1u, watches_on(o, line, sim_key(i))) << i;
    }
    seen.on_disconnected = nullptr;
}

// A consumer closed during a dispatch leaves that dispatch with its notify
// socket drained: an application polling it must not spin on a consumer
// that has nothing more to give.  Closed from a message callback by
// disconnect(false), whose cleared subscriptions end the dispatch at once,
// and by a disconnect(true) followed by a disconnect(false), whose
// "DISCONNECTED" still comes.
TEST_F(Connecting, TheNotifySocketOfAConsumerClosedDuringADispatchIsDrained)
{
    const struct {
        const char* name;
        bool kept_first;
    } cases[] = {{"disconnect(false)", false}, {"disconnect(true), then disconnect(false)", true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        f.c->disconnect(false);
        seen.events.clear();
        ASSERT_EQ(0, f.connect());
        int fd = -1;
        ASSERT_EQ(0, f.c->get_notify_socket(&fd));
        watch_sim_images(1);
        seen.once = [&] {
            if (k.kept_first) f.c->disconnect(true);
            f.c->disconnect(false);
        };
        watch_sim(sim_key(1).c_str());
        ASSERT_TRUE(f.dispatch_until([&] { return !f.c->impl->is_opened; }));
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(0, ::poll(&p, 1, 0));
        EXPECT_EQ(0u, f.c->message_queue_size());
        EXPECT_EQ(k.kept_first, holds(seen.events, "ctrl 0 DISCONNECTED -63 disconnect() called"));
    }
}

// A synchronous connect whose server orders a reconnect during the login
// fails with that "RECONNECTING" queued: the notify socket of the consumer,
// closed as before, is readable for it, and a dispatch delivers it, returns
// RT_E_SHUTDOWN and leaves the socket drained, so an application polling it
// does not spin.
TEST_F(Connecting, AConnectThatFailsLeavesWhatItsLoginQueuedToDispatch)
{
    ASSERT_EQ(0, f.connect());
    int fd = -1;
    ASSERT_EQ(0, f.c->get_notify_socket(&fd));
    f.c->disconnect(false);
    {
        ScriptedPeer peer({{0, plain_chunks(frame('C', encode(control("RECONNECT"))))}});
        f.c->set_connection_info(
            (std::string(SimConsumer::USER) + ":" + SimConsumer::PASSWORD + "@" + peer.address()).c_str());
        EXPECT_NE(0, f.connect());
    }
    EXPECT_EQ(1u, f.c->message_queue_size());
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(1, ::poll(&p, 1, 0));
    EXPECT_EQ(RT_E_SHUTDOWN, f.c->dispatch(0));
    EXPECT_TRUE(holds(seen.events, "ctrl 0 RECONNECTING 0 "));
    EXPECT_EQ(0u, f.c->message_queue_size());
    EXPECT_EQ(0, ::poll(&p, 1, 0));
}

TEST_F(Connecting, DestroyingTheConsumerInACallbackOfDisconnectEndsIt)
{
    ASSERT_EQ(0, f.connect());
    const int tag = watch_sim("SYM00001");
    ASSERT_TRUE(f.dispatch_until([&] { return holds(seen.events, "msg " + std::to_string(tag) + " SYM00001"); }));
    seen.destroy_in_cb = true;
    RT_Consumer* c = f.c.release();
    EXPECT_EQ(RT_E_SHUTDOWN, c->disconnect(true));  // c was deleted by the callback
    EXPECT_FALSE(seen.destroy_in_cb);
}

TEST_F(Connecting, DisconnectWithoutKeepingDropsEvenSubscriptionsMadeWhileClosed)
{
    const int tag = watch_sim("SYM00001");
    const uint32_t before = f.c->impl->num_disconnects;
    EXPECT_EQ(0, f.c->disconnect(false));
    EXPECT_EQ(before + 1, f.c->impl->num_disconnects);
    EXPECT_EQ(RT_E_INVAL, f.c->cancel(tag, nullptr));
}

// A data message from the server with tag 0 and the key of a connection
// event (or a leading part of one, which dispatch would take for it) is no
// event: the consumer stays connected, every subscription stays live and
// updating, the control callback never hears of it, and a warning names the
// key.  The server's own control messages still reach the application.
TEST_F(Connecting, ConnectionEventsForgedByTheServerAreDropped)
{
    ASSERT_EQ(0, f.connect());
    const int tags[] = {watch_sim("SYM00000"), watch_sim("SYM00001"), watch_sim("SYM00002")};
    f.sim.set_update_rate(600);
    const auto fresh_updates = [&](size_t from, int tag) {
        size_t n = 0;
        for (size_t i = from; i < seen.events.size(); ++i)
            if (seen.events[i].rfind("msg " + std::to_string(tag) + " ", 0) == 0 &&
                seen.events[i].find(" stale") == std::string::npos)
                ++n;
        return n;
    };
    rt_errno worst = RT_NO_ERROR;
    const auto dispatch_until_all_update = [&](size_t from) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            const rt_errno rc = f.c->dispatch(20);
            if (rc != RT_NO_ERROR) worst = rc;
            bool all = true;
            for (int tag : tags) all = all && fresh_updates(from, tag) >= 3;
            if (all) return true;
        }
        return false;
    };
    ASSERT_TRUE(dispatch_until_all_update(0));
    for (const char* key : {"DISCONNECTED", "CONNECTED", "RECONNECTING", "HIGH_WATER", "DISCON"}) {
        StderrCapture cap;
        RT_Message forged;
        forged.set_tag(0);
        forged.set_key(key);
        forged.set_error(RT_E_NO_CONN, "Error during read");
        const size_t from = seen.events.size();
        f.sim.send_message(forged, 'R');
        EXPECT_TRUE(dispatch_until_all_update(from)) << key;
        EXPECT_TRUE(f.c->is_connected()) << key;
        EXPECT_EQ(RT_NO_ERROR, worst) << key;
        for (size_t i = from; i < seen.events.size(); ++i) EXPECT_NE(0u, seen.events[i].rfind("ctrl", 0)) << key;
        EXPECT_NE(std::string::npos,
                  cap.text().find(std::string("RT: Dropping a control message ") + key + " from the server"))
            << key;
    }
    f.sim.send_service_event("SERVICE_ENABLE", {"MORE"});
    EXPECT_TRUE(f.dispatch_until([&] { return holds(seen.events, "ctrl 1 SERVICE_ENABLE 0 "); }));
}

// A synchronous connect whose login the simulator never answers: it logs
// in without the consumer lock until a disconnect on another thread ends
// it (an attempt may wait 60 s here, far beyond any test step).
struct LoginHeld : SimConsumer {
    LoginHeld()
    {
        ConnectionPeriods p = fast_periods();
        p.connect_wait_s = 6000;
        c = make_consumer(p);
        c->set_connection_info(uri().c_str());
    }
    // Starts the connect on a thread of its own and waits until the
    // simulator holds its login.
    bool start_login()
    {
        sim.set_unanswered_login(true);
        const size_t before = login_frames(sim.observed());
        connector = std::thread([this] { connected.store(connect()); });
        return sim.wait_until([before](const feedsim::Observed& o) { return login_frames(o) > before; }, 5000);
    }
    rt_errno end_login()
    {
        connector.join();
        sim.set_unanswered_login(false);
        return connected.load();
    }
    static size_t login_frames(const feedsim::Observed& o)
    {
        size_t n = 0;
        for (const feedsim::Received& r : o.frames)
            n += r.type == 'Q' && r.decoded && r.request.type == RT_Request::REQUEST_TYPE_LOGIN ? 1 : 0;
        return n;
    }

    std::thread connector;
    std::atomic<rt_errno> connected{1};
};

// Where the subscriptions a login finds come from.
struct HeldSubscriptions {
    const char* name;
    bool before_login;  // else requested while the login runs
    bool kept_by_disconnect;  // requested on a line that disconnect(true) then closed
};

const HeldSubscriptions held_subscriptions[] = {
    {"kept_by_an_earlier_disconnect", true, true},
    {"requested_while_closed", true, false},
    {"requested_during_the_login", false, false},
};

class DisconnectDuringASynchronousLogin : public ::testing::TestWithParam<HeldSubscriptions> {
protected:
    void SetUp() override
    {
        Logger::log_level(ZARN_LOG_NONE);
        ASSERT_TRUE(f.start_ok);
        seen.consumer = f.c.get();
    }
    void watch_both()
    {
        for (const char* key : {"SYM00000", "SYM00001"}) {
            int tag = -1;
            const rt_errno rc = f.c->request(watch("SIM", key), on_message, &seen, &tag);
            EXPECT_TRUE(rc == RT_NO_ERROR || rc == RT_E_NO_CONN) << rc;
            tags.push_back(tag);
        }
    }
    // The subscriptions the case holds, and a login the simulator holds.
    void hold_a_login()
    {
        const HeldSubscriptions& k = GetParam();
        if (k.kept_by_disconnect) {
            ASSERT_EQ(RT_NO_ERROR, f.connect());
        }
        if (k.before_login) watch_both();
        if (k.kept_by_disconnect) {
            ASSERT_TRUE(f.dispatch_until([&] { return images(0) == tags.size(); }));
            ASSERT_EQ(RT_NO_ERROR, f.c->disconnect(true));
        }
        ASSERT_TRUE(f.start_login());
        if (!k.before_login) watch_both();
    }
    // get_record's result for each tag.
    std::vector<rt_errno> records() const
    {
        std::vector<rt_errno> out;
        for (int tag : tags) {
            const RT_Record* rec = nullptr;
            out.push_back(f.c->get_record(tag, &rec, nullptr));
        }
        return out;
    }
    size_t stale_messages() const
    {
        size_t n = 0;
        for (const std::string& e : seen.events) n += e.find(" stale") != std::string::npos ? 1 : 0;
        return n;
    }
    // Fresh images (not stale) of the tags from event `from` on.
    size_t images(size_t from) const
    {
        size_t n = 0;
        for (int tag : tags)
            for (size_t i = from; i < seen.events.size(); ++i)
                n += seen.events[i] == "msg " + std::to_string(tag) + " " + (tag == tags[0] ? "SYM00000" : "SYM00001");
        return n;
    }

    LoginHeld f;
    Seen seen;
    std::vector<int> tags;
};

// disconnect(true) from another thread ends the login and keeps the
// subscriptions, held: their records stay, no stale message comes for a
// subscription that had none before, and the next connect requests each
// once.
TEST_P(DisconnectDuringASynchronousLogin, KeepingRegistrationsKeepsThemForTheNextConnect)
{
    hold_a_login();
    const size_t stale_before = stale_messages();
    const std::vector<rt_errno> records_before = records();
    EXPECT_EQ(RT_NO_ERROR, f.c->disconnect(true));
    EXPECT_EQ(RT_E_SHUTDOWN, f.end_login());
    EXPECT_EQ(stale_before, stale_messages());
    unsigned srv_tags = 0;
    EXPECT_EQ(tags.size(), f.c->num_tags(&srv_tags));
    // A record image, or none yet for a request never answered.
    EXPECT_EQ(records_before, records());

    const size_t from = seen.events.size();
    ASSERT_EQ(RT_NO_ERROR, f.connect());
    ASSERT_TRUE(f.dispatch_until([&] { return images(from) == tags.size(); }));
    // Requested after them: once it arrives, any second request for them
    // would have gone out before it.
    int marker = -1;
    ASSERT_EQ(RT_NO_ERROR, f.c->request(watch("SIM", "SYM00002"), on_message, &seen, &marker));
    ASSERT_TRUE(f.dispatch_until([&] { return holds(seen.events, "msg " + std::to_string(marker) + " SYM00002"); }));
    const feedsim::Observed o = f.sim.observed();
    const int last = o.frames.back().connection;
    size_t on_last = 0;
    for (const auto& w : feedsim::watch_counts(o)) {
        if (w.first.first != last) continue;
        ++on_last;
        EXPECT_EQ(1u, w.second) << "server tag " << w.first.second;
    }
    EXPECT_EQ(tags.size() + 1, on_last);
}

// disconnect(false) in the same window drops them, as on an open consumer.
TEST_P(DisconnectDuringASynchronousLogin, WithoutKeepingDropsThem)
{
    hold_a_login();
    EXPECT_EQ(RT_NO_ERROR, f.c->disconnect(false));
    EXPECT_EQ(RT_E_SHUTDOWN, f.end_login());
    unsigned srv_tags = 9;
    EXPECT_EQ(0u, f.c->num_tags(&srv_tags));
    EXPECT_EQ(0u, srv_tags);
    EXPECT_EQ(std::vector<rt_errno>(tags.size(), RT_E_INVAL), records());
}

INSTANTIATE_TEST_SUITE_P(Held, DisconnectDuringASynchronousLogin, ::testing::ValuesIn(held_subscriptions),
                         [](const ::testing::TestParamInfo<HeldSubscriptions>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
