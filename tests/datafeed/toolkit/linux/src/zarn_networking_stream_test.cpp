/*
 * Checks reading and writing on streams, from single calls up to transfers that loop until a byte
 * count is reached. Single calls may move fewer bytes than asked; the complete forms go on through
 * short transfers and signals, and report the bytes moved when they stop early. The limited forms
 * add a time limit that applies to silence, not to the transfer as a whole. Where data must arrive
 * while the test is blocked in a call, a child process holds the other end and the test closes its
 * own copy of it.
 */
#include <zarn/sys/networking.h>

#include <gtest/gtest.h>

#include <log_capture.h>
#include <loopback.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

using namespace WOX;
using namespace zarn_test;

namespace {

// Repeats because ::write may accept only part of the data. A return of 0 counts as a failure too,
// so the loop cannot spin without progress.
void write_all(int fd, const std::string& s)
{
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0) throw std::runtime_error("write");
        done += static_cast<size_t>(n);
    }
}

// Fills the socket's send path until a non-blocking write would block.
int fill_until_blocked(int fd)
{
    // The old flags are put back at the end, so a blocking socket is blocking again for the
    // caller.
    const int old = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, old | O_NONBLOCK);
    std::vector<char> chunk(65536, 'x');
    int total = 0;
    // At most 1000 * 65536 = 65536000 bytes, which bounds the loop and fits the int total.
    for (int i = 0; i < 1000; ++i) {
        const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        total += static_cast<int>(n);
    }
    ::fcntl(fd, F_SETFL, old);
    return total;
}

TEST(NetSingleTransfer, ReadOfClosedStreamAndEmptyRequests)
{
    Pair p = tcp_pair();
    p.client.reset();
    char buf[8];
    int n = -7;
    // A request for zero bytes succeeds even though the peer has closed. ::read returns 0 for both
    // cases, so the wrapper has to tell them apart by the size asked for.
    EXPECT_EQ(sys_read(p.server.get(), buf, 0, &n), 0);
    EXPECT_EQ(n, 0);
    n = -7;
    EXPECT_EQ(sys_read(p.server.get(), buf, sizeof buf, &n), SYS_ERROR_ECLOSED);
    EXPECT_EQ(n, 0);
}

TEST(NetSingleTransfer, ShortReadIsSuccess)
{
    Pair p = tcp_pair();
    write_all(p.client.get(), "abc");
    char buf[16];
    int n = 0;
    ASSERT_EQ(sys_read(p.server.get(), buf, sizeof buf, &n), 0);
    // The data has no terminator, so the text is built from the returned count.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "abc");
}

TEST(NetSingleTransfer, NonBlockingReadWithNothingThereGives11)
{
    Pair p = tcp_pair();
    ASSERT_EQ(sys_so_set_blocking(p.server.get(), false), 0);
    char buf[4];
    int n = -1;
    EXPECT_EQ(sys_read(p.server.get(), buf, sizeof buf, &n), SYS_ERROR_EWOULDBLOCK);
    EXPECT_EQ(n, 0);
}

TEST(NetSingleTransfer, NegativeCountIsRefusedWithoutACall)
{
    Pair p = tcp_pair();
    write_all(p.client.get(), "abc");
    char buf[4];
    int n = -1;
    // Passed on to ::read, a negative count would turn into a huge unsigned size. It is refused
    // beforehand, and the count output is still set to 0.
    EXPECT_EQ(sys_read(p.server.get(), buf, -1, &n), SYS_ERROR_EINVAL);
    EXPECT_EQ(n, 0);
    n = -1;
    EXPECT_EQ(sys_write(p.server.get(), buf, -3, &n), SYS_ERROR_EINVAL);
    EXPECT_EQ(n, 0);
    n = -1;
    EXPECT_EQ(sys_write_socket(p.server.get(), buf, -3, &n), SYS_ERROR_EINVAL);
    EXPECT_EQ(n, 0);
    // The bytes are still there.
    ASSERT_EQ(sys_read(p.server.get(), buf, 3, &n), 0);
    // All three bytes are still queued, so the refused read consumed nothing.
    EXPECT_EQ(n, 3);
}

TEST(NetSingleTransfer, WritesToAResetPeerGiveAnErrorAndNoSignal)
{
    // Default SIGPIPE handling would end this process.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    struct sigaction old;
    ::sigaction(SIGPIPE, &dfl, &old);

    Pair p = tcp_pair();
    abort_on_close(p.server.get());
    p.server.reset();
    int n = -1;
    int rc = 0;
    // The first send may still be accepted before the reset arrives.
    for (int i = 0; i < 20 && rc == 0; ++i) {
        // Up to 20 attempts with 10 ms pauses leave about 200 ms for the reset to arrive.
        rc = sys_write_socket(p.client.get(), "x", 1, &n);
        if (rc == 0) sleep_ms(10);
    }
    EXPECT_TRUE(rc == SYS_ERROR_ECLOSED || rc == SYS_ERROR_ECONNRESET) << rc;
    // An earlier accepted send stored 1 here, so the failing call must have set it back to 0.
    EXPECT_EQ(n, 0);
    ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(NetSingleTransfer, EmptySendOnConnectedSocketSucceeds)
{
    Pair p = tcp_pair();
    int n = -1;
    EXPECT_EQ(sys_write_socket(p.client.get(), "", 0, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(sys_write(p.client.get(), "", 0, &n), 0);
}

TEST(NetCompleteTransfer, CountsOfZeroOrLessAreReportedBack)
{
    Pair p = tcp_pair();
    char buf[1];
    int n = 99;
    EXPECT_EQ(sys_write_complete(p.client.get(), buf, 0, &n), 0);
    EXPECT_EQ(n, 0);
    // Without a time limit, a count of zero or less moves nothing and comes back as the number
    // transferred, so -5 is reported as -5 with success. Callers must not add it up unchecked.
    EXPECT_EQ(sys_write_complete(p.client.get(), buf, -5, &n), 0);
    EXPECT_EQ(n, -5);
    EXPECT_EQ(sys_read_complete(p.client.get(), buf, -5, &n), 0);
    EXPECT_EQ(n, -5);
    // The limited forms report 0 instead.
    EXPECT_EQ(sys_read_complete(p.client.get(), buf, -5, &n, 10), 0);
    EXPECT_EQ(n, 0);
    n = 99;
    EXPECT_EQ(sys_write_complete(p.client.get(), buf, -5, &n, 10), 0);
    EXPECT_EQ(n, 0);
}

TEST(NetCompleteTransfer, ReadGathersPiecesAcrossInterruptions)
{
    Pair p = tcp_pair();
    const int fd = p.client.get();
    ChildPeer peer([fd] {
        for (int i = 0; i < 4; ++i) {
            write_all(fd, std::string(25, static_cast<char>('a' + i)));
            sleep_ms(60);
        }
    });
    p.client.reset();
    PeriodicSignal interrupts(15);
    std::vector<char> buf(100);
    int n = 0;
    EXPECT_EQ(sys_read_complete(p.server.get(), buf.data(), 100, &n), 0);
    EXPECT_EQ(n, 100);
    EXPECT_GT(interrupts.count(), 0);
    // The fourth piece belongs at offset 3 * 25 = 75. Finding it there shows that each read
    // continued behind the previous one instead of overwriting it.
    EXPECT_EQ(std::string(buf.data() + 75, 25), std::string(25, 'd'));
    EXPECT_EQ(peer.wait(), 0);
}

TEST(NetCompleteTransfer, ReadOfStreamThatEndsEarlyGives32AndTheCount)
{
    Pair p = tcp_pair();
    write_all(p.client.get(), std::string(60, 'z'));
    p.client.reset();
    std::vector<char> buf(100);
    int n = 0;
    EXPECT_EQ(sys_read_complete(p.server.get(), buf.data(), 100, &n), SYS_ERROR_ECLOSED);
    // The 60 bytes are in the buffer although the call failed, so the count is valid along with
    // the error.
    EXPECT_EQ(n, 60);
}

TEST(NetCompleteTransfer, NonBlockingWriteStopsWith11AndThePartialCount)
{
    Pair p = tcp_pair();
    ASSERT_EQ(sys_so_set_blocking(p.client.get(), false), 0);
    // 64 MiB, or 67108864 bytes, is meant to exceed what the socket buffers take while nobody
    // reads, so the write stops partway. The size still fits an int.
    std::vector<char> big(64 << 20, 'q');
    int n = 0;
    EXPECT_EQ(sys_write_complete(p.client.get(), big.data(), static_cast<int>(big.size()), &n),
              SYS_ERROR_EWOULDBLOCK);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<int>(big.size()));
}

// Two ways for a peer to stop after 60 of 100 bytes. They differ in the error returned, not in the
// count.
struct LimitedReadCase {
    const char* name;
    bool close_after_sending;
    int expected;
};

TEST(NetLimitedTransfer, ReadStopsAtSilenceOrEndWithThePartialCount)
{
    const LimitedReadCase cases[] = {
        {"peer falls silent", false, SYS_ERROR_ETIMEDOUT},
        {"peer closes", true, SYS_ERROR_ECLOSED},
    };
    for (const LimitedReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p = tcp_pair();
        write_all(p.client.get(), std::string(60, 'z'));
        if (c.close_after_sending) p.client.reset();
        std::vector<char> buf(100);
        int n = 0;
        EXPECT_EQ(sys_read_complete(p.server.get(), buf.data(), 100, &n, 150), c.expected);
        EXPECT_EQ(n, 60);
    }
}

TEST(NetLimitedTransfer, LimitOfZeroOnASocketThatIsNotReadyTimesOutAtOnce)
{
    Pair p = tcp_pair();
    char buf[10];
    int n = -1;
    // A limit of 0 means one look without waiting. It differs from the -1 that makes
    // sys_poll1_complete wait without end.
    EXPECT_EQ(sys_read_complete(p.server.get(), buf, 10, &n, 0), SYS_ERROR_ETIMEDOUT);
    EXPECT_EQ(n, 0);
}

TEST(NetLimitedTransfer, APeerThatKeepsSendingNeverTimesOut)
{
    Pair p = tcp_pair();
    const int fd = p.client.get();
    // 20 pieces 60 ms apart: the whole transfer takes twice the limit, and
    // a silence would have to last ten times longer than planned to reach it.
    // The peer starts on a go byte sent after the clock is read, so the
    // transfer cannot begin before it.
    ChildPeer peer([fd] {
        char go = 0;
        if (::read(fd, &go, 1) != 1) throw std::runtime_error("no go");
        for (int i = 0; i < 20; ++i) {
            write_all(fd, "12345");
            sleep_ms(60);
        }
    });
    p.client.reset();
    std::vector<char> buf(100);
    int n = 0;
    const auto start = std::chrono::steady_clock::now();
    write_all(p.server.get(), "g");
    // The pieces add up to 20 * 5 = 100 bytes. The last one leaves after 19 pauses of 60 ms, at
    // 1140 ms, so a limit of 600 ms on the whole transfer would cut it off.
    EXPECT_EQ(sys_read_complete(p.server.get(), buf.data(), 100, &n, 600), 0);
    EXPECT_EQ(n, 100);
    EXPECT_GE(ms_since(start), 600);
    EXPECT_EQ(peer.wait(), 0);
}

TEST(NetLimitedTransfer, ReadResumesAfterInterruptions)
{
    Pair p = tcp_pair();
    const int fd = p.client.get();
    ChildPeer peer([fd] {
        sleep_ms(100);
        write_all(fd, "late");
    });
    p.client.reset();
    PeriodicSignal interrupts(10);
    char buf[4];
    int n = 0;
    // Four bytes arrive together after about 100 ms, so the interruptions fall into the wait
    // itself and not between pieces.
    EXPECT_EQ(sys_read_complete(p.server.get(), buf, 4, &n, 2000), 0);
    EXPECT_EQ(n, 4);
    EXPECT_GT(interrupts.count(), 0);
    EXPECT_EQ(peer.wait(), 0);
}

TEST(NetLimitedTransfer, WriteToAPeerThatDoesNotReadTimesOutWithThePartialCount)
{
    Pair p = tcp_pair();
    ASSERT_EQ(sys_so_set_blocking(p.client.get(), false), 0);
    std::vector<char> big(64 << 20, 'q');
    int n = 0;
    // Nobody reads at the other end. Once the buffers are full no progress is possible, and 100 ms
    // of that ends the call with the count reached so far.
    EXPECT_EQ(sys_write_complete(p.client.get(), big.data(), static_cast<int>(big.size()), &n, 100),
              SYS_ERROR_ETIMEDOUT);
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<int>(big.size()));
}

TEST(NetLimitedTransfer, SocketWriteToAResetPeerEndsWithItsError)
{
    Pair p = tcp_pair();
    // With the send path already full, the 1 MiB write below cannot slip into free buffer space
    // before the reset is noticed.
    fill_until_blocked(p.client.get());
    abort_on_close(p.server.get());
    p.server.reset();
    std::vector<char> buf(1 << 20, 'r');
    int n = -1;
    const int rc = sys_write_socket_complete(p.client.get(), buf.data(), static_cast<int>(buf.size()), &n, 2000);
    // The connection error has to win over the 2000 ms limit, since waiting longer cannot help
    // once the peer is gone.
    EXPECT_TRUE(rc == SYS_ERROR_ECLOSED || rc == SYS_ERROR_ECONNRESET) << rc;
}

TEST(NetLimitedTransfer, PipeWhoseWriterClosedEndsWith32NotATimeOut)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    Fd r(ends[0]);
    Fd w(ends[1]);
    ASSERT_EQ(::write(w.get(), "ab", 2), 2);
    w.reset();
    // Once the two bytes are read, poll reports only a hang-up.
    char buf[4];
    int n = -1;
    // A hang-up without readable data must still lead to a read, because that read is what finds
    // the end of the stream. Waiting for POLLIN alone would use up the whole second and report a
    // time-out.
    EXPECT_EQ(sys_read_complete(r.get(), buf, 4, &n, 1000), SYS_ERROR_ECLOSED);
    EXPECT_EQ(n, 2);
}

TEST(NetLimitedTransfer, ClosedDescriptorGivesItsErrorNotATimeOut)
{
    // Duplicating and closing yields a number that was valid a moment ago and is no longer open.
    int fd = ::dup(1);
    ::close(fd);
    char buf[4];
    int n = -1;
    // ::poll does not fail for a closed descriptor but marks its entry with POLLNVAL, so the error
    // has to be derived from that or from the read that follows.
    EXPECT_EQ(sys_read_complete(fd, buf, 4, &n, 100), SYS_ERROR_EBADF);
    EXPECT_EQ(n, 0);
}

}  // namespace
