// ctest-labels: threads
#include <zarn/Logger.h>
#include <zarn/PostOffice.h>
#include <zarn/detail/debugcat.h>
#include <zarn/sys/mutex.h>

#include <bus_probe.h>
#include <log_capture.h>
#include <peer_process.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace WOX;
using po::Message;
using zarn_test::bus_message;
using zarn_test::BusProbe;
using zarn_test::count_of;
using zarn_test::StderrCapture;

namespace {

// A datagram as it is on the wire: six fields in the order destination application, destination
// pid, source application, source pid, subject, body. In front of a field stands its length in two
// bytes, high byte first.
typedef std::vector<unsigned char> Bytes;

// The arguments of one callback, copied, with the thread that ran it, so that tests can tell
// dispatched deliveries from threaded ones.
struct Delivery {
    unsigned int sid;
    std::string from, subj, body;
    pthread_t thread;
};

// Collects deliveries from any thread.
class Recorder {
public:
    // Matches PostOffice::MessageCB, with the Recorder passed as the closure. That Recorder must
    // outlive the deliveries that can still reach it.
    static void cb(unsigned int sid, const std::string& from, const std::string& subj, const std::string& body,
                   void* closure)
    {
        Recorder* r = static_cast<Recorder*>(closure);
        // Deliveries may take the post office lock whatever thread runs them.
        PostOffice::lock();
        PostOffice::unlock();
        std::lock_guard<std::mutex> g(r->m_mx);
        r->m_got.push_back(Delivery{sid, from, subj, body, pthread_self()});
        r->m_cv.notify_all();
    }
    // Waits until at least n deliveries are in, counting those that came before the call. Returns
    // false when the time runs out first.
    bool wait_for(size_t n, int timeout_ms = 5000)
    {
        std::unique_lock<std::mutex> g(m_mx);
        return m_cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return m_got.size() >= n; });
    }
    // Returns a copy, so a caller can walk it while other threads go on adding deliveries.
    std::vector<Delivery> got()
    {
        std::lock_guard<std::mutex> g(m_mx);
        return m_got;
    }
    // The subjects in the order of arrival. got() takes the mutex, so it must not be held here.
    std::vector<std::string> subjects()
    {
        std::vector<std::string> out;
        for (const Delivery& d : got()) out.push_back(d.subj);
        return out;
    }

private:
    std::mutex m_mx;
    std::condition_variable m_cv;
    std::vector<Delivery> m_got;
};

std::string own_pid()
{
    return std::to_string(getpid());
}

// True for a positive reply addressed to the probe, which uses the pid 7. The post office puts
// subjects in upper case and the comparison is exact, so pass the subject in upper case.
bool is_ack_to_probe(const Message& m, const std::string& subject)
{
    return m.subject == "%REPLY.ACK." + subject && m.dest_pid == "7";
}

// Subject and body must both match exactly. An empty body asks for replies without text, it is not
// a wildcard.
size_t count_subject(const std::vector<Message>& seen, const std::string& subject, const std::string& body)
{
    size_t n = 0;
    for (const Message& m : seen)
        if (m.subject == subject && m.body == body) ++n;
    return n;
}

// Gives a test a bus port of its own and a probe that sends and sees raw datagrams there.
// PostOffice is used through static calls, so the state it keeps belongs to the process and not to
// the fixture.
class PostOfficeBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The bus has to be chosen first, since the probe is opened on the port it returns.
        m_port = zarn_test::use_private_bus();
        m_probe.reset(new BusProbe(m_port));
    }

    // Subscribes the recorder and returns the id, which stays INVALID_SUBSCRIPTION_ID if the call
    // failed. The first subscription is also what opens the bus and starts the reader, so tests
    // call this before they send.
    unsigned int subscribe(const std::string& subj, Recorder& r, bool sends_reply, bool mtsafe)
    {
        unsigned int id = PostOffice::INVALID_SUBSCRIPTION_ID;
        EXPECT_EQ(PostOffice::subscribe(subj, "help of " + subj, Recorder::cb, &r, &id, sends_reply, mtsafe), 0);
        return id;
    }

    // Sends a heartbeat request to this process and returns every datagram
    // seen up to its answer; once it returns, the reader has handled all
    // that the probe sent before.
    std::vector<Message> fence()
    {
        m_probe->send(bus_message("x", own_pid(), "_HEARTBEAT"));
        std::vector<Message> seen =
            m_probe->collect_until([](const Message& m) { return is_ack_to_probe(m, "_HEARTBEAT"); });
        // The answer can be seen on the bus while the reader still holds the lock. Taking it once
        // waits until the reader has let go.
        PostOffice::lock();
        PostOffice::unlock();
        return seen;
    }

    unsigned short m_port = 0;
    std::unique_ptr<BusProbe> m_probe;
};

TEST_F(PostOfficeBus, SelfPostCarriesOwnAddressAndReachesOwnSubscription)
{
    Recorder r;
    ASSERT_EQ(PostOffice::set_application_name("MyApp"), 0);
    const unsigned int id = subscribe("test.*", r, true, false);
    // An empty destination means this process itself, as the address fields below show.
    ASSERT_EQ(PostOffice::post("", "test.one", "some body"), 0);

    const std::vector<Message> seen =
        m_probe->collect_until([](const Message& m) { return m.subject == "test.one"; });
    // collect_until stops at the datagram that matched, so that one is the last in the list.
    const Message& sent = seen.back();
    EXPECT_EQ(sent.dest_app, "myapp");
    EXPECT_EQ(sent.dest_pid, own_pid());
    EXPECT_EQ(sent.src_app, "myapp");
    EXPECT_EQ(sent.src_pid, own_pid());
    EXPECT_EQ(sent.body, "some body");

    // The post comes back through the bus like any other datagram. Without the fence, dispatch
    // could run before the reader had queued it.
    fence();
    EXPECT_EQ(PostOffice::dispatch(100000), 0);
    const std::vector<Delivery> got = r.got();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sid, id);
    EXPECT_EQ(got[0].from, own_pid() + ":myapp");
    // The datagram carried "test.one" as posted; the upper case appears on the receiving side.
    EXPECT_EQ(got[0].subj, "TEST.ONE");
    EXPECT_EQ(got[0].body, "some body");
    // The subscription is not mtsafe, so its callback runs inside dispatch, on the thread that
    // called it.
    EXPECT_EQ(got[0].thread, pthread_self());
}

TEST_F(PostOfficeBus, HeartbeatRequestGetsItsAnswerByteForByte)
{
    Recorder r;
    // Subscribed just to open the bus. Heartbeats are answered by the post office itself, without
    // a callback.
    subscribe("any", r, true, false);
    const Bytes request = {0x00, 0x01, '*', 0x00, 0x01, '*', 0x00, 0x04, 't', 'o', 'o', 'l', 0x00, 0x04, '1', '2',
                           '3', '4', 0x00, 0x0A, '_', 'H', 'E', 'A', 'R', 'T', 'B', 'E', 'A', 'T', 0x00, 0x00};
    // The request's two addresses change places, so the source of the answer is the "*", "*" the
    // request was sent to, not the real pid. The last length, 0x15, is 21: 11 characters of
    // "%REPLY.ACK." and 10 of "_HEARTBEAT".
    Bytes answer = {0x00, 0x04, 't', 'o', 'o', 'l', 0x00, 0x04, '1', '2', '3', '4', 0x00, 0x01, '*', 0x00, 0x01, '*',
                    0x00, 0x15};
    const std::string tail = "%REPLY.ACK._HEARTBEAT";
    answer.insert(answer.end(), tail.begin(), tail.end());
    const std::string body = "I am alive\n";
    answer.push_back(0x00);
    // The body has 11 characters, so the high length byte is zero and the size fits in the low
    // one.
    answer.push_back(static_cast<unsigned char>(body.size()));
    answer.insert(answer.end(), body.begin(), body.end());

    m_probe->send_raw(request);
    EXPECT_TRUE(m_probe->sees_raw(answer));
}

TEST_F(PostOfficeBus, NegativeRepliesFollowTheSubscriptions)
{
    Recorder r;
    subscribe("nak.*", r, false, false);  // the bus answers for it
    subscribe("nak.both", r, true, false);
    // Both patterns match this one. The bus sends a single negative reply with no text, for the
    // subscription that does not reply itself.
    m_probe->send(bus_message("x", own_pid(), "nak.both", "b"));
    m_probe->send(bus_message("x", own_pid(), "nobody.here"));
    // A reply that nobody subscribed to must not be refused with a reply of its own, or two
    // processes could answer each other without end.
    m_probe->send(bus_message("x", own_pid(), "%reply.nobody"));
    const std::vector<Message> seen = fence();

    EXPECT_EQ(count_subject(seen, "%REPLY.NAK.NAK.BOTH", ""), 1u);
    EXPECT_EQ(count_subject(seen, "%REPLY.NAK.NOBODY.HERE", "ERROR: No subscriptions for this subject"), 1u);
    for (const Message& m : seen) EXPECT_EQ(m.subject.find("%REPLY.NAK.%"), std::string::npos) << m.subject;
    for (const Message& m : seen) {
        // The other datagrams on the bus are in the list too; the address checks are for replies.
        if (m.subject.compare(0, 7, "%REPLY.") != 0) continue;
        EXPECT_EQ(m.dest_pid, "7");
        EXPECT_EQ(m.dest_app, "probe");
        EXPECT_EQ(m.src_pid, own_pid());  // the address the probe used
    }
    EXPECT_EQ(PostOffice::dispatch(0), 0);
    // One datagram that matches two subscriptions is delivered once for each of them.
    EXPECT_EQ(r.subjects(), (std::vector<std::string>{"NAK.BOTH", "NAK.BOTH"}));
}

TEST_F(PostOfficeBus, AcceptanceByNumberOrName)
{
    Recorder r;
    ASSERT_EQ(PostOffice::set_application_name("MyApp"), 0);
    subscribe("acc.*", r, true, false);
    char hex[32];
    // The pid field is read as a number, so the hexadecimal form of the own pid must be accepted
    // as well.
    std::snprintf(hex, sizeof(hex), "0x%x", static_cast<unsigned>(getpid()));
    // The application name "other" does no harm here, because the pid already matches.
    m_probe->send(bus_message("other", hex, "acc.hex"));
    // Text after the digits of the pid is ignored.
    m_probe->send(bus_message("", own_pid() + "abc", "acc.tail"));
    // With "*" as pid the application name decides, and it may be the own name or "*". The case of
    // the name does not matter.
    m_probe->send(bus_message("MyApp", "*", "acc.name"));
    m_probe->send(bus_message("*", "*", "acc.everyone"));
    // An empty pid is neither a number nor "*", so the datagram is not taken although the name
    // fits.
    m_probe->send(bus_message("MyApp", "", "acc.empty_pid"));
    m_probe->send(bus_message("other", "*", "acc.other_name"));
    fence();
    EXPECT_EQ(PostOffice::dispatch(0), 0);
    EXPECT_EQ(r.subjects(), (std::vector<std::string>{"ACC.HEX", "ACC.TAIL", "ACC.NAME", "ACC.EVERYONE"}));
}

TEST_F(PostOfficeBus, MalformedDatagramsAreDroppedWithTwoLines)
{
    Recorder r;
    subscribe(">", r, true, false);
    StderrCapture cap;
    // Six fields in 19 bytes. The variants below are one byte longer or lack the two length bytes
    // of the empty body.
    Bytes good = {0x00, 0x01, '*', 0x00, 0x01, '*', 0x00, 0x01, 'p', 0x00, 0x01, '7', 0x00, 0x03, 'G', '.', 'D',
                  0x00, 0x00};
    Bytes trailing = good;
    trailing.push_back(0x00);
    const Bytes five_fields(good.begin(), good.end() - 2);  // would inherit the body of the one before
    // Six whole fields in the first 5000 bytes, then one byte more: the
    // excess must not be lost to a receive buffer of 5000.
    Bytes oversize = {0x00, 0x01, '*', 0x00, 0x01, '*', 0x00, 0x01, 'p', 0x00, 0x01, '7', 0x00, 0x05, 'G', '.', 'B',
                      'I', 'G', 0x13, 0x73};
    // The body length 0x1373 is 4979, and 21 bytes stand in front of the body, which makes exactly
    // 5000. The byte added next is therefore the sole reason to refuse this datagram.
    oversize.resize(5000, 'b');
    oversize.push_back('b');
    m_probe->send_raw(good);
    m_probe->send_raw(trailing);
    m_probe->send_raw(five_fields);
    m_probe->send_raw(oversize);
    fence();
    EXPECT_EQ(PostOffice::dispatch(0), 0);
    // The subscription takes whatever subject comes, so a bad datagram that got through would show
    // here.
    EXPECT_EQ(r.subjects(), (std::vector<std::string>{"G.D"}));
    const std::string text = cap.text();
    EXPECT_EQ(count_of(text, "PO: Bad packet from 127.0.0.1:"), 3u) << text;
    EXPECT_EQ(count_of(text, "WARN"), 3u) << text;  // one line each, no second one
    // The 19 good bytes and the one appended.
    EXPECT_NE(text.find(" sz = 20"), std::string::npos) << text;
    EXPECT_NE(text.find(" sz = 5001"), std::string::npos) << text;
    // Only the first 64 bytes of the 5001 are dumped: four rows of 16.
    EXPECT_NE(text.find("\n0030 "), std::string::npos) << text;
    EXPECT_EQ(text.find("\n0040 "), std::string::npos) << text;
}

// The counts the log's "more bad packets were not logged" lines name.
std::vector<unsigned long> unlogged_counts(const std::string& text)
{
    static const std::string tail = " more bad packets were not logged\n";
    std::vector<unsigned long> counts;
    // Walks back from the fixed text over the digits in front of it: " 37 more bad packets were
    // not logged" gives 37. Searching on from one place further finds the next summary.
    for (size_t at = text.find(tail); at != std::string::npos; at = text.find(tail, at + 1)) {
        size_t digits = at;
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(text[digits - 1]))) --digits;
        // The leading zero keeps stoul from throwing when no digit precedes the text.
        counts.push_back(std::stoul("0" + text.substr(digits, at - digits)));
    }
    return counts;
}

// A second process floods the bus with datagrams that do not decode: the log
// stays small, and says how many refusals it did not write.  The limit's
// window is a second of the reader's clock, each summary opening one: a
// flood held up across a window's end has a summary more.
TEST_F(PostOfficeBus, FloodOfBadDatagramsLeavesASmallLog)
{
    Recorder r;
    subscribe(">", r, true, false);
    StderrCapture cap;
    const auto start = std::chrono::steady_clock::now();
    {
        zarn_test::PeerProcess flood({zarn_test::helper_program("po_flood_peer"), std::to_string(m_port), "2000"});
        // Waits until the peer has sent the last one, so that the fence below is behind the whole
        // flood.
        ASSERT_TRUE(flood.wait_for("SENT 2000\n", std::chrono::seconds(60))) << flood.output();
    }
    fence();
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new second for the limit
    // The first length claims 65535 bytes and one follows, so this cannot be decoded. Coming in a
    // new window, it makes the limiter report what it held back.
    m_probe->send_raw(Bytes{0xFF, 0xFF, 'x'});
    fence();
    // Rounded up: 1500 ms count as 2 seconds.
    const long seconds = zarn_test::ms_since(start) / 1000 + 1;
    const std::string text = cap.text();
    const size_t lines = count_of(text, "PO: Bad packet from 127.0.0.1:");
    EXPECT_GE(lines, 2u);
    // Allows ten lines a window and one window more than the seconds measured, as windows need not
    // begin with the clock started here. For 2 seconds the bound is 30 lines.
    EXPECT_LE(lines, static_cast<size_t>(10 * (seconds + 1))) << seconds << " s";
    // Bounds the average size of an entry with its dump, not just the number of entries.
    EXPECT_LT(text.size(), lines * 1024) << text.substr(0, 4096);
    const std::vector<unsigned long> unlogged = unlogged_counts(text);
    EXPECT_GE(unlogged.size(), 1u) << text.substr(0, 4096);
    EXPECT_LE(unlogged.size(), static_cast<size_t>(seconds)) << seconds << " s; " << text.substr(0, 4096);
    unsigned long accounted = lines;
    for (unsigned long n : unlogged) accounted += n;
    // An upper bound and not an equality, because UDP may lose some datagrams of the flood before
    // the reader gets them.
    EXPECT_LE(accounted, 2001u) << "bad packets logged or counted, of 2000 and the probe's one";
    // The bus still serves.
    EXPECT_EQ(PostOffice::post("", "AFTER.FLOOD", "b"), 0);
    fence();
    EXPECT_EQ(PostOffice::dispatch(0), 0);
    EXPECT_EQ(r.subjects(), (std::vector<std::string>{"AFTER.FLOOD"}));
}

// Runs op on a thread, and once `marker` shows in the log takes the post
// office lock: true when op had not returned by then.
bool lock_free_while_running(const StderrCapture& cap, const std::string& marker, const std::function<void()>& op)
{
    // Written by the runner and read here, so it has to be atomic.
    std::atomic<bool> done(false);
    std::thread runner([&] {
        op();
        done = true;
    });
    // A marker that does not come must not hang the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (cap.text().find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // If op kept the lock while it waited, this call would block until op had finished waiting,
    // and done would most likely be set by then.
    PostOffice::lock();
    const bool still_running = !done;
    PostOffice::unlock();
    // The thread refers to op and done, so it must end before they go out of scope.
    runner.join();
    return still_running;
}

TEST_F(PostOfficeBus, MovingAnOpenBusWaitsWithoutTheLock)
{
    Recorder r;
    subscribe("AFTER.*", r, true, false);
    StderrCapture cap;
    // The address is the one already in use, yet an open bus still goes through the whole move,
    // with its wait for the reader.
    EXPECT_TRUE(lock_free_while_running(cap, "set_listen_address called after PostOffice thread started\n", [&] {
        EXPECT_EQ(PostOffice::set_listen_address(zarn_test::kBusGroup, m_port), 0);
    }));
    // The subscription made before the move has to go on working after it.
    EXPECT_EQ(PostOffice::post("", "AFTER.MOVE", "b"), 0);
    fence();
    EXPECT_EQ(PostOffice::dispatch(0), 0);
    EXPECT_EQ(r.subjects(), (std::vector<std::string>{"AFTER.MOVE"}));
}

TEST_F(PostOfficeBus, NotifySocketCountsEveryDatagramWhileDeliveriesWait)
{
    Recorder r;
    sys_socket_t ns = SYS_INVALID_SOCKET, again = SYS_INVALID_SOCKET;
    ASSERT_EQ(PostOffice::get_notify_socket(&ns), 0);
    ASSERT_EQ(PostOffice::get_notify_socket(&again), 0);
    // Asking twice gives the same socket, not a second one.
    EXPECT_EQ(ns, again);
    subscribe("n.*", r, true, false);
    m_probe->send(bus_message("*", "*", "n.one"));  // for everyone, so for this process too
    // These are addressed to another pid and bring no delivery here, but they are counted on the
    // notify socket all the same.
    for (int i = 0; i < 3; ++i) m_probe->send(bus_message("x", "1", "other.process"));

    int counts = 0;
    int values_seen = 0;
    // At most 100 waits of 50 ms, so about five seconds before the counts are judged.
    for (int i = 0; i < 100 && counts < 4; ++i) {
        pollfd p{ns, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int value = 0;
        if (::recv(ns, &value, sizeof(value), MSG_DONTWAIT) == 4) {
            ++counts;
            // The datagrams carry a running count, so four of them add up to 10. A value repeated
            // or left out would change the sum.
            values_seen += value;
        }
    }
    EXPECT_EQ(counts, 4);
    EXPECT_EQ(values_seen, 1 + 2 + 3 + 4);
    pollfd p{ns, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 200), 0);  // nothing more

    m_probe->send(bus_message("x", "1", "other.process"));
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    // Drains the notify socket and runs the one delivery that was waiting. The wake-up for another
    // process adds nothing to it.
    EXPECT_EQ(PostOffice::dispatch(0), 0);
    EXPECT_EQ(r.subjects(), (std::vector<std::string>{"N.ONE"}));
    EXPECT_EQ(::poll(&p, 1, 0), 0);  // drained
}

// Only 4-byte notify datagrams are expected; anything else is warned
// about and the draining goes on.
TEST_F(PostOfficeBus, DispatchDrainsMalformedNotifyDatagrams)
{
    sys_socket_t ns = SYS_INVALID_SOCKET;
    ASSERT_EQ(PostOffice::get_notify_socket(&ns), 0);
    // The notify socket is an Internet datagram socket on the loopback address, so the test can
    // write to its port from a second socket.
    zarn_test::Fd sender(::socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in to = zarn_test::loopback_address(zarn_test::local_port(ns));
    const unsigned char three[3] = {1, 2, 3};
    const int four = 4;
    // The malformed one goes first, so that reading the good one after it proves the draining went
    // on.
    ASSERT_EQ(::sendto(sender.get(), three, sizeof(three), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)), 3);
    ASSERT_EQ(::sendto(sender.get(), &four, sizeof(four), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)), 4);
    pollfd p{ns, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    StderrCapture cap;
    EXPECT_EQ(PostOffice::dispatch(0), 0);
    EXPECT_EQ(count_of(cap.text(), "PostOffice: dispatcher received malformed notify packet.\n"), 1u) << cap.text();
    EXPECT_EQ(::poll(&p, 1, 0), 0);  // both read
}

// The sender's debug line and the reader's, when their categories are on
// for the POSTOFFICE filter.
TEST_F(PostOfficeBus, DebugLinesShowEachDatagramSentAndReceived)
{
    Recorder r;
    ASSERT_EQ(PostOffice::set_application_name("app"), 0);
    subscribe("dbg", r, true, false);
    Logger::set_debug(DEB_OUTPUT, "POSTOFFICE");
    Logger::set_debug(DEB_INPUT, "POSTOFFICE");
    StderrCapture cap;
    // Six length prefixes take 12 bytes, then come "1", "a", "app", the own pid and "dbg", with an
    // empty body. A five-digit pid gives 25.
    ASSERT_EQ(PostOffice::post("1:a", "dbg", ""), 0);  // 12 + 1 + 1 + 3 + pid + 3 bytes
    const std::string size = std::to_string(20 + own_pid().size());
    m_probe->collect_until([](const Message& m) { return m.subject == "dbg"; });
    fence();
    // Debug output is switched off before the log is read, so that later traffic adds no lines.
    Logger::clear_debug();
    const std::string text = cap.text();
    const std::string sent = "post() sock: ";
    size_t at = text.find(sent);
    ASSERT_NE(at, std::string::npos) << text;
    // The socket number differs from run to run, so its digits are skipped and the comparison
    // starts behind them.
    at += sent.size();
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    const std::string rest = " ip: 3758115870 port:" + std::to_string(m_port) + " E:0 sz:" + size + " data=";
    EXPECT_EQ(text.compare(at, rest.size(), rest), 0) << text;
    EXPECT_NE(text.find("read_socket_loop() E:0 sz:" + size + " data="), std::string::npos) << text;
}

TEST_F(PostOfficeBus, DispatchRunsWaitingDeliveriesOldestFirstAndNeverWaits)
{
    Recorder r;
    // With nothing subscribed and nothing waiting it returns 0 at once, whatever the argument.
    EXPECT_EQ(PostOffice::dispatch(1000000), 0);
    subscribe("d.*", r, true, false);
    m_probe->send(bus_message("x", own_pid(), "d.first"));
    m_probe->send(bus_message("x", own_pid(), "d.second"));
    fence();
    // The fence proves that both are queued. The callbacks still wait for dispatch.
    EXPECT_TRUE(r.got().empty());
    EXPECT_EQ(PostOffice::dispatch(0), 0);
    EXPECT_EQ(r.subjects(), (std::vector<std::string>{"D.FIRST", "D.SECOND"}));
}

TEST_F(PostOfficeBus, UnsubscribeDropsWaitingDeliveriesAndRefusesFreeIds)
{
    Recorder r;
    const unsigned int id = subscribe("u.*", r, true, false);
    m_probe->send(bus_message("x", own_pid(), "u.dropped"));
    fence();
    EXPECT_EQ(PostOffice::unsubscribe(id), 0);
    // The id is free by now, and 22 is EINVAL on Linux. The same goes for an id that was not given
    // out.
    EXPECT_EQ(PostOffice::unsubscribe(id), 22);
    EXPECT_EQ(PostOffice::unsubscribe(id + 5), 22);
    EXPECT_EQ(PostOffice::dispatch(0), 0);
    // The delivery was queued before unsubscribe, so its absence shows that the queue was cleared
    // of it.
    EXPECT_TRUE(r.got().empty());
}

// mtsafe deliveries run on threads of their own, free to take the lock,
// and may answer through reply.
TEST_F(PostOfficeBus, ThreadSafeDeliveriesRunOnTheirOwnThreads)
{
    Recorder r;
    subscribe("mt.*", r, true, true);
    // The bodies tell the five apart. Their threads may finish in whatever order, hence the set
    // below.
    for (int i = 0; i < 5; ++i) m_probe->send(bus_message("x", own_pid(), "mt.x", std::to_string(i)));
    ASSERT_TRUE(r.wait_for(5));
    std::set<std::string> bodies;
    for (const Delivery& d : r.got()) {
        EXPECT_FALSE(pthread_equal(d.thread, pthread_self()));
        EXPECT_EQ(d.from, "7:probe");
        bodies.insert(d.body);
    }
    EXPECT_EQ(bodies.size(), 5u);
    // The sender string of a delivery, "7:probe", can be handed to reply as it is.
    EXPECT_EQ(PostOffice::reply(r.got()[0].from, "MT.X", "answer"), 0);
    const std::vector<Message> seen = m_probe->collect_until(
        [](const Message& m) { return is_ack_to_probe(m, "MT.X") && m.body == "answer"; });
    EXPECT_EQ(seen.back().dest_app, "probe");
}

TEST_F(PostOfficeBus, HelpListsSubscriptionsAndLowerCaseSubjectsAreServed)
{
    Recorder r;
    ASSERT_EQ(PostOffice::set_application_name("helper"), 0);
    subscribe("h.*", r, false, true);
    StderrCapture cap;
    m_probe->send(bus_message("x", own_pid(), "_help"));
    const std::vector<Message> seen =
        m_probe->collect_until([](const Message& m) { return is_ack_to_probe(m, "_HELP"); });
    // Patterns are listed in upper case while the help text keeps its case, as "help of h.*"
    // shows.
    EXPECT_EQ(seen.back().body, "Application [helper] with pid [" + own_pid() +
                                    "] subscribed to subjects: \n"
                                    "H.*                  <reply: false mt: true>\n"
                                    "help of h.*\n");
    // The log lines may follow the answer, so wait until the reader has let go of the lock before
    // reading them.
    PostOffice::lock();
    PostOffice::unlock();
    // In the log the pattern is padded to 15 characters: 3 for "H.*", 12 blanks, then the blank
    // before the bracket.
    EXPECT_NE(cap.text().find("PO:H.*" + std::string(15 - 3, ' ') + " <reply: false mt: true>\n"), std::string::npos) << "[" << cap.text() << "]";
}

TEST_F(PostOfficeBus, UnknownInternalSubjectIsWarnedAndAcknowledged)
{
    Recorder r;
    subscribe("x", r, true, false);
    StderrCapture cap;
    m_probe->send(bus_message("x", own_pid(), "_what", "b"));
    const std::vector<Message> seen =
        m_probe->collect_until([](const Message& m) { return is_ack_to_probe(m, "_WHAT"); });
    // The sender gets the warning's text as a positive reply, so it need not wait for a time-out.
    EXPECT_EQ(seen.back().body, "PO: Unknown internal message: _WHAT,b from 7:probe\n");
    PostOffice::lock();
    PostOffice::unlock();
    EXPECT_NE(cap.text().find("WARN "), std::string::npos);
}

TEST_F(PostOfficeBus, NullArgumentsAreRefused)
{
    Recorder r;
    // A marker value, checked to be unchanged after the refused call.
    unsigned int id = 7;
    EXPECT_EQ(PostOffice::subscribe("a", "", nullptr, &r, &id, true, false), 22);
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(PostOffice::subscribe("a", "", Recorder::cb, &r, nullptr, true, false), 22);
    EXPECT_EQ(PostOffice::get_notify_socket(nullptr), 22);
    unsigned int ip = 1;
    unsigned short port = 1;
    // A null for one output must not keep the other from being set. Both come out as 0 because the
    // refused calls opened no bus.
    PostOffice::get_listen_address(nullptr, &port);
    PostOffice::get_listen_address(&ip, nullptr);
    EXPECT_EQ(ip, 0u);
    EXPECT_EQ(port, 0u);
    m_probe->send(bus_message("x", own_pid(), "a"));
    m_probe->send(bus_message("x", own_pid(), "_HEARTBEAT"));  // the bus is open only when something subscribed
    std::vector<unsigned char> raw;
    // The probe hears its own two datagrams. A third would be an answer, and would mean that a
    // refused subscribe had opened the bus.
    EXPECT_TRUE(m_probe->receive_raw(&raw, 1000));
    EXPECT_TRUE(m_probe->receive_raw(&raw, 1000));
    EXPECT_FALSE(m_probe->receive_raw(&raw, 300));
}

TEST_F(PostOfficeBus, PostToDestinationWithoutColonSendsNothing)
{
    StderrCapture cap;
    // A destination has the form "pid:application"; without the colon it is refused with 22, which
    // is EINVAL.
    EXPECT_EQ(PostOffice::post("1234", "s", "b"), 22);
    EXPECT_NE(cap.text().find("PostOffice: Invalid argument in post: 1234, s, b\n"), std::string::npos);
    ASSERT_EQ(PostOffice::post("1:x", "s.after", ""), 0);
    const std::vector<Message> seen = m_probe->collect_until([](const Message& m) { return m.subject == "s.after"; });
    // Just the second post is on the bus. Anything sent by the first would have come before it.
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(PostOfficeBus, ListenAddressIsReportedOnceTheSocketOpens)
{
    unsigned int ip = 1;
    unsigned short port = 1;
    // An address that is configured but not open is reported as zeros, which also replace the ones
    // put in above.
    PostOffice::get_listen_address(&ip, &port);
    EXPECT_EQ(ip, 0u);
    EXPECT_EQ(port, 0u);
    Recorder r;
    subscribe("x", r, true, false);
    PostOffice::get_listen_address(&ip, &port);
    EXPECT_EQ(ip, zarn_test::kBusGroup);
    EXPECT_EQ(port, m_port);
}

// The move wakes the reader with a "_PING" to itself on the old address;
// the reader warns about it and answers it, on the old or the new socket
// depending on whether it got the lock before the move went on.
TEST_F(PostOfficeBus, MovingAnOpenBusKeepsTheReaderServing)
{
    Recorder r;
    ASSERT_EQ(PostOffice::set_application_name("mover"), 0);
    subscribe("mv.*", r, true, false);
    const unsigned short new_port = zarn_test::free_udp_port();
    // Opened before the move, so that nothing sent on the new port can be missed.
    BusProbe new_probe(new_port);
    fence();  // the reader now waits on the old socket
    StderrCapture cap;
    EXPECT_EQ(PostOffice::set_listen_address(zarn_test::kBusGroup, new_port), 0);
    EXPECT_NE(cap.text().find("set_listen_address called after PostOffice thread started\n"), std::string::npos);

    const std::string pid = own_pid();
    // Source and destination are both this process, so the pair of name and pid appears twice. The
    // pid's length is its number of digits, and the body is empty.
    Bytes ping = {0x00, 0x05, 'm', 'o', 'v', 'e', 'r', 0x00, static_cast<unsigned char>(pid.size())};
    ping.insert(ping.end(), pid.begin(), pid.end());
    ping.insert(ping.end(), {0x00, 0x05, 'm', 'o', 'v', 'e', 'r', 0x00, static_cast<unsigned char>(pid.size())});
    ping.insert(ping.end(), pid.begin(), pid.end());
    ping.insert(ping.end(), {0x00, 0x05, '_', 'P', 'I', 'N', 'G', 0x00, 0x00});
    EXPECT_TRUE(m_probe->sees_raw(ping));

    unsigned int ip = 0;
    unsigned short port = 0;
    PostOffice::get_listen_address(&ip, &port);
    EXPECT_EQ(port, new_port);
    // Sent on the new port alone, so the answer proves that the reader now listens there.
    new_probe.send(bus_message("x", pid, "_HEARTBEAT"));
    new_probe.collect_until([](const Message& m) { return is_ack_to_probe(m, "_HEARTBEAT"); });
    const std::string unknown = "PO: Unknown internal message: _PING, from " + pid + ":mover\n";
    EXPECT_NE(cap.text().find(unknown), std::string::npos) << cap.text();
}

// A UDP socket on every interface without address reuse: nobody else can
// bind its port, with or without reuse.
zarn_test::Fd port_blocker(unsigned short* port)
{
    zarn_test::Fd s(::socket(AF_INET, SOCK_DGRAM, 0));
    // Zeroed, so the address is that of all interfaces and port 0 lets the kernel pick a free
    // port.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) throw std::runtime_error("bind");
    *port = zarn_test::local_port(s.get());
    return s;
}

TEST(PostOfficeOpen, BusSocketFailuresMakeNoSubscription)
{
    unsigned short busy_port = 0;
    zarn_test::Fd blocker = port_blocker(&busy_port);
    struct Row {
        unsigned int group;
        unsigned short port;
        std::string line;
    } rows[] = {
        {zarn_test::kBusGroup, busy_port, "PostOffice: unable to open udp port " + std::to_string(busy_port) + " E:98\n"},
        {0x7F000002, zarn_test::free_udp_port(), "PostOffice: unable to join mcast address 127.0.0.2 e:"},
    };
    for (const Row& row : rows) {
        // Succeeds even for an address that cannot work: while the bus is closed the address is
        // just stored, and opening comes with the next subscribe or post.
        ASSERT_EQ(PostOffice::set_listen_address(row.group, row.port), 0);
        Recorder r;
        unsigned int id = 12345;
        StderrCapture cap;
        EXPECT_NE(PostOffice::subscribe("a", "", Recorder::cb, &r, &id, true, false), 0);
        EXPECT_EQ(id, 12345u);
        EXPECT_NE(cap.text().find(row.line), std::string::npos) << cap.text();
        // A post tries to open the bus as well and has to fail for the same reason.
        EXPECT_NE(PostOffice::post("", "a", ""), 0);
    }
    unsigned int ip = 1;
    unsigned short port = 1;
    PostOffice::get_listen_address(&ip, &port);
    // A failed opening leaves no half-open address to report.
    EXPECT_EQ(ip, 0u);
    EXPECT_EQ(port, 0u);
}

// A move to an address that cannot be opened leaves the bus closed; the
// reader ends at its next receive and the next post starts afresh.
TEST(PostOfficeOpen, FailedMoveEndsTheReaderAndTheNextPostStartsAgain)
{
    const unsigned short port = zarn_test::use_private_bus();
    Recorder r;
    unsigned int id = 0;
    // Subscribed as mtsafe, so the delivery at the end arrives without a call to dispatch.
    ASSERT_EQ(PostOffice::subscribe("again.*", "", Recorder::cb, &r, &id, true, true), 0);
    unsigned short busy_port = 0;
    zarn_test::Fd blocker = port_blocker(&busy_port);
    StderrCapture cap;
    // The error number of the failed bind is handed back; 98 is EADDRINUSE on Linux.
    EXPECT_EQ(PostOffice::set_listen_address(zarn_test::kBusGroup, busy_port), 98);
    // Gives the reader up to 200 times 10 ms to notice that its socket is gone. It logs 9, which
    // is EBADF.
    for (int i = 0; i < 200 && cap.text().find("PostOffice: Error reading socket. E:9\n") == std::string::npos; ++i)
        usleep(10000);
    EXPECT_NE(cap.text().find("PostOffice: Error reading socket. E:9\n"), std::string::npos) << cap.text();

    // The bus is closed by now, so this stores the address without a move.
    ASSERT_EQ(PostOffice::set_listen_address(zarn_test::kBusGroup, port), 0);
    // The post opens the bus and starts a new reader. The subscription made before the failure was
    // kept and gets the message.
    ASSERT_EQ(PostOffice::post("", "again.x", "b"), 0);
    ASSERT_TRUE(r.wait_for(1));
    EXPECT_EQ(r.subjects(), (std::vector<std::string>{"AGAIN.X"}));
}

// --- shut-down; every test runs in a process of its own

std::string captured(const std::function<int()>& op, int* rc)
{
    StderrCapture cap;
    *rc = op();
    return cap.text();
}

TEST(PostOfficeShutdown, UnusedPostOfficeShutsDownForGood)
{
    // Shutting down works without earlier use, and a second call succeeds too.
    EXPECT_EQ(zarn_shutdown_postoffice(), 0);
    EXPECT_EQ(PostOffice::shutdown(), 0);
    unsigned int id = 99;
    struct Row {
        const char* line;
        std::function<int()> op;
    } rows[] = {
        {"PostOffice: shutdown called, subscribe ignored\n",
         [&] { return PostOffice::subscribe("a", "", Recorder::cb, nullptr, &id, true, false); }},
        {"PostOffice: cleaned up invalid subid:0\n", [] { return PostOffice::unsubscribe(0); }},
        {"PostOffice: shutdown called, post() ignored\n", [] { return PostOffice::post("", "a", ""); }},
        {"PostOffice: shutdown called, dispatch ignored\n", [] { return PostOffice::dispatch(0); }},
        {"PostOffice: shutdown called, set_app_name ignored\n", [] { return PostOffice::set_application_name("a"); }},
        {"PostOffice: shutdown called, set_listen_address ignored\n",
         [] { return PostOffice::set_listen_address(0, 1); }},
    };
    // After shut-down without subscriptions these calls return -1 and log their own line. No state
    // is brought back to life.
    for (const Row& row : rows) {
        int rc = 0;
        const std::string text = captured(row.op, &rc);
        EXPECT_EQ(rc, -1) << row.line;
        EXPECT_NE(text.find(row.line), std::string::npos) << text;
    }
    EXPECT_EQ(id, 99u);
    // A marker value: the refused call overwrites it with the invalid socket, whereas a refused
    // subscribe leaves its id alone.
    sys_socket_t s = 5;
    int rc = 0;
    const std::string text = captured([&] { return PostOffice::get_notify_socket(&s); }, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(s, SYS_INVALID_SOCKET);
    EXPECT_NE(text.find("PostOffice: shutdown called, get_notify_socket ignored\n"), std::string::npos);
    unsigned int ip = 1;
    unsigned short port = 1;
    PostOffice::get_listen_address(&ip, &port);
    EXPECT_EQ(ip, 0u);
    EXPECT_EQ(port, 0u);
}

// Counts the entries of the process's descriptor directory. The two dot entries and the descriptor
// of the directory itself are in the number, so use it just to compare one call with another.
size_t open_descriptors()
{
    size_t n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

// The state outlives shutdown while a subscription is left; the last
// unsubscribe frees it and closes the bus socket that a later post opened.
TEST(PostOfficeShutdown, LastUnsubscribeFreesTheStateAndItsSockets)
{
    zarn_test::use_private_bus();
    // The baseline, taken before PostOffice has opened a socket.
    const size_t unused = open_descriptors();
    Recorder r;
    unsigned int id = 0;
    ASSERT_EQ(PostOffice::subscribe("s.*", "", Recorder::cb, &r, &id, true, false), 0);
    sys_socket_t ns = SYS_INVALID_SOCKET;
    ASSERT_EQ(PostOffice::get_notify_socket(&ns), 0);
    // One descriptor for the bus socket and one for the notify socket.
    EXPECT_EQ(open_descriptors(), unused + 2);
    EXPECT_EQ(PostOffice::shutdown(), 0);
    EXPECT_EQ(fcntl(ns, F_GETFD), -1);  // the notify socket is closed
    // The reader closes the bus socket it waited on once it wakes.
    for (int i = 0; i < 200 && open_descriptors() != unused; ++i) usleep(10000);
    EXPECT_EQ(open_descriptors(), unused);

    // The subscription keeps the state alive, so a post is still carried out after shutdown,
    // unlike one made once the state is gone.
    EXPECT_EQ(PostOffice::post("", "s.x", ""), 0);  // opens a bus socket again
    EXPECT_EQ(open_descriptors(), unused + 1);
    EXPECT_EQ(PostOffice::unsubscribe(id), 0);
    EXPECT_EQ(open_descriptors(), unused);

    unsigned int again = 0;
    int rc = 0;
    // With the state freed, the shut-down is final and a new subscription is refused.
    captured([&] { return PostOffice::subscribe("s.*", "", Recorder::cb, &r, &again, true, false); }, &rc);
    EXPECT_EQ(rc, -1);
}

// A callback that shuts the post office down from inside the dispatch that runs it.
void shut_down_in_callback(unsigned int, const std::string&, const std::string&, const std::string&, void*)
{
    PostOffice::shutdown();
}

// Subscribes "w.*" on a private bus and has two deliveries waiting for
// dispatch when it returns.
void queue_two_deliveries(PostOffice::MessageCB cb, void* closure, unsigned int* id)
{
    const unsigned short port = zarn_test::use_private_bus();
    // Lives just for this call, which is enough: the datagrams are in the reader's queue before it
    // closes.
    BusProbe probe(port);
    // An ASSERT here leaves this function but not the test that called it.
    ASSERT_EQ(PostOffice::subscribe("w.*", "", cb, closure, id, true, false), 0);
    probe.send(bus_message("x", own_pid(), "w.one"));
    probe.send(bus_message("x", own_pid(), "w.two"));
    // The same fence as in the fixture. The answer to the heartbeat, and then the lock, show that
    // both datagrams before it have been handled.
    probe.send(bus_message("x", own_pid(), "_HEARTBEAT"));
    probe.collect_until([](const Message& m) { return is_ack_to_probe(m, "_HEARTBEAT"); });
    PostOffice::lock();
    PostOffice::unlock();
}

TEST(PostOfficeShutdown, ShutdownInsideDispatchEndsIt)
{
    unsigned int id = 0;
    queue_two_deliveries(shut_down_in_callback, nullptr, &id);
    int rc = 0;
    const std::string text = captured([] { return PostOffice::dispatch(0); }, &rc);
    // The first callback shuts down, so dispatch stops with -1 and leaves the second delivery.
    EXPECT_EQ(rc, -1);
    EXPECT_NE(text.find("PostOffice: shutdown called during dispatch\n"), std::string::npos);
    // The id is still valid: a subscription left at shut-down has to be given back by its owner.
    EXPECT_EQ(PostOffice::unsubscribe(id), 0);
}

// Two deliveries wait when shutdown comes.  With the notify socket open
// they are dropped with it; without it they stay, and dispatch runs the
// oldest before it reports the shut-down.
TEST(PostOfficeShutdown, OpenNotifySocketTakesWaitingDeliveriesWithIt)
{
    sys_socket_t ns = SYS_INVALID_SOCKET;
    // Opened ahead of the deliveries, as this is what decides their fate at shut-down.
    ASSERT_EQ(PostOffice::get_notify_socket(&ns), 0);
    Recorder r;
    unsigned int id = 0;
    queue_two_deliveries(Recorder::cb, &r, &id);
    EXPECT_EQ(PostOffice::shutdown(), 0);
    // Returns 0 and not -1: the remaining subscription keeps the state, and no delivery is left
    // during which the shut-down would be noticed.
    EXPECT_EQ(PostOffice::dispatch(0), 0);
    EXPECT_TRUE(r.got().empty());
}

TEST(PostOfficeShutdown, WithoutNotifySocketDeliveriesStayAndDispatchRunsOne)
{
    Recorder r;
    unsigned int id = 0;
    queue_two_deliveries(Recorder::cb, &r, &id);
    EXPECT_EQ(PostOffice::shutdown(), 0);
    int rc = 0;
    const std::string text = captured([] { return PostOffice::dispatch(0); }, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_NE(text.find("PostOffice: shutdown called during dispatch\n"), std::string::npos) << text;
    // The oldest one runs, and "W.TWO" does not.
    EXPECT_EQ(r.subjects(), (std::vector<std::string>{"W.ONE"}));
}

TEST(PostOfficeShutdown, ShutdownWaitsWithoutTheLock)
{
    zarn_test::use_private_bus();
    Recorder r;
    unsigned int id = 0;
    ASSERT_EQ(PostOffice::subscribe("a", "", Recorder::cb, &r, &id, true, false), 0);
    // The marker that the helper waits for is a trace line, so tracing must be on before shutdown
    // starts.
    Logger::set_debug(DEB_TRACE);
    StderrCapture cap;
    EXPECT_TRUE(lock_free_while_running(cap, "PostOffice is shutting down...\n", [] { PostOffice::shutdown(); }));
    EXPECT_EQ(PostOffice::unsubscribe(id), 0);  // the last one frees the state
    EXPECT_EQ(PostOffice::post("", "A", "b"), -1);
}

TEST(PostOfficeShutdown, ShutdownIsTracedWhenAsked)
{
    Logger::set_debug(DEB_TRACE);
    StderrCapture cap;
    PostOffice::shutdown();
    // The second call finds the work done and traces a different line, which tells the two apart.
    PostOffice::shutdown();
    EXPECT_NE(cap.text().find("cat:TRACE PostOffice is shutting down...\n"), std::string::npos) << cap.text();
    EXPECT_NE(cap.text().find("cat:TRACE PostOffice: shutdown called already\n"), std::string::npos);
}

}  // namespace
