// ctest-labels: threads
#include <zarn/ConfigFile.h>
#include <zarn/Logger.h>

#include "cancel_timing.h"
#include "http_peers.h"
#include "log_capture.h"
#include "silent_peer.h"
#include "sim_consumer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

using namespace WOX;
using namespace zarn_test;

namespace {

// Far above a cancelled connect's end (a cancelled HTTPS exchange notices
// within about a second) even under a sanitizer; far below the 60-s limit of
// an exchange that is not cancelled.
const auto ITERATION_LIMIT = std::chrono::seconds(8);

const char OTP_KEY[] = "3132333435363738393031323334353637383930";

// A consumer whose synchronous connect can never finish its login: the
// simulator plays the feed server and a silent peer the HTTPS service the
// login waits on, whichever the kind of login under test needs.
struct StalledConnect : SimConsumer {
    StalledConnect() { drop_proxy_environment(); }

    // A service host that takes the connect and never answers, fresh for
    // each attempt so that its backlog never fills.
    std::string silent_host()
    {
        silent.reset(new feedsim::SilentPeer());
        return silent->host();
    }
    void use_config(const std::string& key, const std::string& value)
    {
        config->set(key, value);
        c->impl->connection.set_config(config);
    }

    std::shared_ptr<ConfigFile> config = std::make_shared<ConfigFile>();
    std::unique_ptr<feedsim::SilentPeer> silent;
    TempDir dir;
};

struct LoginKind {
    const char* name;
    int iterations;
    // Sets up the fixture once; before_attempt before every connect.
    std::function<void(StalledConnect&)> arrange;
    std::function<void(StalledConnect&)> before_attempt;
};

feedsim::LoginConfig plain_login()
{
    feedsim::LoginConfig login;
    login.user = SimConsumer::USER;
    login.password = SimConsumer::PASSWORD;
    return login;
}

void nothing(StalledConnect&) {}

const LoginKind kinds[] = {
    // The token service the init message names never answers.
    {"token_service_stalled", 10, nothing,
     [](StalledConnect& f) {
         feedsim::LoginConfig login = plain_login();
         login.token_host = f.silent_host();
         f.sim.set_login(login);
     }},
    // A passcode account whose authentication service never answers (and
    // no stored session): the bounded retry of the passcode login.
    {"passcode_authentication_stalled", 10,
     [](StalledConnect& f) {
         ASSERT_EQ(0, f.c->set_connection_info(f.host().c_str(), "jdoe-42", "jdoe", OTP_KEY, "7",
                                               f.dir.path().c_str(), true, false));
     },
     [](StalledConnect& f) { f.use_config("OTP_INDIV_AUTH_HOST", f.silent_host()); }},
    // No token service in the init message: the token step fails at once
    // and the key agreement follows, whose login the server never answers.
    {"key_agreement_unanswered", 40, [](StalledConnect& f) { f.sim.set_unanswered_login(true); }, nothing},
    // The server takes the TCP connect and never sends its init message.
    {"init_message_never_sent", 40,
     [](StalledConnect& f) { f.sim.set_accept_mode(feedsim::AcceptMode::NEVER_ANSWER); }, nothing},
};

class CancelledSynchronousConnect : public ::testing::TestWithParam<LoginKind> {
protected:
    void SetUp() override { Logger::log_level(ZARN_LOG_NONE); }
};

}  // namespace

// Another thread disconnects while a synchronous connect logs in, at moments
// spread from before the TCP connect to the stall itself: the connect
// returns RT_E_SHUTDOWN every time, whichever step the cancel found it in.
TEST_P(CancelledSynchronousConnect, ReturnsOneCodeWhicheverStepTheCancelFinds)
{
    const LoginKind& kind = GetParam();
    StalledConnect f;
    ASSERT_TRUE(f.start_ok);
    kind.arrange(f);
    if (HasFatalFailure()) return;
    std::mt19937 random(20261214u);
    // Microseconds before the first disconnect: 0, then 1 us to 131 ms in
    // powers of two, so that early steps get as many tries as the stall.
    std::uniform_int_distribution<int> power(-1, 17);
    for (int i = 0; i < kind.iterations; ++i) {
        kind.before_attempt(f);
        const int p = power(random);
        const auto delay = std::chrono::microseconds(p < 0 ? 0 : 1 << p);
        std::atomic<bool> done{false};
        std::atomic<rt_errno> connected{RT_NO_ERROR};
        std::thread connector([&] {
            connected.store(f.connect(false));
            done.store(true);
        });
        std::this_thread::sleep_for(delay);
        // A disconnect that comes before the connect has begun cancels
        // nothing: another follows until the connect has returned.
        const auto start = Clock::now();
        while (!done.load() && Clock::now() - start < ITERATION_LIMIT) {
            f.c->disconnect(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        connector.join();
        ASSERT_TRUE(done.load());
        EXPECT_EQ(RT_E_SHUTDOWN, connected.load())
            << kind.name << ", attempt " << i << ", first disconnect after " << delay.count() << " us";
        EXPECT_LT(Clock::now() - start, ITERATION_LIMIT) << kind.name << ", attempt " << i;
        EXPECT_FALSE(f.c->is_connected());
    }
    // No login that the simulator judges (a fallback after a cancelled
    // token step, say) went out.
    EXPECT_TRUE(f.sim.observed().logins.empty()) << kind.name;
}

INSTANTIATE_TEST_SUITE_P(LoginKinds, CancelledSynchronousConnect, ::testing::ValuesIn(kinds),
                         [](const ::testing::TestParamInfo<LoginKind>& i) {
                             return std::string(i.param.name);
                         });
