// ctest-labels: threads
#include <Level2Feature.h>
#include <zarn/Logger.h>

#include "level2_fixtures.h"
#include "loopback_peers.h"
#include "sim_consumer.h"

#include <gtest/gtest.h>

// The level 2 feature end to end: a consumer logged in to the feed
// simulator, a depth record streamed entry by entry, positions written into
// what the application receives, through a merge, a reconnect and cancels.
using namespace WOX;
using namespace zarn_test;

namespace {

const char* const DEPTH = "ABC-XLON:L2";

class Level2EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        Logger::log_level(ZARN_LOG_PANIC);
        ASSERT_TRUE(s.start_ok);
        feedsim::RecordDefinition depth;
        depth.service = "SIM";
        depth.key = DEPTH;
        depth.entries = {bid("B1", "10.50", "300"), bid("B2", "10.60", "100"), ask("A1", "10.80", "200"),
                         ask("A2", "10.70", "50")};
        s.sim.add_record(depth);
        ASSERT_EQ(RT_NO_ERROR, s.connect());
        ASSERT_TRUE(s.c->enable(feature));
    }

    bool delivered(int tag, size_t n)
    {
        return s.dispatch_until([&] { return log.of(tag).size() >= n; });
    }
    int subscribe()
    {
        int tag = -1;
        EXPECT_EQ(RT_NO_ERROR, s.c->request(watch("SIM", DEPTH), &Level2Log::record, &log, &tag));
        return tag;
    }
    int server_tag(int clnt_tag) const { return s.c->impl->client_subs.at(clnt_tag)->srv_tag; }
    // Waits until the simulator received a cancel of server tag srv_tag.
    bool cancelled_on_server(int srv_tag) const
    {
        return s.sim.wait_until(
            [srv_tag](const feedsim::Observed& o) {
                for (const feedsim::Received& f : o.frames)
                    if (f.decoded && f.request.type == RT_Request::REQUEST_TYPE_CANCEL &&
                        f.request.tag == srv_tag)
                        return true;
                return false;
            },
            PEER_WAIT_MS);
    }
    void publish(const Entry& e) { s.sim.publish("SIM", DEPTH, message("", e)); }

    SimConsumer s;
    Level2Feature feature;
    Level2Log log;
};

const std::vector<std::string> IMAGE = {"B1 b0", "B2 b0", "A1 a0", "A2 a0"};

TEST_F(Level2EndToEnd, PositionsThroughImagesUpdatesAReconnectAndCancels)
{
    const int first = subscribe();
    const int second = subscribe();
    ASSERT_TRUE(delivered(first, 4));
    ASSERT_TRUE(delivered(second, 4));
    EXPECT_EQ(IMAGE, log.of(first));
    EXPECT_EQ(IMAGE, log.of(second));
    EXPECT_EQ(1, server_tag(second));  // the duplicate was merged
    EXPECT_TRUE(cancelled_on_server(2));

    log.seen.clear();
    publish(bid("B3", "10.55", "10"));
    publish(removal("B2"));
    publish(as_update(ask("A2", "10.70", "0")));
    ASSERT_TRUE(delivered(first, 3));
    ASSERT_TRUE(delivered(second, 3));
    const std::vector<std::string> updates = {"B3 b1", "B2 D b0", "A2 D a0"};
    EXPECT_EQ(updates, log.of(first));
    EXPECT_EQ(updates, log.of(second));

    // The server goes away and the engine connects again: both clients see
    // the book go stale; the first client leaves the shared subscription
    // under a new server tag.
    log.seen.clear();
    s.sim.drop();
    ASSERT_TRUE(delivered(first, 5));
    ASSERT_TRUE(delivered(second, 5));
    EXPECT_EQ(3, server_tag(first));
    std::vector<std::string> again = {"stale"};
    again.insert(again.end(), IMAGE.begin(), IMAGE.end());
    EXPECT_EQ(again, log.of(first));
    EXPECT_EQ(again, log.of(second));
    EXPECT_EQ(2u, s.sim.observed().logins.size());
    // Merged again onto the new tag.
    EXPECT_EQ(3, server_tag(second));
    EXPECT_TRUE(cancelled_on_server(1));

    log.seen.clear();
    publish(bid("B3", "10.55", "10"));
    ASSERT_TRUE(delivered(first, 1));
    ASSERT_TRUE(delivered(second, 1));
    EXPECT_EQ(std::vector<std::string>{"B3 b1"}, log.of(first));
    EXPECT_EQ(std::vector<std::string>{"B3 b1"}, log.of(second));
    EXPECT_TRUE(log.record_mismatches.empty());

    // The last client's cancel reaches the server; nothing comes after it.
    const int srv = server_tag(first);
    EXPECT_EQ(RT_NO_ERROR, s.c->cancel(second, nullptr));
    EXPECT_EQ(RT_NO_ERROR, s.c->cancel(first, nullptr));
    ASSERT_TRUE(cancelled_on_server(srv));
    log.seen.clear();
    publish(bid("B4", "10.1", "1"));
    s.c->dispatch(100);
    EXPECT_TRUE(log.seen.empty());
}

}  // namespace
