// ctest-labels: threads
#include <zarn/Logger.h>
#include <zarn/utils/string.h>

#include "feed_wire.h"
#include "sim_consumer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace WOX;
using namespace zarn_test;

namespace {

// Client tags whose first complete image has arrived.
std::set<int> g_imaged;

void note_image(int tag, const RT_Message* msg, const RT_Record*, void*)
{
    if (msg->is_complete()) g_imaged.insert(tag);
}

RT_Request watch(const std::string& key)
{
    return RT_Request(RT_Request::REQUEST_TYPE_WATCH, "SIM", key.c_str(), "", "");
}

RT_Request bulk_watch(const std::vector<std::string>& keys)
{
    std::string key;
    join(&key, keys, ',');
    RT_Request r(RT_Request::REQUEST_TYPE_WATCH, "SIM", "", "", "");
    r.rep->key = key;
    return r;
}

struct Connecting {
    const char* name;
    bool async;
};

const Connecting connectings[] = {{"synchronous", false}, {"asynchronous", true}};

class FastReconnect : public ::testing::TestWithParam<Connecting> {
protected:
    void SetUp() override
    {
        Logger::log_level(ZARN_LOG_NONE);
        g_imaged.clear();
        f.sim.generate_records("SIM", 5);
    }
    // Every WATCH the server got, per connection and tag, came once.
    void expect_each_watch_once()
    {
        for (const auto& w : feedsim::watch_counts(f.sim.observed()))
            EXPECT_EQ(1u, w.second) << "connection " << w.first.first << ", server tag " << w.first.second;
    }

    // The server orders a reconnect and the engine logs in again, but
    // nothing is dispatched: the notices all queued, "RECONNECTING", the old
    // line's "DISCONNECTED" and the new line's "CONNECTED".
    void reconnect_undispatched()
    {
        f.sim.send_reconnect(0);
        ASSERT_TRUE(f.sim.wait_until([](const feedsim::Observed& o) { return o.logins.size() == 2; }, 5000));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (f.c->message_queue_size() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(3u, f.c->message_queue_size());
    }

    SimConsumer f;
};

}  // namespace

// The engine is logged in again, but dispatch has not yet taken the old
// line's "DISCONNECTED": a request made now waits for the new line's
// "CONNECTED" instead of going out now and once more after it.
TEST_P(FastReconnect, ARequestMadeBeforeDispatchSeesTheNewLineIsWrittenOnce)
{
    ASSERT_TRUE(f.start_ok);
    ASSERT_EQ(0, f.connect(GetParam().async));
    ASSERT_TRUE(f.dispatch_until([&] { return f.c->is_connected(); }));
    int first = 0;
    // Right after the line came up, a request goes out at once, before any
    // dispatch.
    ASSERT_EQ(0, f.c->request(watch("SYM00000"), note_image, nullptr, &first));
    ASSERT_EQ(1u, f.wait_requests(1).size());
    ASSERT_TRUE(f.dispatch_until([&] { return g_imaged.count(first) == 1; }));

    ASSERT_NO_FATAL_FAILURE(reconnect_undispatched());

    int single = 0;
    EXPECT_EQ(RT_E_NO_CONN, f.c->request(watch("SYM00001"), note_image, nullptr, &single));
    std::vector<int> members;
    EXPECT_EQ(RT_E_NO_CONN, f.c->request(bulk_watch({"SYM00002", "SYM00003"}), note_image, nullptr, members));
    ASSERT_EQ(3u, members.size());  // the master and two members

    ASSERT_TRUE(f.dispatch_until([&] {
        return g_imaged.count(first) + g_imaged.count(single) + g_imaged.count(members[1]) +
                   g_imaged.count(members[2]) ==
               4;
    }));
    // A second request for any of them would be answered by now too.
    f.dispatch_until([] { return false; }, 200);
    expect_each_watch_once();
    // The old subscription and the three new ones went out on the new line.
    size_t on_second = 0;
    for (const auto& w : feedsim::watch_counts(f.sim.observed())) on_second += w.first.first == 2 ? 1 : 0;
    EXPECT_EQ(4u, on_second);
}

namespace {

// An application that answers the line's loss by starting afresh: on
// "DISCONNECTED" it closes without its subscriptions and connects again
// asynchronously; on the first "CONNECTED" after that it subscribes anew,
// a single record and a bulk of two.
struct StartingAfresh {
    RT_Consumer* c = nullptr;
    bool restarted = false;
    int connected_after_restart = 0;
    std::vector<int> tags;  // the single, the bulk's master and members
    std::map<int, int> images;  // fresh complete images per client tag
    std::vector<std::string> stale_keys;

    static void on_control(bool, const RT_Message* msg, void* closure)
    {
        StartingAfresh& a = *static_cast<StartingAfresh*>(closure);
        const std::string key = key_of(*msg);
        if (key == "DISCONNECTED" && !a.restarted) {
            a.restarted = true;
            a.c->disconnect(false);
            a.c->connect(true, RT_Consumer::INTERFACE_VERSION, RT_Consumer::PLATFORM);
        } else if (key == "CONNECTED" && a.restarted && a.connected_after_restart++ == 0) {
            int single = 0;
            a.c->request(watch("SYM00001"), on_message, closure, &single);
            a.c->request(bulk_watch({"SYM00002", "SYM00003"}), on_message, closure, a.tags);
            a.tags.insert(a.tags.begin(), single);
        }
    }
    static void on_message(int tag, const RT_Message* msg, const RT_Record*, void* closure)
    {
        StartingAfresh& a = *static_cast<StartingAfresh*>(closure);
        if (msg->is_stale())
            a.stale_keys.push_back(key_of(*msg));
        else if (msg->is_complete())
            ++a.images[tag];
    }
    bool each_imaged() const
    {
        return tags.size() == 4 && images.count(tags[0]) + images.count(tags[2]) + images.count(tags[3]) == 3;
    }
};

}  // namespace

// The engine lost the line and logged in again by itself, so one batch holds
// the old line's "DISCONNECTED" and the new line's "CONNECTED"; the
// application's answer to the first closes that connection.  The rest of the
// batch went with it: the application hears the "CONNECTED" of its own new
// connection only, and what it subscribes there is written once.
TEST_P(FastReconnect, AnApplicationThatReconnectsOnDisconnectedSubscribesOnItsOwnConnection)
{
    ASSERT_TRUE(f.start_ok);
    ASSERT_EQ(0, f.connect(GetParam().async));
    ASSERT_TRUE(f.dispatch_until([&] { return f.c->is_connected(); }));
    StartingAfresh app;
    app.c = f.c.get();
    f.c->set_connection_ctrl_cb(StartingAfresh::on_control, &app, nullptr);

    ASSERT_NO_FATAL_FAILURE(reconnect_undispatched());

    ASSERT_TRUE(f.dispatch_until([&] { return app.each_imaged(); }));
    // A second request for any of them would be answered by now too.
    f.dispatch_until([] { return false; }, 200);
    EXPECT_EQ(1, app.connected_after_restart);
    for (const auto& i : app.images) EXPECT_EQ(1, i.second) << "tag " << i.first;
    EXPECT_TRUE(app.stale_keys.empty()) << app.stale_keys.size();
    expect_each_watch_once();
    // All three went out on the application's new connection, the third.
    size_t on_third = 0;
    for (const auto& w : feedsim::watch_counts(f.sim.observed())) on_third += w.first.first == 3 ? 1 : 0;
    EXPECT_EQ(3u, on_third);
}

INSTANTIATE_TEST_SUITE_P(Connects, FastReconnect, ::testing::ValuesIn(connectings),
                         [](const ::testing::TestParamInfo<Connecting>& i) { return std::string(i.param.name); });
