// ctest-labels: threads
#include <zarn/private/ConsumerConnection.h>

#include "FeedSimulator.h"
#include "frame_codec.h"

#include "connection_access.h"
#include "feed_wire.h"
#include "log_capture.h"
#include "loopback.h"
#include "sim_frames.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <new>
#include <thread>

using namespace WOX;
using zarn_test::closed_port_host;
using zarn_test::Received;
using zarn_test::take_messages;

typedef ConsumerConnectionTestAccess Access;

namespace {

const char* const kUser = "bob";
const char* const kPassword = "pa55word";

feedsim::LoginConfig account()
{
    feedsim::LoginConfig login;
    login.user = kUser;
    login.password = kPassword;
    return login;
}

// A simulator serving one account on 127.0.0.1.
struct Sim {
    Sim()
    {
        EXPECT_EQ(0, sim.start());
        sim.generate_records("SIM", 3);
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(sim.port()); }
    ConnectionInfo entry(const char* password = kPassword) const { return Access::entry(host(), kUser, password); }
    // Frames of type `type` the clients sent so far whose message key is `key`.
    size_t control_frames(const std::string& key) const { return zarn_test::control_frames(sim.observed(), key); }
    feedsim::FeedSimulator sim{account()};
};

// Periods with room for megabytes each way (a slow sanitizer build
// included) before a quiet line is dropped: 6 s; reconnects 1.5 s apart.
ConnectionPeriods roomy_periods()
{
    ConnectionPeriods p;
    p.ms_per_second = 100;
    return p;
}

ConsumerConnection* opened(ConsumerConnection& c, const std::vector<ConnectionInfo>& entries)
{
    Access::set_entries(c, entries);
    EXPECT_EQ(0, c.open(true, nullptr));
    return &c;
}

// Waits until the log shows `n` connect attempts refused (a second report
// of a failure would be queued before the next attempt is logged).
bool refused_attempts_logged(const zarn_test::StderrCapture& log, size_t n)
{
    return zarn_test::captured_at_least(log, "RT: ServerConnect, connect failed e:111\n", n);
}

}  // namespace

TEST(ConnectLoop, ASynchronousOpenSkipsAnEntryThatIsDownAndLogsInByKeyAgreement)
{
    Sim s;
    ConsumerConnection c(zarn_test::fast_periods());
    Access::set_entries(c, {Access::entry(closed_port_host(), kUser, kPassword), s.entry()});
    RT_Message auth;
    ASSERT_EQ(0, c.open(false, &auth));
    EXPECT_STREQ("CONNECTED", auth.get_key());
    EXPECT_EQ(0, auth.get_error());
    int len = 0;
    const char* host = auth.get(8999, &len);
    ASSERT_NE(nullptr, host);
    EXPECT_EQ(s.host(), std::string(host, static_cast<size_t>(len)));
    EXPECT_STREQ(s.host().c_str(), c.get_connected_host());
    EXPECT_EQ(0u, c.get_num_messages());  // handed to the opener, not posted
    const feedsim::Observed seen = s.sim.observed();
    ASSERT_EQ(1u, seen.logins.size());
    EXPECT_TRUE(seen.logins[0].accepted);
    EXPECT_EQ("key agreement", seen.logins[0].scheme);
    EXPECT_EQ(kUser, seen.logins[0].user);
    c.close(false);
}

TEST(ConnectLoop, TheFeedSocketSendsSmallWritesAtOnce)
{
    Sim s;
    ConsumerConnection c(zarn_test::fast_periods());
    Access::set_entries(c, {s.entry()});
    RT_Message auth;
    ASSERT_EQ(0, c.open(false, &auth));
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(0, ::getsockopt(Access::server_sock(c), IPPROTO_TCP, TCP_NODELAY, &on, &len));
    EXPECT_NE(0, on);
    c.close(false);
}

TEST(ConnectLoop, AWrongPasswordIsTheServersRefusal)
{
    Sim s;
    ConsumerConnection c(zarn_test::fast_periods());
    Access::set_entries(c, {s.entry("wrong")});
    RT_Message auth;
    EXPECT_EQ(RT_E_ACCESS, c.open(false, &auth));
    EXPECT_EQ(RT_E_ACCESS, auth.get_error());
    EXPECT_STREQ("Invalid user or password", auth.get_error_description());
}

// A login the server accepts under another key is a connect all the same:
// the application learns of it by "CONNECTED", the one key it takes for it.
TEST(ConnectLoop, AnAcceptedLoginIsPostedAsConnectedWhateverItsKey)
{
    for (bool async : {false, true}) {
        Sim s;
        feedsim::LoginConfig login = account();
        login.accept_key = "DISCONNECTED";
        s.sim.set_login(login);
        ConsumerConnection c(zarn_test::fast_periods());
        Access::set_entries(c, {s.entry()});
        RT_Message auth;
        ASSERT_EQ(0, c.open(async, &auth)) << async;
        std::vector<Received> got;
        if (async)
            got = take_messages(c, 1);
        else
            got.push_back({zarn_test::key_of(auth), auth.get_tag(), auth.get_error(), "", ""});
        ASSERT_EQ(1u, got.size()) << async;
        EXPECT_EQ("CONNECTED", got[0].key) << async;
        EXPECT_EQ(0, got[0].error) << async;
        c.close(false);
    }
}

TEST(ConnectLoop, AnAsynchronousOpenPostsItsConnectAndRequestsGetAnswers)
{
    Sim s;
    ConsumerConnection c(zarn_test::fast_periods());
    opened(c, {s.entry()});
    const std::vector<Received> up = take_messages(c, 1);
    ASSERT_EQ(1u, up.size());
    EXPECT_EQ("CONNECTED", up[0].key);
    EXPECT_EQ(s.host(), up[0].host);
    const RT_RequestRep watch = zarn_test::sim_watch("SYM00002", 4);
    c.add_request(&watch);
    const std::vector<Received> image = take_messages(c, 1);
    ASSERT_EQ(1u, image.size());
    EXPECT_EQ(4, image[0].tag);
    c.close(false);
}

TEST(ConnectLoop, EveryEntryDownFailsWithTheLastCode)
{
    ConsumerConnection c(zarn_test::fast_periods());
    Access::set_entries(c, {Access::entry(closed_port_host()), Access::entry(closed_port_host())});
    RT_Message auth;
    EXPECT_EQ(111, c.open(false, &auth));  // connection refused
    EXPECT_STREQ("DISCONNECTED", auth.get_key());
    EXPECT_EQ(111, auth.get_error());
    EXPECT_EQ(nullptr, c.get_connected_host());
    EXPECT_EQ(0, c.close(false));
}

TEST(ConnectLoop, AnEmptyServerListIsAFailureNotASuccess)
{
    // The list can only become empty while the thread runs (a replacement
    // that failed to parse); connecting on it must not look like a connect.
    ConsumerConnection c(zarn_test::fast_periods());
    RT_Message result;
    result.set_key("UNTOUCHED");
    EXPECT_EQ(RT_E_INVAL, Access::connect(c, &result));
    EXPECT_STREQ("DISCONNECTED", result.get_key());
    EXPECT_EQ(RT_E_INVAL, result.get_error());
}

TEST(ConnectLoop, AServerThatNeverSendsItsInitMessageTimesOut)
{
    Sim silent, good;
    silent.sim.set_accept_mode(feedsim::AcceptMode::NEVER_ANSWER);
    // A budget short enough for the test, long enough for the good
    // server's login on a busy machine.
    ConnectionPeriods periods = zarn_test::fast_periods();
    periods.connect_wait_s = 300;  // 3 s
    ConsumerConnection c(periods);
    Access::set_entries(c, {silent.entry(), good.entry()});
    RT_Message auth;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, c.open(false, &auth));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2900));
    EXPECT_EQ(good.host(), std::string(c.get_connected_host()));
    c.close(false);

    ConsumerConnection alone(periods);
    Access::set_entries(alone, {silent.entry()});
    EXPECT_EQ(110, alone.open(false, &auth));
    EXPECT_EQ(110, auth.get_error());
    EXPECT_STREQ("Connection Timed Out", auth.get_error_description());
}

TEST(ConnectLoop, AnAsynchronousOpenReportsOnlyItsFirstFailure)
{
    zarn_test::StderrCapture log;
    ConsumerConnection c(zarn_test::fast_periods());
    opened(c, {Access::entry(closed_port_host())});
    // Each failed attempt is logged before its report would be queued: with
    // three logged, a second report, if any, is queued by now.
    ASSERT_TRUE(refused_attempts_logged(log, 3));
    const std::vector<Received> got = take_messages(c, 1);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("DISCONNECTED", got[0].key);
    EXPECT_EQ(111, got[0].error);
    c.close(false);
}

// The wait after a failed attempt counts from the attempt's start: after an
// attempt longer than the retry period, a wake-up during the wait (a queued
// request) starts the next attempt at once instead of a whole period later.
TEST(ConnectLoop, AWakeUpAfterAnAttemptLongerThanTheRetryPeriodStartsTheNextAtOnce)
{
    Sim silent;
    silent.sim.set_accept_mode(feedsim::AcceptMode::NEVER_ANSWER);
    // A period long enough that a wake-up served at once, on however busy
    // a machine, is told apart from one left to wait it out.
    ConnectionPeriods periods;
    periods.ms_per_second = 40;
    periods.connect_retry_s = 250;  // 10 s
    periods.connect_wait_s = 300;   // an attempt of 12 s, longer than the period
    ConsumerConnection c(periods);
    opened(c, {silent.entry()});
    const std::vector<Received> failed = take_messages(c, 1, 120000);
    ASSERT_EQ(1u, failed.size());
    EXPECT_EQ(110, failed[0].error);
    const auto woken = std::chrono::steady_clock::now();
    const RT_RequestRep wake = zarn_test::sim_watch("WAKE");
    c.add_request(&wake);
    ASSERT_TRUE(silent.sim.wait_until([](const feedsim::Observed& o) { return o.accepted >= 2; }, 30000));
    // Half the period a wait counted from the wake-up would take.
    EXPECT_LT(std::chrono::steady_clock::now() - woken, std::chrono::seconds(5));
    c.close(false);
}

TEST(ConnectLoop, TheLineComesBackWhenTheServerDoes)
{
    Sim s;
    zarn_test::StderrCapture log;
    ConsumerConnection c(zarn_test::fast_periods());
    opened(c, {s.entry()});
    ASSERT_EQ(1u, take_messages(c, 1).size());
    const uint16_t port = s.sim.port();
    s.sim.stop();
    const std::vector<Received> down = take_messages(c, 1);
    ASSERT_EQ(1u, down.size());
    EXPECT_EQ("DISCONNECTED", down[0].key);
    EXPECT_EQ("Error during read", down[0].text);
    // Failed attempts meanwhile are only logged.
    ASSERT_TRUE(refused_attempts_logged(log, 2));
    ASSERT_EQ(0, s.sim.start(port));
    const std::vector<Received> up = take_messages(c, 1);
    ASSERT_EQ(1u, up.size());
    EXPECT_EQ("CONNECTED", up[0].key);
    c.close(false);
}

TEST(ConnectLoop, RequestsQueuedWhileNoLineIsUpAreNeverSent)
{
    Sim s;
    ConsumerConnection c(zarn_test::fast_periods());
    opened(c, {s.entry()});
    ASSERT_EQ(1u, take_messages(c, 1).size());
    s.sim.drop();
    ASSERT_EQ("DISCONNECTED", take_messages(c, 1).at(0).key);
    const RT_RequestRep r = zarn_test::sim_watch("DROPPED");
    c.add_request(&r);
    ASSERT_EQ("CONNECTED", take_messages(c, 1).at(0).key);
    for (const feedsim::Received& f : s.sim.observed().frames) EXPECT_NE("DROPPED", f.request.key);
    c.close(false);
}

// The server sends nothing after the message that shares the login
// answer's write, not even keep-alive answers, and the line stays up for
// 6 s: only a connection that serves what it already read delivers that
// message before the wait runs out.
TEST(ConnectLoop, MessagesArrivingWithTheLoginMessagesAreNotLeftWaiting)
{
    Sim s;
    s.sim.set_frames_before_init(feedsim::message_frame('C', zarn_test::control("KA_REQ")));
    s.sim.set_frames_after_login_answer(feedsim::message_frame('R', zarn_test::data_message(77, "EXTRA", 2)));
    s.sim.set_answer_keepalives(false);
    for (bool async : {false, true}) {
        ConsumerConnection c(roomy_periods());
        Access::set_entries(c, {s.entry()});
        RT_Message auth;
        ASSERT_EQ(0, c.open(async, &auth));
        const std::vector<Received> got = take_messages(c, async ? 2 : 1, 4000);  // before the idle drop
        ASSERT_EQ(async ? 2u : 1u, got.size()) << async;
        EXPECT_EQ(async ? "CONNECTED" : "EXTRA", got.front().key) << async;
        EXPECT_EQ(77, got.back().tag) << async;
        c.close(false);
    }
}

TEST(ConnectLoop, KeepAlivesBothWays)
{
    Sim s;  // sends nothing of its own but keep-alive answers
    ConsumerConnection c(zarn_test::fast_periods());
    opened(c, {s.entry()});
    ASSERT_EQ(1u, take_messages(c, 1).size());
    s.sim.send_keepalive_request("from the server");
    EXPECT_TRUE(s.sim.wait_until(
        [](const feedsim::Observed& o) {
            for (const feedsim::Received& r : o.frames)
                if (r.type == 'C' && r.decoded && r.message.get_permissions() == std::string("from the server"))
                    return true;
            return false;
        },
        5000));
    // A server that only answers our keep-alives keeps the line up past the
    // 4 s idle limit.
    EXPECT_TRUE(take_messages(c, 1, 8500).empty());
    EXPECT_GE(s.control_frames("KA_REQ"), 2u);
    c.close(false);
}

TEST(ConnectLoop, ASilentServerIsDroppedAndReconnected)
{
    Sim s;
    s.sim.set_silent_after_login(true);
    s.sim.set_answer_keepalives(false);
    ConsumerConnection c(zarn_test::fast_periods());
    opened(c, {s.entry()});
    ASSERT_EQ(1u, take_messages(c, 1).size());
    const std::vector<Received> got = take_messages(c, 2, 40000);  // ten times the idle limit
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ("DISCONNECTED", got[0].key);
    EXPECT_EQ(110, got[0].error);
    EXPECT_EQ("Idle Connection Timeout", got[0].text);
    EXPECT_EQ("CONNECTED", got[1].key);
    c.close(false);
}

TEST(ConnectLoop, AReconnectOrderDropsAndComesBack)
{
    Sim s;
    ConsumerConnection c(zarn_test::fast_periods());
    opened(c, {s.entry()});
    ASSERT_EQ(1u, take_messages(c, 1).size());
    s.sim.send_reconnect(0);
    const std::vector<Received> got = take_messages(c, 3);
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ("RECONNECTING", got[0].key);
    EXPECT_EQ("DISCONNECTED", got[1].key);
    EXPECT_EQ(RT_E_NO_CONN, got[1].error);
    EXPECT_EQ("CONNECTED", got[2].key);
    c.close(false);
}

// Writes larger than one wake-up's reading, plain and compressed, with a
// keep-alive request in the middle: every message arrives once and in
// order, and the request amid the data is still answered.
TEST(ReadLoop, AFullLineIsReadInBurstsThatLoseAndReorderNothing)
{
    const int kEach = 3000;  // about 300 KB a write, past one burst
    for (bool compress : {false, true}) {
        Sim s;
        s.sim.set_compression(compress);
        ConsumerConnection c(zarn_test::fast_periods());
        opened(c, {s.entry()});
        ASSERT_EQ(1u, take_messages(c, 1).size()) << compress;
        std::string first, second;
        for (int i = 1; i <= kEach; ++i) {
            feedsim::append_message(first, 'R', zarn_test::data_message(i, "FIRST", 10));
            feedsim::append_message(second, 'R', zarn_test::data_message(kEach + i, "SECOND", 10));
        }
        const std::string ka_request = feedsim::message_frame('C', zarn_test::control("KA_REQ"));
        s.sim.send_stream_bytes(first + ka_request + second);
        const std::vector<Received> got = take_messages(c, 2 * kEach);
        ASSERT_EQ(size_t(2 * kEach), got.size()) << compress;
        for (int i = 0; i < 2 * kEach; ++i) ASSERT_EQ(i + 1, got[size_t(i)].tag) << compress;
        EXPECT_TRUE(s.sim.wait_until(
            [](const feedsim::Observed& o) {
                for (const feedsim::Received& r : o.frames)
                    if (r.type == 'C' && r.decoded && zarn_test::key_of(r.message) == "KA_RESP") return true;
                return false;
            },
            5000))
            << compress;
        c.close(false);
    }
}

// A server that never reads floods keep-alive requests whose permissions
// compress to almost nothing and take 30 KB each to answer: the answers
// held back stay within the bound, the line is dropped as for a failed
// write, and the connection comes back.  The idle limit is put far beyond
// the test's wait, so only the bound can drop the line.
TEST(HostileServer, AKeepAliveFloodToAPeerThatNeverReadsDropsTheLineWithinTheBound)
{
    Sim s;
    s.sim.set_compression(true);
    s.sim.set_deaf_after_login(true);
    ConnectionPeriods periods = roomy_periods();
    periods.max_idle_s = 3000;  // a keep-alive after 300 s of silence, the drop after 20 min
    ConsumerConnection c(periods);
    opened(c, {s.entry()});
    ASSERT_EQ("CONNECTED", take_messages(c, 1).at(0).key);
    s.sim.send_keepalive_request(std::string(30000, 'p'), 600);  // 18 MB of answers
    const std::vector<Received> got = take_messages(c, 2, 30000);
    ASSERT_LE(2u, got.size());  // what follows the reconnect is not this test's
    EXPECT_EQ("DISCONNECTED", got[0].key);
    EXPECT_EQ(ConsumerConnection::OUTPUT_FULL, got[0].error);
    EXPECT_EQ("Error during write", got[0].text);
    EXPECT_EQ("CONNECTED", got[1].key);
    EXPECT_LE(Access::output_capacity(c), ConsumerConnection::OUTPUT_BOUND);
    c.close(false);
}

// Requests of more than the bound queued at once go out a part at a time as
// the server takes them: all of them, in order, on a line that stays up.
TEST(HostileServer, ABurstOfRequestsPastTheBoundIsPacedNotDropped)
{
    Sim s;
    ConsumerConnection c(roomy_periods());
    opened(c, {s.entry()});
    ASSERT_EQ("CONNECTED", take_messages(c, 1).at(0).key);
    const int kCount = 600;  // 10 KB each: 6 MB
    std::list<std::shared_ptr<RT_RequestRep>> burst;
    for (int i = 1; i <= kCount; ++i) {
        std::shared_ptr<RT_RequestRep> r = std::make_shared<RT_RequestRep>();
        r->tag = i;
        r->service = "SIM";
        r->key = std::to_string(i) + std::string(10000, 'k');
        burst.push_back(r);
    }
    c.add_requests(burst);
    const std::vector<Received> answers = take_messages(c, kCount, 20000);
    ASSERT_EQ(size_t(kCount), answers.size());
    for (const Received& a : answers) EXPECT_NE("DISCONNECTED", a.key);
    std::vector<int> tags;
    for (const feedsim::Received& f : s.sim.observed().frames)
        if (f.type == 'Q' && f.request.type != RT_Request::REQUEST_TYPE_LOGIN) tags.push_back(f.request.tag);
    ASSERT_EQ(size_t(kCount), tags.size());
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(i + 1, tags[i]);
    EXPECT_LE(Access::output_capacity(c), ConsumerConnection::OUTPUT_BOUND);
    c.close(false);
}

// A failure inside a pass costs the line, never the process: "DISCONNECTED"
// with RT_E_RESOURCE, and the thread connects again.  The failure is made
// by the notify function, which the thread runs whenever it queues onto an
// empty queue: its fail_at-th call throws std::bad_alloc as an allocation
// would.  Counted by call, not armed after a message is taken: the
// application may take a message before the call for it has run.
TEST(HostileServer, AFailureInsideAPassDropsTheLineAndTheThreadGoesOn)
{
    struct Case {
        const char* where;
        int fail_at;                    // 1: as the connect loop posts "CONNECTED"
        std::vector<std::string> keys;  // what the application then receives
    } cases[] = {
        {"connect loop", 1, {"CONNECTED", "DISCONNECTED", "CONNECTED"}},
        {"main loop", 2, {"CONNECTED", "SERVICE_ENABLE", "DISCONNECTED", "CONNECTED"}},
    };
    for (const Case& k : cases) {
        Sim s;
        struct Calls {
            std::atomic<int> made{0};
            int fail_at;
        } calls;  // outlives the connection's thread
        calls.fail_at = k.fail_at;
        ConsumerConnection c(zarn_test::fast_periods());
        const auto notify = [](void* closure) {
            Calls& n = *static_cast<Calls*>(closure);
            if (++n.made == n.fail_at) throw std::bad_alloc();
        };
        c.set_notify_function(notify, &calls, nullptr, nullptr, nullptr);
        opened(c, {s.entry()});
        std::vector<Received> got;
        if (k.fail_at == 2) {
            got = take_messages(c, 1);
            ASSERT_EQ(1u, got.size()) << k.where;
            s.sim.send_service_event("SERVICE_ENABLE", {"MORE"});
        }
        for (const Received& r : take_messages(c, k.keys.size() - got.size())) got.push_back(r);
        ASSERT_EQ(k.keys.size(), got.size()) << k.where;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(k.keys[i], got[i].key) << k.where << " " << i;
        const Received& dropped = got[got.size() - 2];
        EXPECT_EQ(RT_E_RESOURCE, dropped.error) << k.where;
        EXPECT_EQ("Resource failure", dropped.text) << k.where;
        c.close(false);
    }
}
