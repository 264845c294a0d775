#ifndef ZARN_TESTS_SIM_CONSUMER_H
#define ZARN_TESTS_SIM_CONSUMER_H

// A feed simulator serving one key-agreement account on 127.0.0.1, and a
// consumer (engine periods shrunk) whose server list names it.

#include "FeedSimulator.h"

#include "consumer_fixtures.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zarn_test {

// A consumer reading no configuration file, its engine running on `periods`.
inline std::unique_ptr<WOX::RT_Consumer> make_consumer(const WOX::ConnectionPeriods& periods)
{
    std::unique_ptr<WOX::RT_Consumer> c = make_consumer();
    c->impl->lock();  // the body's destructor releases it once
    delete c->impl;
    c->impl = new WOX::RT_ConsumerImpl("/nonexistent/woxrt.cfg", periods);
    return c;
}

struct SimConsumer {
    static constexpr const char* USER = "bob";
    static constexpr const char* PASSWORD = "pa55word";

    SimConsumer()
    {
        feedsim::LoginConfig login;
        login.user = USER;
        login.password = PASSWORD;
        sim.set_login(login);
        sim.generate_records("SIM", 3);
        start_ok = sim.start() == 0;
        c->set_connection_info(uri().c_str());
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(sim.port()); }
    std::string uri() const { return std::string(USER) + ":" + PASSWORD + "@" + host(); }
    WOX::rt_errno connect(bool async = false)
    {
        return c->connect(async, WOX::RT_Consumer::INTERFACE_VERSION, WOX::RT_Consumer::PLATFORM);
    }
    // Dispatches until done() holds or the wait runs out.
    bool dispatch_until(const std::function<bool()>& done, int ms = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done() && std::chrono::steady_clock::now() < deadline) c->dispatch(20);
        return done();
    }
    // A request frame ("Q" or "V") other than the login.
    static bool is_request(const feedsim::Received& r)
    {
        return (r.type == 'Q' || r.type == 'V') && r.decoded &&
               r.request.type != WOX::RT_Request::REQUEST_TYPE_LOGIN;
    }
    // The requests the simulator received so far, in order.
    std::vector<WOX::RT_RequestRep> requests() const
    {
        std::vector<WOX::RT_RequestRep> out;
        for (const feedsim::Received& r : sim.observed().frames)
            if (is_request(r)) out.push_back(r.request);
        return out;
    }
    // Waits until the simulator received at least n requests.
    std::vector<WOX::RT_RequestRep> wait_requests(size_t n, int ms = 5000) const
    {
        sim.wait_until(
            [n](const feedsim::Observed& o) {
                size_t k = 0;
                for (const feedsim::Received& r : o.frames) k += is_request(r) ? 1 : 0;
                return k >= n;
            },
            ms);
        return requests();
    }

    feedsim::FeedSimulator sim;
    bool start_ok = false;
    std::unique_ptr<WOX::RT_Consumer> c = make_consumer(fast_periods());
};

}  // namespace zarn_test

#endif
