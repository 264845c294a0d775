// ctest-labels: threads
// A stale round whose callback throws: whichever way the line or the
// service went, every record still hears of it once, the next dispatch
// finishes the round before anything newer, and no message reaches a client
// of another record.
#include <zarn/Logger.h>

#include "callback_events.h"
#include "sim_consumer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace WOX;
using namespace zarn_test;

namespace {

struct CallbackThrow : std::runtime_error {
    CallbackThrow() : std::runtime_error("thrown by a callback") {}
};

std::string sim_key(int i)
{
    char key[16];
    std::snprintf(key, sizeof key, "SYM%05d", i);
    return key;
}

// What the message callbacks saw, checked as they come: the key each tag
// watches, and the clients one message reached so far.
struct Seen {
    std::map<int, std::string> watched;       // tag -> key
    std::map<int, std::vector<bool>> stales;  // tag -> stale or not, in order
    std::vector<std::string> faults;
    bool throw_on_stale = false;  // by the next stale message's callback
    const RT_Message* last_msg = nullptr;
    std::set<int> reached;  // clients of last_msg
};

void on_message(int tag, const RT_Message* msg, const RT_Record* rec, void* closure)
{
    Seen& s = *static_cast<Seen*>(closure);
    const auto w = s.watched.find(tag);
    const std::string event = message_event(tag, *msg);
    if (w == s.watched.end()) {
        s.faults.push_back("unknown tag: " + event);
    } else {
        if (key_of(*msg) != w->second) s.faults.push_back("another record's message: " + event);
        int len = 0;
        const char* rec_key = rec ? rec->get_key(&len) : nullptr;
        if (!rec_key || std::string(rec_key, size_t(len)) != w->second)
            s.faults.push_back("another record's image: " + event);
    }
    // One message object is shown to each of its clients in turn.
    if (msg != s.last_msg) s.reached.clear();
    s.last_msg = msg;
    if (!s.reached.insert(tag).second) s.faults.push_back("twice: " + event);
    s.stales[tag].push_back(msg->is_stale());
    if (s.throw_on_stale && msg->is_stale()) {
        s.throw_on_stale = false;
        throw CallbackThrow();
    }
}

class StaleRoundThrow : public ::testing::Test {
protected:
    void SetUp() override
    {
        Logger::log_level(ZARN_LOG_ERROR);
        ASSERT_TRUE(f.start_ok);
    }
    int watch_sim(int i)
    {
        int tag = -1;
        f.c->request(RT_Request(RT_Request::REQUEST_TYPE_WATCH, "SIM", sim_key(i).c_str(), "", ""), on_message,
                     &seen, &tag);
        seen.watched[tag] = sim_key(i);
        return tag;
    }
    // Messages of tag so far; stale ones, and fresh ones after its first stale one.
    size_t stale_count(int tag) { return count_of(tag, true, false); }
    size_t fresh_after_stale(int tag) { return count_of(tag, false, true); }
    size_t count_of(int tag, bool stale, bool after_stale)
    {
        size_t n = 0;
        bool stale_seen = false;
        for (bool s : seen.stales[tag]) {
            if (s == stale && (!after_stale || stale_seen)) ++n;
            stale_seen = stale_seen || s;
        }
        return n;
    }
    // Dispatches, the callback's exception caught, until done() holds;
    // whether one was caught.
    bool dispatch_catching(const std::function<bool()>& done)
    {
        bool caught = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            try {
                f.c->dispatch(20);
            } catch (const CallbackThrow&) {
                caught = true;
            }
        }
        return caught;
    }

    SimConsumer f;
    Seen seen;
};

// The line or the service goes, by the application's own disconnect(true)
// (then connect(false) or connect(true)), by the server dropping the line
// (the engine comes back by itself, or the application closes before the
// next dispatch and connects), or by a "SERVICE_DISCONNECT" (then a
// "SERVICE_ENABLE"), while updates flow.  The first stale callback of the
// round throws.
TEST_F(StaleRoundThrow, EveryRecordHearsOnceAndNoMessageGoesAstray)
{
    enum Trigger { APP_DISCONNECT_SYNC, APP_DISCONNECT_ASYNC, LINE_LOST, LINE_LOST_THEN_CLOSED, SERVICE_DISCONNECT };
    const struct {
        const char* name;
        Trigger trigger;
    } cases[] = {{"disconnect(true), connect(false)", APP_DISCONNECT_SYNC},
                 {"disconnect(true), connect(true)", APP_DISCONNECT_ASYNC},
                 {"the line lost", LINE_LOST},
                 {"the line lost, then disconnect(true), connect(false)", LINE_LOST_THEN_CLOSED},
                 {"SERVICE_DISCONNECT", SERVICE_DISCONNECT}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        f.c->disconnect(false);
        seen = Seen();
        ASSERT_EQ(0, f.connect());
        std::vector<int> tags;
        for (int i = 0; i < 3; ++i) tags.push_back(watch_sim(i));
        const auto all = [&](const std::function<bool(int)>& holds) {
            for (int t : tags)
                if (!holds(t)) return false;
            return true;
        };
        ASSERT_TRUE(f.dispatch_until([&] { return all([&](int t) { return !seen.stales[t].empty(); }); }));

        // Updates keep coming, so that one follows an image in a dispatch.
        f.sim.set_update_rate(500);
        seen.throw_on_stale = true;
        bool caught = false;
        switch (k.trigger) {
        case APP_DISCONNECT_SYNC:
        case APP_DISCONNECT_ASYNC:
            try {
                f.c->disconnect(true);
            } catch (const CallbackThrow&) {
                caught = true;
            }
            ASSERT_EQ(0, f.connect(k.trigger == APP_DISCONNECT_ASYNC));
            break;
        case LINE_LOST:
            f.sim.drop();
            break;
        case LINE_LOST_THEN_CLOSED:
            // The rest of the round is still owed when the application closes.
            f.sim.drop();
            caught = dispatch_catching([&] { return !seen.throw_on_stale; });
            EXPECT_EQ(0, f.c->disconnect(true));
            ASSERT_EQ(0, f.connect());
            break;
        case SERVICE_DISCONNECT:
            f.sim.send_service_event("SERVICE_DISCONNECT", {"SIM"});
            caught = dispatch_catching([&] { return !seen.throw_on_stale; });
            f.sim.send_service_event("SERVICE_ENABLE", {"SIM"});
            break;
        }
        // The new images, then updates while they flow.
        caught = dispatch_catching([&] { return all([&](int t) { return fresh_after_stale(t) >= 1; }); }) || caught;
        EXPECT_TRUE(caught);
        f.sim.set_update_rate(0);
        f.sim.send_updates(30);
        dispatch_catching([&] { return all([&](int t) { return fresh_after_stale(t) >= 6; }); });
        for (int t : tags) {
            EXPECT_EQ(1u, stale_count(t)) << seen.watched[t];
            EXPECT_LE(6u, fresh_after_stale(t)) << seen.watched[t];
        }
        EXPECT_EQ(std::vector<std::string>(), seen.faults);
    }
}

}  // namespace
