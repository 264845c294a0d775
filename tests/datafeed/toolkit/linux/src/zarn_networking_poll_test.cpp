/*
 * Checks the poll wrappers: a single wait on one socket, a wait on an array, and the "complete"
 * form that carries on after signals. The single forms hand an interruption back to the caller,
 * while the complete form resumes with whatever time is left. Time-outs count as success with
 * nothing ready, so callers have to look at the ready value as well as the return code. The last
 * test replaces the clock to show how the remaining time is worked out when the time of day is set
 * back.
 */
#include <zarn/private/networking_internal.h>
#include <zarn/sys/networking.h>

#include <gtest/gtest.h>

#include <log_capture.h>
#include <loopback.h>

#include <poll.h>

#include <chrono>
#include <cstddef>

using namespace WOX;
using namespace zarn_test;

namespace {

TEST(NetPoll, EntryIsTheSystemsOwn)
{
    // With equal size and equal offsets, an array of these entries has the layout ::poll expects
    // and needs no conversion. A field added to the struct would break that.
    EXPECT_EQ(sizeof(sys_poll_sock_t), sizeof(pollfd));
    EXPECT_EQ(offsetof(sys_poll_sock_t, events), offsetof(pollfd, events));
    EXPECT_EQ(offsetof(sys_poll_sock_t, events_ready), offsetof(pollfd, revents));
}

TEST(NetPoll, SingleTimeOutIsNotAFailure)
{
    Pair p = tcp_pair();
    int ready = -1;
    EXPECT_EQ(sys_poll1(p.server.get(), POLLIN, &ready, 20), 0);
    EXPECT_EQ(ready, 0);
}

TEST(NetPoll, PendingErrorWakesTheEventsAskedFor)
{
    Fd refusing = bound_tcp(-1);
    Fd sock(::socket(AF_INET, SOCK_STREAM, 0));
    // Non-blocking mode lets the connect return at once, so that the refusal is found by the poll
    // as a pending error.
    ASSERT_EQ(sys_so_set_blocking(sock.get(), false), 0);
    sockaddr_in a = loopback_address(local_port(refusing.get()));
    ::connect(sock.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    int ready = 0;
    ASSERT_EQ(sys_poll1_complete(sock.get(), POLLPRI, &ready, 2000), 0);
    // The system reports POLLERR unasked, but there is no urgent data here. POLLPRI must be set
    // all the same, so that a caller testing just the event it asked for still notices the error.
    EXPECT_EQ(ready & (POLLERR | POLLPRI), POLLERR | POLLPRI) << ready;
}

TEST(NetPoll, ArrayCountsReadyEntriesAndWidensErrors)
{
    Pair quiet = tcp_pair();
    Pair talking = tcp_pair();
    ::write(talking.client.get(), "x", 1);
    Pair reset = tcp_pair();
    // This has to precede the close, which then sends a reset instead of an orderly end of stream.
    abort_on_close(reset.client.get());
    reset.client.reset();

    // Let the byte and the reset arrive before the poll that counts.
    int ready = 0;
    ASSERT_EQ(sys_poll1(talking.server.get(), POLLIN, &ready, 2000), 0);
    ASSERT_EQ(sys_poll1(reset.server.get(), POLLPRI, &ready, 2000), 0);
    ASSERT_NE(ready & POLLERR, 0);

    sys_poll_sock_t entries[3] = {
        {quiet.server.get(), POLLIN, 0},
        {talking.server.get(), POLLIN, 0},
        {reset.server.get(), POLLPRI, 0},
    };
    int n = -1;
    ASSERT_EQ(sys_poll(entries, 3, &n, 1000), 0);
    // The count is of entries, not of event bits: the reset socket has at least two bits set and
    // still adds one, as does the socket with a byte to read.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(entries[0].events_ready, 0);
    EXPECT_EQ(entries[1].events_ready & POLLIN, POLLIN);
    EXPECT_EQ(entries[2].events_ready & (POLLERR | POLLPRI), POLLERR | POLLPRI);
}

TEST(NetPoll, InterruptedPollsReport4AndNothingReady)
{
    Pair p = tcp_pair();
    PeriodicSignal interrupt(20);
    int ready = -1;
    EXPECT_EQ(sys_poll1(p.server.get(), POLLIN, &ready, 2000), SYS_ERROR_EINTR);
    // Starting from -1 shows that the interrupted call itself stores 0, so no stale events are
    // left for the caller.
    EXPECT_EQ(ready, 0);
    sys_poll_sock_t entry = {p.server.get(), POLLIN, 0};
    int n = -1;
    EXPECT_EQ(sys_poll(&entry, 1, &n, 2000), SYS_ERROR_EINTR);
    EXPECT_EQ(n, 0);
}

TEST(NetPollComplete, InterruptionsAreChargedAgainstTheLimit)
{
    Pair p = tcp_pair();
    PeriodicSignal interrupts(100);
    const int kLimitMs = 500;
    int ready = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sys_poll1_complete(p.server.get(), POLLIN, &ready, kLimitMs), 0);
    const long took = ms_since(start);
    EXPECT_EQ(ready, 0);
    EXPECT_GE(interrupts.count(), 3);
    // The call's return is the event: restarting with the full limit after
    // each interruption would never end.  A slow machine only lengthens
    // it; the ceiling, ten times the limit, is there for a hang alone.
    EXPECT_GE(took, kLimitMs - 50);
    EXPECT_LT(took, 10 * kLimitMs);
}

TEST(NetPollComplete, WithoutLimitItResumesUntilReady)
{
    Pair p = tcp_pair();
    const int fd = p.client.get();
    ChildPeer peer([fd] {
        sleep_ms(150);
        ::write(fd, "x", 1);
    });
    // The child process has its own copy of the descriptor, so closing this one leaves the child
    // as the sole writer.
    p.client.reset();
    PeriodicSignal interrupts(20);
    int ready = 0;
    EXPECT_EQ(sys_poll1_complete(p.server.get(), POLLIN, &ready, -1), 0);
    EXPECT_EQ(ready & POLLIN, POLLIN);
    EXPECT_GT(interrupts.count(), 0);
    EXPECT_EQ(peer.wait(), 0);
}

// A wall clock that reads 1000 s, then 997 s (set back by 3 s), then jumps
// far ahead.
int clock_set_back(timeval* now)
{
    // The counter is static and never reset, so the sequence is served once per process. From the
    // third read on, the answer stays at 2000.
    static const long seconds[] = {1000, 997, 2000};
    static int reads = 0;
    now->tv_sec = seconds[reads < 2 ? reads : 2];
    now->tv_usec = 0;
    ++reads;
    return 0;
}

TEST(NetPollComplete, ClockSetBackIsLoggedAndChargesNothing)
{
    StderrCapture log;
    Pair p = tcp_pair();
    PeriodicSignal interrupts(30);
    int ready = -1;
    // The start is read as 1000 s. After the first interruption the clock says 997 s, a step of
    // -3000 ms that is logged and not charged. The next reading of 2000 s is about a thousand
    // seconds on, far over the 5000 ms limit, so the call ends as a time-out.
    EXPECT_EQ(poll1_complete(p.server.get(), POLLIN, &ready, 5000, clock_set_back), 0);
    EXPECT_EQ(ready, 0);
    // The second interruption saw the jump ahead that used the time up; the
    // first one only logged.
    EXPECT_GE(interrupts.count(), 2);
    const std::string text = log.text();
    EXPECT_NE(text.find("WARN"), std::string::npos) << text;
    EXPECT_NE(text.find("time went backwards by 3000 ms\n"), std::string::npos) << text;
}

}  // namespace
