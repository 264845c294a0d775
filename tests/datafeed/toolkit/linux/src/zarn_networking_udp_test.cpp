/*
 * Tests UDP sockets on loopback: opening and binding them, sharing a port, and sending and
 * receiving datagrams with the sender's address and the arrival time. Ports are first picked by
 * the system and then read back, so no fixed number is needed. The datagram tests share a pair of
 * bound sockets, and since everything runs in one thread, a datagram is sent before it is received
 * or the receiver is made non-blocking.
 */
#include <zarn/sys/networking.h>

#include <gtest/gtest.h>

#include <log_capture.h>
#include <loopback.h>

#include <sys/time.h>

#include <string>

using namespace WOX;
using namespace zarn_test;

namespace {

TEST(NetUdpOpen, PortZeroLetsTheSystemPick)
{
    Fd sock;
    ASSERT_EQ(sys_udp_open(sock.out(), 0, false), 0);
    EXPECT_NE(local_port(sock.get()), 0);
    bool blocking = false;
    ASSERT_EQ(sys_so_get_blocking(sock.get(), &blocking), 0);
    EXPECT_TRUE(blocking);
}

struct BusyCase {
    bool first_reuse;
    bool second_reuse;
    // 98 is EADDRINUSE on Linux.
    int expected;
};

TEST(NetUdpOpen, BusyPortIsSharedOnlyWhenBothAskedForReuse)
{
    const BusyCase cases[] = {
        {false, false, 98},
        {true, false, 98},
        {false, true, 98},
        {true, true, 0},
    };
    for (const BusyCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.first_reuse) + "/" + std::to_string(c.second_reuse));
        StderrCapture log;
        Fd first;
        // The first socket takes a port the system picks, so it opens in all four cases and only
        // the second open is in question.
        ASSERT_EQ(sys_udp_open(first.out(), 0, c.first_reuse), 0);
        const unsigned short port = local_port(first.get());
        Fd second;
        EXPECT_EQ(sys_udp_open(second.out(), port, c.second_reuse), c.expected);
        // Only a refused bind leaves a log line and an invalid socket, so the shared case ends
        // here.
        if (c.expected == 0) continue;
        EXPECT_EQ(second.get(), SYS_INVALID_SOCKET);
        const std::string line = "sys_udp_open() bind(" + std::to_string(port) + ") errno:98\n";
        EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    }
}

TEST(NetUdpBind, BindsToTheGivenAddressAndNamesItselfInItsLog)
{
    Fd sock;
    ASSERT_EQ(sys_udp_bind(sock.out(), SYS_LOCALHOST, 0, true), 0);
    sockaddr_in a;
    socklen_t len = sizeof a;
    ASSERT_EQ(::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), SYS_LOCALHOST);

    StderrCapture log;
    Fd other;
    // The first socket asked for reuse and this one does not, so the address counts as busy.
    EXPECT_EQ(sys_udp_bind(other.out(), SYS_LOCALHOST, ntohs(a.sin_port), false), 98);
    EXPECT_EQ(other.get(), SYS_INVALID_SOCKET);
    // The port is logged in host order, hence ntohs on the address the kernel returned in network
    // order.
    const std::string line = "sys_udp_bind() bind(" + std::to_string(ntohs(a.sin_port)) + ") errno:98\n";
    EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
}

// Two sockets bound to loopback. The sender is bound too, so its port is known before it sends.
// Failures are thrown because the fatal assertions of googletest return from the function and
// cannot be used in a constructor.
struct Endpoints {
    Endpoints()
    {
        if (sys_udp_bind(receiver.out(), SYS_LOCALHOST, 0, false) != 0) throw std::runtime_error("receiver");
        if (sys_udp_bind(sender.out(), SYS_LOCALHOST, 0, false) != 0) throw std::runtime_error("sender");
        port = local_port(receiver.get());
    }
    Fd receiver;
    Fd sender;
    unsigned short port;
};

TEST(NetDatagrams, TravelWithTheirSender)
{
    Endpoints e;
    int n = 0;
    ASSERT_EQ(sys_sendto(e.sender.get(), "hello", 5, &n, SYS_LOCALHOST, e.port), 0);
    EXPECT_EQ(n, 5);
    // An empty datagram is still a message: it takes its own place in the queue behind "hello" and
    // must be received separately.
    ASSERT_EQ(sys_sendto(e.sender.get(), "", 0, &n, SYS_LOCALHOST, e.port), 0);
    EXPECT_EQ(n, 0);

    char buf[16];
    unsigned ip = 0;
    unsigned short port = 0;
    ASSERT_EQ(sys_recvfrom(e.receiver.get(), buf, sizeof buf, &n, &ip, &port), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "hello");
    EXPECT_EQ(ip, SYS_LOCALHOST);
    EXPECT_EQ(port, local_port(e.sender.get()));
    // Reset to -1, since a length of 0 is the expected result and has to be written by the call.
    n = -1;
    ASSERT_EQ(sys_recvfrom(e.receiver.get(), buf, sizeof buf, &n, nullptr, nullptr), 0);
    EXPECT_EQ(n, 0);
}

TEST(NetDatagrams, ReceiveFailureReportsNothingRead)
{
    Endpoints e;
    // The queue is empty, so a blocking receiver would wait here without end.
    ASSERT_EQ(sys_so_set_blocking(e.receiver.get(), false), 0);
    char buf[4];
    int n = -1;
    EXPECT_EQ(sys_recvfrom(e.receiver.get(), buf, sizeof buf, &n, nullptr, nullptr), SYS_ERROR_EWOULDBLOCK);
    EXPECT_EQ(n, 0);
    sys_time_t sec = 0;
    unsigned usec = 0;
    n = -1;
    // The same failure with the time outputs given must also set the count to 0.
    EXPECT_EQ(sys_recvfrom(e.receiver.get(), buf, sizeof buf, &n, nullptr, nullptr, &sec, &usec),
              SYS_ERROR_EWOULDBLOCK);
    EXPECT_EQ(n, 0);
}

// Puts both parts into one number so that times can be compared directly: 2 s and 5 µs give
// 2000005. The seconds are widened before the multiplication to avoid overflow where time_t is
// narrow.
long long micros(const timeval& t)
{
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
}

TEST(NetDatagrams, ArrivalTimeComesFromTheKernelOrTheClock)
{
    for (bool kernel_stamps : {false, true}) {
        SCOPED_TRACE(kernel_stamps);
        Endpoints e;
        if (kernel_stamps) {
            ASSERT_EQ(sys_so_set_timestamp(e.receiver.get()), 0);
        }
        timeval before;
        ::gettimeofday(&before, nullptr);
        int n = 0;
        ASSERT_EQ(sys_sendto(e.sender.get(), "tick", 4, &n, SYS_LOCALHOST, e.port), 0);
        // Separates arrival from reading by 20 ms. A stamp taken at either moment lies within the
        // bounds checked below.
        sleep_ms(20);
        char buf[8];
        sys_time_t sec = 0;
        // One more than the largest valid microsecond count, so the range check below fails if the
        // call stores nothing.
        unsigned usec = 1000000;
        unsigned ip = 0;
        unsigned short port = 0;
        ASSERT_EQ(sys_recvfrom(e.receiver.get(), buf, sizeof buf, &n, &ip, &port, &sec, &usec), 0);
        timeval after;
        ::gettimeofday(&after, nullptr);
        EXPECT_EQ(n, 4);
        EXPECT_EQ(port, local_port(e.sender.get()));
        ASSERT_LT(usec, 1000000u);
        timeval got;
        got.tv_sec = sec;
        got.tv_usec = static_cast<suseconds_t>(usec);
        // Leaves 1 ms of slack for a stamp slightly earlier than the clock value taken before the
        // send.
        EXPECT_GE(micros(got), micros(before) - 1000);
        // Some platforms stamp a datagram only when it is handed over, so
        // either way the time lies between the send and the return.
        EXPECT_LE(micros(got), micros(after));
    }
}

}  // namespace
