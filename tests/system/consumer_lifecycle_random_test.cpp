// ctest-labels: threads
// Seeded random lives of a consumer against the feed simulator: connects
// (synchronous ones under lock() or not, so that the other thread acts
// during an unlocked login, and ones to a port that refuses) and
// disconnects of both kinds, single and bulk requests, cancels, clear_queue
// and destruction, from the application thread, from message and control
// callbacks and from a second thread, callbacks that throw (stale ones
// too, of a dispatch's round or of the application's own disconnect(true)), with dispatches
// that do not wait, wait less than the stream's gaps, long or without limit,
// or follow a wait on the notify socket,
// while the server drops, resets, asks for a reconnect, lets its token
// service hang, stops reading, sends bursts longer than a dispatch slice or
// takes its service away and brings it back.
// After each life the line settles and the checks of lifecycle_run.h apply.
//
// The fixed rows come first: hand-written lives that once went wrong.
// Then random lives for ZARN_LIFECYCLE_SECONDS (default 60, 30 under
// AddressSanitizer).  A failure names its seed and steps; one seed again:
//   ZARN_LIFECYCLE_SEED=1234 build/release/tests/consumer_lifecycle_random_test --gtest_filter='*Random*'
// With ZARN_LIFECYCLE_TRACE set too, that one life's steps and what
// happened are printed when it passes as well.
#include <zarn/Logger.h>

#include "lifecycle_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

using namespace WOX;
using namespace zarn_test;

namespace {

std::string report(const std::string& title, const std::vector<Step>& plan, const LifecycleRun::Result& r)
{
    std::string out = title + "\nsteps:\n" + describe(plan) + "faults:\n";
    for (const std::string& f : r.faults) out += "  " + f + "\n";
    out += "what happened:\n";
    for (const std::string& t : r.trace) out += "  " + t + "\n";
    return out;
}

struct FixedLife {
    const char* name;
    std::vector<Step> steps;
    // Times the steps are run over in one life (a race needs several tries).
    int rounds;
};

std::vector<Step> repeated(const std::vector<Step>& steps, int rounds)
{
    std::vector<Step> out;
    for (int i = 0; i < rounds; ++i) out.insert(out.end(), steps.begin(), steps.end());
    return out;
}

// Disconnects of both kinds on the other thread 0 to 100 ms into a
// synchronous connect (under lock() or not).
std::vector<Step> cancelled_connects(Act connect)
{
    std::vector<Step> out;
    for (int ms : {0, 1, 2, 3, 5, 8, 12, 20, 30, 40, 60, 100}) {
        const Act a = ms % 2 ? Act::DISCONNECT_KEEP : Act::DISCONNECT_DROP;
        out.push_back({a, Where::OTHER_THREAD, ms, WHEN_APP_CONNECTING});
        out.push_back({connect});
    }
    return out;
}

// The application's subscriptions, answered; the stream quiet from then on
// (so that a dispatch waits), or not.
std::vector<Step> answered_subscriptions(bool quiet)
{
    std::vector<Step> out = {{Act::CONNECT_SYNC}, {Act::REQUEST, Where::APP, 0}, {Act::REQUEST_BULK, Where::APP, 2}};
    if (quiet) out.push_back({Act::SIM_RATE, Where::APP, 0});
    out.push_back({Act::DISPATCH_UNTIL_ANSWERED});
    return out;
}

std::vector<Step> then(std::vector<Step> first, const std::vector<Step>& more)
{
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// Synchronous connects without lock(), each ended during its login by a
// disconnect(true) on the other thread 0 to 60 ms after the login reached
// the stalled token service; the subscriptions of the consumer it was
// opening stay, and settling connects again.
std::vector<Step> logins_ended_keeping_subscriptions()
{
    std::vector<Step> out = then(answered_subscriptions(false), {{Act::DISCONNECT_KEEP}});
    for (int ms : {0, 2, 5, 10, 20, 40, 60}) {
        out.push_back({Act::DISCONNECT_KEEP, Where::OTHER_THREAD, ms, WHEN_APP_CONNECTING});
        out.push_back({Act::CONNECT_SYNC_UNLOCKED});
    }
    out.push_back({Act::DISPATCH, Where::APP, 100});
    return out;
}

// Requests on the other thread while an unlocked synchronous connect logs
// in: held, then sent once when it returns.
std::vector<Step> requests_during_unlocked_logins()
{
    std::vector<Step> out = answered_subscriptions(false);
    for (int record : {3, 4, 5, 6, 7, 8}) {
        out.push_back({Act::DISCONNECT_KEEP});
        out.push_back({Act::REQUEST, Where::OTHER_THREAD, record, WHEN_APP_LOGGING_IN});
        out.push_back({Act::CONNECT_SYNC_UNLOCKED});
        out.push_back({Act::DISPATCH_UNTIL_ANSWERED});
    }
    return out;
}

// Another thread's disconnect(true) wakes the application thread waiting
// in dispatch (`wait` ms, or without limit), then that thread connects
// synchronously to a port that refuses; the line comes back after.
std::vector<Step> woken_behind_a_failed_connect(int wait)
{
    return then(answered_subscriptions(true),
                {{Act::DISCONNECT_KEEP, Where::OTHER_THREAD, 30, WHEN_APP_DISPATCHING},
                 {Act::CONNECT_REFUSED, Where::OTHER_THREAD},
                 {Act::DISPATCH, Where::APP, wait},
                 {Act::CONNECT_SYNC},
                 {Act::SIM_RATE, Where::APP, 0},
                 {Act::DISPATCH_UNTIL_ANSWERED}});
}

// A message callback's disconnect(true), then a throw from `thrower`:
// what it posted is owed by the dispatch after the one the throw left.
// Then the next connect's dispatch(0) delivers one slice of a burst, and
// the line's subscriptions are requested again.
std::vector<Step> thrown_after_a_posted_disconnect(Where thrower)
{
    return then(answered_subscriptions(false),
                {{Act::DISCONNECT_KEEP, Where::ON_MESSAGE},
                 {Act::THROW, thrower},
                 {Act::SIM_UPDATES, Where::APP, 3},
                 {Act::WAIT_QUEUED, Where::APP, 1},
                 {Act::DISPATCH, Where::APP, 100},
                 {Act::DISPATCH, Where::APP, 100},
                 {Act::CONNECT_SYNC},
                 {Act::SIM_UPDATES, Where::APP, 2500},
                 {Act::WAIT_QUEUED, Where::APP, 1500},
                 {Act::DISPATCH, Where::APP, 0},
                 {Act::DISPATCH_UNTIL_ANSWERED}});
}

const FixedLife fixed_lives[] = {
    // A disconnect(true) during a dispatch posts its "DISCONNECTED": that
    // dispatch delivers it, and the stale messages, whatever its time...
    // ... with no time at all (dispatch(0)),
    {"DisconnectKeepingFromACallbackOfADispatchThatDoesNotWait",
     then(answered_subscriptions(false),
          {{Act::DISCONNECT_KEEP, Where::ON_MESSAGE},
           {Act::SIM_UPDATES, Where::APP, 3},
           {Act::WAIT_QUEUED, Where::APP, 1},
           {Act::DISPATCH, Where::APP, 0},
           {Act::CONNECT_SYNC},
           {Act::DISPATCH, Where::APP, 100}}),
     2},
    // ... with its time over when the callback returns (dispatch(50)),
    {"DisconnectKeepingFromACallbackThatOutlastsTheDispatchTime",
     then(answered_subscriptions(false),
          {{Act::PAUSE, Where::ON_MESSAGE, 80},
           {Act::DISCONNECT_KEEP, Where::ON_MESSAGE},
           {Act::SIM_UPDATES, Where::APP, 3},
           {Act::WAIT_QUEUED, Where::APP, 1},
           {Act::DISPATCH, Where::APP, 50},
           {Act::CONNECT_SYNC},
           {Act::DISPATCH, Where::APP, 100}}),
     2},
    // ... in a burst longer than a slice, with time to spare,
    {"DisconnectKeepingFromACallbackInABurst",
     then(answered_subscriptions(false),
          {{Act::SIM_UPDATES, Where::APP, 2500},
           {Act::WAIT_QUEUED, Where::APP, 1500},
           {Act::DISCONNECT_KEEP, Where::ON_MESSAGE},
           {Act::DISPATCH, Where::APP, 0},
           {Act::CONNECT_SYNC},
           {Act::DISPATCH, Where::APP, 100}}),
     2},
    // ... and when another thread's call wakes a dispatch waiting on a
    // quiet line.
    {"DisconnectKeepingOnAnotherThreadWakesAWaitingDispatch",
     then(answered_subscriptions(true),
          {{Act::DISCONNECT_KEEP, Where::OTHER_THREAD, 30, WHEN_APP_DISPATCHING},
           {Act::DISPATCH, Where::APP, 1000},
           {Act::CONNECT_SYNC},
           {Act::DISPATCH_UNTIL_ANSWERED},
           {Act::DISCONNECT_KEEP, Where::OTHER_THREAD, 10, WHEN_APP_DISPATCHING},
           {Act::DISPATCH, Where::APP, 30}}),
     2},
    // ... also when the other thread then makes a connect that fails.
    {"DisconnectKeepingOnAnotherThreadThenAFailedConnectWakesALongDispatch",
     woken_behind_a_failed_connect(LONG_WAIT_MS), 2},
    {"DisconnectKeepingOnAnotherThreadThenAFailedConnectWakesADispatchWithoutLimit",
     woken_behind_a_failed_connect(-1), 2},
    // What a callback's disconnect(true) posted is owed after the callback
    // of its "DISCONNECTED" throws, or the message callback that made it:
    // the next dispatch delivers it, on the closed consumer.
    {"ThrowFromTheDisconnectedCallbackOfAPostedNotice",
     thrown_after_a_posted_disconnect(Where::ON_DISCONNECTED), 2},
    {"ThrowFromTheMessageCallbackThatDisconnectedKeeping", thrown_after_a_posted_disconnect(Where::ON_MESSAGE),
     2},
    // A throw from the callback of the engine's own notice leaves the step
    // after it to the next dispatch: the subscriptions are requested on the
    // line that came up, or marked stale for the line that went.
    {"ThrowFromTheConnectedCallbackOfTheEngine",
     {{Act::CONNECT_ASYNC},
      {Act::REQUEST, Where::APP, 0},
      {Act::THROW, Where::ON_CONNECTED},
      {Act::DISPATCH, Where::APP, 300},
      {Act::DISPATCH, Where::APP, 300}},
     1},
    {"ThrowFromTheDisconnectedCallbackOfADrop",
     {{Act::CONNECT_SYNC},
      {Act::REQUEST, Where::APP, 0},
      {Act::DISPATCH, Where::APP, 200},
      {Act::SIM_DROP},
      {Act::THROW, Where::ON_DISCONNECTED},
      {Act::DISPATCH, Where::APP, 300},
      {Act::DISPATCH, Where::APP, 300}},
     1},
    // A throw from the first stale callback of a round leaves the rest of
    // the round to the next dispatch, ahead of the next line's images: of
    // the application's own disconnect(true), then a connect of either
    // kind, while updates flow,
    {"ThrowFromAStaleCallbackOfTheApplicationsDisconnectThenConnect",
     then(answered_subscriptions(false),
          {{Act::THROW, Where::ON_STALE},
           {Act::DISCONNECT_KEEP},
           {Act::CONNECT_SYNC},
           {Act::DISPATCH_UNTIL_ANSWERED},
           {Act::DISPATCH, Where::APP, 100}}),
     2},
    {"ThrowFromAStaleCallbackOfTheApplicationsDisconnectThenConnectAsync",
     then(answered_subscriptions(false),
          {{Act::THROW, Where::ON_STALE},
           {Act::DISCONNECT_KEEP},
           {Act::CONNECT_ASYNC},
           {Act::DISPATCH_UNTIL_ANSWERED},
           {Act::DISPATCH, Where::APP, 100}}),
     2},
    // ... and of the engine's "DISCONNECTED" for a dropped line.
    {"ThrowFromAStaleCallbackOfADrop",
     then(answered_subscriptions(false),
          {{Act::THROW, Where::ON_STALE},
           {Act::SIM_DROP},
           {Act::DISPATCH, Where::APP, 300},
           {Act::DISPATCH_UNTIL_ANSWERED},
           {Act::DISPATCH, Where::APP, 100}}),
     2},
    // A callback that closes again, after a connect, does not take back the
    // "DISCONNECTED" its disconnect(true) posted.
    {"DisconnectKeepingThenConnectThenDisconnectInOneCallback",
     then(answered_subscriptions(false),
          {{Act::DISCONNECT_KEEP, Where::ON_MESSAGE},
           {Act::CONNECT_ASYNC, Where::ON_MESSAGE},
           {Act::DISCONNECT_DROP, Where::ON_MESSAGE},
           {Act::SIM_UPDATES, Where::APP, 3},
           {Act::WAIT_QUEUED, Where::APP, 1},
           {Act::DISPATCH, Where::APP, 100},
           {Act::CONNECT_SYNC},
           {Act::REQUEST, Where::APP, 5},
           {Act::DISPATCH_UNTIL_ANSWERED}}),
     2},
    // clear_queue keeps the control messages: the "CONNECTED" of a
    // connect(false) behind the posted "DISCONNECTED" still comes, and the
    // line's requests go out...
    // ... cleared from the callback,
    {"ClearQueueFromACallbackBetweenAPostedDisconnectedAndTheConnectedBehindIt",
     then(answered_subscriptions(false),
          {{Act::DISCONNECT_KEEP, Where::ON_MESSAGE},
           {Act::CONNECT_SYNC, Where::ON_MESSAGE},
           {Act::CLEAR_QUEUE, Where::ON_MESSAGE},
           {Act::REQUEST, Where::ON_MESSAGE, 6},
           {Act::SIM_UPDATES, Where::APP, 3},
           {Act::DISPATCH, Where::APP, 300}}),
     1},
    // ... or by the application after a dispatch(0) that left them queued;
    {"ClearQueueFromTheApplicationBetweenAPostedDisconnectedAndTheConnectedBehindIt",
     then(answered_subscriptions(false),
          {{Act::DISCONNECT_KEEP, Where::ON_MESSAGE},
           {Act::CONNECT_SYNC, Where::ON_MESSAGE},
           {Act::SIM_UPDATES, Where::APP, 3},
           {Act::WAIT_QUEUED, Where::APP, 1},
           {Act::DISPATCH, Where::APP, 0},
           {Act::CLEAR_QUEUE},
           {Act::REQUEST, Where::APP, 6},
           {Act::DISPATCH, Where::APP, 300}}),
     1},
    // a clear_queue between the disconnect and the next connect leaves the
    // subscriptions it kept to be requested again.
    {"ClearQueueFromACallbackBetweenADisconnectAndTheNextConnect",
     then(answered_subscriptions(false),
          {{Act::DISCONNECT_KEEP, Where::ON_MESSAGE},
           {Act::CLEAR_QUEUE, Where::ON_MESSAGE},
           {Act::CONNECT_SYNC, Where::ON_MESSAGE},
           {Act::SIM_UPDATES, Where::APP, 3},
           {Act::DISPATCH, Where::APP, 300}}),
     1},
    {"ClearQueueFromTheApplicationBetweenADisconnectAndTheNextConnect",
     then(answered_subscriptions(false),
          {{Act::DISCONNECT_KEEP, Where::ON_MESSAGE},
           {Act::SIM_UPDATES, Where::APP, 3},
           {Act::WAIT_QUEUED, Where::APP, 1},
           {Act::DISPATCH, Where::APP, 0},
           {Act::CLEAR_QUEUE},
           {Act::CONNECT_SYNC},
           {Act::DISPATCH, Where::APP, 300}}),
     1},
    // A consumer whose synchronous connect logs in counts as open for a
    // disconnect.
    {"DisconnectKeepingOnAnotherThreadEndsAnUnlockedLogin", logins_ended_keeping_subscriptions(), 1},
    {"RequestsOnAnotherThreadDuringAnUnlockedLogin", requests_during_unlocked_logins(), 1},
    // The engine is back on a new line, its "CONNECTED" queued behind the
    // old line's "DISCONNECTED"; the application answers that with a close
    // and an asynchronous connect, and subscribes when told it is connected.
    {"ReconnectFromDisconnectedCallbackWhileTheOldLinesConnectedIsQueued",
     {{Act::CONNECT_SYNC},
      {Act::REQUEST, Where::APP, 0},
      {Act::DISPATCH, Where::APP, 200},
      {Act::SIM_DROP},
      {Act::WAIT_RELOGIN},
      {Act::DISCONNECT_DROP, Where::ON_DISCONNECTED},
      {Act::CONNECT_ASYNC, Where::ON_DISCONNECTED},
      {Act::REQUEST, Where::ON_CONNECTED, 1},
      {Act::DISPATCH, Where::APP, 500}},
     1},
    // A synchronous connect from a message callback against a token service
    // that never answers, while another thread disconnects: the disconnect's
    // cancel must end that login.
    {"DisconnectOnAnotherThreadWhileACallbackConnectsToAStalledTokenService",
     {{Act::CONNECT_SYNC},
      {Act::REQUEST, Where::APP, 0},
      {Act::SIM_STALL_TOKEN},
      {Act::PAUSE, Where::ON_MESSAGE, 100},
      {Act::CONNECT_SYNC, Where::ON_MESSAGE},
      {Act::DISCONNECT_DROP, Where::OTHER_THREAD, 0, WHEN_IN_CALLBACK},
      {Act::DISPATCH, Where::APP, 500}},
     1},
    // disconnect(true) during a dispatch posts a "DISCONNECTED"; a
    // synchronous connect then, and a request at once.
    {"RequestAfterASynchronousConnectThatFollowsADisconnectFromACallback",
     {{Act::CONNECT_SYNC},
      {Act::REQUEST, Where::APP, 0},
      {Act::DISPATCH, Where::APP, 200},
      {Act::DISCONNECT_KEEP, Where::ON_MESSAGE},
      {Act::CONNECT_SYNC, Where::ON_MESSAGE},
      {Act::REQUEST, Where::ON_MESSAGE, 1},
      {Act::SIM_UPDATES, Where::APP, 3},
      {Act::DISPATCH, Where::APP, 300}},
     1},
    // Two disconnect(true) in one callback, then a synchronous connect: the
    // "DISCONNECTED" the first one posted must not take down the new line
    // for good.
    {"TwoDisconnectsKeepingRegistrationsThenASynchronousConnectFromACallback",
     {{Act::CONNECT_SYNC},
      {Act::REQUEST, Where::APP, 0},
      {Act::DISPATCH, Where::APP, 200},
      {Act::DISCONNECT_KEEP, Where::ON_MESSAGE},
      {Act::DISCONNECT_KEEP, Where::ON_MESSAGE},
      {Act::CONNECT_SYNC, Where::ON_MESSAGE},
      {Act::SIM_UPDATES, Where::APP, 3},
      {Act::DISPATCH, Where::APP, 300}},
     1},
    // A control callback that connects again: once the callback returns,
    // the "DISCONNECTED" or "CONNECTED" it was told of must not be acted
    // on for the line it opened.
    {"SynchronousConnectFromTheDisconnectedCallback",
     {{Act::CONNECT_SYNC},
      {Act::REQUEST, Where::APP, 0},
      {Act::DISPATCH, Where::APP, 200},
      {Act::SIM_DROP},
      {Act::CONNECT_SYNC, Where::ON_DISCONNECTED},
      {Act::REQUEST, Where::ON_DISCONNECTED, 4},
      {Act::DISPATCH, Where::APP, 300}},
     1},
    // The "DISCONNECTED" that disconnect(true) posts, answered with a
    // synchronous connect: its subscriptions are marked stale after the
    // callback, and the new line's notice behind it requests them again.
    {"SynchronousConnectFromThePostedDisconnectedCallback",
     {{Act::CONNECT_SYNC},
      {Act::REQUEST, Where::APP, 0},
      {Act::DISPATCH, Where::APP, 200},
      {Act::DISCONNECT_KEEP, Where::ON_MESSAGE},
      {Act::CONNECT_SYNC, Where::ON_DISCONNECTED},
      {Act::REQUEST, Where::ON_DISCONNECTED, 4},
      {Act::SIM_UPDATES, Where::APP, 3},
      {Act::DISPATCH, Where::APP, 300}},
     1},
    {"AsynchronousConnectFromTheConnectedCallback",
     {{Act::CONNECT_SYNC},
      {Act::SIM_DROP},
      {Act::WAIT_RELOGIN},
      {Act::CONNECT_ASYNC, Where::ON_CONNECTED},
      {Act::REQUEST, Where::ON_CONNECTED, 6},
      {Act::DISPATCH, Where::APP, 300}},
     1},
    // A synchronous connect whose token exchange a disconnect on another
    // thread cancels, at every stage of its login: always the same code.
    {"SynchronousConnectsCancelledByADisconnectOnAnotherThread", cancelled_connects(Act::CONNECT_SYNC), 3},
    // Not under lock(): a disconnect made once the login runs, however
    // early in it, is not lost.
    {"UnlockedSynchronousConnectsCancelledByADisconnectOnAnotherThread",
     cancelled_connects(Act::CONNECT_SYNC_UNLOCKED), 3},
};

void PrintTo(const FixedLife& life, std::ostream* os)
{
    *os << life.name;
}

class FixedLives : public ::testing::TestWithParam<FixedLife> {
protected:
    void SetUp() override { Logger::log_level(ZARN_LOG_NONE); }
};

// A consumer made and connected once, so that what the runtime keeps for
// the whole process (its threads, its descriptors) is there before the
// first count.
void warm_up()
{
    run_counting_leaks({{Act::CONNECT_SYNC}, {Act::REQUEST, Where::APP, 0}, {Act::DISPATCH, Where::APP, 50}});
}

} // namespace

TEST_P(FixedLives, SettleWithEverySubscriptionWholeAndNothingLeft)
{
    warm_up();
    const FixedLife& life = GetParam();
    const std::vector<Step> plan = repeated(life.steps, life.rounds);
    const LifecycleRun::Result r = run_counting_leaks(plan);
    EXPECT_TRUE(r.faults.empty()) << report(life.name, plan, r);
    EXPECT_LE(r.cancelled_connect_codes.size(), 1u)
        << report("more than one code for a cancelled connect", plan, r);
    if (std::getenv("ZARN_LIFECYCLE_TRACE")) std::cout << report(life.name, plan, r);
}

INSTANTIATE_TEST_SUITE_P(Lives, FixedLives, ::testing::ValuesIn(fixed_lives),
                         [](const ::testing::TestParamInfo<FixedLife>& i) {
                             return std::string(i.param.name);
                         });

namespace {

int seconds_to_run()
{
    if (const char* v = std::getenv("ZARN_LIFECYCLE_SECONDS")) return std::atoi(v);
#if defined(__SANITIZE_ADDRESS__)
    return 30;
#else
    return 60;
#endif
}

// The most failing lives one run reports before it stops
// (ZARN_LIFECYCLE_FAILURES, default 3).
int most_failures()
{
    const char* v = std::getenv("ZARN_LIFECYCLE_FAILURES");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 3;
}

} // namespace

TEST(RandomLives, SettleWithEverySubscriptionWholeAndNothingLeft)
{
    Logger::log_level(ZARN_LOG_NONE);
    warm_up();
    std::vector<uint64_t> seeds;
    const char* one = std::getenv("ZARN_LIFECYCLE_SEED");
    const uint64_t first =
        one ? std::strtoull(one, nullptr, 10)
            : static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) %
                  1000000000u;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(one ? 0 : seconds_to_run());
    size_t lives = 0, steps = 0, polls = 0, poll_wakes = 0;
    size_t stale_throw_lives = 0, own_round_throw_lives = 0, service_event_lives = 0;
    int failures = 0;
    std::set<int> cancelled_codes;
    uint64_t seed = first;
    do {
        const std::vector<Step> plan = plan_for_seed(seed);
        // One life in three has its notify bytes land late.
        static const int late_us[] = {-1, -1, -1, -1, -1, -1, 0, 20, 100, 2000, 20, 100};
        const LifecycleRun::Result r = run_counting_leaks(plan, late_us[seed % 12]);
        ++lives;
        steps += plan.size();
        polls += r.polls;
        poll_wakes += r.poll_wakes;
        stale_throw_lives += r.stale_throws ? 1 : 0;
        own_round_throw_lives += r.own_round_throws ? 1 : 0;
        service_event_lives += r.service_events ? 1 : 0;
        cancelled_codes.insert(r.cancelled_connect_codes.begin(), r.cancelled_connect_codes.end());
        if (!r.faults.empty()) {
            ADD_FAILURE() << report("seed " + std::to_string(seed) +
                                        " (ZARN_LIFECYCLE_SEED=" + std::to_string(seed) + ")",
                                    plan, r);
            ++failures;
        } else if (one && std::getenv("ZARN_LIFECYCLE_TRACE")) {
            std::cout << report("seed " + std::to_string(seed), plan, r);
        }
        ++seed;
    } while (std::chrono::steady_clock::now() < until && failures < most_failures());
    EXPECT_LE(cancelled_codes.size(), 1u) << "codes of synchronous connects cut short by a disconnect";
    std::cout << "lifecycle: " << lives << " lives, " << steps << " steps, " << polls
              << " waits on the notify socket (" << poll_wakes << " woken by it); lives with a throw from a stale "
              << "callback " << stale_throw_lives << " (of the application's own disconnect(true) "
              << own_round_throw_lives << "), with a service event heard " << service_event_lives << "; seeds "
              << first << ".." << seed - 1 << "\n";
}
