// Dispatch alone: batches of 10-field updates, already decoded and queued as
// the engine's thread leaves them, applied to their record images and handed
// to one callback per record, for 1 000 and for 100 000 records.  Building
// and queuing the batch is outside the timing; the wake-up byte the engine
// writes with it is drained inside, as dispatch does.  Items are messages.
// Also how long a dispatch(10) that runs out of time takes, and a stale
// round whose callbacks cancel their subscriptions beside a plain one.
#include <zarn/Logger.h>
#include <zarn/private/RT_Consumer.h>

#include "connection_access.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

using namespace WOX;

namespace {

const int kBatch = 10000;

RT_Message* update_for(int srv_tag, int seq, bool image)
{
    auto* m = new RT_Message;
    m->set_tag(srv_tag);
    if (image) {
        m->set_key(("SYM" + std::to_string(srv_tag) + ".N").c_str());
        m->set_complete(true);
        m->set_response_flag(true);
    }
    for (int f = 0; f < 10; ++f)
        m->set(2 + f * 37, std::string("1234.5678901234").substr(0, 8 + (seq + f) % 9).c_str());
    return m;
}

void queue(RT_Consumer& c, int first_tag, int n, int records, bool images)
{
    QueuedMsgs_t batch;
    const mono_clock_type now = mono_clock_type::now();
    for (int i = 0; i < n; ++i)
        batch.emplace_back(update_for(1 + (first_tag + i) % records, first_tag + i, images), now);
    ConsumerConnectionTestAccess::push_messages_and_notify(c.impl->connection, batch);
}

// dispatch(0) delivers one slice of what is queued: called until the
// whole batch is delivered, as a polling application does.
void dispatch_all(RT_Consumer& c)
{
    do c.dispatch(0);
    while (c.message_queue_size() != 0);
}

void count_call(int, const RT_Message*, const RT_Record*, void* closure)
{
    ++*static_cast<uint64_t*>(closure);
}

// A consumer that takes the queue as if connected, with one subscription
// per record, every image delivered; false (the benchmark skipped) when it
// could not be opened.
template <typename Callback>
bool subscribed(benchmark::State& state, RT_Consumer& c, int records, Callback callback, void* closure)
{
    Logger::log_level(ZARN_LOG_ERROR);
    c.impl->is_opened = true;
    c.impl->is_connected = true;
    c.impl->available_services.insert("SVC");
    if (ConsumerConnectionTestAccess::open_notify_pair(c.impl->connection) != 0) {
        state.SkipWithError("no notify socket pair");
        return false;
    }
    c.impl->notify_fd = c.impl->connection.getFD();
    for (int r = 0; r < records; ++r) {
        int tag = 0;
        c.request(RT_Request(RT_Request::REQUEST_TYPE_WATCH, "SVC", ("SYM" + std::to_string(r + 1) + ".N").c_str(),
                             "", ""),
                  callback, closure, &tag);
    }
    ConsumerConnectionTestAccess::take_requests(c.impl->connection);
    for (int r = 0; r < records; r += kBatch) {
        queue(c, r, std::min(kBatch, records - r), records, true);
        dispatch_all(c);
    }
    return true;
}

// Each iteration queues a batch of updates outside the time, then times
// deliver(c).
template <typename Deliver>
void time_batches(benchmark::State& state, RT_Consumer& c, int records, Deliver deliver)
{
    int seq = 0;
    for (auto _ : state) {
        state.PauseTiming();
        queue(c, seq, kBatch, records, false);
        seq += kBatch;
        state.ResumeTiming();
        deliver(c);
    }
}

void BM_DispatchUpdates(benchmark::State& state)
{
    const int records = static_cast<int>(state.range(0));
    RT_Consumer c("/nonexistent/woxrt.cfg");
    uint64_t calls = 0;
    if (!subscribed(state, c, records, count_call, &calls)) return;
    time_batches(state, c, records, dispatch_all);
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["callbacks"] = static_cast<double>(calls);
}
BENCHMARK(BM_DispatchUpdates)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void slow_call(int, const RT_Message*, const RT_Record*, void* closure)
{
    const auto until = std::chrono::steady_clock::now() + *static_cast<std::chrono::microseconds*>(closure);
    while (std::chrono::steady_clock::now() < until) {
    }
}

// One dispatch(10) over a queue deeper than it can deliver in its time,
// each callback costing range(0) microseconds: the time of the call is its
// 10 ms plus at most one slice of 1 000 callbacks (at most 15 ms and 30 ms).
// The rest is delivered outside the time.
void BM_DispatchOutOfTime(benchmark::State& state)
{
    const int records = 1000;
    RT_Consumer c("/nonexistent/woxrt.cfg");
    std::chrono::microseconds cost(state.range(0));
    if (!subscribed(state, c, records, slow_call, &cost)) return;
    time_batches(state, c, records, [&state](RT_Consumer& consumer) {
        consumer.dispatch(10);
        state.PauseTiming();
        dispatch_all(consumer);
        state.ResumeTiming();
    });
}
BENCHMARK(BM_DispatchOutOfTime)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// A stale callback that counts, and cancels its subscription when told to.
struct StaleRound {
    RT_Consumer* consumer;
    bool cancel;
    uint64_t stale_calls;
};

void stale_call(int tag, const RT_Message* msg, const RT_Record*, void* closure)
{
    StaleRound& round = *static_cast<StaleRound*>(closure);
    if (!msg->is_stale()) return;
    ++round.stale_calls;
    if (round.cancel) round.consumer->cancel(tag, nullptr);
}

// Seconds one stale round takes: the engine's "DISCONNECTED" delivered to
// `records` subscriptions, one client each.  Subscribing, and the consumer's
// end, are outside the time (the benchmark's time is set by hand).
double timed_stale_round(benchmark::State& state, int records, bool cancel)
{
    RT_Consumer c("/nonexistent/woxrt.cfg");
    StaleRound round{&c, cancel, 0};
    if (!subscribed(state, c, records, stale_call, &round)) return 0;
    Logger::log_level(ZARN_LOG_NONE);  // the round's one error line, every time
    QueuedMsgs_t notice;
    notice.emplace_back(ConsumerConnection::make_control_msg("DISCONNECTED", RT_E_NO_CONN, "line lost"),
                        mono_clock_type::now());
    ConsumerConnectionTestAccess::push_messages_and_notify(c.impl->connection, notice);
    const auto start = std::chrono::steady_clock::now();
    dispatch_all(c);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (round.stale_calls != uint64_t(records)) state.SkipWithError("a subscription missed its stale message");
    return took.count();
}

// A stale round whose callbacks each cancel their own subscription (a
// common way to drop what went stale), timed beside a plain one in every
// iteration: "cancelling/plain" is their ratio in this one run, which stays
// about the same at any size while a cancel inside the round costs the same
// however many clients are still to be called.
void BM_StaleRoundCancels(benchmark::State& state)
{
    const int records = static_cast<int>(state.range(0));
    double plain = 0;
    double cancelling = 0;
    for (auto _ : state) {
        const double one_plain = timed_stale_round(state, records, false);
        const double one_cancelling = timed_stale_round(state, records, true);
        state.SetIterationTime(one_plain + one_cancelling);
        plain += one_plain;
        cancelling += one_cancelling;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["plain_ms"] = plain * 1000 / n;
    state.counters["cancelling_ms"] = cancelling * 1000 / n;
    state.counters["cancelling/plain"] = plain > 0 ? cancelling / plain : 0;
}
BENCHMARK(BM_StaleRoundCancels)
    ->Arg(2000)
    ->Arg(32000)
    ->Arg(128000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
