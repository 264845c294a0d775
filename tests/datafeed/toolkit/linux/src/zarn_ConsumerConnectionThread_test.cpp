// ctest-labels: threads
#include <zarn/private/ConsumerConnection.h>

#include "connection_access.h"
#include "feed_wire.h"
#include "login_exchange.h"
#include "loopback_peers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace WOX;
using namespace zarn_test;

typedef ConsumerConnectionTestAccess Access;

namespace {

// A feed server on 127.0.0.1 played by the test: per connection it sends an
// init message, waits for the login request and answers "CONNECTED"; or it
// accepts and stays silent; then it holds the line until told to drop it.
class FeedPeer {
public:
    // LOGIN_CROWDED: a keep-alive request in the same write as the init
    // message, and a data message (tag 77) in the same write as the answer.
    enum Mode { LOGIN, LOGIN_CROWDED, SILENT };

    explicit FeedPeer(Mode mode) : m_listener(bound_tcp(4)), m_mode(mode)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~FeedPeer()
    {
        m_stop = true;
        m_thread.join();
    }
    std::string host() const { return loopback_text(local_port(m_listener.get())); }
    int logins() const { return m_logins; }
    void drop_line() { m_drop = true; }

private:
    void run()
    {
        accept_each(m_listener.get(), m_stop, [this](int fd) {
            if (m_mode != SILENT && !login(fd)) return;
            while (!m_stop && !m_drop) {
                if (wait_readable(fd, 20)) {
                    unsigned char buf[512];
                    if (::read(fd, buf, sizeof buf) <= 0) break;
                }
            }
            m_drop = false;
        });
    }
    bool login(int fd)
    {
        static const feedsim::LoginExchange server{feedsim::LoginConfig()};
        const bool crowded = m_mode == LOGIN_CROWDED;
        const Bytes ka = crowded ? frame('C', encode(control("KA_REQ"))) : Bytes();
        const Bytes init = plain_chunks(ka + frame('R', encode(server.init_message())));
        if (!write_bytes(fd, init.data(), init.size())) return false;
        Bytes wire;
        std::vector<WrittenFrame> frames;
        while ((frames.empty() || frames.back().type != 'Q') && wait_readable(fd, PEER_WAIT_MS)) {
            unsigned char buf[512];
            const ssize_t r = ::read(fd, buf, sizeof buf);
            if (r <= 0) return false;
            wire.insert(wire.end(), buf, buf + r);
            frames = written_frames(wire);
        }
        const bool login_seen = !frames.empty() && frames.back().type == 'Q';
        if (!login_seen) return false;
        ++m_logins;
        const Bytes extra = crowded ? frame('R', encode(data_message(77, "EXTRA", 2))) : Bytes();
        const Bytes ok = plain_chunks(frame('R', encode(control("CONNECTED"))) + extra);
        return write_bytes(fd, ok.data(), ok.size());
    }

    Fd m_listener;
    Mode m_mode;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_drop{false};
    std::atomic<int> m_logins{0};
    std::thread m_thread;
};

}  // namespace

TEST(ConnectLoop, ASynchronousOpenSkipsAnEntryThatIsDown)
{
    FeedPeer peer(FeedPeer::LOGIN);
    ConsumerConnection c(fast_periods());
    Access::set_entries(c, {Access::entry(closed_port_host()), Access::entry(peer.host())});
    RT_Message auth;
    ASSERT_EQ(0, c.open(false, &auth));
    EXPECT_STREQ("CONNECTED", auth.get_key());
    int len = 0;
    const char* host = auth.get(8999, &len);
    ASSERT_NE(nullptr, host);
    EXPECT_EQ(peer.host(), std::string(host, static_cast<size_t>(len)));
    EXPECT_STREQ(peer.host().c_str(), c.get_connected_host());
    EXPECT_EQ(0u, c.get_num_messages());  // handed to the opener, not posted
    c.close(false);
}

TEST(ConnectLoop, AnAsynchronousOpenPostsItsConnect)
{
    FeedPeer peer(FeedPeer::LOGIN);
    ConsumerConnection c(fast_periods());
    Access::set_entries(c, {Access::entry(peer.host())});
    ASSERT_EQ(0, c.open(true, nullptr));
    const std::vector<Received> got = take_messages(c, 1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("CONNECTED", got[0].key);
    EXPECT_EQ(peer.host(), got[0].host);
    c.close(false);
}

TEST(ConnectLoop, EveryEntryDownFailsWithTheLastCode)
{
    ConsumerConnection c(fast_periods());
    Access::set_entries(c, {Access::entry(closed_port_host()), Access::entry(closed_port_host())});
    RT_Message auth;
    EXPECT_EQ(111, c.open(false, &auth));  // connection refused
    EXPECT_STREQ("DISCONNECTED", auth.get_key());
    EXPECT_EQ(111, auth.get_error());
    EXPECT_EQ(nullptr, c.get_connected_host());
    EXPECT_EQ(0, c.close(false));
}

TEST(ConnectLoop, MessagesArrivingWithTheLoginMessagesAreNotLeftWaiting)
{
    FeedPeer peer(FeedPeer::LOGIN_CROWDED);
    for (bool async : {false, true}) {
        ConsumerConnection c(fast_periods());
        Access::set_entries(c, {Access::entry(peer.host())});
        RT_Message auth;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(0, c.open(async, &auth));
        const std::vector<Received> got = take_messages(c, async ? 2 : 1, 400);  // before any keep-alive
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300)) << async;
        ASSERT_EQ(async ? 2u : 1u, got.size()) << async;
        EXPECT_EQ(77, got.back().tag);
        c.close(false);  // the peer sees the line end and waits for the next
    }
}

TEST(ConnectLoop, AnEmptyServerListIsAFailureNotASuccess)
{
    // The list can only become empty while the thread runs (a replacement
    // that failed to parse); connecting on it must not look like a connect.
    ConsumerConnection c(fast_periods());
    RT_Message result;
    result.set_key("UNTOUCHED");
    EXPECT_EQ(RT_E_INVAL, Access::connect(c, &result));
    EXPECT_STREQ("DISCONNECTED", result.get_key());
    EXPECT_EQ(RT_E_INVAL, result.get_error());
}

TEST(ConnectLoop, AServerThatNeverSendsItsInitMessageTimesOut)
{
    FeedPeer silent(FeedPeer::SILENT);
    FeedPeer good(FeedPeer::LOGIN);
    ConsumerConnection c(fast_periods());
    Access::set_entries(c, {Access::entry(silent.host()), Access::entry(good.host())});
    RT_Message auth;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, c.open(false, &auth));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(550));  // the 60-unit budget
    EXPECT_EQ(good.host(), std::string(c.get_connected_host()));
    c.close(false);

    ConsumerConnection alone(fast_periods());
    Access::set_entries(alone, {Access::entry(silent.host())});
    EXPECT_EQ(110, alone.open(false, &auth));
    EXPECT_EQ(110, auth.get_error());
    EXPECT_STREQ("Connection Timed Out", auth.get_error_description());
}

TEST(ConnectLoop, AnAsynchronousOpenReportsOnlyItsFirstFailure)
{
    ConsumerConnection c(fast_periods());
    Access::set_entries(c, {Access::entry(closed_port_host())});
    ASSERT_EQ(0, c.open(true, nullptr));
    const std::vector<Received> got = take_messages(c, 2, 700);  // several 150 ms retries
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("DISCONNECTED", got[0].key);
    EXPECT_EQ(111, got[0].error);
    c.close(false);
}

TEST(ConnectLoop, TheLineComesBackAfterTheServerDropsIt)
{
    FeedPeer peer(FeedPeer::LOGIN);
    ConsumerConnection c(fast_periods());
    Access::set_entries(c, {Access::entry(peer.host())});
    ASSERT_EQ(0, c.open(true, nullptr));
    ASSERT_EQ(1u, take_messages(c, 1).size());
    peer.drop_line();
    const std::vector<Received> got = take_messages(c, 2);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("DISCONNECTED", got[0].key);
    EXPECT_EQ("Error during read", got[0].text);
    EXPECT_EQ("CONNECTED", got[1].key);
    EXPECT_EQ(2, peer.logins());
    c.close(false);
}

TEST(ConnectLoop, RequestsQueuedWhileNoLineIsUpAreDropped)
{
    FeedPeer peer(FeedPeer::LOGIN);
    ConsumerConnection c(fast_periods());
    Access::set_entries(c, {Access::entry(peer.host())});
    RT_Message auth;
    ASSERT_EQ(0, c.open(false, &auth));
    peer.drop_line();
    ASSERT_EQ("DISCONNECTED", take_messages(c, 1).at(0).key);
    RT_RequestRep r;
    r.key = "DROPPED";
    c.add_request(&r);
    ASSERT_EQ("CONNECTED", take_messages(c, 1).at(0).key);
    EXPECT_TRUE(Access::take_requests(c).empty());
    c.close(false);
}
