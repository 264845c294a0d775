// ctest-labels: threads
#include <Level2Feature.h>
#include <zarn/Logger.h>

#include "FeedSimulator.h"

#include "consumer_fixtures.h"
#include "level2_fixtures.h"
#include "loopback_peers.h"

#include <gtest/gtest.h>

#include <chrono>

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
        feedsim::RecordSpec depth;
        depth.service = "SIM";
        depth.key = DEPTH;
        depth.entries = {bid("B1", "10.50", "300"), bid("B2", "10.60", "100"), ask("A1", "10.80", "200"),
                         ask("A2", "10.70", "50")};
        sim.add_record(depth);
        ASSERT_EQ(0, sim.start());
        ConsumerConnectionTestAccess::set_entries(
            c->impl->connection, {ConsumerConnectionTestAccess::entry(
                                     "127.0.0.1:" + std::to_string(sim.port()), "bob", "pa55word")});
        ASSERT_EQ(0, c->impl->connection.open(true, nullptr));
        c->impl->is_opened = true;
        c->impl->notify_fd = c->impl->connection.getFD();
        ASSERT_TRUE(dispatch_until([&] { return c->impl->available_services.count("SIM") == 1; }));
        ASSERT_TRUE(c->enable(feature));
    }
    void TearDown() override { c->impl->connection.close(false); }

    template <typename Done> bool dispatch_until(Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PEER_WAIT_MS);
        while (!done() && std::chrono::steady_clock::now() < deadline) c->dispatch(20);
        return done();
    }
    bool delivered(int tag, size_t n)
    {
        return dispatch_until([&] { return log.of(tag).size() >= n; });
    }
    int subscribe()
    {
        int tag = -1;
        EXPECT_EQ(RT_NO_ERROR, c->request(watch("SIM", DEPTH), &Level2Log::record, &log, &tag));
        return tag;
    }
    // Waits until the simulator received a cancel of server tag srv_tag.
    bool cancelled_on_server(int srv_tag) const
    {
        return sim.wait_until(
            [srv_tag](const feedsim::Observed& o) {
                for (const feedsim::Received& f : o.frames)
                    if (f.decoded && f.request.type == RT_Request::REQUEST_TYPE_CANCEL &&
                        f.request.tag == srv_tag)
                        return true;
                return false;
            },
            PEER_WAIT_MS);
    }

    feedsim::FeedSimulator sim;  // any key-agreement account logs in
    std::unique_ptr<RT_Consumer> c = make_consumer();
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
    EXPECT_EQ(1, c->impl->client_subs.at(second)->srv_tag);  // the duplicate was merged
    EXPECT_TRUE(cancelled_on_server(2));

    log.seen.clear();
    sim.publish("SIM", DEPTH, message("", bid("B3", "10.55", "10")));
    sim.publish("SIM", DEPTH, message("", removal("B2")));
    sim.publish("SIM", DEPTH, message("", as_update(ask("A2", "10.70", "0"))));
    ASSERT_TRUE(delivered(first, 3));
    ASSERT_TRUE(delivered(second, 3));
    const std::vector<std::string> updates = {"B3 b1", "B2 D b0", "A2 D a0"};
    EXPECT_EQ(updates, log.of(first));
    EXPECT_EQ(updates, log.of(second));

    // The server orders a reconnect: both clients see the book go stale; the
    // first client leaves the shared subscription under a new server tag.
    log.seen.clear();
    sim.send_reconnect(0);
    ASSERT_TRUE(delivered(first, 5));
    ASSERT_TRUE(delivered(second, 5));
    EXPECT_EQ(3, c->impl->client_subs.at(first)->srv_tag);
    std::vector<std::string> again = {"stale"};
    again.insert(again.end(), IMAGE.begin(), IMAGE.end());
    EXPECT_EQ(again, log.of(first));
    EXPECT_EQ(again, log.of(second));
    EXPECT_EQ(2u, sim.observed().logins.size());

    // Merged again on the new tag.
    log.seen.clear();
    sim.publish("SIM", DEPTH, message("", bid("B3", "10.55", "10")));
    ASSERT_TRUE(delivered(first, 1));
    ASSERT_TRUE(delivered(second, 1));
    EXPECT_EQ(std::vector<std::string>{"B3 b1"}, log.of(first));
    EXPECT_EQ(std::vector<std::string>{"B3 b1"}, log.of(second));
    EXPECT_TRUE(log.record_mismatches.empty());

    // The last client's cancel reaches the server; nothing comes after it.
    const int srv = c->impl->client_subs.at(first)->srv_tag;
    EXPECT_EQ(RT_NO_ERROR, c->cancel(second, nullptr));
    EXPECT_EQ(RT_NO_ERROR, c->cancel(first, nullptr));
    ASSERT_TRUE(cancelled_on_server(srv));
    log.seen.clear();
    sim.publish("SIM", DEPTH, message("", bid("B4", "10.1", "1")));
    c->dispatch(100);
    EXPECT_TRUE(log.seen.empty());
}

}  // namespace
