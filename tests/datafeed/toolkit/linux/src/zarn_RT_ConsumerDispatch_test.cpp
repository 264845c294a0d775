// ctest-labels: threads
#include <zarn/Logger.h>
#include <zarn/detail/fids.h>

#include "consumer_fixtures.h"
#include "feed_wire.h"
#include "log_capture.h"
#include "loopback_peers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace WOX;
using namespace zarn_test;

namespace {

// One callback call as the application saw it.
struct Call {
    int tag;
    std::string key;
    bool stale;
    const RT_Record* rec;
    std::string field100;  // the record's FID 100
};

// A consumer opened on an attached socket whose other end the test plays
// as the feed server.  The engine's own "CONNECTED" has been dispatched.
class Dispatching : public ::testing::Test {
protected:
    void SetUp() override
    {
        Logger::log_level(ZARN_LOG_WARN);
        Pair p = tcp_pair();
        peer = std::move(p.server);
        const int fd = p.client.release();
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        ConsumerConnectionTestAccess::set_entries(
            c->impl->connection, {ConsumerConnectionTestAccess::entry(ConnectionInfo::ATTACH_SOCKET_HOST, std::to_string(fd))});
        ASSERT_EQ(0, c->impl->connection.open(true, nullptr));
        c->impl->is_opened = true;
        c->impl->notify_fd = c->impl->connection.getFD();
        ASSERT_TRUE(dispatch_until([&] { return c->impl->is_connected; }));
    }
    void TearDown() override
    {
        if (c) c->impl->connection.close(false);
    }

    // Dispatches until done() holds or the wait runs out.
    template <typename Done>
    bool dispatch_until(Done done, int ms = PEER_WAIT_MS)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < deadline) c->dispatch(20);
        return done();
    }
    static bool send_to(int fd, const RT_Message& m)
    {
        const Bytes b = plain_chunks(frame('R', encode(m)));
        return write_bytes(fd, b.data(), b.size());
    }
    void send(const RT_Message& m) { ASSERT_TRUE(send_to(peer.get(), m)); }
    void post(const RT_Message& m) { c->impl->connection.post_control_msg(new RT_Message(m)); }
    void service_up(const char* name)
    {
        RT_Message m = control("SERVICE_ENABLE");
        m.append(FIDS::SERVICE_NAME, name);
        send(m);
        ASSERT_TRUE(dispatch_until([&] { return c->impl->available_services.count(name) == 1; }));
    }
    // Requests the library wrote (tag, type), read until n arrived.
    std::vector<std::pair<int, int>> requests_written(size_t n)
    {
        std::vector<std::pair<int, int>> out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PEER_WAIT_MS);
        while (out.size() < n && wait_readable(peer.get(), ms_left(deadline))) {
            unsigned char buf[4096];
            const ssize_t r = ::read(peer.get(), buf, sizeof buf);
            if (r <= 0) break;
            wire.insert(wire.end(), buf, buf + r);
            out.clear();
            for (const WrittenFrame& f : written_frames(wire)) {
                if (f.type != 'Q') continue;
                rt_errno err = 0;
                RT_Request req(f.body.data(), static_cast<unsigned>(f.body.size()), &err);
                out.push_back({req.get_tag(), req.get_type()});
            }
        }
        return out;
    }
    static RT_Message image(int srv_tag, const char* key, const char* value)
    {
        RT_Message m = data_message(srv_tag, key, 1);
        m.set(100, value);
        m.set_complete(true);
        m.set_response_flag(true);
        return m;
    }
    static RT_Message update(int srv_tag, const char* value)
    {
        RT_Message m;
        m.set_tag(srv_tag);
        m.set(100, value);
        return m;
    }
    // Client 1 on server subscription 1 for (SVC, A), its image delivered.
    void stream_a()
    {
        service_up("SVC");
        subscribe("A");
        send(image(1, "A", "0"));
        ASSERT_TRUE(dispatch_until([&] { return calls.size() == 1; }));
    }
    int subscribe(const char* key)
    {
        int tag = -1;
        EXPECT_EQ(RT_NO_ERROR, c->request(watch("SVC", key), &record_call, this, &tag));
        return tag;
    }
    static void record_call(int tag, const RT_Message* msg, const RT_Record* rec, void* closure)
    {
        auto* self = static_cast<Dispatching*>(closure);
        int len = 0;
        const char* v = rec->get(100, &len);
        self->calls.push_back({tag, key_of(*msg), msg->is_stale(), rec, v ? std::string(v, static_cast<size_t>(len)) : ""});
        if (self->on_call) self->on_call(tag);
    }

    std::unique_ptr<RT_Consumer> c = make_consumer();
    Fd peer;
    Bytes wire;
    std::vector<Call> calls;
    std::function<void(int)> on_call;
};

// Both clients of one record end on one server subscription sharing one
// image; the duplicate is cancelled on the server; updates reach both,
// the later-attached first.
TEST_F(Dispatching, TwoRequestsOfOneRecordShareOneImage)
{
    service_up("SVC");
    const int first = subscribe("A");
    const int second = subscribe("A");
    ASSERT_EQ((std::vector<std::pair<int, int>>{{1, 1}, {2, 1}}), requests_written(2));

    send(image(1, "A", "10"));
    ASSERT_TRUE(dispatch_until([&] { return calls.size() == 1; }));
    send(image(2, "A", "11"));
    ASSERT_TRUE(dispatch_until([&] { return calls.size() == 2; }));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {2, RT_Request::REQUEST_TYPE_CANCEL}}),
              requests_written(3));
    EXPECT_EQ(1, c->impl->client_subs.at(second)->srv_tag);
    EXPECT_EQ(SrvSubscription::STATE_PENDING_DISCONNECT, server_sub(*c, 2).state);

    RT_Message closed = update(2, "");
    closed.set_close(true);
    send(closed);
    send(update(1, "12"));
    ASSERT_TRUE(dispatch_until([&] { return calls.size() == 4; }));
    unsigned srv = 0;
    EXPECT_EQ(2u, c->num_tags(&srv));
    EXPECT_EQ(1u, srv);
    EXPECT_EQ(second, calls[2].tag);
    EXPECT_EQ(first, calls[3].tag);
    EXPECT_EQ(calls[2].rec, calls[3].rec);
    EXPECT_EQ("12", calls[3].field100);
    EXPECT_EQ("A", calls[3].key);  // an update without key gets the record's
    const RT_Record* rec = nullptr;
    c->lock();
    EXPECT_EQ(RT_NO_ERROR, c->get_record(first, &rec, nullptr));
    EXPECT_EQ(calls[3].rec, rec);
    c->unlock();
}

// A stale (service, key) entry must not swallow the answer it meets.
TEST_F(Dispatching, MergeIntoAVanishedSubscriptionDeliversTheMessage)
{
    service_up("SVC");
    const int tag = subscribe("A");
    c->impl->srv_sub_map[{"SVC", "A"}] = 99;
    StderrCapture cap;
    send(image(1, "A", "10"));
    ASSERT_TRUE(dispatch_until([&] { return calls.size() == 1; }));
    EXPECT_EQ(tag, calls[0].tag);
    EXPECT_EQ(1, c->impl->srv_sub_map.at({"SVC", "A"}));
    EXPECT_NE(std::string::npos, cap.text().find("No server subscription with tag 99 exists"));
}

TEST_F(Dispatching, LostLineMarksStaleAndReconnectRequestsAgain)
{
    service_up("SVC");
    subscribe("A");
    subscribe("B");
    requests_written(2);
    send(image(1, "A", "10"));
    ASSERT_TRUE(dispatch_until([&] { return calls.size() == 1; }));
    calls.clear();

    peer.reset();  // the server goes away
    ASSERT_TRUE(dispatch_until([&] { return calls.size() == 2; }));
    EXPECT_FALSE(c->impl->is_connected);
    EXPECT_TRUE(c->impl->available_services.empty());
    // Last collected first: the streaming A, then the pending B.
    EXPECT_EQ(2, calls[0].tag);
    EXPECT_EQ("B", calls[0].key);
    EXPECT_EQ(1, calls[1].tag);
    EXPECT_TRUE(calls[1].stale);
    EXPECT_TRUE(c->impl->server_subs.at(1)->rec->is_stale());
    for (int t : {1, 2}) EXPECT_EQ(SrvSubscription::STATE_STALE_DISCONNECTED, server_sub(*c, t).state);

    // A "CONNECTED" that announces no line up (one the lost line's notice
    // could have been) sends nothing: the subscriptions stay held.
    RT_Message up = control("CONNECTED");
    up.append(FIDS::SERVICE_NAME, "SVC");
    post(up);
    ASSERT_TRUE(dispatch_until([&] { return c->impl->is_connected; }));
    for (int t : {1, 2}) EXPECT_EQ(SrvSubscription::STATE_STALE_DISCONNECTED, server_sub(*c, t).state);
    post(control("DISCONNECTED"));
    ASSERT_TRUE(dispatch_until([&] { return !c->impl->is_connected; }));

    // The engine drops what is queued while no line is up, so the re-sent
    // requests are seen in the subscriptions and the log.
    Logger::log_level(ZARN_LOG_INFO);
    StderrCapture cap;
    ConsumerConnection& conn = c->impl->connection;
    ASSERT_TRUE(conn.post_line_notice(new RT_Message(up), ConsumerConnectionTestAccess::start_line(conn)));
    ASSERT_TRUE(dispatch_until([&] { return c->impl->is_connected; }));
    EXPECT_NE(std::string::npos, cap.text().find("DEBUG: server reconnect: SVC, recovered: 2\n"));
    for (int t : {1, 2}) EXPECT_EQ(SrvSubscription::STATE_PENDING_CONNECT, server_sub(*c, t).state);
    EXPECT_TRUE(server_sub(*c, 1).rec->is_stale());
    const RT_Field reason = server_sub(*c, 1).rec->get_stale_reason();
    EXPECT_EQ("Reconnecting", std::string(reason.ptr, static_cast<size_t>(reason.size)));
}

// A client sharing a server subscription gets a tag of its own on recovery;
// the filters see that tag as a new request.
TEST_F(Dispatching, RecoveryUnderANewTagIsANewRequestForFilters)
{
    service_up("SVC");
    RecordingFeature ftr;
    c->enable(ftr);
    subscribe("A");
    subscribe("A");
    send(image(1, "A", "10"));
    send(image(2, "A", "10"));
    ASSERT_TRUE(dispatch_until([&] { return calls.size() == 2; }));
    post(control("DISCONNECTED"));  // the engine lost the line
    ASSERT_TRUE(dispatch_until([&] { return !c->impl->is_connected; }));
    filter_calls().clear();
    RT_Message up = control("CONNECTED");
    up.append(FIDS::SERVICE_NAME, "SVC");
    post(up);
    ASSERT_TRUE(dispatch_until([&] { return c->impl->is_connected; }));
    EXPECT_EQ(3, c->impl->client_subs.at(1)->srv_tag);
    EXPECT_EQ(1, c->impl->client_subs.at(2)->srv_tag);
    EXPECT_EQ(std::vector<std::string>{"request 3"}, filter_calls());
}

TEST_F(Dispatching, HeldRequestGoesOutWhenItsServiceComesUp)
{
    int tag = -1;
    EXPECT_EQ(RT_E_NO_SERV, c->request(watch("LATE", "A"), nullptr, nullptr, &tag));
    EXPECT_TRUE(queued_requests(*c).empty());
    service_up("LATE");
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 1}}), requests_written(1));
    EXPECT_EQ(SrvSubscription::STATE_PENDING_CONNECT, server_sub(*c, 1).state);
}

TEST_F(Dispatching, DestroyingFromACallbackEndsThatDispatch)
{
    service_up("SVC");
    subscribe("A");
    on_call = [&](int) { c.reset(); };
    send(image(1, "A", "10"));
    send(update(1, "11"));
    rt_errno rc = RT_NO_ERROR;
    RT_Consumer* raw = c.get();
    for (int i = 0; i < 100 && calls.empty(); ++i) rc = raw->dispatch(20);
    EXPECT_EQ(RT_E_SHUTDOWN, rc);
    EXPECT_EQ(1u, calls.size());
    EXPECT_EQ(nullptr, c);
}

// The destructor returns at once; the waiting dispatch wakes, destroys the
// body and returns RT_E_SHUTDOWN; no hook of the application runs after.
TEST_F(Dispatching, DestroyingWhileAnotherThreadWaitsHandsTheBodyOver)
{
    static std::atomic<int> notified{0};
    c->set_notify_function([](void*) { ++notified; }, nullptr, nullptr, nullptr, nullptr);
    RT_Consumer* raw = c.get();
    auto waiting = std::async(std::launch::async, [raw] { return raw->dispatch(10000); });
    // Destroy only once the other thread waits inside dispatch: before that
    // it would call into a destroyed consumer.
    bool in_dispatch = false;
    for (int i = 0; i < 500 && !in_dispatch; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        c->lock();
        in_dispatch = c->impl->in_dispatch;
        c->unlock();
    }
    ASSERT_TRUE(in_dispatch);
    const auto start = std::chrono::steady_clock::now();
    c.reset();
    const int after = notified.load();
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(5)));
    EXPECT_EQ(RT_E_SHUTDOWN, waiting.get());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    send_to(peer.get(), update(1, "x"));
    // The line ends with the body: once the peer sees that, no engine is
    // left to read the update and call the hook.
    bool line_ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PEER_WAIT_MS);
    while (!line_ended && wait_readable(peer.get(), ms_left(deadline))) {
        char buf[4096];
        line_ended = ::read(peer.get(), buf, sizeof buf) <= 0;
    }
    EXPECT_TRUE(line_ended);
    EXPECT_EQ(after, notified.load());
}

// Right after messages were taken, a waiting dispatch first looks at the
// queue without the lock before it sleeps on the notify socket.  These tests
// put the last take far ahead, so that the look lasts the whole wait the
// caller allows: what ends it is then what the test does, and a look that
// missed it would still be waiting when the test gives up.
class LookingFirst : public Dispatching {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Dispatching::SetUp());
        c->impl->connection_ctrl_cb = [](bool, const RT_Message* m, void* cl) {
            static_cast<LookingFirst*>(cl)->controls.push_back(key_of(*m));
        };
        c->impl->conn_ctrl_closure = this;
    }
    // dispatch(ms) on another thread, returned once it waits.
    std::future<rt_errno> dispatch_looking(int ms)
    {
        c->impl->last_taken = mono_clock_type{mono_clock_type::now().value + 20 * mono_clock_type::frequency};
        RT_Consumer* raw = c.get();
        std::future<rt_errno> waiting = std::async(std::launch::async, [raw, ms] { return raw->dispatch(ms); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PEER_WAIT_MS);
        while (!c->impl->in_dispatch.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(c->impl->in_dispatch.load());
        return waiting;
    }
    static bool ends(std::future<rt_errno>& waiting)
    {
        return waiting.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    }

    std::vector<std::string> controls;
};

TEST_F(LookingFirst, TheCallersTimeoutEndsTheLook)
{
    std::future<rt_errno> waiting = dispatch_looking(20);
    ASSERT_TRUE(ends(waiting));
    EXPECT_EQ(RT_NO_ERROR, waiting.get());
    EXPECT_TRUE(controls.empty());
}

TEST_F(LookingFirst, AMessageQueuedDuringTheLookIsDeliveredByThatDispatch)
{
    std::future<rt_errno> waiting = dispatch_looking(10000);
    post(control("NOTE"));
    ASSERT_TRUE(ends(waiting));
    EXPECT_EQ(RT_NO_ERROR, waiting.get());
    EXPECT_EQ(std::vector<std::string>{"NOTE"}, controls);
}

TEST_F(LookingFirst, DestroyOrDisconnectFromAnotherThreadEndsTheLook)
{
    const struct {
        const char* what;
        std::function<void(std::unique_ptr<RT_Consumer>&)> act;
        rt_errno rc;
    } cases[] = {
        {"destroy", [](std::unique_ptr<RT_Consumer>& c) { c.reset(); }, RT_E_SHUTDOWN},
        {"disconnect", [](std::unique_ptr<RT_Consumer>& c) { c->disconnect(false); }, RT_E_NO_CONN},
        {"disconnect keeping", [](std::unique_ptr<RT_Consumer>& c) { c->disconnect(true); }, RT_E_NO_CONN},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TearDown();
        c = make_consumer();
        ASSERT_NO_FATAL_FAILURE(SetUp());
        std::future<rt_errno> waiting = dispatch_looking(10000);
        k.act(c);
        ASSERT_TRUE(ends(waiting));
        EXPECT_EQ(k.rc, waiting.get());
    }
}

// What a dispatch takes, it takes with its wake-up bytes, also what a
// callback queued meanwhile and also while disconnected: none is left to
// end the next wait at once with nothing to deliver.
TEST_F(Dispatching, WakeUpBytesGoWithTheMessagesTaken)
{
    struct Seen {
        ConsumerConnection* queue_more_on;  // the first callback queues "MORE" here
        std::vector<std::string> keys;
    };
    const struct {
        const char* what;
        bool connected;
        bool callback_queues;
        rt_errno rc;
        std::vector<std::string> keys;
    } cases[] = {
        {"queued before", true, false, RT_NO_ERROR, {"NOTE"}},
        {"queued by a callback", true, true, RT_NO_ERROR, {"NOTE", "MORE"}},
        {"disconnected", false, false, RT_E_NO_CONN, {"NOTE"}},
    };
    c->impl->connection_ctrl_cb = [](bool, const RT_Message* m, void* cl) {
        Seen& s = *static_cast<Seen*>(cl);
        s.keys.push_back(key_of(*m));
        if (s.queue_more_on && s.keys.size() == 1) s.queue_more_on->post_control_msg(new RT_Message(control("MORE")));
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Seen seen{k.callback_queues ? &c->impl->connection : nullptr, {}};
        c->impl->conn_ctrl_closure = &seen;
        c->impl->is_connected = k.connected;
        post(control("NOTE"));
        EXPECT_EQ(k.rc, c->dispatch(10000));
        EXPECT_EQ(k.keys, seen.keys);
        EXPECT_EQ(0u, drain_notify_sock(c->impl->notify_fd).second);
    }
}

// A dispatch whose time is up takes no further batch: what came meanwhile
// stays queued, in order, and the notify socket stays readable for it, so
// that an application waiting there calls dispatch again.
TEST_F(Dispatching, ADispatchWhoseTimeIsUpLeavesTheRestQueuedAndSignalled)
{
    struct Seen {
        ConsumerConnection* queue;  // the first callback queues "MORE" here
        std::vector<std::string> keys;
    } seen{&c->impl->connection, {}};
    c->impl->connection_ctrl_cb = [](bool, const RT_Message* m, void* cl) {
        Seen& s = *static_cast<Seen*>(cl);
        s.keys.push_back(key_of(*m));
        if (s.keys.size() == 1) s.queue->post_control_msg(new RT_Message(control("MORE")));
    };
    c->impl->conn_ctrl_closure = &seen;
    post(control("NOTE"));
    EXPECT_EQ(RT_NO_ERROR, c->dispatch(0));  // no time at all: one slice
    EXPECT_EQ(std::vector<std::string>{"NOTE"}, seen.keys);
    EXPECT_EQ(1u, c->message_queue_size());
    pollfd p{c->impl->notify_fd, POLLIN, 0};
    EXPECT_EQ(1, ::poll(&p, 1, 0));
    EXPECT_EQ(RT_NO_ERROR, c->dispatch(1000));
    EXPECT_EQ((std::vector<std::string>{"NOTE", "MORE"}), seen.keys);
    EXPECT_EQ(0u, drain_notify_sock(c->impl->notify_fd).second);
}

// The settings that dispatch reads, set from another thread meanwhile, and
// the statistics it writes, read meanwhile.
TEST_F(Dispatching, SettingsChangeWhileAnotherThreadDispatches)
{
    ASSERT_NO_FATAL_FAILURE(stream_a());
    c->impl->connection_ctrl_cb = [](bool, const RT_Message*, void*) {};
    std::atomic<bool> done{false};
    std::atomic<uint64_t> most_calls_timed{0};
    std::thread setter([&] {
        for (unsigned i = 0; !done.load(); ++i) {
            c->set_high_water_mark(i % 3);
            c->cb_warn_time_threshold(i % 2 ? 1000000 : 0);
            EXPECT_GE(c->avg_cb_time(), 0.0);
            most_calls_timed = std::max(most_calls_timed.load(), c->cb_count());
            c->message_queue_size();  // two counters, each read alone: no bound to check
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 200; ++i) send(update(1, std::to_string(i).c_str()));
    EXPECT_TRUE(dispatch_until([&] { return calls.size() == 201; }));
    done = true;
    setter.join();
    EXPECT_LE(most_calls_timed.load(), 200u);
}

TEST_F(Dispatching, DispatchFromACallbackIsRefused)
{
    service_up("SVC");
    subscribe("A");
    rt_errno inner = RT_NO_ERROR;
    on_call = [&](int) { inner = c->dispatch(0); };
    StderrCapture cap;
    send(image(1, "A", "10"));
    ASSERT_TRUE(dispatch_until([&] { return calls.size() == 1; }));
    EXPECT_EQ(RT_E_INVAL, inner);
    EXPECT_NE(std::string::npos, cap.text().find("Only a single thread is allowed to call dispatch() at a time"));
}

TEST_F(Dispatching, ClearQueueFromACallbackDropsTheRestOfTheBatch)
{
    ASSERT_NO_FATAL_FAILURE(stream_a());
    on_call = [&](int) {
        if (calls.size() == 2) c->clear_queue();
    };
    for (const char* v : {"1", "2", "3", "4", "5"}) post(update(1, v));
    c->dispatch(0);
    EXPECT_EQ(2u, calls.size());
    // A later batch is delivered whole, also after a clear_queue made while
    // no dispatch ran.
    on_call = nullptr;
    post(update(1, "dropped"));
    c->clear_queue();
    for (const char* v : {"6", "7", "8"}) post(update(1, v));
    c->dispatch(0);
    ASSERT_EQ(5u, calls.size());
    EXPECT_EQ("8", calls.back().field100);
}

// However long the batch dispatch takes off the queue, dispatch(0) delivers
// one slice of it.  The rest goes first in the next calls, in order; it
// counts as queued and against the queue's bound, and the notify socket
// stays readable for it.
TEST_F(Dispatching, DispatchZeroDeliversOneSliceAndLeavesTheRestSignalled)
{
    ASSERT_NO_FATAL_FAILURE(stream_a());
    const size_t slice = RT_ConsumerImpl::DISPATCH_SLICE_MESSAGES;
    const size_t total = 2 * slice + slice / 2;
    for (size_t i = 1; i <= total; ++i) post(update(1, std::to_string(i).c_str()));
    size_t left = total;
    for (int call = 0; call < 4 && left > 0; ++call) {
        SCOPED_TRACE(call);
        const size_t before = calls.size();
        EXPECT_EQ(RT_NO_ERROR, c->dispatch(0));
        const size_t got = calls.size() - before;
        ASSERT_EQ(std::min(left, slice), got);
        left -= got;
        EXPECT_EQ(left, c->message_queue_size());
        EXPECT_EQ(left > 0, c->impl->connection.get_held_bytes() > 0);
        pollfd p{c->impl->notify_fd, POLLIN, 0};
        EXPECT_EQ(left > 0 ? 1 : 0, ::poll(&p, 1, 0));
    }
    ASSERT_EQ(1 + total, calls.size());
    for (size_t i = 1; i <= total; ++i) ASSERT_EQ(std::to_string(i), calls[i].field100);
}

// What a call out of time left goes with a clear_queue or a disconnect,
// made between calls or by a callback: none of it is delivered later, and
// its bytes count against the queue's bound no more.
TEST_F(Dispatching, TheRestLeftByACallGoesWithAClearOrADisconnect)
{
    const struct {
        const char* what;
        bool in_callback;
        bool disconnect;
    } cases[] = {
        {"clear between calls", false, false},
        {"clear in a callback", true, false},
        {"disconnect between calls", false, true},
        {"disconnect in a callback", true, true},
    };
    const size_t slice = RT_ConsumerImpl::DISPATCH_SLICE_MESSAGES;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        TearDown();
        c = make_consumer();
        calls.clear();
        on_call = nullptr;
        ASSERT_NO_FATAL_FAILURE(SetUp());
        ASSERT_NO_FATAL_FAILURE(stream_a());
        for (size_t i = 0; i < 3 * slice; ++i) post(update(1, "before"));
        c->dispatch(0);
        ASSERT_EQ(1 + slice, calls.size());
        const auto act = [&] {
            if (k.disconnect)
                c->disconnect(false);
            else
                c->clear_queue();
        };
        if (k.in_callback) {
            on_call = [&](int) {
                if (calls.size() == slice + 2) act();
            };
        } else {
            act();
        }
        c->dispatch(0);
        const size_t delivered = calls.size();
        EXPECT_EQ(k.in_callback ? slice + 2 : slice + 1, delivered);
        EXPECT_EQ(0u, c->message_queue_size());
        EXPECT_EQ(0u, c->impl->connection.get_held_bytes());
        if (k.disconnect) continue;
        post(update(1, "after"));
        c->dispatch(0);
        EXPECT_EQ(delivered + 1, calls.size());
        EXPECT_EQ("after", calls.back().field100);
    }
}

// Dispatch looks a few queued messages ahead; what a callback cancels, and
// what a close in the same batch then frees, must be seen afresh by the
// messages behind it.  ASan finds a look-up through a freed subscription.
TEST_F(Dispatching, CancelsFromACallbackReachTheMessagesAlreadyQueued)
{
    service_up("SVC");
    const std::vector<std::string> keys = {"A", "B", "C", "D", "E", "F", "G", "H"};
    std::vector<int> tags;
    for (const std::string& k : keys) tags.push_back(subscribe(k.c_str()));
    for (size_t i = 0; i < keys.size(); ++i) send(image(static_cast<int>(i + 1), keys[i].c_str(), "0"));
    ASSERT_TRUE(dispatch_until([&] { return calls.size() == keys.size(); }));
    calls.clear();
    bool cancelled = false;
    on_call = [&](int tag) {
        if (tag != tags[0] || cancelled) return;
        cancelled = true;
        for (size_t i = 1; i < tags.size(); i += 2) EXPECT_EQ(RT_NO_ERROR, c->cancel(tags[i], nullptr));  // B, D, F, H
    };
    // Round 0 cancels; the closes free those subscriptions in mid-batch;
    // round 1 then meets tags no longer known.
    for (size_t i = 0; i < keys.size(); ++i) post(update(static_cast<int>(i + 1), "1"));
    for (size_t i = 1; i < keys.size(); i += 2) {
        RT_Message closed = update(static_cast<int>(i + 1), "");
        closed.set_close(true);
        post(closed);
    }
    for (size_t i = 0; i < keys.size(); ++i) post(update(static_cast<int>(i + 1), "2"));
    StderrCapture cap;
    c->dispatch(0);

    std::vector<int> seen;
    for (const Call& call : calls) seen.push_back(call.tag);
    EXPECT_EQ((std::vector<int>{tags[0], tags[2], tags[4], tags[6], tags[0], tags[2], tags[4], tags[6]}), seen);
    EXPECT_EQ("2", calls.back().field100);
    unsigned srv = 0;
    EXPECT_EQ(4u, c->num_tags(&srv));
    EXPECT_EQ(4u, srv);
    EXPECT_NE(std::string::npos, cap.text().find("investigate bad tag"));
}

TEST_F(Dispatching, ControlKeysMatchOnlyWhenTheyAreNotEmpty)
{
    std::vector<std::string> seen;
    c->impl->connection_ctrl_cb = [](bool, const RT_Message* m, void* cl) {
        static_cast<std::vector<std::string>*>(cl)->push_back(key_of(*m));
    };
    c->impl->conn_ctrl_closure = &seen;
    StderrCapture cap;
    post(control(""));
    c->dispatch(0);
    EXPECT_TRUE(c->impl->is_connected);  // not taken for "DISCONNECTED"
    EXPECT_EQ(std::vector<std::string>{""}, seen);
    EXPECT_NE(std::string::npos, cap.text().find("Assertion Failed: ctrl_sz > 0"));
}

// The server ends the session: unless the control callback disconnected the
// consumer itself, dispatch does it, keeping the subscriptions.
TEST_F(Dispatching, AnUnhandledTerminateDisconnectsAndEndsTheDispatch)
{
    StderrCapture cap;
    post(control("TERMINATE"));
    EXPECT_EQ(RT_E_SHUTDOWN, c->dispatch(0));
    EXPECT_FALSE(c->is_connected());
    EXPECT_FALSE(c->impl->is_opened);
    EXPECT_EQ(1u, c->impl->num_disconnects);
    EXPECT_NE(std::string::npos, cap.text().find("Client didn't handle TERMINATE control message."));
}

TEST_F(Dispatching, HighWaterWarnsBeforeEachMessageWhileTheQueueIsLong)
{
    ASSERT_NO_FATAL_FAILURE(stream_a());
    int warnings = 0;
    c->impl->connection_ctrl_cb = [](bool, const RT_Message* m, void* cl) {
        if (key_of(*m) == "HIGH_WATER") ++*static_cast<int*>(cl);
    };
    c->impl->conn_ctrl_closure = &warnings;
    c->set_high_water_mark(3);
    post(update(1, "1"));
    post(update(1, "2"));
    // While the first of that batch is delivered, three more arrive.
    on_call = [&](int) {
        if (calls.size() == 2)
            for (const char* v : {"3", "4", "5"}) post(update(1, v));
    };
    // Time enough that the same call takes the second batch too.
    c->dispatch(10000);
    EXPECT_EQ(6u, calls.size());
    EXPECT_EQ(1, warnings);  // before "2"; the three are then taken as one batch
}

// A callback that sleeps uses no processor time but is slow all the same.
TEST_F(Dispatching, SlowCallbacksAreTimedOnTheWallClock)
{
    service_up("SVC");
    subscribe("A");
    c->cb_warn_time_threshold(20000);
    on_call = [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
    StderrCapture cap;
    send(image(1, "A", "0"));
    ASSERT_TRUE(dispatch_until([&] { return calls.size() == 1; }));
    EXPECT_EQ(1u, c->cb_count());
    EXPECT_GE(c->avg_cb_time(), 20000.0);
    EXPECT_NE(std::string::npos, cap.text().find("usec, warning threshold: 20000 usec, total calls: 1, average cb time: "));
    EXPECT_NE(std::string::npos, cap.text().find(", warning # 1/100, queue size: "));
}

TEST_F(Dispatching, UnchangedFieldsAreFilledFromTheImage)
{
    service_up("SVC");
    subscribe("A");
    RT_Message first = image(1, "A", "0");
    first.set(2, "two");
    first.set(7, "seven");
    send(first);
    ASSERT_TRUE(dispatch_until([&] { return calls.size() == 1; }));
    c->set_send_unchanged_fields(true);
    std::string f2, f7;
    bool has95 = true;
    c->update_cb(1, [](int, const RT_Message* m, const RT_Record*, void* cl) {
        auto* out = static_cast<std::tuple<std::string*, std::string*, bool*>*>(cl);
        int n = 0;
        const char* v = m->get(2, &n);
        *std::get<0>(*out) = v ? std::string(v, static_cast<size_t>(n)) : "";
        v = m->get(7, &n);
        *std::get<1>(*out) = v ? std::string(v, static_cast<size_t>(n)) : "";
        *std::get<2>(*out) = m->exists(FIDS::UNCHANGED_FIELDS);
    }, nullptr, nullptr);
    std::tuple<std::string*, std::string*, bool*> out(&f2, &f7, &has95);
    c->update_cb(1, c->impl->client_subs.at(1)->cb, &out, nullptr);
    RT_Message upd = update(1, "1");
    upd.set(FIDS::UNCHANGED_FIELDS, "2, 7,,x9");
    Logger::log_level(ZARN_LOG_INFO);
    StderrCapture cap;
    post(upd);
    c->dispatch(0);
    EXPECT_EQ("two", f2);
    EXPECT_EQ("seven", f7);
    EXPECT_FALSE(has95);
    EXPECT_NE(std::string::npos, cap.text().find("Exception with UNCHANGED_FIELDS manipulation :std::exception"));
}

TEST_F(Dispatching, GetServicesListsThemInOrder)
{
    for (const char* s : {"ZZ", "AA", "MM"}) c->impl->available_services.insert(s);
    RT_Message m;
    EXPECT_EQ(3u, c->get_services(&m));
    EXPECT_EQ(std::string("AA"), std::string(m.get_by_idx(0).data.ptr, 2));
    EXPECT_EQ(std::string("ZZ"), std::string(m.get_by_idx(2).data.ptr, 2));
    EXPECT_EQ(0u, c->get_services(nullptr));
}

}  // namespace
