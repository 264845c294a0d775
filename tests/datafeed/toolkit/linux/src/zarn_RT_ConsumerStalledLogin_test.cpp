// ctest-labels: threads
#include <zarn/Logger.h>

#include "cancel_timing.h"
#include "http_peers.h"
#include "silent_peer.h"
#include "sim_consumer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

using namespace WOX;
using namespace zarn_test;

namespace {

Clock::duration timed(const std::function<void()>& call)
{
    const auto start = Clock::now();
    call();
    return Clock::now() - start;
}

// A consumer whose feed server names, as its token service, a host that
// takes the TCP connect and never answers the TLS hello: the login's token
// exchange hangs until its 60-s limit or a cancel.
struct StalledLogin : SimConsumer {
    StalledLogin()
    {
        drop_proxy_environment();
        feedsim::LoginConfig login;
        login.user = USER;
        login.password = PASSWORD;
        login.token_host = token_service.host();
        sim.set_login(login);
    }
    // Waits until the exchange has connected to the silent host.
    bool stalled() const { return token_service.wait_connected(10000); }

    feedsim::SilentPeer token_service;
};

// Dispatches on a thread of its own for as long as it lives and keeps the
// slowest call.
class Dispatcher {
public:
    explicit Dispatcher(RT_Consumer& c) : m_thread([this, &c] {
        while (!m_stop.load()) {
            const Clock::duration d = timed([&] { c.dispatch(0); });
            if (d > m_worst.load()) m_worst.store(d);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    })
    {
    }
    ~Dispatcher() { stop(); }
    Clock::duration stop()
    {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
        return m_worst.load();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<Clock::duration> m_worst{Clock::duration::zero()};
    std::thread m_thread;
};

struct Ending {
    const char* name;
    std::function<void(StalledLogin&)> end;
};

const Ending endings[] = {
    {"disconnect", [](StalledLogin& f) { f.c->disconnect(false); }},
    {"disconnect_keeping_registrations", [](StalledLogin& f) { f.c->disconnect(true); }},
    {"destruction", [](StalledLogin& f) { f.c.reset(); }},
};

class StalledTokenService : public ::testing::TestWithParam<Ending> {
protected:
    void SetUp() override { Logger::log_level(ZARN_LOG_NONE); }
};

void ignore_notify(void*) {}

}  // namespace

// The communication thread waits on the token service; every application
// thread goes on, and the consumer's end cancels the exchange.
TEST_P(StalledTokenService, ApplicationThreadsGoOnAndTheEndCancelsTheExchange)
{
    StalledLogin f;
    ASSERT_TRUE(f.start_ok);
    ASSERT_EQ(0, f.connect(true));
    ASSERT_TRUE(f.stalled());

    Dispatcher dispatcher(*f.c);
    Clock::duration worst_accessor = Clock::duration::zero();
    const auto until = Clock::now() + std::chrono::milliseconds(300);
    while (Clock::now() < until) {
        const Clock::duration d = timed([&] {
            const char* host = f.c->get_connected_host();
            EXPECT_EQ(f.host(), host ? host : "");
            size_t size = 0;
            EXPECT_NE(nullptr, f.c->get_connection_info(&size));
            EXPECT_EQ(0, f.c->set_connection_info(f.uri().c_str()));
            f.c->set_notify_function(ignore_notify, nullptr, nullptr, nullptr, nullptr);
            EXPECT_FALSE(f.c->is_connected());
        });
        if (d > worst_accessor) worst_accessor = d;
    }
    EXPECT_LT(ms(dispatcher.stop()), ms(QUICK)) << "slowest dispatch, ms";
    EXPECT_LT(ms(worst_accessor), ms(QUICK)) << "slowest round of accessors, ms";

    const Clock::duration ending = timed([&] { GetParam().end(f); });
    EXPECT_LT(ms(ending), ms(CANCELLED)) << GetParam().name << ", ms";
    EXPECT_TRUE(f.sim.observed().logins.empty());  // no fallback login went out after the cancel
}

INSTANTIATE_TEST_SUITE_P(Endings, StalledTokenService, ::testing::ValuesIn(endings),
                         [](const ::testing::TestParamInfo<Ending>& i) { return std::string(i.param.name); });

// A synchronous connect holds the consumer lock through its login; a
// disconnect from another thread cancels that login rather than wait it out.
TEST(StalledSynchronousLogin, DisconnectFromAnotherThreadCancelsIt)
{
    Logger::log_level(ZARN_LOG_NONE);
    StalledLogin f;
    ASSERT_TRUE(f.start_ok);
    std::atomic<rt_errno> connected{RT_NO_ERROR};
    std::thread connector([&] { connected.store(f.connect(false)); });
    const bool stalled = f.stalled();
    const Clock::duration ending = timed([&] { f.c->disconnect(false); });
    connector.join();
    ASSERT_TRUE(stalled);
    EXPECT_LT(ms(ending), ms(CANCELLED)) << "disconnect, ms";
    EXPECT_NE(RT_NO_ERROR, connected.load());
    EXPECT_FALSE(f.c->is_connected());
}

// The application's own passcode call waits on a passcode service that
// never answers: a dispatch on another thread goes on, and the consumer's
// end cancels the call.
TEST_P(StalledTokenService, AnApplicationsPasscodeCallDoesNotHoldOtherThreadsBack)
{
    StalledLogin f;
    ASSERT_TRUE(f.start_ok);
    ASSERT_EQ(0, f.connect(true));
    feedsim::SilentPeer passcode_service;
    auto config = std::make_shared<ConfigFile>();
    config->set("OTP_INDIV_SERVICE_HOST", passcode_service.host());
    f.c->impl->connection.set_config(config);

    std::atomic<rt_errno> requested{1};
    RT_Consumer* consumer = f.c.get();
    std::thread requester([&] { requested.store(consumer->request_passcode("jdoe", "42")); });
    const bool stalled = passcode_service.wait_connected(10000);
    Dispatcher dispatcher(*f.c);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(ms(dispatcher.stop()), ms(QUICK)) << "slowest dispatch, ms";

    const Clock::duration ending = timed([&] { GetParam().end(f); });
    requester.join();
    ASSERT_TRUE(stalled);
    EXPECT_LT(ms(ending), ms(CANCELLED)) << GetParam().name << ", ms";
    EXPECT_NE(0, requested.load());
}
