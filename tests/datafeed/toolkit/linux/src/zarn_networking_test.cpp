/*
 * Checks closing a socket and the option setters and getters of the networking layer against what
 * the system itself reports. Most tests set a value through the layer, read it back through the
 * matching getter and compare, first giving the result variable a different value so that a getter
 * that stores nothing is noticed. Where the system's answer may vary, the test asks the system
 * directly and expects the layer to agree. The last test uses a closed descriptor to check that
 * failing getters leave their outputs alone.
 */
#include <zarn/sys/networking.h>

#include <gtest/gtest.h>

#include <loopback.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <string>

using namespace WOX;
using namespace zarn_test;

namespace {

TEST(NetClose, InvalidSocketIsAcceptedAndASecondCloseFails)
{
    EXPECT_EQ(sys_close_socket(SYS_INVALID_SOCKET), 0);
    Fd sock(::socket(AF_INET, SOCK_DGRAM, 0));
    // Ownership is given up here, so the destructor does not close the number again. The second
    // close gives EBADF only while nothing opens a descriptor in between, as the system would hand
    // out the same number again.
    const int fd = sock.release();
    EXPECT_EQ(sys_close_socket(fd), 0);
    EXPECT_EQ(sys_close_socket(fd), SYS_ERROR_EBADF);
}

TEST(NetOptions, BlockingModeKeepsTheOtherStatusFlags)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    Fd r(p[0]), w(p[1]);
    // F_SETFL replaces the status flags as a whole, so O_APPEND would vanish if the mode were set
    // without first reading the current flags.
    ASSERT_EQ(::fcntl(w.get(), F_SETFL, O_APPEND), 0);
    // A new pipe is blocking, so starting with false makes each of the three steps a real change.
    for (bool block : {false, true, false}) {
        ASSERT_EQ(sys_so_set_blocking(w.get(), block), 0);
        bool got = !block;
        ASSERT_EQ(sys_so_get_blocking(w.get(), &got), 0);
        EXPECT_EQ(got, block);
        EXPECT_NE(::fcntl(w.get(), F_GETFL) & O_APPEND, 0);
    }
}

struct BoolOption {
    const char* name;
    int (*set)(sys_socket_t, bool);
    int (*get)(sys_socket_t, bool*);
};

TEST(NetOptions, SwitchesReadBackAsSet)
{
    const BoolOption options[] = {
        {"close on exec", sys_so_set_close_on_exec, sys_so_get_close_on_exec},
        {"keepalive", sys_so_set_keepalive, sys_so_get_keepalive},
    };
    for (const BoolOption& o : options) {
        Fd sock(::socket(AF_INET, SOCK_STREAM, 0));
        for (bool on : {true, false}) {
            SCOPED_TRACE(std::string(o.name) + (on ? " on" : " off"));
            ASSERT_EQ(o.set(sock.get(), on), 0);
            bool got = !on;
            ASSERT_EQ(o.get(sock.get(), &got), 0);
            EXPECT_EQ(got, on);
        }
    }
}

TEST(NetOptions, MulticastTtlKeepsTheLowEightBits)
{
    Fd sock(::socket(AF_INET, SOCK_DGRAM, 0));
    const struct {
        int set;
        // Only the low byte counts: 257 is 256 + 1 and reads back as 1, while -1 has all bits set
        // and reads back as 255.
        int read_back;
    } cases[] = {{257, 1}, {0, 0}, {255, 255}, {-1, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        ASSERT_EQ(sys_so_set_ttl(sock.get(), c.set), 0);
        int got = -5;
        ASSERT_EQ(sys_so_get_ttl(sock.get(), &got), 0);
        EXPECT_EQ(got, c.read_back);
    }
}

TEST(NetOptions, MulticastInterfaceInHostOrder)
{
    Fd sock(::socket(AF_INET, SOCK_DGRAM, 0));
    ASSERT_EQ(sys_so_set_mcast_if(sock.get(), SYS_LOCALHOST), 0);
    unsigned got = 0;
    ASSERT_EQ(sys_so_get_mcast_if(sock.get(), &got), 0);
    EXPECT_EQ(got, SYS_LOCALHOST);
}

// What the system says to a segment size asked for directly.
int system_answer_to_mss(int mss)
{
    Fd sock(::socket(AF_INET, SOCK_STREAM, 0));
    if (::setsockopt(sock.get(), IPPROTO_TCP, TCP_MAXSEG, &mss, sizeof mss) == 0) return 0;
    // The value of errno is copied into the result before the socket's destructor runs, so closing
    // cannot change it.
    return errno;
}

TEST(NetOptions, SegmentSizesBelow32AreRaisedTo32)
{
    const struct {
        int set;
        // The size the layer is expected to pass on. 10 and -4 become 32, but 0 goes through
        // unchanged. The result is compared with the system's answer to that size, so the test
        // holds whether the system accepts or rejects it.
        int asked;
    } cases[] = {{10, 32}, {-4, 32}, {0, 0}, {536, 536}, {1000, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        Fd sock(::socket(AF_INET, SOCK_STREAM, 0));
        EXPECT_EQ(sys_so_set_tcp_maxseg(sock.get(), c.set), system_answer_to_mss(c.asked));
    }
    Fd sock(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(sys_so_set_tcp_maxseg(sock.get(), 1000), 0);
    int got = 0;
    ASSERT_EQ(sys_so_get_tcp_maxseg(sock.get(), &got), 0);
    EXPECT_EQ(got, 1000);
}

TEST(NetOptions, BufferSizesReachTheSystem)
{
    Fd sock(::socket(AF_INET, SOCK_STREAM, 0));
    int before = 0;
    ASSERT_EQ(sys_so_get_recv_size(sock.get(), &before), 0);
    // Only growth is checked, since the system may store a different number than the one
    // requested.
    ASSERT_EQ(sys_so_set_recv_size(sock.get(), before * 2), 0);
    int after = 0;
    ASSERT_EQ(sys_so_get_recv_size(sock.get(), &after), 0);
    EXPECT_GT(after, before);
    ASSERT_EQ(sys_so_get_send_size(sock.get(), &before), 0);
    ASSERT_EQ(sys_so_set_send_size(sock.get(), before * 2), 0);
    ASSERT_EQ(sys_so_get_send_size(sock.get(), &after), 0);
    EXPECT_GT(after, before);
}

TEST(NetOptions, GettersWriteNothingOnFailure)
{
    Fd sock(::socket(AF_INET, SOCK_DGRAM, 0));
    // The number now refers to nothing, so each getter below fails with EBADF as long as no new
    // descriptor is opened meanwhile.
    const int fd = sock.release();
    ::close(fd);
    int i = 77;
    bool b = true;
    unsigned u = 77;
    EXPECT_EQ(sys_so_get_recv_size(fd, &i), SYS_ERROR_EBADF);
    EXPECT_EQ(sys_so_get_ttl(fd, &i), SYS_ERROR_EBADF);
    EXPECT_EQ(sys_so_get_so_error(fd, &i), SYS_ERROR_EBADF);
    EXPECT_EQ(i, 77);
    EXPECT_EQ(sys_so_get_blocking(fd, &b), SYS_ERROR_EBADF);
    EXPECT_EQ(sys_so_get_keepalive(fd, &b), SYS_ERROR_EBADF);
    EXPECT_TRUE(b);
    EXPECT_EQ(sys_so_get_mcast_if(fd, &u), SYS_ERROR_EBADF);
    EXPECT_EQ(u, 77u);
}

}  // namespace
