#ifndef ZARN_TESTS_LIFECYCLE_PLAN_H
#define ZARN_TESTS_LIFECYCLE_PLAN_H

// A plan for one life of a consumer against the feed simulator: what the
// application does (connect, disconnect, request, cancel, destroy, clear the
// queue, dispatch, throw from a callback), on which thread or in which
// callback, and what the
// server does meanwhile (drops, resets, "RECONNECT", a token service that
// never answers, a server that stops reading, bursts longer than a dispatch
// slice, services that go and come back).  A seed chooses a plan; the same seed gives
// the same plan.  Plain data: LifecycleRun (lifecycle_run.h) carries it out.

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace zarn_test {

enum class Act {
    CONNECT_SYNC,
    // Not under the application's lock(): from the application thread outside
    // a callback the login runs unlocked, and the other thread acts during it.
    CONNECT_SYNC_UNLOCKED,
    CONNECT_ASYNC,
    // connect(false) under lock() with a server list whose one entry is a
    // loopback port that refuses: it fails, and the list is put back.
    CONNECT_REFUSED,
    DISCONNECT_KEEP, // disconnect(true)
    DISCONNECT_DROP, // disconnect(false)
    REQUEST,         // arg: record number (RECORDS and above: a key the server does not have)
    REQUEST_BULK,    // arg: first record number; two or three records
    CANCEL,          // arg: picks one of the tags held (bulk masters too)
    DESTROY,         // the consumer; the next operation on the application thread makes a fresh one
    CLEAR_QUEUE,
    // Out of a callback run by the application thread's dispatch (elsewhere
    // nothing): the callback's later steps are not done, and the
    // application's loop catches it.
    THROW,
    DISPATCH,        // arg: the wait in ms (negative: no limit)
    // Waits on the notify socket (arg: at most so many ms), then dispatch(0).
    POLL_DISPATCH,
    DISPATCH_UNTIL_ANSWERED, // every held subscription has had its image or error
    WAIT_QUEUED,     // arg: no dispatch until that many messages are queued
    PAUSE,           // arg: ms without dispatching
    WAIT_RELOGIN,    // no dispatch until the engine is logged in again and has queued the news
    SIM_DROP,
    SIM_RESET,
    SIM_RECONNECT,
    SIM_STALL_TOKEN, // logins from now on name a token service that never answers
    SIM_DEAF,        // the server stops reading what the client sends
    SIM_STALL,       // the server stops reading and writing
    SIM_UPDATES,     // arg: updates to send at once
    SIM_RATE,        // arg: updates per second from now on (0: none but those sent at once)
    SIM_SERVICE,     // arg: which of SERVICE_EVENTS
};

// The server's service events: SIM, the service of the records, goes (its
// subscriptions go stale until it comes back), alone or with another one,
// is disabled (requests for it wait), or comes back.
struct ServiceEvent {
    const char* key;
    std::vector<std::string> services;
};
const ServiceEvent SERVICE_EVENTS[] = {
    {"SERVICE_DISCONNECT", {"SIM"}},  {"SERVICE_DISCONNECT", {"NEWS", "SIM"}},
    {"SERVICE_DISCONNECT", {"NEWS"}}, {"SERVICE_DISABLE", {"SIM"}},
    {"SERVICE_ENABLE", {"SIM"}},      {"SERVICE_ENABLE", {"NEWS", "SIM"}},
};
const int SERVICE_EVENT_KINDS = sizeof SERVICE_EVENTS / sizeof SERVICE_EVENTS[0];

enum class Where {
    APP,             // the application thread, in turn
    ON_MESSAGE,      // the next message callback (on the application thread)
    ON_CONNECTED,    // the next "CONNECTED" callback
    ON_DISCONNECTED, // the next "DISCONNECTED" callback
    // A second thread, while the next application step runs; steps in a row
    // marked so run one after the other on it, the first one's `when`
    // telling when they start.
    OTHER_THREAD,
    // The next stale message's callback on the application thread: of a
    // dispatch, or of the application's own disconnect(true).
    ON_STALE,
};

// When a step on the other thread starts: a delay in ms, or one of these.
// The application thread has been in a synchronous connect for `arg` ms;
// the token service is made to stall afresh for it.
const int WHEN_APP_CONNECTING = -1;
const int WHEN_IN_CALLBACK = -2; // a callback is running on the application thread
// The application thread's synchronous connect is logging in (the token
// service answers as usual: the window is short), or has returned.
const int WHEN_APP_LOGGING_IN = -3;
// The application thread is inside dispatch, `arg` ms after it entered.
const int WHEN_APP_DISPATCHING = -4;

const int RECORDS = 12;
// A dispatch wait far longer than what waking it takes.
const int LONG_WAIT_MS = 3000;
// Longer than one dispatch slice, so that a dispatch runs out of time with
// messages left.
const int BURST_LEAST = 1001;

struct Step {
    Act act;
    Where where = Where::APP;
    int arg = 0;
    int when = 0; // OTHER_THREAD only
};

inline const char* act_name(Act a)
{
    switch (a) {
    case Act::CONNECT_SYNC:
        return "connect(sync)";
    case Act::CONNECT_SYNC_UNLOCKED:
        return "connect(sync, no lock())";
    case Act::CONNECT_ASYNC:
        return "connect(async)";
    case Act::CONNECT_REFUSED:
        return "connect(sync, refused)";
    case Act::DISCONNECT_KEEP:
        return "disconnect(true)";
    case Act::DISCONNECT_DROP:
        return "disconnect(false)";
    case Act::REQUEST:
        return "request";
    case Act::REQUEST_BULK:
        return "request(bulk)";
    case Act::CANCEL:
        return "cancel";
    case Act::DESTROY:
        return "destroy";
    case Act::CLEAR_QUEUE:
        return "clear_queue";
    case Act::THROW:
        return "throw";
    case Act::DISPATCH:
        return "dispatch";
    case Act::POLL_DISPATCH:
        return "poll, then dispatch(0)";
    case Act::DISPATCH_UNTIL_ANSWERED:
        return "dispatch until answered";
    case Act::WAIT_QUEUED:
        return "wait for queued messages";
    case Act::PAUSE:
        return "pause";
    case Act::WAIT_RELOGIN:
        return "wait for the engine's new login";
    case Act::SIM_DROP:
        return "server: drop";
    case Act::SIM_RESET:
        return "server: reset";
    case Act::SIM_RECONNECT:
        return "server: RECONNECT";
    case Act::SIM_STALL_TOKEN:
        return "server: token service stalls";
    case Act::SIM_DEAF:
        return "server: stops reading";
    case Act::SIM_STALL:
        return "server: stalls";
    case Act::SIM_UPDATES:
        return "server: updates";
    case Act::SIM_RATE:
        return "server: update rate";
    case Act::SIM_SERVICE:
        return "server: service event";
    }
    return "?";
}

inline const char* where_name(Where w)
{
    switch (w) {
    case Where::APP:
        return "app";
    case Where::ON_MESSAGE:
        return "in message callback";
    case Where::ON_CONNECTED:
        return "in CONNECTED callback";
    case Where::ON_DISCONNECTED:
        return "in DISCONNECTED callback";
    case Where::OTHER_THREAD:
        return "other thread";
    case Where::ON_STALE:
        return "in stale message callback";
    }
    return "?";
}

inline bool has_arg(Act a)
{
    return a == Act::REQUEST || a == Act::REQUEST_BULK || a == Act::CANCEL || a == Act::DISPATCH ||
           a == Act::POLL_DISPATCH ||
           a == Act::PAUSE || a == Act::SIM_UPDATES || a == Act::SIM_RATE || a == Act::WAIT_QUEUED;
}

inline std::string describe(const Step& s)
{
    std::ostringstream os;
    os << act_name(s.act);
    if (has_arg(s.act)) os << " " << s.arg;
    if (s.act == Act::SIM_SERVICE) {
        const ServiceEvent& e = SERVICE_EVENTS[s.arg];
        os << " " << e.key;
        for (const std::string& name : e.services) os << " " << name;
    }
    os << " @" << where_name(s.where);
    if (s.where == Where::OTHER_THREAD) {
        if (s.when == WHEN_APP_CONNECTING)
            os << " " << s.arg << " ms into the application's synchronous connect";
        else if (s.when == WHEN_IN_CALLBACK)
            os << " once a callback runs";
        else if (s.when == WHEN_APP_LOGGING_IN)
            os << " once the application's synchronous connect logs in";
        else if (s.when == WHEN_APP_DISPATCHING)
            os << " " << s.arg << " ms into the application's dispatch";
        else
            os << " after " << s.when << " ms";
    }
    return os.str();
}

inline std::string describe(const std::vector<Step>& plan)
{
    std::string out;
    for (size_t i = 0; i < plan.size(); ++i)
        out += "  " + std::to_string(i) + ": " + describe(plan[i]) + "\n";
    return out;
}

// The plan a seed chooses: 6 to 16 steps.  Rules that keep it inside the
// library's contract and the test's time: steps on the other thread are
// followed by one on the application thread (they run alongside that one),
// never by a destroy, and a destroy there by a dispatch (a consumer may be
// destroyed on another thread only while it dispatches); once the token
// service stalls, a synchronous connect comes only on the application
// thread, with a disconnect on the other thread that cancels its login.
// A dispatch without a time limit comes only while the other thread
// disconnects keeping the subscriptions, which wakes it.
inline std::vector<Step> plan_for_seed(uint64_t seed)
{
    std::mt19937_64 rng(seed);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
    std::vector<Step> plan;
    bool token_stalled = false;
    auto is_sync_connect = [](Act a) { return a == Act::CONNECT_SYNC || a == Act::CONNECT_SYNC_UNLOCKED; };
    // Usually the application connects first.
    if (pick(5) != 0) {
        static const Act first[] = {Act::CONNECT_SYNC, Act::CONNECT_SYNC_UNLOCKED, Act::CONNECT_ASYNC};
        plan.push_back({first[pick(3)]});
    }
    const int length = 6 + pick(11);
    // A destroy comes last: what runs alongside a step on the other thread
    // is picked from the others.
    static const Act consumer_acts[] = {Act::CONNECT_SYNC,    Act::CONNECT_SYNC_UNLOCKED, Act::CONNECT_ASYNC,
                                        Act::CONNECT_REFUSED, Act::DISCONNECT_KEEP,       Act::DISCONNECT_DROP,
                                        Act::REQUEST,         Act::REQUEST,               Act::REQUEST_BULK,
                                        Act::CANCEL,          Act::CLEAR_QUEUE,           Act::THROW,
                                        Act::DESTROY};
    const int consumer_count = sizeof consumer_acts / sizeof consumer_acts[0];
    static const Act server_acts[] = {Act::SIM_DROP,        Act::SIM_RESET, Act::SIM_RECONNECT,
                                      Act::SIM_STALL_TOKEN, Act::SIM_DEAF,  Act::SIM_STALL,
                                      Act::SIM_UPDATES,     Act::WAIT_RELOGIN, Act::SIM_UPDATES,
                                      Act::SIM_RATE,        Act::SIM_SERVICE, Act::SIM_SERVICE};
    auto arg_for = [&](Act a) {
        switch (a) {
        case Act::REQUEST:
            return pick(12) == 0 ? RECORDS + pick(3) : pick(RECORDS);
        case Act::REQUEST_BULK:
            return pick(RECORDS - 2);
        case Act::CANCEL:
            return pick(100);
        case Act::DISPATCH:
            // No wait, a wait shorter than the stream's gaps, or a long one.
            switch (pick(4)) {
            case 0:
                return 0;
            case 1:
                return 1 + pick(30);
            default:
                return 20 + pick(400);
            }
        case Act::PAUSE:
            return pick(200);
        case Act::SIM_UPDATES:
            return pick(3) == 0 ? BURST_LEAST + pick(2000) : 1 + pick(20);
        case Act::SIM_RATE:
            return pick(2) == 0 ? 0 : 20 + pick(200);
        case Act::SIM_SERVICE:
            return pick(SERVICE_EVENT_KINDS);
        default:
            return 0;
        }
    };
    // What the application does after its own disconnect(true) whose stale
    // round a throw cut short.
    static const Act after_cut_round[] = {Act::CONNECT_SYNC,    Act::CONNECT_ASYNC, Act::DISCONNECT_DROP,
                                          Act::DISCONNECT_KEEP, Act::REQUEST,       Act::CANCEL,
                                          Act::CLEAR_QUEUE,     Act::DISPATCH};
    while (static_cast<int>(plan.size()) < length) {
        const int kind = pick(14);
        if (kind > 10) {
            // A stale round that a throw cuts short: of the application's
            // own disconnect(true), then a call of its own before the next
            // dispatch; of a service that goes; of a lost line; of a
            // message callback's disconnect(true), whose notice's control
            // callback throws first.  Streaming subscriptions first, for
            // the round to call.
            plan.push_back({token_stalled ? Act::CONNECT_ASYNC : Act::CONNECT_SYNC});
            plan.push_back({Act::REQUEST, Where::APP, pick(RECORDS)});
            plan.push_back({Act::REQUEST_BULK, Where::APP, pick(RECORDS - 2)});
            plan.push_back({Act::DISPATCH_UNTIL_ANSWERED});
            plan.push_back({Act::THROW, Where::ON_STALE});
            const int cause = pick(5);
            if (cause < 2) {
                plan.push_back({Act::DISCONNECT_KEEP});
                Act next = after_cut_round[pick(sizeof after_cut_round / sizeof after_cut_round[0])];
                if (is_sync_connect(next) && token_stalled) next = Act::CONNECT_ASYNC;
                plan.push_back({next, Where::APP, arg_for(next)});
            } else if (cause == 2) {
                plan.push_back({Act::SIM_SERVICE, Where::APP, pick(2)});
            } else if (cause == 3) {
                plan.push_back({Act::SIM_DROP});
            } else {
                plan.push_back({Act::DISCONNECT_KEEP, Where::ON_MESSAGE});
                plan.push_back({Act::THROW, Where::ON_DISCONNECTED});
            }
        } else if (kind == 10) {
            // Another thread's disconnect(true) wakes a dispatch that waits
            // long or without limit; then, at times, that thread's connect
            // fails.
            plan.push_back({Act::DISCONNECT_KEEP, Where::OTHER_THREAD, pick(100), WHEN_APP_DISPATCHING});
            if (pick(2) == 0) plan.push_back({Act::CONNECT_REFUSED, Where::OTHER_THREAD});
            plan.push_back({Act::DISPATCH, Where::APP, pick(3) == 0 ? -1 : LONG_WAIT_MS});
        } else if (kind < 3) {
            // At times the application waits on the notify socket instead.
            if (pick(3) == 0)
                plan.push_back({Act::POLL_DISPATCH, Where::APP, pick(200)});
            else
                plan.push_back({Act::DISPATCH, Where::APP, arg_for(Act::DISPATCH)});
        } else if (kind < 5) {
            const Act a = server_acts[pick(sizeof server_acts / sizeof server_acts[0])];
            if (a == Act::SIM_STALL_TOKEN) token_stalled = true;
            plan.push_back({a, Where::APP, arg_for(a)});
        } else if (kind < 6) {
            plan.push_back({Act::PAUSE, Where::APP, arg_for(Act::PAUSE)});
        } else {
            Act a = consumer_acts[pick(consumer_count)];
            Where w = static_cast<Where>(pick(5));
            // Only a callback throws.
            static const Where throwers[] = {Where::ON_MESSAGE, Where::ON_CONNECTED, Where::ON_DISCONNECTED,
                                             Where::ON_STALE};
            if (a == Act::THROW && (w == Where::APP || w == Where::OTHER_THREAD)) w = throwers[pick(4)];
            if (is_sync_connect(a) && token_stalled) {
                if (w != Where::APP)
                    a = Act::CONNECT_ASYNC;
                else
                    plan.push_back({pick(2) == 0 ? Act::DISCONNECT_DROP : Act::DISCONNECT_KEEP,
                                    Where::OTHER_THREAD, pick(150), WHEN_APP_CONNECTING});
            }
            if (w == Where::OTHER_THREAD) {
                // What runs alongside it: a dispatch after a destroy, else
                // any step of the application thread but a destroy or a throw.
                Act next = a == Act::DESTROY ? Act::DISPATCH : consumer_acts[pick(consumer_count - 2)];
                if (next == Act::THROW) next = Act::DISPATCH;
                if (is_sync_connect(next) && token_stalled) next = Act::CONNECT_ASYNC;
                if (pick(2) == 0) next = Act::DISPATCH;
                const int next_arg = next == Act::DISPATCH ? 50 + pick(300) : arg_for(next);
                int when = pick(3) == 0 ? WHEN_IN_CALLBACK : pick(60);
                int delay = arg_for(a);
                if (next == Act::CONNECT_SYNC_UNLOCKED && a != Act::DESTROY && pick(2) == 0)
                    when = WHEN_APP_LOGGING_IN;
                if (next == Act::DISPATCH && a != Act::DESTROY && !has_arg(a) && pick(3) == 0) {
                    when = WHEN_APP_DISPATCHING;
                    delay = pick(next_arg);
                }
                plan.push_back({a, w, delay, when});
                plan.push_back({next, Where::APP, next_arg});
            } else {
                plan.push_back({a, w, arg_for(a)});
                // A callback that closes again after connecting.
                if (a == Act::DISCONNECT_KEEP && w != Where::APP && pick(2) == 0) {
                    plan.push_back({pick(2) == 0 ? Act::CONNECT_ASYNC : Act::CONNECT_REFUSED, w});
                    plan.push_back({pick(2) == 0 ? Act::DISCONNECT_DROP : Act::DISCONNECT_KEEP, w});
                }
                // A callback often does several things at once.
                for (int more = w == Where::APP ? 0 : pick(3); more > 0; --more) {
                    Act b = consumer_acts[pick(consumer_count)];
                    if (is_sync_connect(b) && token_stalled) b = Act::CONNECT_ASYNC;
                    plan.push_back({b, w, arg_for(b)});
                }
            }
        }
    }
    // Whatever was left armed in a callback gets its chance.
    plan.push_back({Act::DISPATCH, Where::APP, 100 + pick(300)});
    // A synchronous connect armed before the token service stalled could
    // fire after: it would wait out the exchange's whole time.
    if (token_stalled)
        for (Step& s : plan)
            if (is_sync_connect(s.act) && s.where != Where::APP) s.act = Act::CONNECT_ASYNC;
    return plan;
}

} // namespace zarn_test

#endif
