// ctest-labels: threads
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
#include <filesystem>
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

bool wait_for(const std::function<bool()>& done, int ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!done() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
}

size_t threads_now()
{
    size_t n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) n += task.exists() ? 1 : 0;
    return n;
}

rt_errno connect_consumer(RT_Consumer& c, bool async)
{
    return c.connect(async, RT_Consumer::INTERFACE_VERSION, RT_Consumer::PLATFORM);
}

RT_Request watch(const char* key)
{
    return RT_Request(RT_Request::REQUEST_TYPE_WATCH, "SIM", key, "", "");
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

// Dispatches on a thread of its own for as long as it lives, counts the
// calls that returned and keeps the slowest.
class Dispatcher {
public:
    // Enough returned calls that a dispatch waiting on the login would
    // have been among them.
    static constexpr unsigned ENOUGH_CALLS = 20;

    explicit Dispatcher(RT_Consumer& c) : m_thread([this, &c] {
        while (!m_stop.load()) {
            const Clock::duration d = timed([&] { c.dispatch(0); });
            if (d > m_worst.load()) m_worst.store(d);
            ++m_calls;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    })
    {
    }
    ~Dispatcher() { stop(); }
    unsigned calls() const { return m_calls.load(); }
    // ENOUGH_CALLS returned; false at a ceiling only a hang meets.
    bool made_enough_calls() const
    {
        return wait_for([this] { return calls() >= ENOUGH_CALLS; }, int(ms(CANCELLED)));
    }
    Clock::duration stop()
    {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
        return m_worst.load();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<Clock::duration> m_worst{Clock::duration::zero()};
    std::atomic<unsigned> m_calls{0};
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
    // Rounds of accessors beside the dispatches, until enough of both ran.
    const auto ceiling = Clock::now() + CANCELLED;
    unsigned rounds = 0;
    for (; (rounds < Dispatcher::ENOUGH_CALLS || dispatcher.calls() < Dispatcher::ENOUGH_CALLS) &&
           Clock::now() < ceiling;
         ++rounds) {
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
    EXPECT_GE(dispatcher.calls(), Dispatcher::ENOUGH_CALLS) << "dispatch calls returned, in " << rounds << " rounds";
    EXPECT_LT(ms(dispatcher.stop()), ms(QUICK)) << "slowest dispatch, ms";
    EXPECT_LT(ms(worst_accessor), ms(QUICK)) << "slowest round of accessors, ms";

    const Clock::duration ending = timed([&] { GetParam().end(f); });
    EXPECT_LT(ms(ending), ms(CANCELLED)) << GetParam().name << ", ms";
    EXPECT_TRUE(f.sim.observed().logins.empty());  // no fallback login went out after the cancel
}

INSTANTIATE_TEST_SUITE_P(Endings, StalledTokenService, ::testing::ValuesIn(endings),
                         [](const ::testing::TestParamInfo<Ending>& i) { return std::string(i.param.name); });

// A disconnect from another thread cancels a synchronous connect's login
// rather than wait it out.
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
    EXPECT_TRUE(dispatcher.made_enough_calls()) << dispatcher.calls() << " dispatch calls returned";
    EXPECT_LT(ms(dispatcher.stop()), ms(QUICK)) << "slowest dispatch, ms";

    const Clock::duration ending = timed([&] { GetParam().end(f); });
    requester.join();
    ASSERT_TRUE(stalled);
    EXPECT_LT(ms(ending), ms(CANCELLED)) << GetParam().name << ", ms";
    EXPECT_NE(0, requested.load());
}

// The consumer's end on another thread cancels a synchronous login: the
// connect gives the cancelled code, and no line, socket or thread is left.
TEST_P(StalledTokenService, ASynchronousLoginEndsWithNothingLeft)
{
    StalledLogin f;
    ASSERT_TRUE(f.start_ok);
    const size_t threads_before = threads_now();
    RT_Consumer* consumer = f.c.get();
    std::atomic<rt_errno> connected{RT_NO_ERROR};
    std::thread connector([&] { connected.store(connect_consumer(*consumer, false)); });
    const bool stalled = f.stalled();
    const Clock::duration ending = timed([&] { GetParam().end(f); });
    connector.join();
    ASSERT_TRUE(stalled);
    EXPECT_LT(ms(ending), ms(CANCELLED)) << GetParam().name << ", ms";
    EXPECT_EQ(RT_E_SHUTDOWN, connected.load());
    if (f.c) {
        EXPECT_FALSE(f.c->is_connected());
        EXPECT_EQ(RT_E_SHUTDOWN, f.c->dispatch(0));
    }
    EXPECT_TRUE(f.sim.wait_until([](const feedsim::Observed& o) { return o.live == 0; }, 5000));
    EXPECT_TRUE(f.sim.observed().logins.empty());
    EXPECT_TRUE(wait_for([&] { return threads_now() == threads_before; }, 2000))
        << threads_now() << " threads, " << threads_before << " before";
}

namespace {

// Login exchanges limited to limit_s seconds of the clock: a login that
// waits for the limit shows against CANCELLED.
ConnectionPeriods login_limited(int limit_s)
{
    ConnectionPeriods p = fast_periods();
    p.login_exchange_limit_s = limit_s;
    return p;
}

// Logins by key agreement until stall_token_logins(); the consumer's login
// exchanges limited.
struct LimitedLogin : SimConsumer {
    explicit LimitedLogin(int limit_s)
    {
        drop_proxy_environment();
        c = make_consumer(login_limited(limit_s));
        c->set_connection_info(uri().c_str());
    }
    // Connections accepted from now on name the silent host as their token
    // service.
    void stall_token_logins()
    {
        feedsim::LoginConfig login;
        login.user = USER;
        login.password = PASSWORD;
        login.token_host = silent.host();
        sim.set_login(login);
    }

    feedsim::SilentPeer silent;
    TempDir dir;
};

const char OTP_KEY[] = "3132333435363738393031323334353637383930";

// An account whose next login waits on the silent host.
struct StalledAccount {
    const char* name;
    void (*before_connect)(LimitedLogin& f);  // nothing runs yet
    void (*stall_next_login)(LimitedLogin& f);
};

const StalledAccount stalled_accounts[] = {
    {"token_service", [](LimitedLogin&) {}, [](LimitedLogin& f) { f.stall_token_logins(); }},
    // Five passcode attempts, each of which would wait for the limit.
    {"passcode_account",
     [](LimitedLogin& f) { f.c->impl->m_config->set("OTP_INDIV_AUTH_HOST", f.silent.host()); },
     [](LimitedLogin& f) {
         EXPECT_EQ(RT_NO_ERROR, f.c->set_connection_info(f.host().c_str(), "bob-42", "acct", OTP_KEY, "7",
                                                         f.dir.path().c_str(), true, false));
     }},
};

// A message callback that connects again, once a disconnect on another
// thread has raised its cancel and waits for the lock dispatch holds.
struct ConnectInCallback {
    LimitedLogin* f;
    const StalledAccount* account;
    std::atomic<int> stage{0};  // 1: in the callback; 2: its connect returned
    std::atomic<rt_errno> connected{RT_NO_ERROR};
    std::atomic<bool> saw_cancel{false};

    static void callback(int, const RT_Message*, const RT_Record*, void* closure)
    {
        ConnectInCallback& self = *static_cast<ConnectInCallback*>(closure);
        int idle = 0;
        if (!self.stage.compare_exchange_strong(idle, 1)) return;
        ConsumerConnection& connection = self.f->c->impl->connection;
        self.saw_cancel.store(wait_for([&] { return ConsumerConnectionTestAccess::cancelling(connection); }, 5000));
        self.account->stall_next_login(*self.f);
        self.connected.store(self.f->connect(false));
        self.stage.store(2);
    }
};

class CancelAcrossACallbacksConnect : public ::testing::TestWithParam<StalledAccount> {
protected:
    void SetUp() override { Logger::log_level(ZARN_LOG_NONE); }
};

void count_message(int, const RT_Message*, const RT_Record*, void* closure)
{
    ++*static_cast<std::atomic<int>*>(closure);
}

}  // namespace

// A connect from a callback closes the line before it; the cancel that a
// disconnect on another thread raised outlives that close, so the connect's
// login ends at once and the disconnect does not wait for the login's limit.
TEST_P(CancelAcrossACallbacksConnect, LastsUntilTheDisconnectHasClosed)
{
    LimitedLogin f(40);  // a login that waits it out is far past CANCELLED
    ASSERT_TRUE(f.start_ok);
    GetParam().before_connect(f);
    ASSERT_EQ(RT_NO_ERROR, f.connect(false));
    ConnectInCallback in_cb;
    in_cb.f = &f;
    in_cb.account = &GetParam();
    RT_Consumer* consumer = f.c.get();
    int tag = -1;
    ASSERT_EQ(RT_NO_ERROR, consumer->request(watch("SYM00000"), ConnectInCallback::callback, &in_cb, &tag));

    std::atomic<bool> stop{false};
    std::thread dispatcher([&] {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!stop.load() && Clock::now() < deadline) consumer->dispatch(20);
    });
    const bool in_callback = wait_for([&] { return in_cb.stage.load() >= 1; }, 5000);
    const Clock::duration ending = timed([&] { consumer->disconnect(false); });
    stop.store(true);
    dispatcher.join();
    ASSERT_TRUE(in_callback);
    EXPECT_TRUE(in_cb.saw_cancel.load());
    EXPECT_LT(ms(ending), ms(CANCELLED)) << GetParam().name << ", ms";
    EXPECT_EQ(2, in_cb.stage.load());
    EXPECT_EQ(RT_E_SHUTDOWN, in_cb.connected.load());
    EXPECT_FALSE(consumer->is_connected());
}

INSTANTIATE_TEST_SUITE_P(Accounts, CancelAcrossACallbacksConnect, ::testing::ValuesIn(stalled_accounts),
                         [](const ::testing::TestParamInfo<StalledAccount>& i) { return std::string(i.param.name); });

// A synchronous connect logs in without the consumer lock: while its token
// exchange stalls, other threads' calls return at once (a second connect
// refused, the first left to go on), and a request made meanwhile is held
// and goes out once the line is up, once.
TEST(UnlockedSynchronousLogin, OtherThreadsGoOnAndARequestMadeMeanwhileGoesOutOnce)
{
    Logger::log_level(ZARN_LOG_NONE);
    LimitedLogin f(6);  // then the key agreement logs in; three times QUICK
    ASSERT_TRUE(f.start_ok);
    f.stall_token_logins();
    RT_Consumer* consumer = f.c.get();
    std::atomic<rt_errno> connected{1};
    std::thread connector([&] { connected.store(connect_consumer(*consumer, false)); });
    const bool stalled = f.silent.wait_connected(10000);

    Dispatcher dispatcher(*consumer);
    std::atomic<int> images{0};
    int tag = -1;
    rt_errno requested = RT_NO_ERROR;
    const Clock::duration calls = timed([&] {
        EXPECT_FALSE(consumer->is_connected());
        const char* host = consumer->get_connected_host();
        EXPECT_EQ(f.host(), host ? host : "");
        requested = consumer->request(watch("SYM00001"), count_message, &images, &tag);
        EXPECT_EQ(RT_E_INVAL, connect_consumer(*consumer, false));
    });
    connector.join();
    ASSERT_TRUE(stalled);
    EXPECT_LT(ms(calls), ms(QUICK)) << "is_connected, get_connected_host, request and connect, ms";
    EXPECT_EQ(RT_E_NO_CONN, requested);  // held, as while disconnected
    ASSERT_EQ(RT_NO_ERROR, connected.load());
    EXPECT_TRUE(wait_for([&] { return images.load() > 0; }, 5000));
    EXPECT_LT(ms(dispatcher.stop()), ms(QUICK)) << "slowest dispatch, ms";
    const auto counts = feedsim::watch_counts(f.sim.observed());
    ASSERT_EQ(1u, counts.size());
    EXPECT_EQ(1u, counts.begin()->second);
}
