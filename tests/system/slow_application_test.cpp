// ctest-labels: threads
// An application slower than its feed, against the feed simulator streaming
// as fast as it can (it holds back only when its socket pushes back).  While
// the application sleeps, the engine stops reading once the queue holds its
// bound, and memory stays within that bound plus a fixed margin; the line is
// not dropped as idle.  While its callback is slower than the stream, each
// dispatch returns within its time plus one slice of delivery, however deep
// the queue.  Either way every update arrives afterwards, in order, none
// twice.
//
// The bound is shrunk (test-only seam, like the engine's periods) so that a
// pause of a few seconds shows what the real 256 MiB shows after a longer one.
#include "log_capture.h"
#include "sim_consumer.h"
#include "sim_frames.h"
#include "sim_updates.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zarn/sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace WOX;
using namespace zarn_test;

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t RECORDS = 50;
const char* const PAUSED_LINE = "; reading from the server paused until dispatch takes them\n";
const char* const RESUMED_LINE = "; reading from the server again\n";

size_t resident_bytes()
{
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    const int n = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return n == 2 ? size_t(resident) * size_t(sysconf(_SC_PAGESIZE)) : 0;
}

// What the application saw: every update's step per record, checked as it
// comes, and the control messages.
struct Seen {
    std::map<int, long> first_price;  // client tag -> the record's first price
    std::map<int, long> step;         // client tag -> step of its last update; 0 before the first
    size_t images = 0;
    uint64_t updates = 0;
    std::vector<std::string> faults;
    std::vector<std::string> control;
    std::chrono::microseconds callback_cost{0};  // each callback spends this much
    // Counted per dispatch call while call_time is set; the test numbers
    // the calls in `call`.  A call sets its deadline before it delivers, so
    // its first message's clock plus call_time is never earlier: what is
    // delivered past that bound, and a batch taken past it, the call owes
    // to having gone on after its time.
    std::chrono::milliseconds call_time{0};
    unsigned call = 0;
    unsigned call_counted = ~0u;  // the call whose bound is set; none yet
    const RT_ConsumerImpl* consumer = nullptr;  // its last take, read from the dispatching thread
    Clock::time_point past;
    int64_t past_mono = 0;  // the same bound on the consumer's clock
    uint64_t delivered_past = 0;
    uint64_t most_delivered_past = 0;  // by any one call
    int64_t taken_counted = 0;         // the take last looked at
    uint64_t taken_late = 0;           // batches taken after their call's bound
    uint64_t batches_taken = 0;

    void on_message(int tag, const RT_Message& m)
    {
        if (m.is_response()) {
            ++images;
            return;
        }
        ++updates;
        // A fresh simulator's records: the first update of each is step 1.
        const long step = sim_step(first_price.at(tag), m);
        long& last = step_of(tag);
        if (step != (last + 1) % SIM_CYCLE && faults.size() < 10)
            faults.push_back("tag " + std::to_string(tag) + ": step " + std::to_string(step) + " after " +
                             std::to_string(last));
        last = step;
        if (call_time.count() > 0) count_against_the_call();
        if (callback_cost.count() > 0) {
            const Clock::time_point until = Clock::now() + callback_cost;
            while (Clock::now() < until) {
            }
        }
    }
    long& step_of(int tag) { return step.emplace(tag, 0).first->second; }
    void count_against_the_call()
    {
        const Clock::time_point now = Clock::now();
        if (call != call_counted) {
            call_counted = call;
            past = now + call_time;
            past_mono = mono_clock_type::now().value +
                        std::chrono::duration_cast<std::chrono::microseconds>(call_time).count();
            delivered_past = 0;
        } else if (now >= past) {
            most_delivered_past = std::max(most_delivered_past, ++delivered_past);
        }
        const int64_t taken = consumer->last_taken.value;
        if (taken != taken_counted) {
            taken_counted = taken;
            taken_late += taken >= past_mono ? 1 : 0;
            ++batches_taken;
        }
    }

};

void on_message(int tag, const RT_Message* m, const RT_Record*, void* closure)
{
    static_cast<Seen*>(closure)->on_message(tag, *m);
}

void on_control(bool, const RT_Message* m, void* closure)
{
    int n = 0;
    const char* k = m->get_key(&n);
    static_cast<Seen*>(closure)->control.push_back(std::string(k ? k : "", k ? size_t(n) : 0));
}

struct SlowApplication : ::testing::Test {
    // A consumer whose queue may hold `bound` bytes, subscribed to every
    // record, every image delivered.
    void subscribe_all(size_t bound)
    {
        ASSERT_TRUE(f.start_ok);
        f.sim.generate_records("SIM", RECORDS);
        ConnectionPeriods periods = fast_periods();
        periods.queue_bound_bytes = bound;
        f.c = make_consumer(periods);
        f.c->set_connection_info(f.uri().c_str());
        f.c->set_connection_ctrl_cb(on_control, &seen, nullptr);
        ASSERT_EQ(0, f.connect());
        feedsim::RecordBook book;  // the same generated records, for their first prices
        book.generate("SIM", RECORDS);
        for (size_t i = 0; i < RECORDS; ++i) {
            int tag = 0;
            const std::string key = feedsim::RecordBook::generated_key(i);
            ASSERT_EQ(0, f.c->request(watch("SIM", key.c_str()), on_message, &seen, &tag));
            seen.first_price[tag] = first_price(book, i);
        }
        ASSERT_TRUE(f.dispatch_until([&] { return seen.images == RECORDS; }));
    }
    // Stops the stream and dispatches until every update sent has arrived.
    void deliver_the_rest()
    {
        f.sim.set_update_rate(0);
        const uint64_t sent = f.sim.observed().updates_sent;
        EXPECT_TRUE(f.dispatch_until([&] { return seen.updates >= sent; }, 60000))
            << seen.updates << " of " << sent;
        EXPECT_EQ(sent, seen.updates);
        EXPECT_TRUE(seen.faults.empty()) << seen.faults.front();
        EXPECT_GT(sent, 0u);
    }
    size_t held() const { return f.c->impl->connection.get_held_bytes(); }

    SimConsumer f;
    Seen seen;
};

}  // namespace

// The application sleeps while the server streams, 10 s (two and a half
// times the shrunk idle limit) past the moment the queue reached its bound:
// reads pause, keep-alive requests still go out and the line stays up.
TEST_F(SlowApplication, AsleepTheQueueStaysWithinItsBoundAndNothingIsLost)
{
    const size_t bound = size_t(16) << 20;
    // The reader's own buffers (a burst of inflated bytes, the socket's
    // chunks), the pool's cached blocks and the allocator's slack.
    const size_t margin = size_t(64) << 20;
    StderrCapture cap;
    ASSERT_NO_FATAL_FAILURE(subscribe_all(bound));
    const size_t resident_before = resident_bytes();
    std::atomic<bool> sampling{true};
    size_t most_held = 0, most_resident = 0;
    std::thread sampler([&] {
        while (sampling.load()) {
            most_held = std::max(most_held, held());
            most_resident = std::max(most_resident, resident_bytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    f.sim.clear_observed();
    f.sim.set_update_rate(1e9);  // as fast as the simulator goes
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(15);
    while (count_of(cap.text(), PAUSED_LINE) == 0 && Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::seconds(10));

    const std::string asleep = cap.text();
    EXPECT_EQ(1u, count_of(asleep, PAUSED_LINE));
    EXPECT_EQ(0u, count_of(asleep, RESUMED_LINE));
    EXPECT_GE(control_frames(f.sim.observed(), "KA_REQ"), 1u);

    deliver_the_rest();
    sampling = false;
    sampler.join();
    EXPECT_GT(most_held, bound / 2);  // the queue did fill
    EXPECT_LE(most_held, bound);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers' shadow memory grows with what the queue holds.
    EXPECT_LE(most_resident, resident_before + bound + margin)
        << "resident grew by " << (most_resident - resident_before) / 1024 << " KiB";
#else
    (void)margin;
    (void)most_resident;
    (void)resident_before;
#endif
    EXPECT_EQ(0u, std::count(seen.control.begin(), seen.control.end(), "DISCONNECTED"));
    EXPECT_EQ(1u, f.sim.observed().accepted);
    // Each pause and each resumption once; the last one resumed.
    const std::string all = cap.text();
    EXPECT_EQ(count_of(all, PAUSED_LINE), count_of(all, RESUMED_LINE));
}

// A callback slower than the stream, with the queue at its bound: a batch
// taken whole holds thousands of messages, yet each dispatch(1) delivers
// at most one slice after its 1 ms, takes no batch after its time, and
// leaves the rest for the next call.  A call far shorter than a slice has
// most batch ends fall after its time, and the small bound makes many
// batches; a batch end finds more to take only when the reader was not
// paused at the take before (about one in six here), so it takes dozens of
// them to be sure a call that goes on after its time is seen taking late.
// How long a call takes is measured in the dispatch benchmark.
struct SlowCallback : SlowApplication, ::testing::WithParamInterface<int> {};

TEST_P(SlowCallback, EachDispatchDeliversAtMostOneSliceAfterItsTime)
{
    const size_t bound = size_t(1) << 20;
    StderrCapture cap;
    ASSERT_NO_FATAL_FAILURE(subscribe_all(bound));
    seen.callback_cost = std::chrono::microseconds(GetParam());

    f.sim.set_update_rate(1e9);
    size_t most_held = 0;
    // At least 2 s, and on until the queue has filled and enough batches
    // were taken: a busy machine's simulator takes longer to get there.
    // The ceiling only a hang meets.
    const uint64_t enough_batches = 40;
    const Clock::time_point start = Clock::now();
    const auto going = [&] {
        const Clock::duration gone = Clock::now() - start;
        return gone < std::chrono::seconds(2) ||
               ((most_held <= bound / 2 || seen.batches_taken < enough_batches) && gone < std::chrono::seconds(60));
    };
    const int wait_ms = 1;
    seen.consumer = f.c->impl;
    seen.call_time = std::chrono::milliseconds(wait_ms);
    for (; going(); ++seen.call) {
        f.c->dispatch(wait_ms);
        most_held = std::max(most_held, held());
    }
    seen.call_time = std::chrono::milliseconds(0);
    EXPECT_LE(seen.most_delivered_past, RT_ConsumerImpl::DISPATCH_SLICE_MESSAGES)
        << "messages one dispatch(" << wait_ms << ") delivered after its time, in " << seen.call << " calls";
    EXPECT_EQ(0u, seen.taken_late) << "of " << seen.batches_taken << " batches taken, after their dispatch's time was up";
    EXPECT_GT(f.sim.observed().updates_sent, seen.updates);  // the stream outran the callback
    EXPECT_GT(most_held, bound / 2);                         // the queue did fill
    EXPECT_LE(most_held, bound);
    deliver_the_rest();
    EXPECT_EQ(0u, std::count(seen.control.begin(), seen.control.end(), "DISCONNECTED"));
}

// Callback costs in microseconds.
INSTANTIATE_TEST_SUITE_P(CallbackCost, SlowCallback, ::testing::Values(5, 20));
