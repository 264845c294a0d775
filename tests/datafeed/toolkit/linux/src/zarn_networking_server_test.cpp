/*
 * Checks multicast membership, TCP listeners and the connected socket pair that stands in for a
 * pipe. Membership is confirmed from the kernel's own table rather than by sending datagrams. The
 * listener tests bind port 0 and read the chosen port back, which later steps need in order to
 * connect or to provoke a conflict. The pipe tests exchange a byte in each direction, then look
 * for what opening the pair might leave behind, such as a live listener or a foreign connection.
 */
#include <zarn/private/networking_internal.h>
#include <zarn/sys/networking.h>

#include <gtest/gtest.h>

#include <log_capture.h>
#include <loopback.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace WOX;
using namespace zarn_test;

namespace {

const unsigned TEST_GROUP = 0xEF0A0B0Cu;  // 239.10.11.12, an administratively scoped group

// Whether the loopback interface is a member of `group`, as the kernel lists
// its memberships.  Reading the list keeps the test off the group address:
// nothing is ever sent to it.
bool loopback_is_member(unsigned group)
{
    std::ifstream in("/proc/net/igmp");
    if (!in) throw std::runtime_error("/proc/net/igmp cannot be read");
    char wanted[9];
    std::snprintf(wanted, sizeof wanted, "%08X", static_cast<unsigned>(htonl(group)));
    std::string line;
    std::string device;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        // Group lines begin with a tab and device lines do not. On a device line the index has
        // already been taken as the first field, so the next one is the device name, which then
        // holds for the group lines that follow.
        if (line.empty() || line[0] != '\t') {
            // "<index>\t<device> : ..." starts the groups of one device.
            fields >> device;
            continue;
        }
        // The same group can be listed under several devices, so a match counts only below "lo".
        if (device == "lo" && first == wanted) return true;
    }
    return false;
}

TEST(NetMulticast, JoinAndLeaveChangeTheLoopbackMembership)
{
    // A group of this process's own (239.128.0.0/9 holds every process id):
    // tests running at the same time join theirs.
    const unsigned group = 0xEF800000u | (static_cast<unsigned>(::getpid()) & 0x7FFFFFu);
    Fd receiver;
    ASSERT_EQ(sys_udp_bind(receiver.out(), 0, 0, true), 0);
    // Without this check, a membership that was already there would make the join look effective.
    ASSERT_FALSE(loopback_is_member(group));
    ASSERT_EQ(sys_mcast_join(receiver.get(), group, SYS_LOCALHOST), 0);
    EXPECT_TRUE(loopback_is_member(group));
    // The socket is still open, so it is this call that ends the membership and not the kernel's
    // cleanup on close.
    EXPECT_EQ(sys_mcast_unjoin(receiver.get(), group, SYS_LOCALHOST), 0);
    EXPECT_FALSE(loopback_is_member(group));
}

TEST(NetMulticast, RepeatedJoinAndForeignLeaveAreLogged)
{
    Fd sock;
    ASSERT_EQ(sys_udp_bind(sock.out(), 0, 0, true), 0);
    ASSERT_EQ(sys_mcast_join(sock.get(), TEST_GROUP, SYS_LOCALHOST), 0);
    // Capturing starts after the successful join, so the text examined below comes from the two
    // failing calls.
    StderrCapture log;
    EXPECT_EQ(sys_mcast_join(sock.get(), TEST_GROUP, SYS_LOCALHOST), 98);
    // This socket never joined the neighbouring group 239.10.11.13. The exact error is left open,
    // but the log line must show the same number that was returned.
    const int rc = sys_mcast_unjoin(sock.get(), TEST_GROUP + 1, SYS_LOCALHOST);
    EXPECT_NE(rc, 0);
    const std::string fd = std::to_string(sock.get());
    const std::string text = log.text();
    EXPECT_NE(text.find("sys_mcast_join() join 239.10.11.12-127.0.0.1 fd=" + fd + "errno:98\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("sys_mcast_unjoin() unjoin 239.10.11.13-127.0.0.1 fd=" + fd + "errno:" + std::to_string(rc) +
                        "\n"),
              std::string::npos)
        << text;
}

TEST(NetTcpServer, ListensOnThePortTheSystemPicks)
{
    Fd server;
    ASSERT_EQ(sys_tcp_server_open(server.out(), 0, false, SYS_LOCALHOST, 65536, 65536), 0);
    unsigned ip = 0;
    unsigned short port = 0;
    ASSERT_EQ(sys_getsockname(server.get(), &ip, &port), 0);
    EXPECT_EQ(ip, SYS_LOCALHOST);
    EXPECT_NE(port, 0);
    // The listener is left in blocking mode. The accept below does not wait, because the connect
    // has completed by then and its connection is already queued.
    EXPECT_EQ(::fcntl(server.get(), F_GETFL) & O_NONBLOCK, 0);
    Fd client;
    ASSERT_EQ(sys_tcp_connect(client.out(), SYS_LOCALHOST, port, 2000, 0, 0), 0);
    Fd accepted;
    EXPECT_EQ(sys_tcp_accept(server.get(), accepted.out(), nullptr, nullptr), 0);
}

TEST(NetTcpServer, BusyPortFailsInTheBindStep)
{
    Fd first;
    ASSERT_EQ(sys_tcp_server_open(first.out(), 0, false, SYS_LOCALHOST, 0, 0), 0);
    const unsigned short port = local_port(first.get());
    for (bool reuse : {false, true}) {
        SCOPED_TRACE(reuse);
        StderrCapture log;
        // A recognisable number, so that a failure has to overwrite it with SYS_INVALID_SOCKET and
        // a caller cannot close an unrelated descriptor by mistake.
        sys_socket_t second = 1234;
        // Address reuse makes no difference while another socket is listening on the very same
        // address and port, so both rounds must fail alike.
        EXPECT_EQ(sys_tcp_server_open(&second, port, reuse, SYS_LOCALHOST, 0, 0), 98);
        EXPECT_EQ(second, SYS_INVALID_SOCKET);
        const std::string line = "sys_tcp_server_open bind(127.0.0.1:" + std::to_string(port) + ") errno:98\n";
        EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    }
}

// Sends a different byte each way, so that an end reading back its own data would be noticed. Each
// read waits for readiness first, because the ends may be non-blocking and would otherwise report
// that nothing is there yet. A failed ASSERT leaves this helper but not the calling test.
void expect_connected_to_each_other(int a, int b)
{
    int n = 0;
    char c = 0;
    int ready = 0;
    ASSERT_EQ(sys_write(a, "1", 1, &n), 0);
    ASSERT_EQ(sys_poll1(b, POLLIN, &ready, 2000), 0);
    ASSERT_EQ(sys_read(b, &c, 1, &n), 0);
    EXPECT_EQ(c, '1');
    ASSERT_EQ(sys_write(b, "2", 1, &n), 0);
    ASSERT_EQ(sys_poll1(a, POLLIN, &ready, 2000), 0);
    ASSERT_EQ(sys_read(a, &c, 1, &n), 0);
    EXPECT_EQ(c, '2');
}

TEST(NetTcpPipe, ConnectedEndsInTheModeAskedForAndNoListenerLeft)
{
    for (bool block : {false, true}) {
        SCOPED_TRACE(block);
        Fd one, two;
        ASSERT_EQ(sys_tcp_pipe_open(one.out(), two.out(), block), 0);
        for (int fd : {one.get(), two.get()}) {
            // Starts as the opposite of the expected mode, so a getter that stores nothing fails
            // the comparison.
            bool blocking = !block;
            ASSERT_EQ(sys_so_get_blocking(fd, &blocking), 0);
            EXPECT_EQ(blocking, block);
        }
        expect_connected_to_each_other(one.get(), two.get());
        // The first end is the connecting one; its peer was the listener.
        unsigned ip = 0;
        unsigned short listener_port = 0;
        ASSERT_EQ(sys_getpeername(one.get(), &ip, &listener_port), 0);
        EXPECT_EQ(ip, SYS_LOCALHOST);
        // An accepted socket keeps the port of its listener, which is why the peer port of the
        // first end is also the listener's port.
        EXPECT_EQ(listener_port, local_port(two.get()));
        Fd probe;
        // The pair still uses this port, but established connections do not accept new ones. A
        // refusal therefore shows that the listening socket itself is closed.
        EXPECT_EQ(sys_tcp_connect(probe.out(), SYS_LOCALHOST, listener_port, 2000, 0, 0), SYS_ERROR_ECONNREFUSED);
    }
}

TEST(NetTcpPipe, BothEndsSendSmallWritesAtOnce)
{
    Fd one, two;
    ASSERT_EQ(sys_tcp_pipe_open(one.out(), two.out(), true), 0);
    for (int fd : {one.get(), two.get()}) {
        int on = 0;
        socklen_t len = sizeof on;
        ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
        EXPECT_EQ(on, 1);
    }
}

// A child process the application starts must not inherit them.
TEST(NetSockets, EverySocketTheLayerOpensIsCloseOnExec)
{
    Fd server, client, accepted, udp, one, two;
    ASSERT_EQ(sys_tcp_server_open(server.out(), 0, false, SYS_LOCALHOST, 0, 0), 0);
    ASSERT_EQ(sys_tcp_connect(client.out(), SYS_LOCALHOST, local_port(server.get()), 2000, 0, 0), 0);
    ASSERT_EQ(sys_tcp_accept(server.get(), accepted.out(), nullptr, nullptr), 0);
    ASSERT_EQ(sys_udp_open(udp.out(), 0, false), 0);
    ASSERT_EQ(sys_tcp_pipe_open(one.out(), two.out(), false), 0);
    const struct {
        const char* what;
        int fd;
    } opened[] = {{"server", server.get()}, {"client", client.get()}, {"accepted", accepted.get()},
                  {"udp", udp.get()},       {"pipe one", one.get()},  {"pipe two", two.get()}};
    for (const auto& o : opened) {
        // Reset for each socket, so that one socket's flag cannot pass for the next one's.
        bool close_on_exec = false;
        ASSERT_EQ(sys_so_get_close_on_exec(o.fd, &close_on_exec), 0) << o.what;
        EXPECT_TRUE(close_on_exec) << o.what;
    }
}

// Connects a stranger to the pair's listener before its own end does.
void connect_stranger(unsigned short port, void* context)
{
    Fd* stranger = static_cast<Fd*>(context);
    // The callback has no return value, so a failed connect is signalled by an empty descriptor,
    // which the test checks for once the pair is open.
    if (sys_tcp_connect(stranger->out(), SYS_LOCALHOST, port, 2000, 0, 0) != 0) stranger->reset();
}

TEST(NetTcpPipe, AStrangersConnectionIsTurnedAway)
{
    Fd stranger;
    Fd one, two;
    // The callback runs while the listener is open and before the pair's own connect, so the
    // stranger is ahead in the queue. Taking the first accepted connection without checking it
    // would join the second end to the stranger.
    ASSERT_EQ(tcp_pipe_open(one.out(), two.out(), false, connect_stranger, &stranger), 0);
    ASSERT_GE(stranger.get(), 0);
    expect_connected_to_each_other(one.get(), two.get());
    // The stranger was accepted only to be closed.
    char c;
    int n = -1;
    int ready = 0;
    ASSERT_EQ(sys_poll1(stranger.get(), POLLIN, &ready, 2000), 0);
    const int rc = sys_read(stranger.get(), &c, 1, &n);
    // Both outcomes mean that the other side has closed. Which one is seen depends on how it
    // closed, so neither is singled out.
    EXPECT_TRUE(rc == SYS_ERROR_ECLOSED || rc == SYS_ERROR_ECONNRESET) << rc;
}

}  // namespace
