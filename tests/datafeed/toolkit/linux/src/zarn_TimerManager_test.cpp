#include <zarn/Logger.h>
#include <zarn/TimerManager.h>

#include "log_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <memory>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using WOX::sys_time_t;
using WOX::TimerManager;
using zarn_test::StderrCapture;

namespace {

std::string state(const TimerManager& tm)
{
    std::ostringstream os;
    tm.print_state(os);
    return os.str();
}

// Records every run; optional actions let a callback change the manager
// from inside dispatch.
struct Recorder {
    TimerManager tm;
    std::vector<uint32_t> runs;
    std::vector<void*> closures;
    sys_time_t last_time = 0;
    int last_ms = 0;
    unsigned remove_on_run = TimerManager::INVALID_TIMER_ID;  // removed by whichever timer runs first
    unsigned add_period_on_run = 0;                           // added once by the first run
    unsigned added_id = TimerManager::INVALID_TIMER_ID;

    static void on_timer(uint32_t tid, void* closure, sys_time_t t, int ms)
    {
        Recorder* r = static_cast<Recorder*>(closure);
        r->runs.push_back(tid);
        r->closures.push_back(closure);
        r->last_time = t;
        r->last_ms = ms;
        if (r->remove_on_run != TimerManager::INVALID_TIMER_ID) {
            EXPECT_EQ(r->tm.remove_timer(r->remove_on_run), 0);
            r->remove_on_run = TimerManager::INVALID_TIMER_ID;
        }
        if (r->add_period_on_run != 0) {
            r->tm.add_timer(r->add_period_on_run, on_timer, r, &r->added_id);
            r->add_period_on_run = 0;
        }
    }

    unsigned add(unsigned period)
    {
        unsigned id = TimerManager::INVALID_TIMER_ID;
        EXPECT_EQ(tm.add_timer(period, on_timer, this, &id), 0);
        return id;
    }
    std::vector<uint32_t> take_runs()
    {
        std::vector<uint32_t> out;
        out.swap(runs);
        return out;
    }
};

typedef std::vector<uint32_t> Ids;

// Puts the list's reference reading an hour ahead: adding a timer then
// charges no real time to the others, however slow the machine, while
// explicit dispatches still charge what they are given.
void freeze_clock(Recorder& r) { r.tm.set_time(r.tm.get_time() + 3600, r.tm.get_time_ms()); }

// A recorder with timers of these periods added in order.  Each add charges
// the whole milliseconds passed since the previous reading, so the delays
// are exact only when all adds fall within one millisecond; a loaded machine
// may miss that now and then, and the adds are then made again (a bounded
// number of times).
std::unique_ptr<Recorder> armed(const std::vector<unsigned>& periods)
{
    std::unique_ptr<Recorder> r;
    for (int attempt = 0; attempt < 50; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        r.reset(new Recorder);
        for (unsigned p : periods) r->add(p);
        if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1)) break;
    }
    return r;
}

TEST(TimerManager, AddingKeepsTheListInExpiryOrderWithRelativeDelays)
{
    struct Case {
        std::vector<unsigned> periods;
        std::string expected;
    };
    const Case cases[] = {
        {{}, ""},
        {{300, 100, 200}, "1/100/100|2/100/200|0/100/300|"},
        {{300, 100}, "1/100/100|0/200/300|"},
        // Equal expiries: the newer timer goes first, the older one is 0 behind it.
        {{100, 100}, "1/100/100|0/0/100|"},
        {{100, 200, 150}, "0/100/100|2/50/150|1/50/200|"},
        // A period of 0 would make the re-armed timer due again at once.
        {{0}, "0/1/1|"},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<Recorder> r = armed(c.periods);
        EXPECT_EQ(state(r->tm), c.expected);
        EXPECT_EQ(r->tm.empty(), c.periods.empty());
    }
}

TEST(TimerManager, NextDispatchTimeIsTheHeadsDelay)
{
    EXPECT_EQ(Recorder().tm.get_next_dispatch_time_ms(), 4294967295u);
    const std::unique_ptr<Recorder> r = armed({300, 120});
    EXPECT_EQ(r->tm.get_next_dispatch_time_ms(), 120u);
    r->tm.dispatch(20);
    EXPECT_EQ(r->tm.get_next_dispatch_time_ms(), 100u);
}

TEST(TimerManager, RemovingKeepsTheExpiryOfTheTimersBehind)
{
    struct Case {
        unsigned removed;
        std::string expected;
    };
    const Case cases[] = {
        {0, "1/200/200|2/100/300|"},
        {1, "0/100/100|2/200/300|"},
        {2, "0/100/100|1/100/200|"},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<Recorder> r = armed({100, 200, 300});
        EXPECT_EQ(r->tm.remove_timer(c.removed), 0);
        EXPECT_EQ(state(r->tm), c.expected) << "removed " << c.removed;
    }

    const std::unique_ptr<Recorder> r = armed({100, 200, 300});
    r->tm.remove_timer(1);
    r->tm.dispatch(299);
    EXPECT_EQ(r->take_runs(), Ids({0}));
    r->tm.dispatch(1);
    EXPECT_EQ(r->take_runs(), Ids({2}));
}

TEST(TimerManager, RemovingAnIdNotInUseAnswers22AndChangesNothing)
{
    Recorder r;
    r.add(100);
    r.add(200);
    EXPECT_EQ(r.tm.remove_timer(0), 0);
    const std::string before = state(r.tm);
    EXPECT_EQ(r.tm.remove_timer(0), 22);  // already free
    EXPECT_EQ(r.tm.remove_timer(2), 22);  // never given out
    EXPECT_EQ(r.tm.remove_timer(TimerManager::INVALID_TIMER_ID), 22);
    EXPECT_EQ(state(r.tm), before);
    EXPECT_EQ(r.add(50), 0u);  // freed only once, so given out only once
    EXPECT_EQ(r.add(50), 2u);
}

TEST(TimerManager, FreedIdsAreReusedLastFreedFirst)
{
    Recorder r;
    for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(r.add(100 + i), i);
    EXPECT_EQ(r.tm.remove_timer(3), 0);
    EXPECT_EQ(r.tm.remove_timer(5), 0);
    EXPECT_EQ(r.add(10), 5u);
    EXPECT_EQ(r.add(10), 3u);
    EXPECT_EQ(r.add(10), 6u);
}

// Timers armed at time 0, then a series of dispatches with the runs each
// one makes.
TEST(TimerManager, DispatchRunsEachDueTimerOnceInExpiryOrder)
{
    struct Step {
        int elapsed;
        Ids runs;
    };
    struct Case {
        const char* name;
        std::vector<unsigned> periods;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"newer first on ties", {100, 100, 50}, {{99, {2}}, {1, {1, 0}}, {49, {2}}}},
        {"late by several periods: once, next period from that dispatch",
         {100},
         {{350, {0}}, {99, {}}, {1, {0}}}},
        {"period 0 runs as 1 ms", {0}, {{0, {}}, {5, {0}}, {0, {}}, {1, {0}}}},
        {"charging runs over several entries", {10, 20, 30}, {{25, {0, 1}}, {5, {2}}, {5, {0}}}},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<Recorder> r = armed(c.periods);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            r->tm.dispatch(c.steps[i].elapsed);
            EXPECT_EQ(r->take_runs(), c.steps[i].runs) << c.name << ", step " << i;
        }
    }

    Recorder r;
    r.add(100);
    r.tm.dispatch(350);
    EXPECT_EQ(state(r.tm), "0/100/100|");
}

TEST(TimerManager, CallbacksGetTheirIdClosureAndTheDispatchTime)
{
    Recorder r;
    r.add(10);
    r.tm.set_time(1234, 567);
    r.tm.dispatch(10);
    ASSERT_EQ(r.runs, Ids({0}));
    EXPECT_EQ(r.closures[0], &r);
    EXPECT_EQ(r.last_time, 1234);
    EXPECT_EQ(r.last_ms, 567);
}

TEST(TimerManager, ACallbackMayRemoveTimers)
{
    struct Case {
        const char* name;
        std::vector<unsigned> periods;
        unsigned removed;
        Ids runs;
        std::string left;
    };
    const Case cases[] = {
        {"its own", {100}, 0, {0}, ""},
        {"another one due in the same dispatch", {100, 100}, 0, {1}, "1/100/100|"},
        {"one not yet due", {100, 150}, 1, {0}, "0/100/100|"},
    };
    for (const Case& c : cases) {
        Recorder r;
        freeze_clock(r);
        for (unsigned p : c.periods) r.add(p);
        r.remove_on_run = c.removed;
        r.tm.dispatch(100);
        EXPECT_EQ(r.take_runs(), c.runs) << c.name;
        EXPECT_EQ(state(r.tm), c.left) << c.name;
    }
}

TEST(TimerManager, ATimerAddedByACallbackRunsInTheNextPeriodBeforeItsAdder)
{
    Recorder r;
    freeze_clock(r);
    r.add(100);
    r.add_period_on_run = 100;
    r.tm.dispatch(100);
    EXPECT_EQ(r.take_runs(), Ids({0}));
    EXPECT_EQ(r.added_id, 1u);
    r.tm.dispatch(100);
    EXPECT_EQ(r.take_runs(), Ids({1, 0}));
}

TEST(TimerManager, TimeGoingBackIsWarnedAndChargesNothing)
{
    Recorder r;
    r.add(100);
    r.tm.dispatch(40);
    StderrCapture cap;
    r.tm.dispatch(-5);
    r.tm.dispatch(INT_MIN);
    const std::string log = cap.text();
    EXPECT_NE(log.find("TimerManager: Time went back by 5 ms\n"), std::string::npos) << log;
    EXPECT_NE(log.find("TimerManager: Time went back by 2147483648 ms\n"), std::string::npos) << log;
    EXPECT_NE(log.find("WARN "), std::string::npos) << log;
    EXPECT_TRUE(r.take_runs().empty());
    EXPECT_EQ(state(r.tm), "0/60/100|");
}

TEST(TimerManager, DispatchChargesTheTimeSinceTheStoredReading)
{
    Recorder r;
    const std::time_t before = std::time(nullptr);
    EXPECT_GE(r.tm.get_time(), before - 1);
    EXPECT_LE(r.tm.get_time_ms(), 999u);

    r.add(5000);
    r.add(20000);
    const sys_time_t now = r.tm.get_time();
    r.tm.set_time(now - 10, r.tm.get_time_ms());
    r.tm.dispatch();
    EXPECT_EQ(r.take_runs(), Ids({0}));
    EXPECT_GE(r.tm.get_time(), now);
    EXPECT_LE(r.tm.get_next_dispatch_time_ms(), 5000u);
}

TEST(TimerManager, DispatchStoresAnEarlierReadingAfterWarning)
{
    Recorder r;
    r.add(100);
    const sys_time_t now = r.tm.get_time();
    r.tm.set_time(now + 3600, 0);
    StderrCapture cap;
    r.tm.dispatch();
    EXPECT_NE(cap.text().find("TimerManager: Time went back by "), std::string::npos);
    EXPECT_TRUE(r.take_runs().empty());
    EXPECT_LT(r.tm.get_time(), now + 3600);
    EXPECT_EQ(state(r.tm), "0/100/100|");
}

TEST(TimerManager, DifftimeIsThirtyTwoBitMilliseconds)
{
    struct Case {
        sys_time_t curr;
        unsigned curr_ms;
        sys_time_t prev;
        unsigned prev_ms;
        int expected;
    };
    const Case cases[] = {
        {10, 500, 9, 900, 600},
        {5, 0, 5, 1, -1},
        {100, 999, 100, 0, 999},
        {9, 0, 10, 0, -1000},
        // 3e9 ms does not fit: it wraps to 3000000000 - 2^32.
        {3000000, 0, 0, 0, -1294967296},
        // Against a failed reading (-1 s, 4294967 ms).
        {1, 0, -1, 4294967u, 2000 - 4294967},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimerManager::difftime_ms(c.curr, c.curr_ms, c.prev, c.prev_ms), c.expected)
            << c.curr << "." << c.curr_ms << " - " << c.prev << "." << c.prev_ms;
}

}  // namespace

TEST(TimerManager, ATimerIsDueItsPeriodAfterItIsAddedNotAfterTheLastDispatch)
{
    using Clock = std::chrono::steady_clock;
    const auto ms_since = [](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    };
    // The manager reads the time of day in whole milliseconds.
    const long long kRounding = 2;
    Recorder r;
    r.tm.dispatch();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const Clock::time_point before_add = Clock::now();
    const unsigned id = r.add(1000);
    const Clock::time_point added = Clock::now();
    // The wait is read first and the time since the add after it, so a
    // thread held up between the two readings only adds to the sum.
    const long long wait = r.tm.get_wait_time_ms();
    EXPECT_GE(wait + ms_since(before_add) + kRounding, 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Counted from the last dispatch the timer is due now; counted from
    // the add it cannot be, unless the machine held this thread up for
    // the rest of the period.
    r.tm.dispatch();
    Ids runs = r.take_runs();
    if (ms_since(before_add) + kRounding < 1000) {
        EXPECT_TRUE(runs.empty());
    }
    while (ms_since(added) < 1000 + kRounding) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    r.tm.dispatch();
    const Ids later = r.take_runs();
    runs.insert(runs.end(), later.begin(), later.end());
    EXPECT_EQ(runs, Ids({id}));
}
