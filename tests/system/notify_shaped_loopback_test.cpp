// The notify socket on a loopback that hands bytes over late: a private
// network namespace whose loopback goes through a token bucket.  An
// application waits on two consumers' sockets in one poll loop and calls
// dispatch(0) on both whenever one wakes, while each feed sends bursts with
// quiet between: a late byte may wake it once for nothing, never again and
// again, and nothing is left behind a silent socket.  The test runs itself
// again under `unshare -n`, as root only.
#include <zarn/Logger.h>

#include "sim_consumer.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace WOX;
using namespace zarn_test;

namespace {

const char* const kInsideVariable = "ZARN_IN_SHAPED_NETNS";

struct Feed {
    SimConsumer f;
    unsigned long updates = 0;
    int fd = -1;
    int empty_run = 0;      // wake-ups in a row that delivered nothing
    int longest_empty_run = 0;
    unsigned long wakeups = 0;
};

void on_update(int, const RT_Message*, const RT_Record*, void* closure)
{
    ++static_cast<Feed*>(closure)->updates;
}

bool readable(int fd, int wait_ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, wait_ms) == 1;
}

// One dispatch(0); a wake-up of the feed's socket counted, as empty when
// it delivered nothing.
void dispatch(Feed& feed, bool woken)
{
    const unsigned long before = feed.updates;
    feed.f.c->dispatch(0);
    if (!woken) return;
    ++feed.wakeups;
    feed.empty_run = feed.updates == before ? feed.empty_run + 1 : 0;
    feed.longest_empty_run = std::max(feed.longest_empty_run, feed.empty_run);
}

// Polls both sockets until `until`; whenever either wakes, dispatches both,
// as an application with one loop for all its consumers does.
template <class Clock>
void poll_until(Feed (&feeds)[2], typename Clock::time_point until)
{
    while (Clock::now() < until) {
        pollfd p[2] = {{feeds[0].fd, POLLIN, 0}, {feeds[1].fd, POLLIN, 0}};
        if (::poll(p, 2, 20) <= 0) continue;
        for (int i = 0; i < 2; ++i) dispatch(feeds[i], (p[i].revents & POLLIN) != 0);
    }
}

void run_inside()
{
    if (std::system("ip link set lo up && tc qdisc add dev lo root tbf rate 20mbit burst 6kb latency 200ms") != 0)
        GTEST_SKIP() << "the loopback of this namespace cannot be shaped (ip, tc)";
    Logger::log_level(ZARN_LOG_NONE);
    typedef std::chrono::steady_clock Clock;
    Feed feeds[2];
    for (Feed& feed : feeds) {
        ASSERT_TRUE(feed.f.start_ok);
        ASSERT_EQ(0, feed.f.connect());
        int tag = -1;
        feed.f.c->request(RT_Request(RT_Request::REQUEST_TYPE_WATCH, "SIM", "SYM00000", "", ""), on_update, &feed,
                          &tag);
        ASSERT_TRUE(feed.f.dispatch_until([&] { return feed.updates >= 1; }, 10000));
        ASSERT_EQ(0, feed.f.c->get_notify_socket(&feed.fd));
    }
    // Bursts of 100 ms at 20 000 updates/s, each followed by 400 ms of quiet.
    for (int burst = 0; burst < 4; ++burst) {
        for (Feed& feed : feeds) feed.f.sim.set_update_rate(20000);
        poll_until<Clock>(feeds, Clock::now() + std::chrono::milliseconds(100));
        for (Feed& feed : feeds) feed.f.sim.set_update_rate(0);
        poll_until<Clock>(feeds, Clock::now() + std::chrono::milliseconds(400));
    }
    for (Feed& feed : feeds) {
        // Nothing waits behind a silent socket.
        EXPECT_TRUE(feed.f.c->message_queue_size() == 0 || readable(feed.fd, 10000));
        EXPECT_LE(feed.longest_empty_run, 2) << feed.wakeups << " wake-ups";
        feed.f.c->disconnect(false);
    }
}

std::string own_path()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

}  // namespace

TEST(NotifyShapedLoopback, ALateByteWakesAtMostOnceForNothing)
{
    if (std::getenv(kInsideVariable)) return run_inside();
    if (::geteuid() != 0) GTEST_SKIP() << "a private network namespace needs root";
    const std::string self = own_path();
    ASSERT_FALSE(self.empty());
    const std::string command = std::string(kInsideVariable) + "=1 unshare -n '" + self +
                                "' --gtest_filter=NotifyShapedLoopback.ALateByteWakesAtMostOnceForNothing 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(nullptr, child);
    std::string output;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, child)) > 0;) output.append(buf, n);
    const int status = ::pclose(child);
    if (output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << output;
    if (output.find("[  PASSED  ]") == std::string::npos && output.find("[  FAILED  ]") == std::string::npos)
        GTEST_SKIP() << "no private network namespace here (unshare -n): " << output;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
}
