// ctest-labels: threads
#include <zarn/Logger.h>
#include <zarn/utils/string.h>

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

    f.sim.send_reconnect(0);
    ASSERT_TRUE(f.sim.wait_until([](const feedsim::Observed& o) { return o.logins.size() == 2; }, 5000));
    // The notices all queued: "RECONNECTING", the old line's "DISCONNECTED"
    // and the new line's "CONNECTED".
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (f.c->message_queue_size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(3u, f.c->message_queue_size());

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

INSTANTIATE_TEST_SUITE_P(Connects, FastReconnect, ::testing::ValuesIn(connectings),
                         [](const ::testing::TestParamInfo<Connecting>& i) { return std::string(i.param.name); });
