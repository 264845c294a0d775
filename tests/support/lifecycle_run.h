#ifndef ZARN_TESTS_LIFECYCLE_RUN_H
#define ZARN_TESTS_LIFECYCLE_RUN_H

// Carries out one lifecycle plan (lifecycle_plan.h): a feed simulator of its
// own, a consumer with shrunk periods driven as an application drives it,
// a second thread for the steps marked so, then a settling phase and the
// checks (lifecycle_model.h for the rules):
//   - after the line settles (bounded, dispatching), every subscription held
//     has had exactly one fresh image since the line last came up, or its
//     error, and the consumer is connected;
//   - no WATCH for one server tag twice on one connection (the simulator's
//     counts);
//   - every message reaches only clients whose tag watches its record, each
//     once; a subscription streaming when its line or service went (the
//     engine's "DISCONNECTED", the application's own disconnect(true), a
//     "SERVICE_DISCONNECT" naming SIM) has its stale message before its
//     next image, whatever callback threw, and one stale message per line
//     or service that went; each notice reaches the control callback once;
//   - no WATCH for one server tag twice on one connection, but for one more
//     each time the service went;
//   - no call took longer than CALL_LIMIT_MS, a synchronous connect longer
//     than LOGIN_LIMIT_MS (its login is bounded by the shrunk attempt budget,
//     or by the cancel of a stalled token exchange);
//   - a synchronous connect cut short by a disconnect on another thread
//     returns one code, never RT_E_PROTOCOL;
//   - the control events stay sane, and a dispatch delivers what a
//     disconnect(true) made during it posted, with the stale messages (the
//     next dispatch, when a callback's throw left it); a dispatch waiting
//     when the other thread's disconnect(true) posts wakes within
//     WAKE_LIMIT_MS; a dispatch(0) with no notice owed delivers one slice;
//   - an application waiting on the notify socket is woken only with
//     something queued, and something queued that a dispatch would deliver
//     makes the socket readable within WAKE_LIMIT_MS;
//   - a consumer that says it is connected, on a line it has told of, sends
//     what it accepts: the simulator sees the WATCH within WATCH_LIMIT_MS
//     (unless a close on either thread or the server's doing ends the line
//     meanwhile); so do the requests held during a synchronous login once
//     that connect has returned 0;
//   - a disconnect(true) that ends a synchronous login keeps the
//     subscriptions of the consumer that connect was opening, and a
//     disconnect made while that connect logs in (or holds the lock) ends
//     it with RT_E_SHUTDOWN.
// Leaks are the caller's to check: run_counting_leaks below.
//
// Thread contract: run() on one thread (the application thread); the
// callbacks and the second thread reach the model under its own mutex.  A
// step on the second thread holds m_gate while it uses the consumer, so a
// destroy from a callback never pulls the consumer from under it.

#include "http_peers.h"
#include "lifecycle_model.h"
#include "lifecycle_plan.h"
#include "message_queue_access.h"
#include "silent_peer.h"
#include "sim_consumer.h"

#include <zarn/detail/fids.h>

#include <dirent.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zarn_test {

// Ceilings that only a hang breaks, ten times what the step needs on a busy
// machine under a sanitizer: a call (a disconnect joins the engine's thread
// and ends a stalled token exchange within about a second), a synchronous
// connect (one attempt of ATTEMPT_MS), a WATCH reaching the simulator and
// the line coming back up when the life settles.
const int64_t CALL_LIMIT_MS = 10000;
const int64_t ATTEMPT_MS = 2000;
const int64_t LOGIN_LIMIT_MS = 10 * ATTEMPT_MS;
const int64_t WATCH_LIMIT_MS = 5000;
const int64_t SETTLE_LIMIT_MS = 20000;
// A dispatch waiting when another thread's disconnect(true) posts to it
// wakes and returns in a few milliseconds.
const int64_t WAKE_LIMIT_MS = 1500;

// The shrunk periods (one engine second lasts 10 ms), with a connect
// attempt that gives up on a stalled server after ATTEMPT_MS.
inline WOX::ConnectionPeriods lifecycle_periods()
{
    WOX::ConnectionPeriods p = fast_periods();
    p.connect_wait_s = static_cast<int>(ATTEMPT_MS / p.ms_per_second);
    return p;
}

class LifecycleRun {
public:
    struct Result {
        std::vector<std::string> faults;
        std::vector<std::string> trace;
        std::set<int> cancelled_connect_codes;
        size_t polls = 0;       // waits on the notify socket
        size_t poll_wakes = 0;  // of them ended by the socket
        // Throws out of stale callbacks, of them out of the application's
        // own disconnect(true); service events the control callback heard.
        size_t stale_throws = 0;
        size_t own_round_throws = 0;
        size_t service_events = 0;
    };

    // late_notify_us >= 0: each notify byte of the life's consumers lands
    // so many microseconds after its write returned.
    explicit LifecycleRun(const std::vector<Step>& plan, int late_notify_us = -1)
        : m_plan(plan), m_late_notify_us(late_notify_us)
    {
        drop_proxy_environment();
        m_login.user = SimConsumer::USER;
        m_login.password = SimConsumer::PASSWORD;
        m_sim.set_login(m_login);
        m_sim.generate_records("SIM", RECORDS);
        m_sim.set_update_rate(20);
    }
    ~LifecycleRun()
    {
        join_other();
        destroy_now();
    }
    LifecycleRun(const LifecycleRun&) = delete;
    LifecycleRun& operator=(const LifecycleRun&) = delete;

    Result run()
    {
        m_app_thread = std::this_thread::get_id();
        if (m_sim.start() != 0) return {{"the simulator did not start"}, {}, {}};
        for (size_t i = 0; i < m_plan.size(); ++i) {
            const Step& s = m_plan[i];
            m_model.note("step " + std::to_string(i) + ": " + describe(s));
            if (s.where == Where::OTHER_THREAD) {
                std::vector<Step> batch = {s};
                while (i + 1 < m_plan.size() && m_plan[i + 1].where == Where::OTHER_THREAD) {
                    batch.push_back(m_plan[++i]);
                    m_model.note("step " + std::to_string(i) + ": " + describe(m_plan[i]));
                }
                start_other(batch);
            } else if (s.where != Where::APP) {
                std::lock_guard<std::mutex> guard(m_armed_mutex);
                m_armed[s.where].push_back(s);
            } else {
                perform(s);
                join_other(); // it ran alongside this step
                after_step();
            }
        }
        settle();
        Result r;
        r.faults = m_model.faults();
        r.trace = m_model.trace();
        r.cancelled_connect_codes = m_cancelled_codes;
        r.polls = m_polls;
        r.poll_wakes = m_poll_wakes;
        r.stale_throws = m_stale_throws;
        r.own_round_throws = m_own_round_throws;
        r.service_events = m_service_events;
        m_sim.stop();
        return r;
    }

private:
    typedef std::chrono::steady_clock Clock;

    static int64_t ms_since(Clock::time_point t)
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    }
    bool on_app_thread() const { return std::this_thread::get_id() == m_app_thread; }

    // Runs call and reports it when it took longer than limit_ms.
    template <class Call>
    auto timed(const std::string& what, int64_t limit_ms, Call call, int64_t* took = nullptr)
        -> decltype(call())
    {
        const Clock::time_point start = Clock::now();
        auto rc = call();
        const int64_t ms = ms_since(start);
        if (took) *took = ms;
        m_model.note(what + " -> " + std::to_string(rc) + " in " + std::to_string(ms) + " ms" +
                     (on_app_thread() ? "" : " (other thread)"));
        if (ms > limit_ms)
            m_model.fault(what + (on_app_thread() ? "" : " on the other thread") + " took " +
                          std::to_string(ms) + " ms (limit " + std::to_string(limit_ms) + ")");
        return rc;
    }

    // --- the consumer ----------------------------------------------------------

    WOX::RT_Consumer* consumer_for(const Step& s)
    {
        WOX::RT_Consumer* k = m_consumer.load();
        if (k || s.where != Where::APP) return k;
        // A fresh consumer after a destroy (or the first one).
        k = make_consumer(lifecycle_periods()).release();
        set_server(k);
        k->set_connection_ctrl_cb(on_control, this, nullptr);
        m_model.new_consumer();
        if (m_late_notify_us >= 0)
            m_late_notify.reset(new WOX::MessageQueueTestAccess::LateWrites(
                WOX::ConsumerConnectionTestAccess::messages(k->impl->connection),
                std::chrono::microseconds(m_late_notify_us)));
        m_consumer.store(k);
        return k;
    }

    void set_server(WOX::RT_Consumer* k)
    {
        k->set_connection_info((std::string(SimConsumer::USER) + ":" + SimConsumer::PASSWORD +
                                "@127.0.0.1:" + std::to_string(m_sim.port()))
                                   .c_str());
    }

    static void on_message(int tag, const WOX::RT_Message* m, const WOX::RT_Record* rec, void* closure)
    {
        LifecycleRun& run = *static_cast<LifecycleRun*>(closure);
        run.m_model.on_message(tag, *m, rec);
        run.delivered(*m);
        if (m->is_stale()) run.fire(Where::ON_STALE);
        run.fire(Where::ON_MESSAGE);
    }
    static void on_control(bool connected, const WOX::RT_Message* m, void* closure)
    {
        LifecycleRun& run = *static_cast<LifecycleRun*>(closure);
        int len = 0;
        const char* k = m->get_key(&len);
        const std::string key(k ? k : "", k ? static_cast<size_t>(len) : 0);
        run.m_model.on_control(connected, key, m->get_error());
        const std::vector<std::string> services = service_names(*m);
        const bool names_sim = std::find(services.begin(), services.end(), "SIM") != services.end();
        if (key.compare(0, 8, "SERVICE_") == 0) {
            ++run.m_service_events;
            run.m_model.service_event(key, services);
        }
        // Unless its callback closes the line, the end of the line or of
        // the service owes every streaming subscription a stale message
        // before its next image.
        WOX::RT_Consumer* const consumer = run.m_consumer.load();
        const bool stale_round = key == "DISCONNECTED" || (key == "SERVICE_DISCONNECT" && names_sim);
        const std::vector<int> streaming =
            stale_round && consumer ? live_tags(consumer, true) : std::vector<int>();
        if (key == "SERVICE_ENABLE" && names_sim && consumer) run.m_model.requested_again(waiting_tags(consumer));
        run.delivered(*m);
        const unsigned closes = run.m_closes.load();
        // The message was delivered, whether or not the callback throws.
        struct Done {
            LifecycleRun& run;
            const std::string& key;
            unsigned closes;
            const std::vector<int>& streaming;
            ~Done()
            {
                const bool closed = run.m_closes.load() != closes;
                if (!closed) run.m_model.owe_stale(streaming);
                run.m_model.control_done(key, closed);
            }
        } done{run, key, closes, streaming};
        if (key == "CONNECTED") run.fire(Where::ON_CONNECTED);
        if (key == "DISCONNECTED") run.fire(Where::ON_DISCONNECTED);
    }

    // Runs the steps armed for this kind of callback.  Only on the
    // application thread: the stale messages of a disconnect(true) on the
    // other thread are delivered there, and a destroy from them would pull
    // the consumer from under the application thread.
    void fire(Where w)
    {
        if (!on_app_thread()) return;
        ++m_callbacks_run;
        ++m_callback_depth;
        // A throw ends the callback.
        struct Depth {
            std::atomic<int>& depth;
            ~Depth() { --depth; }
        } depth{m_callback_depth};
        std::vector<Step> due;
        {
            std::lock_guard<std::mutex> guard(m_armed_mutex);
            due.swap(m_armed[w]);
        }
        for (const Step& s : due) {
            m_model.note("fired: " + describe(s));
            if (!m_consumer.load()) continue;
            perform(s);
        }
    }

    // What a callback throws; the application's loop around dispatch
    // catches it.
    struct Thrown {};

    void throw_from_callback(const Step& s)
    {
        // Only a dispatch of the application thread's, or its own
        // disconnect(true), lets it out.
        if (m_callback_depth.load() == 0 || (m_dispatch_seq.load() % 2 == 0 && !m_app_disconnecting))
            return m_model.note("  not in a callback of a dispatch or of the application's disconnect: no throw");
        if (s.where == Where::ON_STALE) {
            ++m_stale_throws;
            if (m_app_disconnecting) ++m_own_round_throws;
        }
        m_model.thrown(s.where == Where::ON_STALE);
        throw Thrown();
    }

    void perform(const Step& s)
    {
        switch (s.act) {
        case Act::CONNECT_SYNC:
        case Act::CONNECT_SYNC_UNLOCKED:
        case Act::CONNECT_ASYNC:
        case Act::CONNECT_REFUSED:
            return connect(s);
        case Act::DISCONNECT_KEEP:
        case Act::DISCONNECT_DROP:
            return disconnect(s);
        case Act::REQUEST:
            return request(s);
        case Act::REQUEST_BULK:
            return request_bulk(s);
        case Act::CANCEL:
            return cancel(s);
        case Act::DESTROY:
            return destroy(s);
        case Act::CLEAR_QUEUE:
            return clear_queue(s);
        case Act::THROW:
            return throw_from_callback(s);
        case Act::DISPATCH:
            return dispatch(s);
        case Act::POLL_DISPATCH:
            return poll_dispatch(s);
        case Act::DISPATCH_UNTIL_ANSWERED: {
            const Clock::time_point start = Clock::now();
            while (m_consumer.load() && !(m_model.up() && m_model.all_answered()) && ms_since(start) < 5000)
                dispatch({Act::DISPATCH, Where::APP, 20});
            return;
        }
        case Act::WAIT_QUEUED:
            return wait_queued(s);
        case Act::PAUSE: {
            const Clock::time_point start = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(s.arg));
            if (on_app_thread()) m_exempt_ms += ms_since(start);
            return;
        }
        default:
            return serve(s);
        }
    }

    void connect(const Step& s)
    {
        WOX::RT_Consumer* k = consumer_for(s);
        if (!k) return;
        const bool sync = s.act != Act::CONNECT_ASYNC;
        // Without lock(), from the application thread outside a callback,
        // the login runs with the consumer lock free for the other thread.
        // Elsewhere a dispatch may run alongside, and the lock keeps the
        // model's update ahead of the new line's callbacks.
        const bool unlocked =
            s.act == Act::CONNECT_SYNC_UNLOCKED && on_app_thread() && m_callback_depth.load() == 0;
        const unsigned disconnects = m_other_disconnects.load();
        // Else held around the call so that the model's update comes before
        // any callback of the new line (the connect holds it throughout
        // anyway).
        if (!unlocked) k->lock();
        const bool was_open = k->impl->is_opened.load();
        closing(was_open, false);
        // A new engine: what the server did to the old one is gone with it.
        if (!m_sim_deaf && !m_sim_stalled) m_disrupted.store(false);
        const bool refused = s.act == Act::CONNECT_REFUSED;
        const bool app_login = sync && on_app_thread() && !refused;
        std::vector<int> held_before;
        size_t frames_before = 0;
        if (app_login) {
            held_before = m_model.held_tags();
            frames_before = m_sim.observed().frames.size();
            std::lock_guard<std::mutex> guard(m_login_mutex);
            m_login_cut = LoginCut();
            m_app_connect_unlocked.store(unlocked);
            m_app_connect_forgets.store(unlocked && was_open);
            m_app_connecting.store(true);
        }
        int64_t took = 0;
        if (refused)
            k->set_connection_info(
                ("u:p@" + loopback_text(static_cast<unsigned short>(m_refusing.port()))).c_str());
        const WOX::rt_errno rc = timed(
            std::string(act_name(s.act)), sync ? LOGIN_LIMIT_MS : CALL_LIMIT_MS,
            [&] {
                return k->connect(!sync, WOX::RT_Consumer::INTERFACE_VERSION, WOX::RT_Consumer::PLATFORM);
            },
            &took);
        if (refused) {
            set_server(k);
            if (rc == WOX::RT_NO_ERROR) m_model.fault("a connect to a port that refuses returned 0");
        }
        m_app_connecting.store(false);
        if (on_app_thread() && m_callback_depth > 0) m_exempt_ms += took;
        if (unlocked) k->lock();
        // A connect of an open consumer forgets every subscription first;
        // a request on the other thread during an unlocked login is held for
        // the line this connect brings up.
        if (was_open) {
            m_model.forget_unknown([k](int tag) { return known(k, tag); });
            m_model.round_forgotten();
        }
        // The model knows now (a cancel on the other thread waits for the lock).
        m_app_connect_forgets.store(false);
        if (sync && rc == WOX::RT_NO_ERROR)
            m_model.app_connected_sync();
        else
            m_model.app_went_down();
        m_model.opened(k->impl->is_opened.load());
        std::vector<std::string> held_during;
        if (unlocked && rc == WOX::RT_NO_ERROR)
            for (int tag : m_model.held_tags())
                if (std::find(held_before.begin(), held_before.end(), tag) == held_before.end())
                    held_during.push_back(m_model.key_of_tag(tag));
        k->unlock();
        if (app_login) {
            std::lock_guard<std::mutex> guard(m_login_mutex);
            m_login_cut.ran = true;
            m_login_cut.unlocked = unlocked;
            m_login_cut.rc = rc;
            m_login_cut.was_open = was_open;
            m_login_cut.held_before = held_before;
        }
        // Requests the other thread made during the login: held, then sent
        // on the line this connect brought up, at once unless its
        // "CONNECTED" may wait behind what is owed (then a dispatch sends them).
        if (!held_during.empty() && !m_disrupted.load() && m_model.line_seen())
            expect_watches(held_during, frames_before, "requests made during a synchronous login that returned 0");
        const bool cut_short = m_other_disconnecting.load() > 0 || m_other_disconnects.load() != disconnects;
        if (app_login && rc != WOX::RT_NO_ERROR && cut_short && m_token_stalled && token_reached()) {
            m_cancelled_codes.insert(rc);
            if (rc == WOX::RT_E_PROTOCOL)
                m_model.fault("a synchronous connect cut short by a disconnect on the other thread returned "
                              "RT_E_PROTOCOL");
        }
    }

    static bool known(WOX::RT_Consumer* k, int tag)
    {
        const WOX::RT_Record* r = nullptr;
        return k->get_record(tag, &r, nullptr) != WOX::RT_E_INVAL;
    }

    // An application connect, disconnect or destroy begins: the line the
    // consumer told of may end, and with open_before its close empties the
    // queue.
    void closing(bool open_before, bool disconnect)
    {
        ++m_closes;
        m_model.app_closes(open_before, disconnect);
    }

    void disconnect(const Step& s)
    {
        WOX::RT_Consumer* k = m_consumer.load();
        if (!k) return;
        const bool keep = s.act == Act::DISCONNECT_KEEP;
        const bool other = !on_app_thread();
        // The application thread logs in: did this call find its login
        // running?  Read under the lock, which that login leaves free.
        const bool app_connecting = other && m_app_connecting.load();
        const bool during_login = app_connecting && m_app_connect_unlocked.load() && login_running(k);
        if (other) {
            ++m_other_disconnecting;
            ++m_other_disconnects;
        }
        const bool open_before = k->impl->is_opened.load();
        closing(open_before, true);
        // Made while the application thread waits in dispatch (or from one
        // of its callbacks), a disconnect(true) of an open consumer posts
        // its "DISCONNECTED" to that dispatch.
        const uint64_t seq = m_dispatch_seq.load();
        const bool dispatching = seq % 2 == 1 && k->impl->in_dispatch.load();
        LifecycleModel::Posted posted;
        if (keep && open_before && dispatching) posted = m_model.before_post((seq + 1) / 2, live_tags(k));
        const unsigned lines_up = m_model.lines_up();
        const uint64_t callbacks_before = m_callbacks_run.load();
        // The application thread's own disconnect(true), outside dispatch,
        // runs the stale round itself: a throw from one of its callbacks
        // comes out of the call, and the next dispatch finishes the round.
        const bool own_round = keep && open_before && !other && !dispatching && m_callback_depth.load() == 0;
        if (own_round) m_model.owe_stale(live_tags(k, true));
        if (own_round) m_app_disconnecting = true;
        // Only a dispatch's callbacks hear a "DISCONNECTED" of the
        // application's own: made in one, or on the other thread.
        const bool may_post = keep && (other || m_callback_depth.load() > 0);
        if (may_post) m_model.may_post();
        if (keep && open_before) m_model.closed_keeping();
        const WOX::rt_errno rc = timed(act_name(s.act), CALL_LIMIT_MS, [&] {
            try {
                return k->disconnect(keep);
            } catch (const Thrown&) {
                m_model.note("  left by a stale callback's throw");
                return WOX::rt_errno(WOX::RT_NO_ERROR);
            }
        });
        if (own_round) m_app_disconnecting = false;
        if (other) --m_other_disconnecting;
        if (may_post) m_model.post_settled();
        if (!keep || !open_before) m_model.round_forgotten();
        // A callback destroyed the consumer and this call finished it off.
        if (rc == WOX::RT_E_SHUTDOWN) return;
        // Still inside the same dispatch call, which was waiting: the
        // disconnect found it there.
        if (keep && open_before && dispatching && m_dispatch_seq.load() == seq && k->impl->in_dispatch.load()) {
            m_model.posted(posted);
            if (other) {
                m_callbacks_at_post.store(callbacks_before);
                m_woken_post.store((seq + 1) / 2);
            }
        }
        // A callback of the stale messages this call delivered, or of the
        // notice it posted to the application thread's dispatch, may have
        // connected again: the model has that connect's word, and that
        // dispatch may have delivered its "CONNECTED" already.
        m_model.disconnect_returned(lines_up);
        // Without keep_registrations, or of a consumer not open, every tag
        // goes; a request on another thread may have come after it.
        k->lock();
        m_model.opened(k->impl->is_opened.load());
        const std::vector<int> forgotten = m_model.forget_unknown([k](int tag) { return known(k, tag); });
        k->unlock();
        if (app_connecting) {
            std::lock_guard<std::mutex> guard(m_login_mutex);
            if (m_login_cut.disconnects++ == 0) m_login_cut.first_found_login = during_login && keep;
            m_login_cut.dropped = m_login_cut.dropped || !keep;
            m_login_cut.forgotten.insert(m_login_cut.forgotten.end(), forgotten.begin(), forgotten.end());
        }
    }

    static bool login_running(WOX::RT_Consumer* k)
    {
        k->lock();
        const bool running = k->impl->login.running();
        k->unlock();
        return running;
    }

    // The client tags whose server subscription the library has requested
    // on a line and not yet told is stale or closed: those a
    // disconnect(true) owes a stale message; streaming: only those whose
    // image came.  Read under the consumer lock.
    static std::vector<int> live_tags(WOX::RT_Consumer* k, bool streaming = false)
    {
        std::vector<int> out;
        k->lock();
        for (const auto& entry : k->impl->server_subs) {
            const WOX::SrvSubscription& srv = *entry.second;
            if ((!streaming && srv.state == WOX::SrvSubscription::STATE_PENDING_CONNECT) ||
                srv.state == WOX::SrvSubscription::STATE_CONNECTED ||
                srv.state == WOX::SrvSubscription::STATE_STALE_CONNECTED)
                out.insert(out.end(), srv.clnt_tags.begin(), srv.clnt_tags.end());
        }
        k->unlock();
        return out;
    }

    // The client tags the library requests again when their service comes
    // back: held, or stale since it went.  Read under the consumer lock.
    static std::vector<int> waiting_tags(WOX::RT_Consumer* k)
    {
        std::vector<int> out;
        k->lock();
        for (const auto& entry : k->impl->server_subs) {
            const WOX::SrvSubscription& srv = *entry.second;
            if (srv.state == WOX::SrvSubscription::STATE_PENDING_SERVICE_ATTACH ||
                srv.state == WOX::SrvSubscription::STATE_STALE_DISCONNECTED)
                out.insert(out.end(), srv.clnt_tags.begin(), srv.clnt_tags.end());
        }
        k->unlock();
        return out;
    }

    static std::vector<std::string> service_names(const WOX::RT_Message& m)
    {
        std::vector<std::string> out;
        for (int i = 0; i < m.count(); ++i) {
            int fid = 0;
            int len = 0;
            const char* value = m.get_by_idx(i, &fid, &len);
            if (fid == WOX::FIDS::SERVICE_NAME && value) out.emplace_back(value, static_cast<size_t>(len));
        }
        return out;
    }

    // The disconnect(true) on the other thread that found the application
    // thread's unlocked synchronous connect logging in, and ended it (that
    // connect returned RT_E_SHUTDOWN): the consumer counted as open, so
    // every subscription held before that connect is kept, and the next
    // connect requests it (the end checks).
    void check_login_cut()
    {
        std::lock_guard<std::mutex> guard(m_login_mutex);
        const LoginCut c = m_login_cut;
        m_login_cut = LoginCut();
        // Short of the stalled token service (a server that stalls) the
        // connect may end on its own before the disconnect comes.
        if (c.ran && c.inside && c.rc != WOX::RT_E_SHUTDOWN && token_reached())
            m_model.fault("a disconnect on the other thread made while the synchronous connect " +
                          std::string(c.unlocked ? "logged in" : "held the lock") +
                          " did not end it: the connect returned " + std::to_string(c.rc));
        if (!c.unlocked || c.rc != WOX::RT_E_SHUTDOWN || c.was_open || !c.first_found_login || c.dropped) return;
        std::string lost;
        for (int tag : c.forgotten)
            if (std::find(c.held_before.begin(), c.held_before.end(), tag) != c.held_before.end())
                lost += " " + std::to_string(tag);
        if (!lost.empty())
            m_model.fault("a disconnect(true) during a synchronous login forgot tags" + lost);
    }

    static std::string key_of(int n)
    {
        return n < RECORDS ? feedsim::RecordBook::generated_key(static_cast<size_t>(n))
                           : "NOPE" + std::to_string(n);
    }

    void request(const Step& s)
    {
        WOX::RT_Consumer* k = consumer_for(s);
        if (!k) return;
        const std::string key = key_of(s.arg);
        const size_t frames_before = m_sim.observed().frames.size();
        k->lock();
        const bool must_send = says_connected(k);
        int tag = 0;
        const WOX::rt_errno rc = timed("request " + key, CALL_LIMIT_MS, [&] {
            return k->request(watch("SIM", key.c_str()), on_message, this, &tag);
        });
        if (tag > 0) m_model.held(tag, key, s.arg >= RECORDS);
        m_model.note("  tag " + std::to_string(tag));
        k->unlock();
        if (must_send) accepted(rc, {key}, frames_before);
    }

    // Read under the consumer lock before a request: the consumer says it
    // is connected, on a line it has told the application of, and nothing
    // the server did since has ended that line.
    bool says_connected(WOX::RT_Consumer* k)
    {
        return k->is_connected() && m_model.line_seen() && !m_disrupted.load();
    }

    // A request made while the consumer said it was connected: accepted,
    // and sent.
    void accepted(WOX::rt_errno rc, const std::vector<std::string>& keys, size_t frames_before)
    {
        std::string listed;
        for (const std::string& k : keys) listed += (listed.empty() ? "" : ",") + k;
        if (rc != WOX::RT_NO_ERROR)
            return m_model.fault("request " + listed + " returned " + std::to_string(rc) +
                                 " while is_connected() and the line's notice delivered");
        expect_watches(keys, frames_before, "request " + listed + " made while is_connected()");
    }

    // Waits until the simulator has seen a WATCH for each key since frame
    // `from`; a fault after WATCH_LIMIT_MS unless a close or the server's
    // doing ended the line meanwhile.
    void expect_watches(const std::vector<std::string>& keys, size_t from, const std::string& what)
    {
        const unsigned closes = m_closes.load();
        auto all_seen = [&keys, from](const feedsim::Observed& o) {
            const std::map<std::string, size_t> seen = feedsim::watched_keys(o, from);
            for (const std::string& k : keys)
                if (!seen.count(k)) return false;
            return true;
        };
        const Clock::time_point start = Clock::now();
        bool seen = false;
        while (!seen && m_closes.load() == closes && !m_disrupted.load() && ms_since(start) < WATCH_LIMIT_MS)
            seen = m_sim.wait_until(all_seen, 20);
        if (seen || m_closes.load() != closes || m_disrupted.load()) return;
        const std::map<std::string, size_t> got = feedsim::watched_keys(m_sim.observed(), from);
        std::string missing;
        for (const std::string& k : keys)
            if (!got.count(k)) missing += " " + k;
        m_model.fault(what + ": no WATCH for" + missing + " reached the server within " +
                      std::to_string(WATCH_LIMIT_MS) + " ms");
    }

    void request_bulk(const Step& s)
    {
        WOX::RT_Consumer* k = consumer_for(s);
        if (!k) return;
        const int count = 2 + s.arg % 2;
        std::string keys;
        for (int i = 0; i < count; ++i) keys += (i ? "," : "") + key_of(s.arg + i);
        WOX::RT_Request req(WOX::RT_Request::REQUEST_TYPE_WATCH, "SIM", "", "", "");
        req.rep->key = keys;
        const size_t frames_before = m_sim.observed().frames.size();
        k->lock();
        const bool must_send = says_connected(k);
        std::vector<int> tags;
        const WOX::rt_errno rc =
            timed("request " + keys, CALL_LIMIT_MS, [&] { return k->request(req, on_message, this, tags); });
        if (tags.size() > 1) {
            m_model.bulk(tags[0], std::vector<int>(tags.begin() + 1, tags.end()));
            for (size_t i = 1; i < tags.size(); ++i) m_model.held(tags[i], key_of(s.arg + int(i) - 1), false);
        }
        std::string listed;
        for (int t : tags) listed += " " + std::to_string(t);
        m_model.note("  tags" + listed);
        k->unlock();
        if (!must_send) return;
        std::vector<std::string> sent;
        for (int i = 0; i < count; ++i) sent.push_back(key_of(s.arg + i));
        accepted(rc, sent, frames_before);
    }

    void cancel(const Step& s)
    {
        WOX::RT_Consumer* k = m_consumer.load();
        if (!k) return;
        k->lock();
        const int tag = m_model.pick_tag(s.arg);
        if (tag != 0) {
            const WOX::rt_errno rc = timed("cancel " + std::to_string(tag), CALL_LIMIT_MS,
                                           [&] { return k->cancel(tag, nullptr); });
            if (rc == WOX::RT_NO_ERROR)
                m_model.cancelled(tag);
            else if (rc == WOX::RT_E_INVAL && forgotten_by_app_connect(k, tag))
                m_model.note("  forgotten by the application thread's connect, which still runs");
            else
                m_model.fault("cancel of held tag " + std::to_string(tag) + " returned " +
                              std::to_string(rc));
        }
        k->unlock();
    }

    // Read under the consumer lock on the other thread: the application
    // thread's unlocked connect of an open consumer has forgotten the tag,
    // which the model learns when that connect returns.
    bool forgotten_by_app_connect(WOX::RT_Consumer* k, int tag) const
    {
        return !on_app_thread() && m_app_connect_forgets.load() && !known(k, tag);
    }

    void destroy(const Step& s)
    {
        if (s.where == Where::OTHER_THREAD) {
            // Only while the application thread waits in dispatch, which
            // then takes the body over.
            WOX::RT_Consumer* k = m_consumer.load();
            const Clock::time_point start = Clock::now();
            while (k && !k->impl->in_dispatch.load() && ms_since(start) < 2000)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!k || !k->impl->in_dispatch.load()) return m_model.note("  not in dispatch: no destroy");
            destroy_now();
            return;
        }
        if (m_callback_depth == 0) return destroy_now();
        std::unique_lock<std::mutex> gate(m_gate, std::try_to_lock);
        if (!gate.owns_lock()) return m_model.note("  the other thread uses the consumer: no destroy");
        destroy_now();
    }

    void destroy_now()
    {
        WOX::RT_Consumer* k = m_consumer.exchange(nullptr);
        if (!k) return;
        ++m_closes;
        m_late_notify.reset();  // its bytes written before the pair is closed
        timed("delete consumer", CALL_LIMIT_MS, [&] {
            delete k;
            return 0;
        });
        m_model.new_consumer();
    }

    void dispatch(const Step& s)
    {
        WOX::RT_Consumer* k = consumer_for(s);
        if (!k) return;
        m_exempt_ms = 0;
        m_delivered = Delivered();
        const unsigned closes = m_closes.load();
        int64_t took = 0;
        ++m_dispatch_seq; // odd while inside
        bool threw = false;
        const int rc = timed(
            "dispatch " + std::to_string(s.arg), INT64_MAX,
            [&] {
                try {
                    return static_cast<int>(k->dispatch(s.arg));
                } catch (const Thrown&) {
                    threw = true;
                    return 0;
                }
            },
            &took);
        ++m_dispatch_seq;
        if (threw) m_model.note("  left by a callback's throw");
        const uint64_t n = m_dispatch_seq.load() / 2;
        // What a fault about this dispatch reports of the consumer.
        m_dispatch_state = "dispatch(" + std::to_string(s.arg) + ") " +
                           (threw ? std::string("left by a callback's throw") : "returned " + std::to_string(rc));
        if (m_consumer.load() == k)
            m_dispatch_state += ", consumer " + std::string(k->impl->is_opened.load() ? "open" : "closed") +
                                ", " + std::to_string(k->message_queue_size()) + " messages queued";
        // What its callbacks posted, and what the other thread posted once
        // that thread has told it (after the step); after a throw, the
        // next dispatch owes the rest.
        if (threw)
            m_model.dispatch_threw(n);
        else
            m_model.dispatch_ended();
        m_model.dispatch_returned(n, m_dispatch_state);
        if (s.arg >= 0 && took - m_exempt_ms > s.arg + CALL_LIMIT_MS)
            m_model.fault("dispatch(" + std::to_string(s.arg) + ") took " + std::to_string(took) + " ms, " +
                          std::to_string(m_exempt_ms) + " of them in connects and pauses of its callbacks");
        // Without a notice owed it delivers one slice: nothing closed and
        // no "DISCONNECTED" delivered meanwhile.
        if (s.arg == 0 && m_closes.load() == closes && m_delivered.disconnected == 0 &&
            m_delivered.data > WOX::RT_ConsumerImpl::DISPATCH_SLICE_MESSAGES)
            m_model.fault("dispatch(0) delivered " + std::to_string(m_delivered.data) +
                          " data messages, more than one slice, with no notice owed");
    }

    // An application that waits on the notify socket, then dispatches.  Only
    // this thread dispatches, and nothing runs beside this step: the socket
    // wakes it only with something queued, and what is queued that a
    // dispatch would deliver (no synchronous login holds it back) makes the
    // socket readable.  Each is looked at twice, so that a change made just
    // then by the engine's thread is not taken for a fault.
    void poll_dispatch(const Step& s)
    {
        WOX::RT_Consumer* k = consumer_for(s);
        if (!k) return;
        int fd = -1;
        bool woke_empty = false;
        if (k->get_notify_socket(&fd) == WOX::RT_NO_ERROR && fd != -1) {
            ++m_polls;
            const bool woke = readable(fd, s.arg);
            m_model.note("  the notify socket " + std::string(woke ? "woke it" : "stayed quiet") + ", " +
                         std::to_string(k->message_queue_size()) + " messages queued");
            if (woke) {
                ++m_poll_wakes;
                woke_empty = k->message_queue_size() == 0 && readable(fd, 0) && k->message_queue_size() == 0;
                if (woke_empty && !m_late_notify)
                    m_model.fault("the notify socket woke the application with nothing queued");
            } else if (deliverable(*k) && !readable(fd, WAKE_LIMIT_MS) && deliverable(*k)) {
                m_model.fault("messages queued for a dispatch behind a notify socket silent for " +
                              std::to_string(WAKE_LIMIT_MS) + " ms");
            }
        }
        dispatch({Act::DISPATCH, Where::APP, 0});
        // A byte that landed late may wake it once for nothing: once every
        // byte written has landed and the level is no longer owed, a socket
        // still readable with nothing pushed since is a byte left stale.
        if (!woke_empty || !m_late_notify || m_consumer.load() != k) return;
        const WOX::MessageQueue& q = WOX::ConsumerConnectionTestAccess::messages(k->impl->connection);
        const Clock::time_point start = Clock::now();
        while (!(m_late_notify->landed() && !q.level_owed()) && ms_since(start) < 2000) std::this_thread::yield();
        if (k->message_queue_size() == 0 && readable(fd, 0) && k->message_queue_size() == 0)
            m_model.fault("the notify socket woke the application for nothing, and again after its dispatch");
    }
    static bool readable(int fd, int wait_ms)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, wait_ms) == 1;
    }
    static bool deliverable(WOX::RT_Consumer& k)
    {
        return k.message_queue_size() != 0 && !k.impl->login.running_now();
    }

    // Counted in the callbacks of the application thread's dispatch.
    void delivered(const WOX::RT_Message& m)
    {
        if (!on_app_thread() || m_dispatch_seq.load() % 2 == 0) return;
        if (m.get_tag() == 0) {
            int len = 0;
            const char* key = m.get_key(&len);
            if (key && std::string(key, static_cast<size_t>(len)) == "DISCONNECTED") ++m_delivered.disconnected;
            return;
        }
        // One message goes to every tag of its key in a row.
        if (!m.is_stale() && m.get_error() == 0 && !m.is_closed() && &m != m_delivered.last) ++m_delivered.data;
        m_delivered.last = &m;
    }

    void clear_queue(const Step& s)
    {
        WOX::RT_Consumer* k = consumer_for(s);
        if (!k) return;
        k->lock();
        timed("clear_queue", CALL_LIMIT_MS, [&] {
            k->clear_queue();
            return 0;
        });
        m_model.queue_cleared();
        k->unlock();
    }

    void wait_queued(const Step& s)
    {
        WOX::RT_Consumer* k = consumer_for(s);
        const Clock::time_point start = Clock::now();
        while (k && k->message_queue_size() < static_cast<size_t>(s.arg) && ms_since(start) < 2000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // After each step of the application thread, what ran alongside it done.
    void after_step()
    {
        m_model.dispatch_returned(m_dispatch_seq.load() / 2, m_dispatch_state);
        check_login_cut();
    }

    // --- the second thread -----------------------------------------------------

    void start_other(const std::vector<Step>& batch)
    {
        join_other();
        if (batch.front().when == WHEN_APP_CONNECTING) stall_token();
        m_other = std::thread([this, batch] {
            std::lock_guard<std::mutex> gate(m_gate);
            m_woken_post.store(0);
            start_first_other(batch.front());
            for (size_t i = 1; i < batch.size(); ++i) perform(batch[i]);
            check_woken();
        });
    }

    // The first step of the other thread's, at its time.
    void start_first_other(const Step& s)
    {
        const Clock::time_point start = Clock::now();
        if (s.when >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(s.when));
        } else if (s.when == WHEN_IN_CALLBACK) {
            while (m_callback_depth.load() == 0 && ms_since(start) < 1000)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        } else if (s.when == WHEN_APP_LOGGING_IN) {
            // The login is short: look for it under the lock it leaves
            // free, and act at once; after the connect returned, act
            // all the same.
            bool connecting = false;
            while (ms_since(start) < 2000) {
                connecting = connecting || m_app_connecting.load();
                WOX::RT_Consumer* k = m_consumer.load();
                if (connecting &&
                    (!m_app_connecting.load() || !k || !m_app_connect_unlocked.load() || login_running(k)))
                    break;
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
            return perform(s);
        } else if (s.when == WHEN_APP_DISPATCHING) {
            while (m_dispatch_seq.load() % 2 == 0 && ms_since(start) < 2000)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            std::this_thread::sleep_for(std::chrono::milliseconds(s.arg));
            return perform(s);
        } else {
            while (!m_app_connecting.load() && ms_since(start) < 2000)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            std::this_thread::sleep_for(std::chrono::milliseconds(s.arg));
            return cut_login(s);
        }
        perform(s);
    }

    // A disconnect(true) of this thread posted its notice to a dispatch the
    // application thread was in (waiting, maybe without limit): that
    // dispatch returns, the notice delivered, within WAKE_LIMIT_MS.  If it
    // does not, an asynchronous connect wakes it once its line is up.
    void check_woken()
    {
        const uint64_t posted_to = m_woken_post.load();
        if (posted_to == 0) return;
        const Clock::time_point start = Clock::now();
        auto woken = [&] {
            return !dispatch_running(posted_to) || m_callback_depth.load() > 0 ||
                   m_callbacks_run.load() != m_callbacks_at_post.load();
        };
        while (!woken() && ms_since(start) < WAKE_LIMIT_MS)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (woken()) return;
        m_model.fault("the dispatch a disconnect(true) on the other thread posted to was not woken within " +
                      std::to_string(WAKE_LIMIT_MS) + " ms");
        perform({Act::CONNECT_ASYNC, Where::OTHER_THREAD});
    }

    // Dispatch call n of the application thread has not returned yet.
    bool dispatch_running(uint64_t n) const { return m_dispatch_seq.load() == 2 * n - 1; }

    // A disconnect during the application thread's synchronous connect.
    // One made while that connect holds the consumer lock (it runs under
    // lock()) or logs in must end it: the connect returns RT_E_SHUTDOWN
    // (check_login_cut).  One that may have taken the lock before the
    // connect did comes before it, and that login goes on to the stalled
    // token service: once it is there, a second disconnect ends it.
    void cut_login(const Step& s)
    {
        WOX::RT_Consumer* k = m_consumer.load();
        if (!k) return perform(s);
        auto mark_inside = [this, k] {
            const bool inside =
                m_app_connecting.load() && (!m_app_connect_unlocked.load() || login_running(k));
            std::lock_guard<std::mutex> guard(m_login_mutex);
            m_login_cut.inside = m_login_cut.inside || inside;
            return inside;
        };
        if (mark_inside()) return perform(s);
        perform(s);
        const Clock::time_point start = Clock::now();
        while (m_app_connecting.load() && !token_reached(20) && ms_since(start) < LOGIN_LIMIT_MS) {
        }
        if (m_app_connecting.load() && mark_inside()) perform(s);
    }

    void join_other()
    {
        if (m_other.joinable()) m_other.join();
    }

    // --- the server --------------------------------------------------------------

    void stall_token()
    {
        m_peers.emplace_back(new feedsim::SilentPeer);
        feedsim::LoginConfig login = m_login;
        login.token_host = m_peers.back()->host();
        m_sim.set_login(login);
        m_token_stalled = true;
    }
    // The last login reached the token service that never answers, within
    // wait_ms.
    bool token_reached(int wait_ms = 0) const
    {
        return !m_peers.empty() && m_peers.back()->wait_connected(wait_ms);
    }

    size_t logins() const { return m_sim.observed().logins.size(); }

    void serve(const Step& s)
    {
        switch (s.act) {
        case Act::SIM_DROP:
        case Act::SIM_RESET:
        case Act::SIM_RECONNECT:
            m_disrupted.store(true);
            m_logins_before_drop = logins();
            if (s.act == Act::SIM_RECONNECT)
                m_sim.send_reconnect(0);
            else
                m_sim.drop(s.act == Act::SIM_RESET);
            return;
        case Act::SIM_STALL_TOKEN:
            return stall_token();
        case Act::SIM_DEAF:
            m_sim_deaf = true;
            m_disrupted.store(true);
            return m_sim.set_deaf_after_login(true);
        case Act::SIM_STALL:
            m_sim_stalled = true;
            m_disrupted.store(true);
            return m_sim.stall(true);
        case Act::SIM_UPDATES:
            return m_sim.send_updates(static_cast<size_t>(s.arg));
        case Act::SIM_RATE:
            return m_sim.set_update_rate(s.arg);
        case Act::SIM_SERVICE:
            send_service_event(SERVICE_EVENTS[s.arg]);
            return;
        case Act::WAIT_RELOGIN: {
            const size_t before = m_logins_before_drop;
            m_sim.wait_until([before](const feedsim::Observed& o) { return o.logins.size() > before; }, 3000);
            const Clock::time_point start = Clock::now();
            WOX::RT_Consumer* k = m_consumer.load();
            while (k && k->message_queue_size() < 2 && ms_since(start) < 1000)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        default:
            return;
        }
    }

    // Sends the event with a service name of its own, which it returns.
    // SIM going leaves requests for it waiting, as a lost line does.
    std::string send_service_event(const ServiceEvent& e)
    {
        const bool names_sim = std::find(e.services.begin(), e.services.end(), "SIM") != e.services.end();
        const bool goes = std::string(e.key) != "SERVICE_ENABLE";
        if (names_sim && goes) {
            m_disrupted.store(true);
            m_sim_service_went = true;
            if (std::string(e.key) == "SERVICE_DISCONNECT") ++m_sim_service_downs;
        }
        std::vector<std::string> names = e.services;
        names.push_back(m_model.next_event_name());
        m_sim.send_service_event(e.key, names);
        return names.back();
    }

    // --- the end -----------------------------------------------------------------

    void settle()
    {
        join_other();
        {
            std::lock_guard<std::mutex> guard(m_armed_mutex);
            m_armed.clear();
        }
        after_step();
        m_model.note("settle");
        if (m_sim_stalled) m_sim.stall(false);
        m_sim.set_deaf_after_login(false);
        m_sim.set_login(m_login);
        m_sim.set_update_rate(20);
        WOX::RT_Consumer* k = m_consumer.load();
        if (k) {
            // The engine may wait out a token exchange that never ends.
            if (m_token_stalled && k->impl->is_opened.load()) perform({Act::DISCONNECT_KEEP});
            if (!k->impl->is_opened.load()) perform({Act::CONNECT_ASYNC});
            // Once a line is up, SIM comes back if an event took it: what
            // waits for it is requested.
            const ServiceEvent back = {"SERVICE_ENABLE", {"SIM"}};
            std::string back_name;
            unsigned lines_at_back = 0;
            auto service_back = [&] {
                return !m_sim_service_went ||
                       (!back_name.empty() && (m_model.event_heard(back_name) || m_model.lines_up() != lines_at_back));
            };
            const Clock::time_point start = Clock::now();
            while (!(m_model.up() && service_back() && m_model.all_answered()) && ms_since(start) < SETTLE_LIMIT_MS) {
                if (m_sim_service_went && back_name.empty() && m_model.up()) {
                    lines_at_back = m_model.lines_up();
                    back_name = send_service_event(back);
                }
                k->dispatch(20);
            }
            if (!m_model.up()) {
                const feedsim::Observed o = m_sim.observed();
                m_model.fault("the line did not come back up within " + std::to_string(SETTLE_LIMIT_MS) +
                              " ms (consumer " +
                              std::string(k->impl->is_opened.load() ? "open" : "closed") + ", " +
                              std::to_string(k->message_queue_size()) + " messages queued; the simulator judged " +
                              std::to_string(o.logins.size()) + " logins, has " + std::to_string(o.live) +
                              " live connections)");
            }
            // Time for a second image or a second request to show.
            const Clock::time_point quiet = Clock::now();
            while (ms_since(quiet) < 300) k->dispatch(20);
            m_model.dispatch_returned(UINT64_MAX, "after settling");
            m_model.check_answers();
            if (!k->is_connected()) m_model.fault("not connected after settling");
            if (m_model.connected_owed())
                m_model.fault("the \"CONNECTED\" of a synchronous connect behind a posted \"DISCONNECTED\" never "
                              "came (is_connected() " + std::to_string(k->is_connected()) + ", " +
                              std::to_string(k->message_queue_size()) + " messages queued)");
        }
        // A service back requests what went stale with it again.
        for (const auto& w : feedsim::watch_counts(m_sim.observed()))
            if (w.second > 1 + m_sim_service_downs)
                m_model.fault(std::to_string(w.second) + " WATCH requests for server tag " +
                              std::to_string(w.first.second) + " on connection " +
                              std::to_string(w.first.first) + " (SIM went " + std::to_string(m_sim_service_downs) +
                              " times)");
        destroy_now();
        m_peers.clear();
    }

    const std::vector<Step> m_plan;
    const int m_late_notify_us;
    std::unique_ptr<WOX::MessageQueueTestAccess::LateWrites> m_late_notify;
    feedsim::LoginConfig m_login;
    feedsim::FeedSimulator m_sim;
    ClosedPort m_refusing; // the server list of CONNECT_REFUSED
    std::vector<std::unique_ptr<feedsim::SilentPeer>> m_peers;
    LifecycleModel m_model;
    std::atomic<WOX::RT_Consumer*> m_consumer{nullptr};
    std::thread::id m_app_thread;

    std::mutex m_armed_mutex;
    std::map<Where, std::vector<Step>> m_armed;

    std::thread m_other;
    size_t m_polls = 0;
    size_t m_poll_wakes = 0;
    std::mutex m_gate; // held by the second thread while it uses the consumer
    std::atomic<int> m_callback_depth{0};
    // The application thread is in its own disconnect(true), outside dispatch.
    std::atomic<bool> m_app_disconnecting{false};
    std::atomic<bool> m_app_connecting{false};
    std::atomic<bool> m_app_connect_unlocked{false}; // that connect is not under lock()
    // And the consumer was open: its tags go, and the model learns of it
    // under the lock after the connect returns.
    std::atomic<bool> m_app_connect_forgets{false};
    std::atomic<int> m_other_disconnecting{0};
    std::atomic<unsigned> m_other_disconnects{0};
    // Application connects, disconnects and destroys begun, on either thread.
    std::atomic<unsigned> m_closes{0};
    // Dispatch calls of the application thread entered and left: odd while
    // one runs, which is number (m_dispatch_seq + 1) / 2.
    std::atomic<uint64_t> m_dispatch_seq{0};
    // The dispatch call a disconnect(true) on the other thread posted to (0: none).
    std::atomic<uint64_t> m_woken_post{0};
    // Callbacks begun on the application thread: one begun since that
    // disconnect (or running) shows the dispatch awake.
    std::atomic<uint64_t> m_callbacks_run{0};
    std::atomic<uint64_t> m_callbacks_at_post{0};
    // The server dropped, reset, asked for a reconnect, stopped reading or
    // stalled since the application last connected: the line the consumer
    // told of may be gone, and its notices may still be queued.
    std::atomic<bool> m_disrupted{false};
    // The server's settings that keep every line from now on disrupted.
    std::atomic<bool> m_sim_stalled{false};
    std::atomic<bool> m_sim_deaf{false};
    // Logins name a token service that never answers (read by a connect on
    // either thread).
    std::atomic<bool> m_token_stalled{false};
    // A service event took SIM away (it comes back when the life settles);
    // "SERVICE_DISCONNECT"s of it sent.
    bool m_sim_service_went = false;
    size_t m_sim_service_downs = 0;
    size_t m_stale_throws = 0;
    size_t m_own_round_throws = 0;
    std::atomic<size_t> m_service_events{0};

    // The application thread's last synchronous connect, and the other
    // thread's disconnects during it.
    struct LoginCut {
        bool unlocked = false;
        WOX::rt_errno rc = WOX::RT_NO_ERROR;
        bool was_open = false;
        std::vector<int> held_before;
        unsigned disconnects = 0;
        bool first_found_login = false; // the first one, keeping, found the login running
        bool dropped = false;           // one did not keep the subscriptions
        std::vector<int> forgotten;
        // One was made while that connect held the lock or logged in.
        bool inside = false;
        bool ran = false; // that connect was made
    };
    std::mutex m_login_mutex;
    LoginCut m_login_cut;

    // Application thread only.
    int64_t m_exempt_ms = 0;
    // What the running dispatch has delivered.
    struct Delivered {
        size_t data = 0; // images and updates (a message to several tags counted once)
        unsigned disconnected = 0;
        const WOX::RT_Message* last = nullptr;
    } m_delivered;
    size_t m_logins_before_drop = 0;
    std::string m_dispatch_state;
    std::set<int> m_cancelled_codes;
};

// Open file descriptors and threads of this process.
inline size_t entries_in(const char* dir)
{
    size_t n = 0;
    if (DIR* d = opendir(dir)) {
        while (const dirent* e = readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
        closedir(d);
    }
    return n;
}

// Runs the plan; then the descriptors and threads must come back to what
// they were before it, within a bounded wait.
inline LifecycleRun::Result run_counting_leaks(const std::vector<Step>& plan, int late_notify_us = -1)
{
    const size_t fds = entries_in("/proc/self/fd");
    const size_t threads = entries_in("/proc/self/task");
    LifecycleRun::Result r;
    {
        LifecycleRun run(plan, late_notify_us);
        r = run.run();
    }
    const auto start = std::chrono::steady_clock::now();
    while ((entries_in("/proc/self/fd") > fds || entries_in("/proc/self/task") > threads) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const size_t fds_after = entries_in("/proc/self/fd");
    const size_t threads_after = entries_in("/proc/self/task");
    if (fds_after > fds)
        r.faults.push_back("file descriptors: " + std::to_string(fds) + " before, " +
                           std::to_string(fds_after) + " after");
    if (threads_after > threads)
        r.faults.push_back("threads: " + std::to_string(threads) + " before, " +
                           std::to_string(threads_after) + " after");
    return r;
}

} // namespace zarn_test

#endif
