// ctest-labels: threads
#include <zarn/private/ConnectionQueues.h>

#include "counting_new.h"
#include "log_capture.h"
#include "log_lines.h"
#include "loopback_peers.h"
#include "message_queue_access.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace WOX;
using namespace zarn_test;

namespace {

// Both ends of a non-blocking loopback pair, as the connection makes them.
struct NotifyPair {
    NotifyPair()
    {
        Pair p = tcp_pair();
        a = std::move(p.client);
        b = std::move(p.server);
        sys_so_set_blocking(a.get(), false);
        sys_so_set_blocking(b.get(), false);
    }
    Fd a, b;
};

QueuedMsgs_t messages(size_t n, mono_clock_type t)
{
    QueuedMsgs_t out;
    for (size_t i = 0; i < n; ++i) out.emplace_back(new RT_Message(), t);
    return out;
}

}  // namespace

TEST(NotifySocket, DrainSumsTheBytesAndAnEmptyDrainIsQuiet)
{
    NotifyPair p;
    EXPECT_EQ(std::make_pair(uint64_t(0), uint64_t(0)), drain_notify_sock(p.b.get()));
    send_notify(p.a.get(), 44);
    send_notify(p.a.get(), 0);
    send_notify(p.a.get(), 200);
    ASSERT_TRUE(wait_readable(p.b.get(), 2000));
    std::pair<uint64_t, uint64_t> total{0, 0};
    for (int i = 0; i < 100 && total.second < 3; ++i) {
        const auto got = drain_notify_sock(p.b.get());
        total.first += got.first;
        total.second += got.second;
        if (total.second < 3) wait_readable(p.b.get(), 20);
    }
    EXPECT_EQ(std::make_pair(uint64_t(244), uint64_t(3)), total);
}

// More bytes than one read takes: the drain goes on past a full read and
// leaves nothing behind, so the next wait does not wake for stale bytes.
TEST(NotifySocket, DrainTakesMoreThanOneReadHolds)
{
    NotifyPair p;
    const std::string bytes(600, '\x01');
    int written = 0;
    ASSERT_EQ(0, sys_write(p.a.get(), bytes.data(), static_cast<int>(bytes.size()), &written));
    ASSERT_EQ(600, written);
    ASSERT_TRUE(wait_readable(p.b.get(), 2000));
    EXPECT_EQ(std::make_pair(uint64_t(600), uint64_t(600)), drain_notify_sock(p.b.get()));
    EXPECT_EQ(std::make_pair(uint64_t(0), uint64_t(0)), drain_notify_sock(p.b.get()));
}

// Bytes and then the peer's close arrive together: the drain takes the
// bytes, reads on past the short read and reports the closed peer.
TEST(NotifySocket, DrainReadsOnToAClosedPeerAndSaysSo)
{
    NotifyPair p;
    send_notify(p.a.get(), 7);
    send_notify(p.a.get(), 5);
    p.a.reset();
    // The close comes after the bytes: once it is seen, both are there.
    pollfd closed{p.b.get(), POLLRDHUP, 0};
    ASSERT_EQ(1, ::poll(&closed, 1, 2000));
    StderrCapture log;
    EXPECT_EQ(std::make_pair(uint64_t(12), uint64_t(2)), drain_notify_sock(p.b.get()));
    EXPECT_EQ(std::vector<std::string>{"RT: something strange is happening e:32 nb:0"}, log_texts(log.text()));
}

// A notify failure whose log line cannot be made (no memory) is dropped,
// not thrown: the level is set from destructors too, where a throw would
// end the program.
TEST(NotifySocket, AFailureThatCannotBeLoggedThrowsNothing)
{
    StderrCapture log;
    counting_new::fail_on_this_thread(1);
    EXPECT_NO_THROW(send_notify(-1, 0));
    counting_new::fail_on_this_thread(1);
    EXPECT_NO_THROW(drain_notify_sock(-1));
    counting_new::disarm();
}

TEST(RequestQueue, ReportsOnlyTheEmptyToNonEmptyChange)
{
    RequestQueue q;
    EXPECT_TRUE(q.push(std::make_shared<RT_RequestRep>()));
    EXPECT_FALSE(q.push(std::make_shared<RT_RequestRep>()));
    RequestQueue::list_type more{std::make_shared<RT_RequestRep>()};
    EXPECT_FALSE(q.push_all(more));
    EXPECT_TRUE(more.empty());
    RequestQueue::list_type out;
    q.take_all(out);
    EXPECT_EQ(3u, out.size());
    EXPECT_TRUE(q.empty());
    RequestQueue::list_type none;
    EXPECT_TRUE(q.push_all(none));  // still empty: the next push wakes again
}

// Requests held back go in front of those queued meanwhile, in their order.
TEST(RequestQueue, PutBackGoesInFront)
{
    const auto req = [](int tag) {
        std::shared_ptr<RT_RequestRep> r = std::make_shared<RT_RequestRep>();
        r->tag = tag;
        return r;
    };
    RequestQueue q;
    q.push(req(3));
    RequestQueue::list_type held{req(1), req(2)};
    q.put_back(held);
    EXPECT_TRUE(held.empty());
    RequestQueue::list_type out;
    q.take_all(out);
    std::vector<int> tags;
    for (const std::shared_ptr<RT_RequestRep>& r : out) tags.push_back(r->tag);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), tags);
}

TEST(QueuedMsg, OwnsOneMessageAndMovesIt)
{
    QueuedMsg a(new RT_Message(), mono_clock_type{1000});
    QueuedMsg b(std::move(a));
    EXPECT_FALSE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(-1, a.age(mono_clock_type{5000}));
    EXPECT_DOUBLE_EQ(4000, b.age(mono_clock_type{5000}));
    RT_Message* m = b.release();
    EXPECT_FALSE(b);
    delete m;
}

TEST(MessageQueue, PopTakesAllWithTheSummedAge)
{
    MessageQueue q;
    const mono_clock_type t = mono_clock_type::now();
    QueuedMsgs_t two = messages(2, t);
    EXPECT_EQ(2u, q.push_all(two, 2, 0));
    EXPECT_TRUE(two.empty());
    QueuedMsgs_t one = messages(1, t);
    EXPECT_EQ(3u, q.push_all(one, 1, 0));
    EXPECT_EQ(3u, q.size());
    QueuedMsgs_t out;
    const auto taken = q.pop_all(out);
    EXPECT_EQ(3u, taken.count);
    EXPECT_GE(taken.total_age_us, 0.0);
    EXPECT_EQ(3u, out.size());
    EXPECT_TRUE(q.empty());
    QueuedMsgs_t more = messages(4, t);
    q.push_all(more, 4, 0);
    q.clear();
    EXPECT_EQ(0u, q.size());
}

TEST(MessageQueue, ProducersAndAConsumerLoseNothing)
{
    MessageQueue q;
    const int per_thread = 2000;
    std::vector<std::thread> producers;
    for (int t = 0; t < 3; ++t)
        producers.emplace_back([&q] {
            for (int i = 0; i < per_thread; ++i) {
                QueuedMsgs_t one = messages(1, mono_clock_type::now());
                q.push_all(one, 1, 0);
            }
        });
    size_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen < 3u * per_thread && std::chrono::steady_clock::now() < deadline) {
        QueuedMsgs_t out;
        seen += q.pop_all(out).count;
        std::this_thread::yield();
    }
    for (std::thread& p : producers) p.join();
    EXPECT_EQ(3u * per_thread, seen);
}

// The bytes stated by each push stay held after pop_all, for the batch the
// taker works through, until it gives them back; clear gives back only
// what was still queued.
TEST(MessageQueue, HeldBytesCoverTheTakenBatchUntilGivenBack)
{
    MessageQueue q;
    const mono_clock_type t = mono_clock_type::now();
    QueuedMsgs_t a = messages(2, t), b = messages(3, t);
    q.push_all(a, 2, 200);
    q.push_all(b, 3, 300);
    EXPECT_EQ(500u, q.held_bytes());
    QueuedMsgs_t batch;
    const PoppedMessages first = q.pop_all(batch);
    EXPECT_EQ(5u, first.count);
    EXPECT_EQ(500u, first.bytes);
    EXPECT_EQ(500u, q.held_bytes());  // the batch is not done with yet
    QueuedMsgs_t c = messages(1, t);
    q.push_all(c, 1, 70);
    QueuedMsgs_t next;
    const PoppedMessages second = q.pop_all(next, first.bytes);
    EXPECT_EQ(70u, second.bytes);
    EXPECT_EQ(70u, q.held_bytes());
    QueuedMsgs_t d = messages(2, t);
    q.push_all(d, 2, 30);
    q.clear();
    EXPECT_EQ(70u, q.held_bytes());
    q.settle(0, second.bytes);
    EXPECT_EQ(0u, q.held_bytes());
}

// The paused reader asks once; whichever of give_back, pop_all and clear
// takes the held bytes under its mark says so, once.
TEST(MessageQueue, TheReadersWakeUpComesOnceWhenTheHeldBytesFallUnderItsMark)
{
    struct Case {
        const char* how;
        std::function<bool(MessageQueue&, size_t taken)> lower;
    };
    const std::vector<Case> cases = {
        {"settle", [](MessageQueue& q, size_t taken) { return q.settle(0, taken); }},
        {"pop_all", [](MessageQueue& q, size_t taken) {
             QueuedMsgs_t out;
             return q.pop_all(out, taken).wake_reader;
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.how);
        MessageQueue q;
        QueuedMsgs_t a = messages(4, mono_clock_type::now());
        q.push_all(a, 4, 1000);
        QueuedMsgs_t batch;
        const size_t taken = q.pop_all(batch).bytes;
        EXPECT_TRUE(q.wake_below(1001));  // already under: no wake-up needed
        EXPECT_FALSE(q.wake_below(500));
        EXPECT_FALSE(q.settle(0, 0));  // still 1000 held
        EXPECT_TRUE(k.lower(q, taken));
        EXPECT_FALSE(q.settle(0, 0));  // said once
    }
    MessageQueue q;
    QueuedMsgs_t a = messages(2, mono_clock_type::now());
    q.push_all(a, 2, 800);
    EXPECT_FALSE(q.wake_below(400));
    EXPECT_TRUE(q.clear());
}

// discard_data destroys the queued data messages and keeps the control
// messages, in order: the count, the bytes held and the age sum then speak
// of those alone, the batch taken before stays held, and a paused reader
// whose mark the drop passes is told so.
TEST(MessageQueue, DiscardingDataKeepsTheControlMessagesAndOnlyTheirBytes)
{
    MessageQueue q;
    QueuedMsgs_t batch_in = messages(2, mono_clock_type::now());
    q.push_all(batch_in, 2, 1000);
    QueuedMsgs_t batch;
    const size_t batch_bytes = q.pop_all(batch).bytes;

    QueuedMsgs_t in;
    size_t bytes = 0;
    size_t control_bytes = 0;
    const mono_clock_type t = mono_clock_type::now();
    for (int tag : {3, 0, 4, 5, 0, 6}) {
        RT_Message* m = new RT_Message();
        m->set_tag(tag);
        if (tag == 0) m->set_key(in.size() == 1 ? "FIRST" : "SECOND");
        bytes += QueuedMsg::footprint(*m);
        if (tag == 0) control_bytes += QueuedMsg::footprint(*m);
        in.emplace_back(m, t);
    }
    q.push_all(in, 6, bytes);
    EXPECT_FALSE(q.wake_below(batch_bytes + control_bytes + 1));
    EXPECT_TRUE(q.discard_data());
    EXPECT_EQ(2u, q.size());
    EXPECT_EQ(batch_bytes + control_bytes, q.held_bytes());

    QueuedMsgs_t left;
    const PoppedMessages popped = q.pop_all(left, batch_bytes);
    EXPECT_EQ(2u, popped.count);
    EXPECT_EQ(control_bytes, popped.bytes);
    EXPECT_GE(popped.total_age_us, 0.0);
    ASSERT_EQ(2u, left.size());
    EXPECT_STREQ("FIRST", left.front().get()->get_key());
    left.pop_front();
    EXPECT_STREQ("SECOND", left.front().get()->get_key());
    q.settle(0, popped.bytes);
    EXPECT_EQ(0u, q.held_bytes());
    EXPECT_FALSE(q.discard_data());  // nothing queued
    EXPECT_TRUE(q.empty());
}

namespace {

bool readable(const Fd& fd)
{
    pollfd p{fd.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

}  // namespace

// The application end is readable exactly while a dispatch called now
// would deliver something: queued messages, a batch left undelivered, a
// close for a dispatch waiting on the socket; never while a dispatch looks
// at the queue itself, nor while a login holds the level; whatever order
// the operations come in.
TEST(MessageQueue, TheNotifyLevelFollowsWhatADispatchWouldDeliver)
{
    NotifyPair pair;
    MessageQueue q;
    const mono_clock_type t = mono_clock_type::now();
    QueuedMsgs_t batch;
    const auto push = [&] {
        QueuedMsgs_t one = messages(1, t);
        q.push_all(one, 1, 0);
    };
    QueuedMsgs_t two = messages(2, t);
    q.push_all(two, 2, 0);
    EXPECT_FALSE(readable(pair.a));  // no pair yet
    q.set_notify_pair(pair.a.get(), pair.b.get());
    const struct {
        const char* step;
        std::function<void()> run;
        bool readable;
    } steps[] = {
        {"messages queued before the pair", [] {}, true},
        {"a dispatch looks", [&] { q.taker_looks(); }, false},
        {"takes them", [&] { q.pop_all(batch); }, false},
        {"delivers all but one", [&] { q.settle(1, 0); }, false},
        {"returns with one left", [&] { q.taker_leaves(); }, true},
        {"the next delivers it", [&] { q.taker_looks(); batch.clear(); q.settle(0, 0); q.taker_leaves(); }, false},
        {"a close without a dispatch", [&] { q.wake_taker(); }, false},
        {"a dispatch sleeps on nothing", [&] { q.taker_looks(); EXPECT_TRUE(q.taker_sleeps()); }, false},
        {"a close wakes it", [&] { q.wake_taker(); }, true},
        {"it looks again", [&] { q.taker_looks(); }, false},
        {"a push while it looks", push, false},
        {"it returns before taking it", [&] { q.taker_leaves(); }, true},
        {"the next sleeps not, and delivers", [&] {
             q.taker_looks();
             EXPECT_FALSE(q.taker_sleeps());
             q.pop_all(batch);
             batch.clear();
             q.settle(0, 0);
             q.taker_leaves();
         }, false},
        {"a dispatch sleeps", [&] { q.taker_looks(); EXPECT_TRUE(q.taker_sleeps()); }, false},
        {"a push wakes it", push, true},
        {"it looks and returns at once", [&] { q.taker_looks(); q.taker_leaves(); }, true},
        {"a login holds the level", [&] { q.hold_level(true); }, false},
        {"a push during the login", push, false},
        {"the login ends", [&] { q.hold_level(false); }, true},
        {"a clear", [&] { q.clear(); }, false},
        {"a control message, then discard_data", [&] {
             QueuedMsgs_t one = messages(1, t);
             one.front().get()->set_tag(0);
             q.push_all(one, 1, 0);
             q.discard_data();
         }, true},
        {"taken and delivered", [&] { batch.clear(); q.pop_all(batch); q.settle(0, 0); }, false},
    };
    for (const auto& s : steps) {
        s.run();
        EXPECT_EQ(s.readable, readable(pair.a)) << s.step;
    }
    q.set_notify_pair(-1, -1);
}

// A write that fails leaves the level down as the queue sees it: the next
// push writes again, and so does retry_level with nothing pushed.
TEST(MessageQueue, AFailedNotifyWriteIsMadeAgain)
{
    const struct {
        const char* name;
        std::function<void(MessageQueue&)> after_failure;
    } cases[] = {
        {"by the next push", [](MessageQueue& q) {
             QueuedMsgs_t one = messages(1, mono_clock_type::now());
             q.push_all(one, 1, 0);
         }},
        {"by retry_level", [](MessageQueue& q) { q.retry_level(); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        NotifyPair pair;
        MessageQueue q;
        q.set_notify_pair(pair.a.get(), pair.b.get());
        MessageQueueTestAccess::fail_writes(q, 1);
        QueuedMsgs_t one = messages(1, mono_clock_type::now());
        {
            const StderrCapture log;
            q.push_all(one, 1, 0);
        }
        EXPECT_FALSE(readable(pair.a));
        EXPECT_TRUE(q.level_owed());
        k.after_failure(q);
        EXPECT_TRUE(readable(pair.a));
        EXPECT_FALSE(q.level_owed());
        q.set_notify_pair(-1, -1);
    }
}

// Decisions made on two threads, each applied after its lock: once both
// stop, the level is the last decision's, with no byte kept for an empty
// queue and none missing for a full one.
TEST(MessageQueue, TheLastDecisionWinsAcrossThreads)
{
    NotifyPair pair;
    MessageQueue q;
    q.set_notify_pair(pair.a.get(), pair.b.get());
    const mono_clock_type t = mono_clock_type::now();
    for (int round = 0; round < 200; ++round) {
        std::thread engine([&] {
            for (int i = 0; i < 50; ++i) {
                QueuedMsgs_t one = messages(1, t);
                q.push_all(one, 1, 0);
            }
        });
        QueuedMsgs_t batch;
        for (int i = 0; i < 50; ++i) {
            q.taker_looks();
            q.pop_all(batch);
            batch.clear();
            q.settle(0, 0);
            q.taker_leaves();
        }
        engine.join();
        EXPECT_EQ(!q.empty(), readable(pair.a)) << round;
        q.taker_looks();
        q.pop_all(batch);
        batch.clear();
        q.settle(0, 0);
        q.taker_leaves();
        ASSERT_FALSE(readable(pair.a)) << round;
    }
    q.set_notify_pair(-1, -1);
}

// A clear (a close) keeps the owed messages, in order, ahead of what is
// pushed afterwards, counted as owed until taken.
TEST(MessageQueue, AClearKeepsTheOwedMessages)
{
    MessageQueue q;
    const mono_clock_type t = mono_clock_type::now();
    QueuedMsgs_t list = messages(4, t);
    size_t i = 0;
    for (QueuedMsg& m : list) {
        m.get()->set_tag(static_cast<int>(i + 1));
        if (i % 2 == 1) m.mark_owed();
        ++i;
    }
    q.push_all(list, 4, 0);
    EXPECT_EQ(2u, q.owed());
    q.clear();
    QueuedMsgs_t later = messages(1, t);
    later.front().get()->set_tag(9);
    q.push_all(later, 1, 0);
    QueuedMsgs_t out;
    const PoppedMessages popped = q.pop_all(out);
    EXPECT_EQ(3u, popped.count);
    EXPECT_EQ(2u, popped.owed);
    EXPECT_EQ(0u, q.owed());
    std::vector<int> tags;
    for (const QueuedMsg& m : out) tags.push_back(m.get()->get_tag());
    EXPECT_EQ((std::vector<int>{2, 4, 9}), tags);
    EXPECT_TRUE(out.front().owed());
}
