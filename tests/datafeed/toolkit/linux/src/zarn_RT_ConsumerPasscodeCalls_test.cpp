// ctest-labels: threads
#include <zarn/ConfigFile.h>
#include <zarn/KeyCounter.h>
#include <zarn/Logger.h>

#include "cancel_timing.h"
#include "connection_access.h"
#include "http_peers.h"
#include "log_capture.h"
#include "silent_peer.h"
#include "sim_consumer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace WOX;
using namespace zarn_test;

typedef ConsumerConnectionTestAccess Access;

namespace {

bool waited_for(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto until = Clock::now() + limit;
    while (!done() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// The two passcode calls of the consumer's body, as the consumer makes them.
struct PasscodeCall {
    const char* name;
    std::function<rt_errno(ConsumerConnection&)> call;
};

const PasscodeCall calls[] = {
    {"request_passcode", [](ConsumerConnection& c) { return c.request_passcode("jdoe", "42"); }},
    {"get_key_and_counter",
     [](ConsumerConnection& c) {
         KeyCounter key_counter;
         return c.get_key_and_counter("jdoe", "42", "123456", key_counter);
     }},
};

// A consumer whose passcode service takes the connect and never answers.
struct StalledPasscodeService {
    StalledPasscodeService()
    {
        drop_proxy_environment();
        config->set("OTP_INDIV_SERVICE_HOST", service.host());
        body().connection.set_config(config);
    }
    RT_ConsumerImpl& body() { return *c->impl; }

    feedsim::SilentPeer service;
    std::shared_ptr<ConfigFile> config = std::make_shared<ConfigFile>();
    std::unique_ptr<RT_Consumer> c = make_consumer(fast_periods());
};

// Runs call on a thread of its own; its result within `limit`, else 1.
rt_errno result_within(const std::function<rt_errno()>& call, std::chrono::milliseconds limit,
                       std::future<rt_errno>& running)
{
    running = std::async(std::launch::async, call);
    return running.wait_for(limit) == std::future_status::ready ? running.get() : 1;
}

struct Ending {
    const char* name;
    std::function<void(StalledPasscodeService&, RT_Consumer*)> end;
};

const Ending endings[] = {
    {"disconnect", [](StalledPasscodeService&, RT_Consumer* c) { c->disconnect(false); }},
    {"destruction", [](StalledPasscodeService& f, RT_Consumer*) { f.c.reset(); }},
};

class PasscodeCallsAndTheEnd : public ::testing::TestWithParam<Ending> {
protected:
    void SetUp() override { Logger::log_level(ZARN_LOG_ERROR); }

    // Each call, made now, returns RT_E_SHUTDOWN at once with its error line.
    void expect_refused_at_once(RT_ConsumerImpl* body)
    {
        // A call let through would end only with the close it waits for.
        let_through.resize(sizeof calls / sizeof calls[0]);
        for (size_t i = 0; i < let_through.size(); ++i) {
            const PasscodeCall& k = calls[i];
            StderrCapture log;
            const auto start = Clock::now();
            const rt_errno rc = result_within([&] { return k.call(body->connection); }, QUICK, let_through[i]);
            EXPECT_EQ(RT_E_SHUTDOWN, rc) << GetParam().name << ", " << k.name << " after "
                                         << ms(Clock::now() - start) << " ms";
            EXPECT_NE(std::string::npos,
                      log.text().find(std::string("RT: ") + k.name +
                                      " refused: the consumer is disconnecting or being destroyed"))
                << log.text();
        }
    }

    std::vector<std::future<rt_errno>> let_through;
};

}  // namespace

// Between the cancel of a disconnect or of the destructor and the end of
// what follows it, a passcode call is refused at once, with an error line
// and without going near the service: one let through then would not be
// cancelled, and the destructor would wait it out.  The window is held open
// by another thread that holds the consumer lock, which both wait for.
TEST_P(PasscodeCallsAndTheEnd, ACallMadeOnceTheEndHasBegunIsRefusedAtOnce)
{
    StalledPasscodeService f;
    RT_ConsumerImpl* const body = f.c->impl;
    RT_Consumer* const consumer = f.c.get();
    body->lock();  // on this thread: the ending one waits for it
    std::thread ending([&] { GetParam().end(f, consumer); });
    const bool cancelled = waited_for([&] { return Access::cancel_requested(body->connection); },
                                      std::chrono::milliseconds(5000));
    expect_refused_at_once(body);
    body->unlock();
    ending.join();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(f.service.wait_connected(0));  // no call reached the service
}

// The same while the end still waits and another close is done meanwhile
// (this thread's own disconnect): that close does not open the way again.
TEST_P(PasscodeCallsAndTheEnd, ACallMadeAfterAnotherCloseIsRefusedWhileTheEndStillWaits)
{
    StalledPasscodeService f;
    RT_ConsumerImpl* const body = f.c->impl;
    RT_Consumer* const consumer = f.c.get();
    body->lock();
    std::thread ending([&] { GetParam().end(f, consumer); });
    const bool cancelled = waited_for([&] { return Access::cancel_requested(body->connection); },
                                      std::chrono::milliseconds(5000));
    consumer->disconnect(false);  // the lock is recursive
    expect_refused_at_once(body);
    body->unlock();
    ending.join();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(f.service.wait_connected(0));
}

INSTANTIATE_TEST_SUITE_P(Endings, PasscodeCallsAndTheEnd, ::testing::ValuesIn(endings),
                         [](const ::testing::TestParamInfo<Ending>& i) { return std::string(i.param.name); });

// A call in progress ends with the disconnect, RT_E_SHUTDOWN; once the
// disconnect is done, calls start again (and the destructor ends the next).
TEST(PasscodeCalls, ADisconnectEndsTheCallInProgressAndLetsLaterOnesStart)
{
    Logger::log_level(ZARN_LOG_NONE);
    StalledPasscodeService f;
    RT_ConsumerImpl* const body = f.c->impl;
    for (const PasscodeCall& k : calls) {
        feedsim::SilentPeer service;  // one whose backlog shows this call alone
        f.config->set("OTP_INDIV_SERVICE_HOST", service.host());
        std::future<rt_errno> running =
            std::async(std::launch::async, [&] { return k.call(body->connection); });
        ASSERT_TRUE(service.wait_connected(10000)) << k.name;
        const auto start = Clock::now();
        f.c->disconnect(false);
        ASSERT_EQ(std::future_status::ready, running.wait_for(CANCELLED)) << k.name;
        EXPECT_EQ(RT_E_SHUTDOWN, running.get()) << k.name;
        EXPECT_LT(ms(Clock::now() - start), ms(CANCELLED)) << k.name;
    }
    feedsim::SilentPeer next_service;
    f.config->set("OTP_INDIV_SERVICE_HOST", next_service.host());  // no call runs
    std::future<rt_errno> running = std::async(
        std::launch::async, [consumer = f.c.get()] { return consumer->request_passcode("jdoe", "42"); });
    EXPECT_TRUE(next_service.wait_connected(10000));
    f.c.reset();
    ASSERT_EQ(std::future_status::ready, running.wait_for(CANCELLED));
    EXPECT_EQ(RT_E_SHUTDOWN, running.get());
}

// Calls of both kinds on several threads, each one registered, and the
// consumer destroyed at moments spread over the calls' way from reading the
// settings to the stalled exchange: every call ends with RT_E_SHUTDOWN and
// the destructor waits for all of them (the sanitizers see no use of the
// freed consumer).
TEST(PasscodeCalls, DestroyingTheConsumerUnderRunningCallsEndsThemAll)
{
    Logger::log_level(ZARN_LOG_NONE);
    const int kIterations = 12;
    const int kThreadsPerCall = 2;
    std::mt19937 random(20261214u);
    std::uniform_int_distribution<int> power(-1, 16);  // 0, then 1 us to 65 ms
    for (int i = 0; i < kIterations; ++i) {
        StalledPasscodeService f;
        RT_Consumer* const consumer = f.c.get();
        const auto started = Clock::now();
        std::vector<std::future<rt_errno>> running;
        for (int t = 0; t < kThreadsPerCall; ++t) {
            running.push_back(std::async(std::launch::async,
                                         [consumer] { return consumer->request_passcode("jdoe", "42"); }));
            running.push_back(std::async(std::launch::async, [consumer] {
                KeyCounter key_counter;
                return consumer->get_key_and_counter("jdoe", "42", "123456", key_counter);
            }));
        }
        ConsumerConnection& connection = consumer->impl->connection;
        ASSERT_TRUE(waited_for([&] { return Access::app_exchanges(connection) == running.size(); },
                               std::chrono::milliseconds(5000)));
        const int p = power(random);
        std::this_thread::sleep_for(std::chrono::microseconds(p < 0 ? 0 : 1 << p));
        f.c.reset();
        for (std::future<rt_errno>& r : running) {
            ASSERT_EQ(std::future_status::ready, r.wait_for(CANCELLED)) << "iteration " << i;
            EXPECT_EQ(RT_E_SHUTDOWN, r.get()) << "iteration " << i << ", " << p;
        }
        // Half the exchange's 60 s limit: a call that waited it out, never a
        // slow machine.
        EXPECT_LT(ms(Clock::now() - started), ms(std::chrono::seconds(30))) << "iteration " << i;
    }
}
