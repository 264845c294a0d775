#include <zarn/Logger.h>
#include <zarn/private/ConsumerConnection.h>

#include "connection_access.h"
#include "counting_new.h"
#include "http_peers.h"
#include "login_exchange.h"
#include "loopback.h"

#include <gtest/gtest.h>

#include <new>

using namespace WOX;
using namespace zarn_test;

typedef ConsumerConnectionTestAccess Access;

// An allocation that fails anywhere in building a login request, the token
// service's HTTPS exchange (run with the connection's lock given up)
// included, reaches the engine's guard with the lock held again: the guard
// gives it back once, never twice.  Every allocation is made to fail in
// turn, until one build makes no allocation that was armed.
TEST(LoginFaults, AnAllocationFailingAnywhereInTheLoginLeavesTheLockHeld)
{
    drop_proxy_environment();
    Logger::log_level(ZARN_LOG_NONE);
    feedsim::LoginConfig login;
    login.user = "jdoe";
    login.password = "pa55word";
    login.token_host = closed_port_host();  // the exchange fails, and the key agreement follows
    const feedsim::LoginExchange server(login);
    const ConnectionInfo entry = Access::entry("127.0.0.1:6681", "jdoe", "pa55word");
    ConsumerConnection c(fast_periods());

    int failures = 0;
    bool finished = false;
    for (size_t k = 1; k <= 5000 && !finished; ++k) {
        RT_RequestRep req;
        bool held = false;
        const size_t armed = counting_new::g_count + k;
        counting_new::g_fail_at = armed;
        try {
            Access::build_login_request_held(c, entry, server.init_message(), &req, &held);
            finished = counting_new::g_count < armed;
        } catch (const std::bad_alloc&) {
            ++failures;
            EXPECT_TRUE(held) << "allocation " << k;
        }
        counting_new::disarm();
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(failures, 0);
}
