// ctest-labels: threads
#include <zarn/Logger.h>

#include "FeedSimulator.h"

#include "consumer_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

using namespace WOX;
using namespace zarn_test;

namespace {

// One client's view: how many callbacks, the last one stale or not, and the
// record's FID 2 at the last call.
struct ClientView {
    int calls = 0;
    int stale_calls = 0;
    std::string last_key;
};

// A consumer logged in at the feed simulator through its engine, the way
// connect leaves it: opened, its notify socket known, "CONNECTED" dispatched.
class AtTheSimulator : public ::testing::Test {
protected:
    void SetUp() override
    {
        Logger::log_level(ZARN_LOG_ERROR);
        feedsim::LoginConfig login;
        login.user = "bob";
        login.password = "pa55word";
        sim.set_login(login);
        sim.generate_records("SIM", 3);
        ASSERT_EQ(0, sim.start());
        // The engine's periods shrunk: reconnects come 150 ms apart.
        c.impl->lock();  // a body is destroyed holding its lock once
        delete c.impl;
        c.impl = new RT_ConsumerImpl("/nonexistent/woxrt.cfg", fast_periods());
        ConsumerConnectionTestAccess::set_entries(
            c.impl->connection,
            {ConsumerConnectionTestAccess::entry("127.0.0.1:" + std::to_string(sim.port()), "bob", "pa55word")});
        ASSERT_EQ(0, c.impl->connection.open(true, nullptr));
        c.impl->is_opened = true;
        c.impl->notify_fd = c.impl->connection.getFD();
        ASSERT_TRUE(dispatch_until([&] { return c.impl->available_services.count("SIM") == 1; }));
    }
    void TearDown() override { c.impl->connection.close(false); }

    template <typename Done>
    bool dispatch_until(Done done, int ms = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < deadline) c.dispatch(20);
        return done();
    }
    int subscribe(const char* key)
    {
        int tag = -1;
        EXPECT_EQ(RT_NO_ERROR, c.request(watch("SIM", key), &on_message, &views, &tag));
        return tag;
    }
    static void on_message(int tag, const RT_Message* msg, const RT_Record*, void* closure)
    {
        ClientView& v = (*static_cast<std::map<int, ClientView>*>(closure))[tag];
        ++v.calls;
        if (msg->is_stale()) ++v.stale_calls;
        int len = 0;
        const char* key = msg->get_key(&len);
        v.last_key.assign(key, static_cast<size_t>(len));
    }

    feedsim::FeedSimulator sim;
    RT_Consumer c{"/nonexistent/woxrt.cfg"};
    std::map<int, ClientView> views;
};

// Images then updates for two clients of one record and one of another;
// the line drops: every client hears once that its record is stale; the
// engine reconnects, the subscriptions are requested again and stream on.
TEST_F(AtTheSimulator, SharedRecordSurvivesADropAndRecovers)
{
    const int a1 = subscribe("SYM00000");
    const int a2 = subscribe("SYM00000");
    const int b = subscribe("SYM00001");
    ASSERT_TRUE(dispatch_until([&] { return views[a1].calls && views[a2].calls && views[b].calls; }));
    EXPECT_EQ(c.impl->client_subs.at(a1)->srv_tag, c.impl->client_subs.at(a2)->srv_tag);
    EXPECT_EQ("SYM00000", views[a2].last_key);
    // The merged duplicate's cancel reaches the server before updates go
    // out, or some would go to the cancelled tag.
    ASSERT_TRUE(sim.wait_until(
        [](const feedsim::Observed& o) {
            for (const feedsim::Received& f : o.frames)
                if (f.decoded && (f.type == 'Q' || f.type == 'V') && f.request.type == RT_Request::REQUEST_TYPE_CANCEL)
                    return true;
            return false;
        },
        5000));

    sim.send_updates(6);
    ASSERT_TRUE(dispatch_until([&] { return views[a1].calls + views[b].calls >= 2 + 6; }));
    EXPECT_EQ(views[a1].calls, views[a2].calls);  // one message, both clients

    const std::map<int, ClientView> before = views;
    sim.drop();
    ASSERT_TRUE(dispatch_until([&] { return views[b].stale_calls == 1 && views[a1].stale_calls == 1; }));
    EXPECT_EQ(1, views[a2].stale_calls);
    ASSERT_TRUE(dispatch_until([&] { return c.impl->is_connected; }));
    // Fresh images after recovery, each client under a server tag of its
    // own until the duplicate is merged again.
    ASSERT_TRUE(dispatch_until([&] {
        return views[a1].calls > before.at(a1).calls + 1 && views[a2].calls > before.at(a2).calls + 1 &&
               views[b].calls > before.at(b).calls + 1;
    }));
    ASSERT_TRUE(dispatch_until([&] {
        return c.impl->client_subs.at(a1)->srv_tag == c.impl->client_subs.at(a2)->srv_tag;
    }));
    EXPECT_EQ(SrvSubscription::STATE_CONNECTED, server_sub(c, c.impl->client_subs.at(b)->srv_tag).state);
}

TEST_F(AtTheSimulator, ServiceDownAndUpAgain)
{
    const int a = subscribe("SYM00000");
    ASSERT_TRUE(dispatch_until([&] { return views[a].calls == 1; }));
    sim.send_service_event("SERVICE_DISCONNECT", {"SIM"});
    ASSERT_TRUE(dispatch_until([&] { return views[a].stale_calls == 1; }));
    EXPECT_EQ(0u, c.impl->available_services.count("SIM"));
    int held = -1;
    EXPECT_EQ(RT_E_NO_SERV, c.request(watch("SIM", "SYM00002"), &on_message, &views, &held));

    sim.send_service_event("SERVICE_ENABLE", {"SIM"});
    ASSERT_TRUE(dispatch_until([&] { return views[held].calls == 1 && views[a].calls >= 3; }));
    EXPECT_EQ("SYM00002", views[held].last_key);
}

}  // namespace
