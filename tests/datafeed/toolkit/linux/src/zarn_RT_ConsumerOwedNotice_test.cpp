// ctest-labels: threads
// The "DISCONNECTED" a disconnect(true) posts for a running dispatch is the
// application's until delivered, whatever comes between: a connect that
// fails, a callback that throws, a callback that closes again.
#include <zarn/Logger.h>

#include "callback_events.h"
#include "loopback.h"
#include "sim_consumer.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace WOX;
using namespace zarn_test;

namespace {

const char kPosted[] = "ctrl 0 DISCONNECTED -63 disconnect() called";

struct CallbackThrow : std::runtime_error {
    CallbackThrow() : std::runtime_error("thrown by a callback") {}
};

// What the callbacks saw, in order ("msg <tag> <key>[ stale]", "ctrl
// <connected> <key> <error> <text>"), and what they are to do next.
struct Seen {
    std::vector<std::string> events;
    std::function<void()> once;          // run by the next message callback
    std::function<void(int)> on_stale;   // run, with its tag, by the next stale message's callback
    bool throw_on_disconnected = false;  // by the next "DISCONNECTED"'s control callback
    bool throw_on_stale = false;         // by the next stale message's callback
};

std::string sim_key(int i)
{
    char key[16];
    std::snprintf(key, sizeof key, "SYM%05d", i);
    return key;
}

void on_message(int tag, const RT_Message* msg, const RT_Record*, void* closure)
{
    Seen& s = *static_cast<Seen*>(closure);
    s.events.push_back(message_event(tag, *msg));
    if (s.once) {
        const std::function<void()> once = std::move(s.once);
        s.once = nullptr;
        once();
    }
    if (s.on_stale && msg->is_stale()) {
        const std::function<void(int)> on_stale = std::move(s.on_stale);
        s.on_stale = nullptr;
        on_stale(tag);
    }
    if (s.throw_on_stale && msg->is_stale()) {
        s.throw_on_stale = false;
        throw CallbackThrow();
    }
}

void on_control(bool connected, const RT_Message* msg, void* closure)
{
    Seen& s = *static_cast<Seen*>(closure);
    s.events.push_back(control_event(connected, *msg));
    if (s.throw_on_disconnected && key_of(*msg) == "DISCONNECTED") {
        s.throw_on_disconnected = false;
        throw CallbackThrow();
    }
}

size_t count(const std::vector<std::string>& events, const std::string& event)
{
    size_t n = 0;
    for (const std::string& e : events) n += e == event ? 1 : 0;
    return n;
}

class OwedNotice : public ::testing::Test {
protected:
    void SetUp() override
    {
        Logger::log_level(ZARN_LOG_WARN);
        ASSERT_TRUE(f.start_ok);
        f.c->set_connection_ctrl_cb(on_control, &seen, nullptr);
    }
    int watch_sim(int i)
    {
        int tag = -1;
        f.c->request(RT_Request(RT_Request::REQUEST_TYPE_WATCH, "SIM", sim_key(i).c_str(), "", ""), on_message,
                     &seen, &tag);
        return tag;
    }
    bool saw(const std::string& event) const { return count(seen.events, event) != 0; }
    // Connected, with watches of SIM records 0 .. records - 1 whose images
    // came; their tags.
    std::vector<int> connected_with_images(int records = 3)
    {
        EXPECT_EQ(0, f.connect());
        std::vector<int> tags;
        for (int i = 0; i < records; ++i) tags.push_back(watch_sim(i));
        EXPECT_TRUE(f.dispatch_until([&] {
            for (int i = 0; i < records; ++i)
                if (!saw("msg " + std::to_string(tags[i]) + " " + sim_key(i))) return false;
            return true;
        }));
        return tags;
    }
    // Dispatches until a callback throws; whether one did.
    bool dispatch_until_thrown()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                f.c->dispatch(20);
            } catch (const CallbackThrow&) {
                return true;
            }
        }
        return false;
    }
    // Whether the simulator received a watch of each of SIM records
    // 0 .. records - 1 in its frames from `from` on, waiting for them.
    bool server_watches(size_t from, int records)
    {
        return f.sim.wait_until(
            [&](const feedsim::Observed& o) {
                const std::map<std::string, size_t> keys = feedsim::watched_keys(o, from);
                for (int i = 0; i < records; ++i)
                    if (keys.count(sim_key(i)) == 0) return false;
                return true;
            },
            5000);
    }
    // Makes the next message callback run what: an update of the watched records.
    void on_next_message(std::function<void()> what)
    {
        seen.once = std::move(what);
        f.sim.send_updates(1);
    }
    bool notify_socket_readable()
    {
        int fd = -1;
        EXPECT_EQ(0, f.c->get_notify_socket(&fd));
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }
    // A stale message for each of tags came, once.
    void expect_stale_once(const std::vector<int>& tags)
    {
        for (size_t i = 0; i < tags.size(); ++i)
            EXPECT_EQ(1u, count(seen.events, "msg " + std::to_string(tags[i]) + " " + sim_key(int(i)) + " stale"))
                << i;
    }

    SimConsumer f;
    Seen seen;
};

// Another thread closes the consumer while this one waits in dispatch
// without a near end: by a disconnect(true) followed by a connect(false)
// that fails (a refused port), or by a disconnect(false).  The wait ends at
// once, with the "DISCONNECTED" delivered for the first, and RT_E_NO_CONN
// for a consumer closed during the call.  Nothing is left to wake for.
TEST_F(OwedNotice, AWaitingDispatchIsWokenByAnotherThreadsClose)
{
    const struct {
        const char* name;
        int wait_ms;
        bool kept_then_failed_connect;
    } cases[] = {
        {"disconnect(true), failed connect(false); dispatch(30000)", 30000, true},
        {"disconnect(true), failed connect(false); dispatch(-1)", -1, true},
        {"disconnect(false); dispatch(30000)", 30000, false},
        {"disconnect(false); dispatch(-1)", -1, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        f.c->disconnect(false);
        f.c->set_connection_info(f.uri().c_str());
        seen.events.clear();
        const std::vector<int> tags = connected_with_images();
        auto waiting = std::async(std::launch::async, [&] { return f.c->dispatch(k.wait_ms); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!f.c->impl->in_dispatch.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_TRUE(f.c->impl->in_dispatch.load());
        EXPECT_EQ(0, f.c->disconnect(k.kept_then_failed_connect));
        if (k.kept_then_failed_connect) {
            f.c->set_connection_info((std::string(SimConsumer::USER) + ":" + SimConsumer::PASSWORD + "@" +
                                      closed_port_host())
                                         .c_str());
            EXPECT_NE(0, f.connect());
        }
        ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(5)));
        EXPECT_EQ(RT_E_NO_CONN, waiting.get());
        if (k.kept_then_failed_connect) {
            EXPECT_EQ(1u, count(seen.events, kPosted));
            expect_stale_once(tags);
        }
        EXPECT_EQ(0u, f.c->message_queue_size());
        EXPECT_FALSE(notify_socket_readable());
    }
}

// A throw out of a callback after a disconnect(true) in a message callback:
// from the control callback of the "DISCONNECTED" that follows, from the
// message callback itself, or from the first of the stale messages the
// notice brings.  The exception reaches the application; the next dispatch
// delivers what is left (the "DISCONNECTED", the stale messages after its
// callback, or those after the one that threw), on the closed consumer, and returns
// RT_E_SHUTDOWN.  After the next connect the kept subscriptions are
// requested again and dispatch keeps to its time again: dispatch(0)
// delivers one slice of a long queue, not the whole of it.
TEST_F(OwedNotice, AThrowingCallbackLeavesTheRestOfTheNoticeToTheNextDispatch)
{
    enum Thrower { CONTROL, DISCONNECTING, STALE };
    const struct {
        const char* name;
        Thrower thrower;
    } cases[] = {{"the DISCONNECTED's control callback throws", CONTROL},
                 {"the message callback throws after its disconnect", DISCONNECTING},
                 {"the first stale message's callback throws", STALE}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        f.c->disconnect(false);
        seen.events.clear();
        const std::vector<int> tags = connected_with_images();
        seen.throw_on_disconnected = k.thrower == CONTROL;
        seen.throw_on_stale = k.thrower == STALE;
        on_next_message([&] {
            EXPECT_EQ(0, f.c->disconnect(true));
            if (k.thrower == DISCONNECTING) throw CallbackThrow();
        });
        ASSERT_TRUE(dispatch_until_thrown());
        EXPECT_FALSE(f.c->is_connected());
        EXPECT_EQ(RT_E_SHUTDOWN, f.c->dispatch(0));
        EXPECT_EQ(1u, count(seen.events, kPosted));
        expect_stale_once(tags);
        EXPECT_EQ(0u, f.c->message_queue_size());
        EXPECT_FALSE(notify_socket_readable());

        const size_t from = f.sim.observed().frames.size();
        ASSERT_EQ(0, f.connect());
        EXPECT_TRUE(server_watches(from, 3));
        EXPECT_TRUE(f.dispatch_until([&] {
            for (int i = 0; i < 3; ++i)
                if (count(seen.events, "msg " + std::to_string(tags[i]) + " " + sim_key(i)) < 2) return false;
            return true;
        }));
        const size_t burst = 4 * RT_ConsumerImpl::DISPATCH_SLICE_MESSAGES;
        f.sim.send_updates(burst);
        const auto filled_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (f.c->message_queue_size() < burst && std::chrono::steady_clock::now() < filled_by)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(burst, f.c->message_queue_size());
        f.c->dispatch(0);
        EXPECT_LE(burst - 2 * RT_ConsumerImpl::DISPATCH_SLICE_MESSAGES, f.c->message_queue_size());
    }
}

// What a disconnect(true) in a callback posts stays the application's when
// the same callback closes again: after a connect (asynchronous, or
// synchronous with its "CONNECTED" queued behind the notice), a
// disconnect(false) discards the new line's messages, not the notice.  The
// dispatch delivers it once, and leaves nothing queued or signalled.
TEST_F(OwedNotice, ACloseAfterTheDisconnectLeavesItsNotice)
{
    const struct {
        const char* name;
        bool async_connect;
    } cases[] = {{"connect(true)", true}, {"connect(false)", false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        f.c->disconnect(false);
        seen.events.clear();
        connected_with_images();
        rt_errno connect_rc = 1;
        on_next_message([&] {
            EXPECT_EQ(0, f.c->disconnect(true));
            connect_rc = f.connect(k.async_connect);
            EXPECT_EQ(0, f.c->disconnect(false));
        });
        EXPECT_TRUE(f.dispatch_until([&] { return saw(kPosted); }));
        EXPECT_EQ(0, connect_rc);
        EXPECT_EQ(1u, count(seen.events, kPosted));
        EXPECT_FALSE(f.c->impl->is_opened);
        EXPECT_EQ(0u, f.c->message_queue_size());
        EXPECT_FALSE(notify_socket_readable());
    }
}

// A disconnect(true) outside dispatch calls the stale callbacks itself; one
// of them connecting and closing the consumer again wakes no dispatch for
// good: once a dispatch has looked, the notify socket is quiet.
TEST_F(OwedNotice, ACloseFromAStaleCallbackOfADisconnectLeavesNothingToWakeFor)
{
    connected_with_images();
    seen.once = [&] {
        EXPECT_EQ(0, f.connect(true));
        EXPECT_EQ(0, f.c->disconnect(false));
    };
    EXPECT_EQ(0, f.c->disconnect(true));
    EXPECT_EQ(RT_E_SHUTDOWN, f.c->dispatch(0));
    EXPECT_EQ(0u, f.c->message_queue_size());
    EXPECT_FALSE(notify_socket_readable());
}

// A notice cut short by a throw loses what it had left to deliver: a close
// forgets the subscriptions, or cancels take every client its round had
// still to call.  The notice is the application's own disconnect(true)
// outside dispatch (a stale callback throws; or it closes, or cancels the
// others, and throws), or one made in a callback whose control callback
// threw.  Nothing of it is owed then: the next connect(false) takes its
// line at once, and requests made before any dispatch return 0 and reach
// the server; nobody forgotten or cancelled hears anything more.  A notice
// whose control callback is still to run stays owed: the requests wait for
// the dispatch that delivers it, once.
TEST_F(OwedNotice, ANoticeWithNothingLeftToDeliverHoldsNoLine)
{
    enum Cut { STALE_THROWS, STALE_CLOSES, STALE_CANCELS, CONTROL_THROWS, MESSAGE_THROWS };
    enum After { CLOSE, CANCEL_THE_REST };
    const struct {
        const char* name;
        Cut cut;
        After after;
        bool notice_stays;
    } cases[] = {
        {"a stale callback of disconnect(true) throws; disconnect(false)", STALE_THROWS, CLOSE, false},
        {"a stale callback of disconnect(true) calls disconnect(false), throws", STALE_CLOSES, CLOSE, false},
        {"a stale callback of disconnect(true) throws; the others are cancelled", STALE_THROWS, CANCEL_THE_REST,
         false},
        {"a stale callback of disconnect(true) cancels the others, throws", STALE_CANCELS, CANCEL_THE_REST, false},
        {"disconnect(true) in a callback; its control callback throws; disconnect(false)", CONTROL_THROWS, CLOSE,
         false},
        {"disconnect(true) in a callback, which throws; disconnect(false)", MESSAGE_THROWS, CLOSE, true},
    };
    const int records = 4;
    f.sim.generate_records("SIM", records);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        f.c->disconnect(false);
        seen = Seen();
        const std::vector<int> old_tags = connected_with_images(records);
        const auto cancel_all_but = [&](int kept) {
            for (int t : old_tags)
                if (t != kept) {
                    EXPECT_EQ(0, f.c->cancel(t, nullptr)) << t;
                }
        };
        int stale_tag = -1;  // the client that got the round's one stale message
        const auto first_stale = [&](int tag) {
            stale_tag = tag;
            if (k.cut == STALE_CLOSES) {
                EXPECT_EQ(0, f.c->disconnect(false));
            }
            if (k.cut == STALE_CANCELS) cancel_all_but(tag);
            throw CallbackThrow();
        };
        switch (k.cut) {
        case STALE_THROWS:
        case STALE_CLOSES:
        case STALE_CANCELS:
            seen.on_stale = first_stale;
            EXPECT_THROW(f.c->disconnect(true), CallbackThrow);
            break;
        case CONTROL_THROWS:
        case MESSAGE_THROWS:
            seen.throw_on_disconnected = k.cut == CONTROL_THROWS;
            on_next_message([&] {
                EXPECT_EQ(0, f.c->disconnect(true));
                if (k.cut == MESSAGE_THROWS) throw CallbackThrow();
            });
            ASSERT_TRUE(dispatch_until_thrown());
            break;
        }
        if (k.after == CLOSE) {
            EXPECT_EQ(0, f.c->disconnect(false));
        } else if (k.cut != STALE_CANCELS) {
            cancel_all_but(stale_tag);
        }
        const size_t at_close = seen.events.size();

        const size_t from = f.sim.observed().frames.size();
        ASSERT_EQ(0, f.connect());
        std::vector<int> tags;
        for (int i = 0; i < records; ++i) {
            int tag = -1;
            EXPECT_EQ(k.notice_stays ? RT_E_NO_CONN : RT_NO_ERROR,
                      f.c->request(RT_Request(RT_Request::REQUEST_TYPE_WATCH, "SIM", sim_key(i).c_str(), "", ""),
                                   on_message, &seen, &tag))
                << i;
            tags.push_back(tag);
        }
        if (!k.notice_stays) {
            EXPECT_TRUE(server_watches(from, records));
        }
        EXPECT_TRUE(f.dispatch_until([&] {
            for (int i = 0; i < records; ++i)
                if (!saw("msg " + std::to_string(tags[i]) + " " + sim_key(i))) return false;
            return true;
        }));
        EXPECT_TRUE(server_watches(from, records));
        const std::vector<std::string> since_close(seen.events.begin() + long(at_close), seen.events.end());
        EXPECT_EQ(k.notice_stays ? 1u : 0u, count(since_close, kPosted));
        for (const std::string& e : since_close)
            for (int t : old_tags)
                if (k.after == CLOSE || t != stale_tag) {
                    EXPECT_NE(0u, e.rfind("msg " + std::to_string(t) + " ", 0)) << e;
                }
    }
}

// A stale callback cancels every client its round has still to call but
// the next one: those stay in the round's list behind that one and are
// passed over at their turn.  Only the first client and the one kept get
// their stale message, once; the cancelled ones get nothing, then or from
// the dispatch after.
TEST_F(OwedNotice, ClientsCancelledDuringTheirRoundGetNothingOfIt)
{
    const int records = 6;
    f.sim.generate_records("SIM", records);
    const std::vector<int> tags = connected_with_images(records);
    std::vector<int> heard;  // the first stale client, then the one kept
    seen.on_stale = [&](int tag) {
        heard.push_back(tag);
        const std::vector<int> left = f.c->impl->dispatch_batch.clients();
        ASSERT_LE(2u, left.size());
        heard.push_back(left.back());
        for (size_t i = 0; i + 1 < left.size(); ++i) EXPECT_EQ(0, f.c->cancel(left[i], nullptr));
    };
    EXPECT_EQ(0, f.c->disconnect(true));
    EXPECT_EQ(RT_E_SHUTDOWN, f.c->dispatch(0));
    ASSERT_EQ(2u, heard.size());
    for (size_t i = 0; i < tags.size(); ++i) {
        const bool was_heard = std::find(heard.begin(), heard.end(), tags[i]) != heard.end();
        EXPECT_EQ(was_heard ? 1u : 0u,
                  count(seen.events, "msg " + std::to_string(tags[i]) + " " + sim_key(int(i)) + " stale"))
            << i;
    }
}

}  // namespace
