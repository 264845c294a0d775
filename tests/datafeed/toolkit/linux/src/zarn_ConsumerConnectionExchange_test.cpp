// ctest-labels: threads
#include <zarn/private/ConsumerConnection.h>

#include "connection_access.h"
#include "feed_wire.h"
#include "log_capture.h"
#include "log_lines.h"
#include "loopback_peers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>

#include <random>
#include <sstream>
#include <thread>

using namespace WOX;
using namespace zarn_test;

typedef ConsumerConnectionTestAccess Access;

namespace {

// A connection opened on an attached socket whose other end the test plays.
class Attached : public ::testing::Test {
protected:
    explicit Attached(ConnectionPeriods periods = fast_periods()) : conn(periods) {}
    void SetUp() override
    {
        Pair p = tcp_pair();
        peer = std::move(p.server);
        const int fd = p.client.release();
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        Access::set_entries(conn, {Access::entry(ConnectionInfo::ATTACH_SOCKET_HOST, std::to_string(fd))});
        opened_at = std::chrono::steady_clock::now();
        ASSERT_EQ(0, conn.open(true, nullptr));
        const std::vector<Received> up = take_messages(conn, 1);
        ASSERT_EQ(1u, up.size());
        EXPECT_EQ("CONNECTED", up[0].key);
        EXPECT_EQ(0, up[0].error);
        EXPECT_EQ(ConnectionInfo::ATTACH_SOCKET_HOST, up[0].host);
    }
    void TearDown() override { conn.close(false); }

    void send(const Bytes& b) { ASSERT_TRUE(write_bytes(peer.get(), b.data(), b.size())); }
    // Frames the library wrote, read until `n` arrived or the wait ran out.
    std::vector<WrittenFrame> frames_written(size_t n, int ms = PEER_WAIT_MS)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::vector<WrittenFrame> frames;
        while (frames.size() < n && wait_readable(peer.get(), ms_left(deadline))) {
            unsigned char buf[4096];
            const ssize_t r = ::read(peer.get(), buf, sizeof buf);
            if (r <= 0) break;
            wire.insert(wire.end(), buf, buf + r);
            frames = written_frames(wire);
        }
        return frames;
    }

    ConsumerConnection conn;
    Fd peer;
    Bytes wire;
    // Before the open: the line's silence cannot begin earlier, so a time
    // counted from here is never shorter than the silence, however slowly
    // the test's own thread runs.
    std::chrono::steady_clock::time_point opened_at;
};

Bytes r_frame(int tag, int n_fields = 3) { return frame('R', encode(data_message(tag, "K" + std::to_string(tag), n_fields))); }
Bytes c_frame(const RT_Message& m) { return frame('C', encode(m)); }

}  // namespace

TEST_F(Attached, DataMessagesInAnyFragmentsReachTheQueueInOrder)
{
    Deflater d;
    const Bytes stream = r_frame(1) + r_frame(2) + frame('X', text("skipped")) + r_frame(3, 10);
    const Bytes raw = d.chunks(stream) + plain_chunks(r_frame(4), 5);
    std::mt19937 rng(7);
    for (size_t off = 0; off < raw.size();) {
        const size_t n = std::min<size_t>(raw.size() - off, 1 + rng() % 9);
        send(Bytes(raw.begin() + off, raw.begin() + off + n));
        off += n;
    }
    const std::vector<Received> got = take_messages(conn, 4);
    ASSERT_EQ(4u, got.size());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(i + 1, got[i].tag);
        EXPECT_EQ("K" + std::to_string(i + 1), got[i].key);
    }
    EXPECT_EQ(raw.size(), conn.get_bytes_read_count());
}

// The poll promised data to the first read of a wake-up: finding none is
// logged.  A later read of the same burst that finds none is its end.
TEST(ReadMessages, OnlyTheFirstReadOfAWakeUpFindingNothingIsLogged)
{
    ConsumerConnection conn(fast_periods());
    ASSERT_EQ(0, Access::open_notify_pair(conn));
    Access::begin_stream(conn);
    Pair p = tcp_pair();
    ::fcntl(p.client.get(), F_SETFL, ::fcntl(p.client.get(), F_GETFL) | O_NONBLOCK);
    {
        StderrCapture log;
        EXPECT_EQ(0, Access::read_messages(conn, p.client.get()));
        EXPECT_EQ(std::vector<std::string>{"TODO: REMOVE RECEIVED UNEXPECTED ERR:11"}, log_texts(log.text()));
    }
    // One whole read's room of chunks, so the reader reads again and finds
    // the line empty.
    Bytes stream;
    for (int tag = 1; stream.size() < 2 * Access::READ_ROOM; ++tag) {
        const Bytes f = r_frame(tag, 20);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    const Bytes chunks = plain_chunks(stream);
    const Bytes room(chunks.begin(), chunks.begin() + Access::READ_ROOM);
    ASSERT_TRUE(write_bytes(p.server.get(), room.data(), room.size()));
    const int room_size = static_cast<int>(Access::READ_ROOM);
    int waiting = 0;
    for (int i = 0; i < 200 && waiting < room_size; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::ioctl(p.client.get(), FIONREAD, &waiting);
    }
    ASSERT_EQ(room_size, waiting);
    StderrCapture log;
    EXPECT_EQ(0, Access::read_messages(conn, p.client.get()));
    EXPECT_EQ("", log.text());
    EXPECT_GT(conn.get_num_messages(), 0u);
}

TEST_F(Attached, QueuedRequestsGoOutInOrderAsQAndV)
{
    for (const char* key : {"IBM", "A,B", "MSFT"}) {
        RT_RequestRep r;
        r.service = "EQ";
        r.key = key;
        conn.add_request(&r);
    }
    const std::vector<WrittenFrame> f = frames_written(3);
    ASSERT_EQ(3u, f.size());
    const std::string types{f[0].type, f[1].type, f[2].type};
    EXPECT_EQ("QVQ", types);
}

TEST_F(Attached, KeepAliveRequestsAreAnsweredWithTheirPermissions)
{
    RT_Message ka = control("KA_REQ");
    ka.set_permissions("perm\x01 bytes", 11);
    send(plain_chunks(c_frame(ka)));
    const std::vector<WrittenFrame> f = frames_written(1);
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ('C', f[0].type);
    const RT_Message resp = decoded(f[0].body);
    EXPECT_EQ("KA_RESP", key_of(resp));
    int len = 0;
    const char* p = resp.get_permissions(&len);
    EXPECT_EQ(std::string("perm\x01 bytes", 11), std::string(p, static_cast<size_t>(len)));
}

TEST_F(Attached, ControlKeysThatOnlyBeginLikeACommandAreIgnored)
{
    StderrCapture cap;
    send(plain_chunks(c_frame(control("KI")) + c_frame(control("RE", 5)) + c_frame(control("")) + r_frame(9)));
    const std::vector<Received> got = take_messages(conn, 1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(9, got[0].tag);
    EXPECT_EQ(3u, count_of(cap.text(), "Unknown control message type: "));
    // No keep-alive answer either; the idle keep-alive request may come (at
    // 1 s of silence) on a machine slow enough.
    for (const WrittenFrame& f : frames_written(1, 60)) EXPECT_NE("KA_RESP", key_of(decoded(f.body)));
}

TEST_F(Attached, AFrameOfAnUnknownTypeIsSkippedAndTheLineStays)
{
    StderrCapture cap;
    send(plain_chunks(r_frame(1) + frame('X', text("junk")) + r_frame(2)));
    const std::vector<Received> got = take_messages(conn, 2);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(1, got[0].tag);
    EXPECT_EQ(2, got[1].tag);
    EXPECT_EQ(1u, count_of(cap.text(), "RT: Bad Protocol; Dropping Msg. mtype: X"));
    send(plain_chunks(r_frame(3)));
    const std::vector<Received> later = take_messages(conn, 1);
    ASSERT_EQ(1u, later.size());
    EXPECT_EQ(3, later[0].tag);
}

TEST_F(Attached, ReconnectOrderReportsAndDropsTheLine)
{
    send(plain_chunks(c_frame(control("RECONNECT", 0))));
    const std::vector<Received> got = take_messages(conn, 2);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("RECONNECTING", got[0].key);
    EXPECT_EQ(0, got[0].error);
    EXPECT_EQ("DISCONNECTED", got[1].key);
    EXPECT_EQ(RT_E_NO_CONN, got[1].error);
    EXPECT_EQ("Error during read", got[1].text);
}

TEST(LineControl, AReconnectWaitBelowZeroCountsAsNone)
{
    struct Case {
        int wait;
        int expected;
    } cases[] = {{5, 5}, {0, 0}, {-7, 0}};
    for (const Case& c : cases) {
        ConsumerConnection conn;
        EXPECT_EQ(RT_E_NO_CONN, Access::handle_line_ctrl_msg(conn, control("RECONNECT", c.wait)));
        EXPECT_EQ(c.expected, Access::retry_wait(conn)) << c.wait;
        EXPECT_EQ(1u, conn.get_num_messages());  // "RECONNECTING"
    }
}

TEST_F(Attached, AnUndecodableBodyDropsTheLineAfterTheGoodOnes)
{
    send(plain_chunks(r_frame(1) + r_frame(2) + frame('R', text("garbage")) + r_frame(3)));
    const std::vector<Received> got = take_messages(conn, 3);
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ(1, got[0].tag);
    EXPECT_EQ(2, got[1].tag);
    EXPECT_EQ("DISCONNECTED", got[2].key);
    EXPECT_EQ(RT_E_PROTOCOL, got[2].error);
}

TEST_F(Attached, AFailedInflateDropsTheLineKeepingWhatCameBefore)
{
    send(plain_chunks(r_frame(1)) + text("\x08\x04\xDE\xAD\xBE\xEF"));
    const std::vector<Received> got = take_messages(conn, 2);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(1, got[0].tag);
    EXPECT_EQ("DISCONNECTED", got[1].key);
    EXPECT_EQ(Z_DATA_ERROR, got[1].error);
}

TEST_F(Attached, ACorruptedCompressedChunkDropsTheLine)
{
    Deflater d;
    StderrCapture cap;
    const Bytes first = d.chunks(r_frame(1));  // in stream order
    const Bytes later = d.chunks(r_frame(2));
    send(first + Bytes{0x08, 0x01, 0x06} + later);  // a reserved block type between
    const std::vector<Received> got = take_messages(conn, 2);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(1, got[0].tag);
    EXPECT_EQ("DISCONNECTED", got[1].key);
    EXPECT_EQ(Z_DATA_ERROR, got[1].error);
    EXPECT_EQ(1u, count_of(cap.text(), "inflate failed; e: -3, desc: invalid block type\n"));
    EXPECT_EQ(1u, count_of(cap.text(), "zlib_inflate failed; e: -3\n"));
}

// 40 KB on the line that inflate to 40 MB, made before the line opens.  The
// engine's real periods: a slow build must not see the line dropped as
// silent while it inflates.
class AttachedForABomb : public Attached {
protected:
    AttachedForABomb() : Attached(ConnectionPeriods()) {}
    void SetUp() override
    {
        Deflater d;
        stream = r_frame(1);
        const Bytes filler = frame('X', Bytes(1024 * 1024, 'z'));
        for (size_t i = 0; i < skipped; ++i) stream.insert(stream.end(), filler.begin(), filler.end());
        const Bytes last = r_frame(2);
        stream.insert(stream.end(), last.begin(), last.end());
        raw = d.chunks(stream);
        Attached::SetUp();
    }
    const size_t skipped = 40;
    Bytes stream, raw;
};

// The reader takes such a stream a budget at a time, so its buffer stays far
// below what the line expands to, and every message still arrives, in order.
TEST_F(AttachedForABomb, AStreamThatInflatesAThousandfoldIsTakenABudgetAtATime)
{
    StderrCapture cap;  // the skipped frames are logged
    ASSERT_LT(raw.size(), stream.size() / 500);
    send(raw);
    // Slow under a sanitizer: 40 MB go through its checked copies.
    const std::vector<Received> got = take_messages(conn, 2, 30000);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(1, got[0].tag);
    EXPECT_EQ(2, got[1].tag);
    const size_t peak = Access::read_buffer_capacity(conn);
    EXPECT_LT(peak, 3 * Access::READ_OUT_BUDGET);
    EXPECT_GT(stream.size(), 4 * Access::READ_OUT_BUDGET);
    EXPECT_EQ(skipped, count_of(cap.text(), "RT: Bad Protocol; Dropping Msg. mtype: X\n"));
    // The next read finds the buffer empty and gives the large block back.
    ASSERT_GT(peak, Access::READ_OUT_BUDGET);
    send(plain_chunks(r_frame(3), 7));
    const std::vector<Received> next = take_messages(conn, 1);
    ASSERT_EQ(1u, next.size());
    EXPECT_EQ(3, next[0].tag);
    EXPECT_LE(Access::read_buffer_capacity(conn), Access::READ_OUT_BUDGET);
}

TEST_F(Attached, ThePeerClosingIsADropWithCode32)
{
    peer.reset();
    const std::vector<Received> got = take_messages(conn, 1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("DISCONNECTED", got[0].key);
    EXPECT_EQ(32, got[0].error);
    EXPECT_EQ("Error during read", got[0].text);
}

TEST_F(Attached, ASilentLineGetsKeepAlivesThenIsDropped)
{
    StderrCapture log;
    const std::vector<WrittenFrame> f = frames_written(1);
    ASSERT_EQ(1u, f.size());
    const auto ka_after = std::chrono::steady_clock::now() - opened_at;
    EXPECT_GE(ka_after, std::chrono::milliseconds(950));  // 1 s of silence
    const RT_Message ka = decoded(f[0].body);
    EXPECT_EQ("KA_REQ", key_of(ka));
    EXPECT_STREQ(":&attach_socket&", ka.get_permissions());  // user text used up by the attachment
    const std::vector<Received> got = take_messages(conn, 1, 40000);  // ten times the idle limit
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("DISCONNECTED", got[0].key);
    EXPECT_EQ(110, got[0].error);
    EXPECT_EQ("Idle Connection Timeout", got[0].text);
    EXPECT_GE(std::chrono::steady_clock::now() - opened_at, std::chrono::milliseconds(3950));
    // Later attempts find the socket number used up; they are only logged,
    // and a report of one would be queued before the next is logged.
    ASSERT_TRUE(captured_at_least(log, "RT: ServerConnect, connect failed e:-59\n", 3));
    EXPECT_EQ(0u, conn.get_num_messages());
}

TEST_F(Attached, AnsweredKeepAlivesKeepTheLineUp)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(8000);  // twice the idle limit
    while (std::chrono::steady_clock::now() < end) {
        send(plain_chunks(c_frame(control("KA_RESP"))));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(take_messages(conn, 1, 10).empty());
}

TEST_F(Attached, ADropMadeByATimerIsReported)
{
    Access::add_disconnecting_timer(conn, 30);
    const std::vector<Received> got = take_messages(conn, 1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("DISCONNECTED", got[0].key);
    EXPECT_NE(0, got[0].error);
}

TEST_F(Attached, SettersAndStatisticsAreSafeWhileTheLineRuns)
{
    // Run under ThreadSanitizer: the engine's thread reads all of these.
    std::thread feeder([this] {
        for (int i = 0; i < 200; ++i) send(plain_chunks(r_frame(i + 1)));
    });
    int calls = 0;
    for (int i = 0; i < 200; ++i) {
        conn.set_notify_function([](void* n) { ++*static_cast<int*>(n); }, &calls, nullptr, nullptr, nullptr);
        conn.set_http_proxy("proxy:3128", "user", "pw");
        conn.set_config(std::make_shared<ConfigFile>());
        std::ostringstream os;
        conn.on_print_stats(os, 0, 1);
        conn.get_bytes_read_count();
    }
    feeder.join();
    EXPECT_EQ(200u, take_messages(conn, 200).size());
    conn.set_notify_function(nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(AttachedSocket, OnlyANonNegativeDecimalNumberIsTaken)
{
    for (const char* text : {"", "abc", "-1", "12x", " 7", "99999999999"}) {
        ConsumerConnection c(fast_periods());
        Access::set_entries(c, {Access::entry(ConnectionInfo::ATTACH_SOCKET_HOST, text)});
        RT_Message auth;
        EXPECT_EQ(RT_E_INVAL, c.open(false, &auth)) << text;
        EXPECT_STREQ("DISCONNECTED", auth.get_key());
        EXPECT_EQ(RT_E_INVAL, auth.get_error());
        EXPECT_NE(-1, c.getFD());  // the notify pair was made all the same
    }
}

TEST(AttachedSocket, CloseWhileWaitingToReconnectEndsAtOnceAndPostsNothing)
{
    ConsumerConnection c;  // the library's 15 s retry wait
    Access::set_entries(c, {Access::entry(ConnectionInfo::ATTACH_SOCKET_HOST, "")});
    ASSERT_EQ(0, c.open(true, nullptr));
    const std::vector<Received> first = take_messages(c, 1);
    ASSERT_EQ(1u, first.size());  // the first failure of an asynchronous open is posted
    EXPECT_EQ("waiting for new socket attachment", first[0].text);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, c.close(false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(0u, c.get_num_messages());
}

namespace {

// The application's consumer, with static storage duration: the exit that
// "KILL" starts destroys it on the communication thread.
ConsumerConnection& static_connection()
{
    static ConsumerConnection conn(fast_periods());
    return conn;
}

// In a forked child: attach, receive "KILL", and see the process end.
[[noreturn]] void child_receiving_kill(int reason_code)
{
    Pair p = tcp_pair();
    const int fd = p.client.release();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ConsumerConnection& conn = static_connection();
    Access::set_entries(conn, {Access::entry(ConnectionInfo::ATTACH_SOCKET_HOST, std::to_string(fd))});
    if (conn.open(true, nullptr) != 0) ::_exit(2);
    const Bytes kill = plain_chunks(frame('C', encode(control("KILL", reason_code, "maintenance"))));
    write_bytes(p.server.get(), kill.data(), kill.size());
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ::_exit(3);  // still running: the order was not carried out
}

}  // namespace

TEST(LineControl, KillEndsTheProcessWithStatusZero)
{
    for (int reason : {0, 42}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) child_receiving_kill(reason);
        int status = -1;
        pid_t done = 0;
        for (int i = 0; i < 1000 && done == 0; ++i) {
            done = ::waitpid(pid, &status, WNOHANG);
            if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (done == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "the child did not end: a deadlock on exit";
        }
        ASSERT_TRUE(WIFEXITED(status)) << reason;
        EXPECT_EQ(0, WEXITSTATUS(status)) << reason;
    }
}
