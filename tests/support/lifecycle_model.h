#ifndef ZARN_TESTS_LIFECYCLE_MODEL_H
#define ZARN_TESTS_LIFECYCLE_MODEL_H

// What an application knows of its consumer, kept from the results of its
// calls and from its callbacks, and the rules a sane consumer keeps:
//
// - Control events: "CONNECTED" comes with connected = true, "DISCONNECTED"
//   with false.  Since the last "CONNECTED" (or synchronous connect that
//   returned 0) a second "CONNECTED" needs a "DISCONNECTED" or an
//   application connect or disconnect between: the line cannot come up twice
//   without going.  A closed consumer (after disconnect, before the next
//   connect) reports no "CONNECTED".  A "DISCONNECTED" while down is fine (a failed
//   asynchronous connect reports one; disconnect(true) during a dispatch
//   posts one).
// - Subscriptions: no callback for a tag after its cancel; an error only for
//   a key the server lacks; at the end each held subscription has had
//   exactly one fresh image (is_response) since the line last came up, or,
//   for a key the server lacks, its error (at most one where a clear_queue
//   may have taken it).  A message reaches only the clients of its record,
//   each once; one streaming when its line or its service went hears so (a
//   stale message) before its next image.  Each client hears one stale
//   message per line or service that went while the library had it
//   requested: a second one before it is requested again (a line or the
//   service back up) or has its next image is a fault.
// - Notices the application's own calls owe: a disconnect(true) that posted
//   its "DISCONNECTED" to a running dispatch is followed, before that
//   dispatch returns, by the "DISCONNECTED" and a stale message for every
//   subscription it kept that was live (requested on a line, not yet told
//   it is stale); a synchronous connect made behind that "DISCONNECTED"
//   gets its "CONNECTED" after it, whatever clear_queue did meanwhile; so
//   may one made while a throw has left a notice or the rest of a stale
//   round owed (until a dispatch returns, or a close forgets the clients of
//   the round that a stale callback's throw cut short).  A
//   later close (a connect or disconnect of either kind) does not take the
//   posted notice back.  A dispatch left by a callback's throw leaves what
//   it still owed to the next dispatch, also on a closed consumer.
// - Each notice reaches the control callback once: a "DISCONNECTED" of the
//   consumer's own close no more often than disconnect(true) calls that
//   may have posted one to a dispatch, and a server's service event, known
//   by a service name unique in the life, once.
//
// Thread contract: every method takes the model's own mutex; callers that
// must keep a library call and the model's update together hold the
// consumer lock around both (lock order: consumer lock, then this mutex).

#include <zarn/detail/RT_Message.h>
#include <zarn/detail/RT_Record.h>

#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zarn_test {

class LifecycleModel {
public:
    struct Sub {
        std::string key;
        bool key_missing = false; // the server answers with an error
        int fresh = 0;            // images since the line last came up
        int errors = 0;
        int stale = 0;
        // The line or the service went while it streamed: a stale message
        // must come before its next image.
        bool owes_stale = false;
        // A clear_queue came while its image (or error) could be queued.
        bool may_lack_image = false;
        // A stale message came since the library last requested it.
        bool stale_heard = false;
    };

    // A disconnect(true) whose "DISCONNECTED" was posted to the running
    // dispatch: what that dispatch owes before it returns.
    struct Posted {
        uint64_t dispatch = 0;         // which dispatch call of the application thread
        unsigned disconnected = 0;     // "DISCONNECTED" deliveries before the post
        std::map<int, int> stale;      // live tags, and their stale messages before the post
    };

    void fault(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        add_fault(what);
    }
    void note(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        add_note(what);
    }

    void held(int tag, const std::string& key, bool key_missing)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        Sub& s = m_subs[tag];
        s.key = key;
        s.key_missing = key_missing;
    }
    void bulk(int master, const std::vector<int>& members)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_bulks[master] = members;
    }
    // The tag the n-th pick names among those held (masters too), 0 when none.
    int pick_tag(int n)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<int> tags;
        for (const auto& b : m_bulks) tags.push_back(b.first);
        for (const auto& s : m_subs) tags.push_back(s.first);
        return tags.empty() ? 0 : tags[static_cast<size_t>(n) % tags.size()];
    }
    void cancelled(int tag)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto b = m_bulks.find(tag);
        if (b != m_bulks.end()) {
            for (int member : b->second) forget(member);
            m_bulks.erase(b);
        }
        forget(tag);
        drop_empty_bulks();
    }
    // The library forgot every subscription (disconnect(false), a connect of
    // an open consumer, a destroy).
    void forget_all()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (const auto& s : m_subs) m_gone.insert(s.first);
        m_subs.clear();
        m_bulks.clear();
    }
    // Forgets the tags the library no longer knows (known(tag) false): a
    // disconnect forgets all of them, or none, or on one thread while
    // another requests, all but those requested after it.  The tags forgotten.
    std::vector<int> forget_unknown(const std::function<bool(int)>& known)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<int> forgotten;
        for (auto it = m_subs.begin(); it != m_subs.end();) {
            if (known(it->first)) {
                ++it;
                continue;
            }
            add_note("  forgotten: tag " + std::to_string(it->first));
            forgotten.push_back(it->first);
            m_gone.insert(it->first);
            it = m_subs.erase(it);
        }
        drop_empty_bulks();
        return forgotten;
    }
    // A fresh consumer starts its tags at 1 again.
    void new_consumer()
    {
        forget_all();
        std::lock_guard<std::mutex> guard(m_mutex);
        m_gone.clear();
        m_up = false;
        m_notice_owed = false;
        m_open = false;
        m_posted.clear();
        m_threw.clear();
        m_connected_owed = false;
        m_line_seen = false;
        m_in_disconnected = false;
        m_posted_in_delivery = false;
        m_own_notices = 0;
        m_throw_left = NOTHING_LEFT;
    }

    void app_connected_sync()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        line_up();
        // Behind a "DISCONNECTED" that disconnect(true) posted, the line's
        // own "CONNECTED" follows: one is owed, and until it comes the
        // subscriptions wait for it.
        m_notice_owed = true;
        m_connected_owed = posted_pending();
        if (m_connected_owed) {
            m_up = false;
            add_note("  a \"CONNECTED\" is owed behind the posted \"DISCONNECTED\"");
        } else if (m_posted_in_delivery) {
            // Made among the stale messages that notice brings: its
            // "CONNECTED" may come behind them.
            add_note("  a \"CONNECTED\" may come behind the posted notice's stale messages");
        } else if (m_throw_left != NOTHING_LEFT) {
            add_note("  a \"CONNECTED\" may come behind what a throw left owed");
        } else {
            m_line_seen = true;
        }
    }
    void app_went_down()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_up = false;
        m_notice_owed = false;
    }
    // The times the line came up so far, by a synchronous connect's word
    // or a "CONNECTED": taken before a disconnect, for disconnect_returned.
    unsigned lines_up()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines_up;
    }
    // A disconnect begun when lines_up() was `mark` has returned: its close
    // took the line down, unless the model has heard since of a line up,
    // maybe after that close.  Such a line may be a callback's connect, of
    // the notice the close posted to the application thread's dispatch,
    // whose "CONNECTED" that dispatch delivered before this is called; or a
    // connect begun before the close that took the lock after it.  Decided
    // here, under the model's mutex, so that no such word is undone.  (A
    // line heard of between the mark and the close is left up too: the
    // consumer is closed then, and its next connect says what follows.)
    void disconnect_returned(unsigned mark)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_lines_up != mark) return;
        m_up = false;
        m_notice_owed = false;
    }
    // An application connect or disconnect begins; open_before: the consumer
    // was open, so its close empties the queue of the line's messages (a
    // "CONNECTED" owed for a line it closes too, but not a posted
    // "DISCONNECTED").  A disconnect in the callback of the "DISCONNECTED"
    // posted finds it no longer queued: a connect after it has nothing to
    // wait behind.
    void app_closes(bool open_before, bool disconnect)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_line_seen = false;
        if (!open_before && !(disconnect && m_in_disconnected)) return;
        m_connected_owed = false;
    }
    // Whether the consumer is open, read under the consumer lock after each
    // connect and disconnect.
    void opened(bool open)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_open = open;
    }

    void on_control(bool connected, const std::string& key, int error)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        add_note("control " + key + (error ? " " + std::to_string(error) : "") +
                 (connected ? " (connected)" : ""));
        if (key == "CONNECTED") {
            if (!connected) add_fault("\"CONNECTED\" with connected = false");
            if (m_up && !m_notice_owed)
                add_fault("\"CONNECTED\" while connected: no \"DISCONNECTED\" since the line last came up");
            if (!m_open) add_fault("\"CONNECTED\" while the consumer is closed");
            if (m_connected_owed && posted_pending())
                add_fault("the \"CONNECTED\" of a synchronous connect before the \"DISCONNECTED\" posted ahead of it");
            m_connected_owed = false;
            line_up();
        } else if (key == "DISCONNECTED") {
            if (connected) add_fault("\"DISCONNECTED\" with connected = true");
            if (error == WOX::RT_E_SHUTDOWN) own_notice_heard();
            m_up = false;
            m_line_seen = false;
            m_in_disconnected = true;
        }
    }
    // The control callback returned; closed: it connected or disconnected.
    void control_done(const std::string& key, bool closed)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Counted once its callback is over: a synchronous connect made in
        // it still gets its "CONNECTED" behind it.
        if (key == "DISCONNECTED") {
            m_posted_in_delivery = m_posted_in_delivery || posted_pending();
            ++m_disconnected;
            m_in_disconnected = false;
        }
        if (key == "CONNECTED" && !closed) m_line_seen = true;
    }
    // Whether the consumer told of the line it is on, and requests go out
    // on it at once.
    bool line_seen()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_line_seen;
    }

    // --- what a dispatch owes ------------------------------------------------
    // The deliveries so far to the live tags (those the library has
    // requested on a line and not told since that they are stale or closed),
    // taken before a disconnect(true) that may post its notice to a running
    // dispatch.
    Posted before_post(uint64_t dispatch, const std::vector<int>& live)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        Posted p;
        p.dispatch = dispatch;
        p.disconnected = m_disconnected;
        for (int tag : live) {
            const auto s = m_subs.find(tag);
            if (s != m_subs.end()) p.stale[tag] = s->second.stale;
        }
        return p;
    }
    // That disconnect did post to dispatch p.dispatch.
    void posted(const Posted& p)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        add_note("  posted to dispatch " + std::to_string(p.dispatch) + ", " + std::to_string(p.stale.size()) +
                 " live tags");
        m_posted.push_back(p);
    }
    // A dispatch returned (not by a throw): the stale messages of the
    // posted notices it delivered are all out, and so are the notices of
    // the disconnects done by then.
    void dispatch_ended()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_posted_in_delivery = false;
        if (m_posting == 0) m_own_notices = 0;
        m_throw_left = NOTHING_LEFT;
    }
    // A callback's throw left a dispatch, or the application's own
    // disconnect(true); in_stale_round: a stale callback threw.
    void thrown(bool in_stale_round)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (in_stale_round && m_throw_left == NOTHING_LEFT && !posted_pending())
            m_throw_left = ROUND_LEFT;
        else
            m_throw_left = MAYBE_A_NOTICE_LEFT;
    }
    // A close forgot every subscription: the rest of a stale round is owed
    // no more.
    void round_forgotten()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_throw_left == ROUND_LEFT) m_throw_left = NOTHING_LEFT;
    }
    // A disconnect(true) of an open consumer: behind what is owed, its own
    // notice waits too.
    void closed_keeping()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_throw_left == ROUND_LEFT) m_throw_left = MAYBE_A_NOTICE_LEFT;
    }
    // A disconnect(true) begins that may post its "DISCONNECTED" to a
    // dispatch (from a callback, or from the other thread), and has
    // returned.
    void may_post()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_own_notices;
        ++m_posting;
    }
    void post_settled()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        --m_posting;
    }

    // A service event of the server's reached the control callback; `names`
    // its services, one of them unique in the life.
    void service_event(const std::string& key, const std::vector<std::string>& names)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (const std::string& name : names)
            if (m_events_sent.count(name) && !m_events_heard.insert(name).second)
                add_fault("the server's " + key + " (" + name + ") reached the control callback twice");
    }
    // A name that makes the next service event of the life one of its own.
    std::string next_event_name()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const std::string name = "EV" + std::to_string(m_events_sent.size());
        m_events_sent.insert(name);
        return name;
    }
    bool event_heard(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_events_heard.count(name) != 0;
    }
    // The library requests these tags again on the line it is on (their
    // service is back): each has its image to come, and may go stale again.
    void requested_again(const std::vector<int>& tags)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (int tag : tags) {
            const auto s = m_subs.find(tag);
            if (s == m_subs.end()) continue;
            s->second.fresh = 0;
            s->second.may_lack_image = false;
            s->second.stale_heard = false;
        }
    }
    // Dispatch call `dispatch` was left by a callback's throw: what was
    // posted to it is owed by the next one.
    void dispatch_threw(uint64_t dispatch)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_threw.insert(dispatch);
    }
    // The dispatch calls up to `dispatch` returned: what was posted to them
    // must have come.  `state` describes the consumer after the last one.
    void dispatch_returned(uint64_t dispatch, const std::string& state)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (auto p = m_posted.begin(); p != m_posted.end();) {
            uint64_t owed_by = p->dispatch;
            while (m_threw.count(owed_by)) ++owed_by;
            if (owed_by > dispatch) {
                ++p;
                continue;
            }
            if (m_disconnected == p->disconnected)
                add_fault("a disconnect(true) made during a dispatch: no \"DISCONNECTED\" from that dispatch (" +
                          state + ")");
            std::string missing;
            for (const auto& t : p->stale) {
                const auto s = m_subs.find(t.first);
                if (s != m_subs.end() && s->second.stale == t.second) missing += " " + std::to_string(t.first);
            }
            if (!missing.empty())
                add_fault("a disconnect(true) made during a dispatch kept tags" + missing +
                          " live: no stale message for them from that dispatch (" + state + ")");
            p = m_posted.erase(p);
        }
    }
    // A "CONNECTED" still owed at the end.
    bool connected_owed()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_connected_owed;
    }
    void queue_cleared()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (auto& s : m_subs)
            if (s.second.key_missing ? s.second.errors == 0 : s.second.fresh == 0) s.second.may_lack_image = true;
    }

    // Tags whose line went while they streamed (see Sub::owes_stale).
    void owe_stale(const std::vector<int>& tags)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (int tag : tags) {
            const auto s = m_subs.find(tag);
            if (s != m_subs.end()) s->second.owes_stale = true;
        }
    }

    void on_message(int tag, const WOX::RT_Message& m, const WOX::RT_Record* rec)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        check_routing(tag, m, rec);
        const auto it = m_subs.find(tag);
        if (it == m_subs.end()) {
            if (m_gone.count(tag) || m_cancelled.count(tag))
                add_fault("a message for tag " + std::to_string(tag) + ", cancelled or forgotten before");
            else
                add_fault("a message for tag " + std::to_string(tag) + ", never given");
            return;
        }
        Sub& s = it->second;
        if (m.get_error() != 0 || m.is_closed()) {
            ++s.errors;
            if (!s.key_missing)
                add_fault("tag " + std::to_string(tag) + " (" + s.key + "): error " +
                          std::to_string(m.get_error()));
        } else if (m.is_stale()) {
            ++s.stale;
            if (s.stale_heard)
                add_fault("tag " + std::to_string(tag) + " (" + s.key +
                          "): a second stale message before it was requested again or had its next image");
            s.stale_heard = true;
            s.owes_stale = false;
        } else if (m.is_response()) {
            ++s.fresh;
            if (s.owes_stale)
                add_fault("tag " + std::to_string(tag) + " (" + s.key +
                          "): a fresh image before the stale message its line's end owed");
            s.owes_stale = false;
            s.stale_heard = false;
        }
    }

    bool up()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_up;
    }
    // Every held subscription has had its image or its error, or may have
    // lost it to a clear_queue.
    bool all_answered()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (const auto& s : m_subs)
            if (!s.second.may_lack_image && (s.second.key_missing ? s.second.errors == 0 : s.second.fresh == 0))
                return false;
        return true;
    }
    // The end-of-life checks of the subscriptions.
    void check_answers()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (const auto& e : m_subs) {
            const Sub& s = e.second;
            const std::string who = "tag " + std::to_string(e.first) + " (" + s.key + ")";
            if (s.key_missing) {
                if (s.errors == 0 && !s.may_lack_image)
                    add_fault(who + ": left waiting, no error for a key the server lacks");
            } else if (s.fresh != 1 && !(s.fresh == 0 && s.may_lack_image)) {
                add_fault(who + ": " + std::to_string(s.fresh) +
                          " fresh images since the line last came up (" + std::to_string(s.stale) +
                          " stale messages in all)");
            }
        }
    }
    size_t held_count()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_subs.size();
    }
    std::string key_of_tag(int tag)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto s = m_subs.find(tag);
        return s == m_subs.end() ? std::string() : s->second.key;
    }
    std::vector<int> held_tags()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<int> out;
        for (const auto& s : m_subs) out.push_back(s.first);
        return out;
    }

    std::vector<std::string> faults()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_faults;
    }
    std::vector<std::string> trace()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_trace;
    }

private:
    // A callback's tag watches the message's record, and one message
    // reaches each client once: a message is shown to its clients in turn,
    // as one object with the same content.
    void check_routing(int tag, const WOX::RT_Message& m, const WOX::RT_Record* rec)
    {
        const auto it = m_subs.find(tag);
        const std::string key = message_key(m);
        if (it != m_subs.end() && !it->second.key.empty()) {
            if (key != it->second.key)
                add_fault("tag " + std::to_string(tag) + " (" + it->second.key + "): a message of " + key);
            int len = 0;
            const char* rec_key = rec ? rec->get_key(&len) : nullptr;
            if (rec_key && len > 0 && std::string(rec_key, static_cast<size_t>(len)) != it->second.key)
                add_fault("tag " + std::to_string(tag) + " (" + it->second.key + "): the image of " +
                          std::string(rec_key, static_cast<size_t>(len)));
        }
        std::string content = key + (m.is_stale() ? " stale" : "") + (m.is_response() ? " response" : "");
        for (int i = 0; i < m.count(); ++i) {
            int fid = 0;
            int len = 0;
            const char* value = m.get_by_idx(i, &fid, &len);
            content += " " + std::to_string(fid) + "=" + std::string(value ? value : "", value ? size_t(len) : 0);
        }
        if (&m != m_shown || content != m_shown_content) {
            m_shown = &m;
            m_shown_content = content;
            m_shown_to.clear();
        }
        if (!m_shown_to.insert(tag).second)
            add_fault("tag " + std::to_string(tag) + ": one message twice (" + key + ")");
    }
    static std::string message_key(const WOX::RT_Message& m)
    {
        int len = 0;
        const char* k = m.get_key(&len);
        return std::string(k ? k : "", k ? static_cast<size_t>(len) : 0);
    }
    void add_fault(const std::string& what)
    {
        if (m_faults.size() < 20) m_faults.push_back(what);
        add_note("FAULT: " + what);
    }
    void add_note(const std::string& what)
    {
        if (m_trace.size() < 300) m_trace.push_back(what);
    }
    void line_up()
    {
        ++m_lines_up;
        m_up = true;
        m_notice_owed = false;
        for (auto& s : m_subs) {
            s.second.fresh = 0;
            s.second.may_lack_image = false;
            s.second.stale_heard = false;
        }
    }
    void own_notice_heard()
    {
        if (m_own_notices == 0)
            add_fault("a \"DISCONNECTED\" of the consumer's own close announced again, or with no "
                      "disconnect(true) that could post it");
        else
            --m_own_notices;
    }
    bool posted_pending() const
    {
        for (const Posted& p : m_posted)
            if (m_disconnected == p.disconnected) return true;
        return false;
    }
    // The last member gone takes its master along.
    void drop_empty_bulks()
    {
        for (auto it = m_bulks.begin(); it != m_bulks.end();) {
            bool any = false;
            for (int member : it->second) any = any || m_subs.count(member) != 0;
            it = any ? std::next(it) : m_bulks.erase(it);
        }
    }
    void forget(int tag)
    {
        if (m_subs.erase(tag)) m_cancelled.insert(tag);
    }

    std::mutex m_mutex;
    std::map<int, Sub> m_subs;
    std::map<int, std::vector<int>> m_bulks; // master -> members
    std::set<int> m_cancelled, m_gone;
    bool m_up = false;
    bool m_notice_owed = false;  // a synchronous connect's "CONNECTED" may still come
    unsigned m_lines_up = 0;       // line_up calls
    bool m_open = false;
    std::vector<Posted> m_posted;
    std::set<uint64_t> m_threw; // dispatch calls a callback's throw left
    unsigned m_disconnected = 0;   // "DISCONNECTED" deliveries
    bool m_connected_owed = false; // behind a posted "DISCONNECTED"
    bool m_line_seen = false;      // the consumer told of the line it is on
    bool m_in_disconnected = false; // a "DISCONNECTED" callback runs
    // A posted "DISCONNECTED" has been delivered, its stale messages maybe
    // not yet.
    bool m_posted_in_delivery = false;
    // "DISCONNECTED" notices of disconnect(true) calls that the control
    // callback may still hear, and those calls still running.
    unsigned m_own_notices = 0;
    unsigned m_posting = 0;
    // What a throw may have left owed until a dispatch delivers it: the
    // rest of a stale round only, or maybe a notice owed for itself.
    enum ThrowLeft { NOTHING_LEFT, ROUND_LEFT, MAYBE_A_NOTICE_LEFT } m_throw_left = NOTHING_LEFT;
    // The names that make the life's service events its own: sent, heard.
    std::set<std::string> m_events_sent, m_events_heard;
    std::vector<std::string> m_faults;
    std::vector<std::string> m_trace;
    // The message the last callback was shown, its content and its clients so far.
    const WOX::RT_Message* m_shown = nullptr;
    std::string m_shown_content;
    std::set<int> m_shown_to;
};

} // namespace zarn_test

#endif
