#ifndef ZARN_PRIVATE_RT_CONSUMER_H
#define ZARN_PRIVATE_RT_CONSUMER_H

#include <zarn/ConfigFile.h>
#include <zarn/Logger.h>
#include <zarn/StatsManager.h>
#include <zarn/detail/Lock.h>
#include <zarn/detail/RT_Consumer.h>
#include <zarn/detail/RT_Record.h>
#include <zarn/detail/RT_Request.h>
#include <zarn/private/ConnectionQueues.h>
#include <zarn/private/ConsumerConnection.h>
#include <zarn/private/TagTable.h>
#include <zarn/private/dispatch_batch.h>
#include <zarn/private/unlocked_work.h>
#include <zarn/sys/time.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// The consumer's body and its subscription records.
//
// Every request makes a client subscription (the application's tag) and a
// server subscription (the tag that travels to the server and back).  When
// two server subscriptions turn out to stream the same (service, key),
// dispatch moves the clients of the newer one onto the older and cancels the
// newer, so that clients of one record share one record image.
//
// Locks, in the order taken:
//   the body itself (recursive consumer lock; every field below but the
//   statistics counters)
//     -> a bulk master's ClntSubscription lock (plain; only around changes
//        of its member set)
//       -> the connection's locks (ConsumerConnection.h)
//         -> process-wide locks (statistics registry and post office, then
//            the logger).
// The connection's lock is never held across an HTTPS exchange, so no
// operation here waits for one on the communication thread.  A synchronous
// connect gives up one hold of the consumer lock for its login
// (`login` runs): where its thread held the lock once, other threads
// go on meanwhile, seeing a consumer not open and not connected; their
// requests are held as while disconnected and go out once, after the
// login, with the services of the line it brought up; a second connect gets
// RT_E_INVAL; a disconnect or the destructor closes the connection, which
// ends the login and waits for it to leave the engine, and the connect then
// returns RT_E_SHUTDOWN without taking up the line (`num_disconnects`
// tells it); to the disconnect the consumer counts as open, so that
// disconnect(true) keeps the subscriptions for the next connect;
// the destructor also waits, the lock released, until that
// connect has left the body.  A connect from a callback (dispatch holds the
// lock too) or under the application's lock() keeps the lock through its
// login, as before: every other thread's call that takes the consumer lock
// waits for it, up to the HTTPS limit for each of the login's exchanges.
// disconnect() and the destructor raise a cancel on the connection before
// they take the consumer lock and lower it after their own close, so that
// no other close (a connect's, of the line before) clears it: a login under
// it ends within about a second.  Every hold of the lock, cancel and mark
// here is a scoped object (ScopedLock, BodyHold, ConsumerConnection::Cancel,
// UnlockedWork, DispatchBatch::ControlInHand) that ends it on every way out, exceptions
// included; what dispatch owes the application lives with the messages it
// owes (QueuedMsg::owed), not in a flag.  request_passcode and get_key_and_counter
// run their exchange on the calling thread without the consumer lock, and
// disconnect() and the destructor cancel them too; the connection refuses
// new ones while any such cancel is raised (for good after the
// destructor's), so no call registers too late to be cancelled or waited
// for.
//
// Requests go out at once only on the line this consumer last saw come up
// (`seen_line`: a synchronous connect's, or that of the last "CONNECTED"
// notice dispatch took from the engine) while it is still the line up;
// otherwise they are held (STATE_PENDING_SERVICE_ATTACH), as while
// disconnected, and the next "CONNECTED" notice sends them once.  A request
// refused because the line ended between the check and the queueing is held
// the same way.  A synchronous connect that finds a "DISCONNECTED" of its
// disconnect() still queued leaves seen_line alone and queues the line's
// notice behind it: the line is this consumer's once dispatch has taken
// both.  A close ends the line (ConsumerConnection.h), so no notice from
// before it names a later one, and a dispatch whose callback closed the
// connection drops the rest of its batch and what the filters made of it.
// The statistics hooks run with the process-wide zarn_global_lock_r held, on
// whatever thread asks for a report.  They therefore take neither the
// consumer lock nor a connection lock: they read the connection's atomic
// counters and its copy of the host text, nothing else.  Nothing here holds
// zarn_global_lock_r across input or output (the configuration is read
// after the body has let reports in).
namespace WOX {

class RT_FilterBase;

// The server half of a subscription.  Owned by the body's server_subs and
// shared with a dispatch that is delivering one of its messages.
struct SrvSubscription {
    enum State : uint32_t {
        STATE_EMPTY = 0,
        STATE_PENDING_SERVICE_ATTACH = 1,  // held: the service is not up
        STATE_PENDING_CONNECT = 2,         // sent, no complete answer yet
        STATE_CONNECTED = 3,
        STATE_STALE_CONNECTED = 4,
        STATE_PENDING_DISCONNECT = 5,      // cancel sent
        STATE_STALE_DISCONNECTED = 6,      // line or service lost; held for recovery
        STATE_DISCONNECTED = 7,            // closed by the server
    };
    // Callback guard values of in_cb.
    enum : char { CB_NONE = 0, CB_RUNNING = 1, CB_TABLES_CLEARED = 2, CB_CANCEL_DEFERRED = 3 };

    SrvSubscription() : rec(new RT_Record) {}
    ~SrvSubscription() { clear(); }
    SrvSubscription(const SrvSubscription&) = delete;
    SrvSubscription& operator=(const SrvSubscription&) = delete;

    // Tag -1, STATE_EMPTY, no clients, no record image.
    void clear();

    int tag = -1;
    char in_cb = CB_NONE;
    State state = STATE_EMPTY;
    std::list<int> clnt_tags;  // in order of attachment
    std::string service;
    std::string key;           // as the server answered it
    std::unique_ptr<RT_Record> rec;
};

// "Srv subs, tag: T, state: S, svc: SVC, key: K, clients #: N, rec: ..."
std::ostream& operator<<(std::ostream& os, const SrvSubscription& s);

typedef std::unordered_set<int> TagsType;

struct BulkSubInfo {
    bool is_master = false;
    int master_tag = -1;             // a member's master
    std::shared_ptr<TagsType> tags;  // a master's live members
};

// The client half: the application's tag, callback and own copy of the
// request.  Its lock guards a bulk master's member set.
class ClntSubscription : public Lockable {
public:
    int tag = -1;
    int srv_tag = -1;  // -1 for a bulk master
    RT_Request req;    // its body's tag is srv_tag
    RT_Consumer::MesgCB cb = nullptr;
    void* closure = nullptr;
    std::list<int>::iterator tag_pointer;  // this tag in the server's clnt_tags
    bool is_bulk = false;
    bool local_only = false;  // a bulk master: no server subscription
    BulkSubInfo bulk_info;

    bool is_bulk_master() const { return is_bulk && bulk_info.is_master; }
};

// "Client subs, clnt/svr tags[T/S], req: ..."
std::ostream& operator<<(std::ostream& os, const ClntSubscription& c);

// Hash of (service, key): hash * 5 + each byte as a signed char.
struct SrvKeyHasher {
    size_t operator()(const std::pair<std::string, std::string>& k) const;
};

class RT_ConsumerImpl : public StatsManager::HoldReports, public StatsClient, public Lockable {
public:
    typedef std::unordered_map<std::pair<std::string, std::string>, int, SrvKeyHasher> SubscriptionMap;
    typedef std::set<std::string> ServiceSet;
    typedef std::vector<RT_FilterBase*> Filters_t;
    typedef TagTable<SrvSubscription> ServerSubs;
    typedef TagTable<ClntSubscription> ClientSubs;

    static constexpr size_t CB_WARN_LIMIT_MAX = 100;
    // Dispatch looks at the clock once per slice of this many messages (or
    // sooner, at the end of the batch in hand): a call that is out of time
    // delivers at most one slice more, however long the queue.
    static constexpr unsigned DISPATCH_SLICE_MESSAGES = 1000;

    explicit RT_ConsumerImpl(const char* config_path);
    // Tests shrink the connection's periods through this one.
    RT_ConsumerImpl(const char* config_path, const ConnectionPeriods& periods);
    ~RT_ConsumerImpl() override;
    RT_ConsumerImpl(const RT_ConsumerImpl&) = delete;
    RT_ConsumerImpl& operator=(const RT_ConsumerImpl&) = delete;

    // --- statistics: run under zarn_global_lock_r; see the header comment --
    void on_print_stats(std::ostream& os, sys_time_t ctime, int delta) override;
    void on_clear_stats(sys_time_t ctime) override;
    uint64_t get_bytes_read_count();
    void enable_caching(bool is_enabled) { caching_enabled = is_enabled; }

    // --- subscriptions (each takes the consumer lock or runs under it) -------
    virtual rt_errno cancel(int tag, void** closure);
    virtual rt_errno request(const RT_Request& req, RT_Consumer::MesgCB cb, void* closure, int* tag);

    rt_errno request_internal(const RT_Request& req, RT_Consumer::MesgCB cb, void* closure, int* tag,
                              RT_RequestRep*& tagged_req);
    // Bulk requests: a master and one member per accepted symbol; the batch
    // requests built go to tagged_reqs (queued when the service is up).
    virtual rt_errno request(const RT_Request& req, RT_Consumer::MesgCB cb, void* closure, std::vector<int>& tags);
    rt_errno request_internal(const RT_Request& req, RT_Consumer::MesgCB cb, void* closure, std::vector<int>& tags,
                              std::list<std::shared_ptr<RT_RequestRep>>& tagged_reqs);
    std::shared_ptr<ClntSubscription> new_clnt_subscription(const RT_Request& req, const std::string& service,
                                                            SrvSubscription::State srv_state,
                                                            RT_Consumer::MesgCB cb, void* closure,
                                                            bool local_only);
    rt_errno get_record(int srv_tag, RT_Record** r) const;
    rt_errno get_record(int clnt_tag, RT_Record** r, void** closure) const;
    rt_errno update_cb(int clnt_tag, RT_Consumer::MesgCB cb, void* closure, void** old_closure);
    unsigned num_tags(unsigned* num_srv_subs) const;
    int get_next_tag(int tag_after, unsigned* srv_tag) const;

    // --- cancels (consumer lock held) ----------------------------------------
    rt_errno cancel_internal(int tag, void** closure);
    rt_errno cancel_client(const std::shared_ptr<ClntSubscription>& clnt_s, void** closure);
    rt_errno cancel_bulk_client(const std::shared_ptr<ClntSubscription>& bulk_clnt_s, void** closure);
    rt_errno cancel_server(int srv_tag);
    void clear_server_subs();
    void clear_clnt_subs();

    // --- features and filters (each takes the consumer lock) ---------------
    bool enable(RT_Feature& ftr);
    bool disable(RT_Feature& ftr);
    bool is_active(RT_Feature& ftr) const;
    // Shows msg to every switched-on filter that takes it; always true.
    bool process_filters(RT_Message& msg, RT_Record& rec);
    // Queues a copy of msg for delivery before the rest of the dispatch batch.
    void produce(const RT_Message& msg);
    void set_send_unchanged_fields(bool enable) { is_send_unchanged_fields = enable; }

    // --- connect and disconnect (each takes the consumer lock) --------------
    // Opens the connection; the version checks are the caller's.  A
    // synchronous one logs in with one hold of the lock given up (see the
    // header comment); RT_E_INVAL while another connect logs in,
    // RT_E_SHUTDOWN when a disconnect or the destructor ended it.
    rt_errno connect(bool async_connect);
    // The destructor's part, lock held once: a synchronous connect logging
    // in on another thread is ended and has left the body on return.
    void end_connect_in_progress();
    // Like dispatch, may end with body destroyed (a callback run here
    // destroyed the consumer): then RT_E_SHUTDOWN and body is gone.
    static rt_errno disconnect(RT_ConsumerImpl* body, bool keep_registrations);

    // --- dispatch --------------------------------------------------------------
    // One dispatch on body, under its lock but while it waits.  When the
    // consumer is destroyed meanwhile (in_dispatch found cleared), body is
    // deleted here and RT_E_SHUTDOWN returned.
    static rt_errno dispatch(RT_ConsumerImpl* body, int max_wait_time_in_ms);
    // Messages not yet delivered: the connection's queue and the rest of
    // the batch in hand.  Any thread, no lock: two counts read one after
    // the other, a moment old, and a batch being taken meanwhile may be
    // counted twice or not at all.
    size_t queued_messages() const
    {
        return connection.get_num_messages() + dispatch_batch.left();
    }
    // Whether a notice a disconnect posted (an owed message, QueuedMsg::owed)
    // is still to be delivered: queued, in the batch, or in hand.
    bool owes_notice() const { return dispatch_batch.owes() || connection.get_owed_messages() != 0; }
    // Whether a dispatch that began delivering (delivered) must stop at the
    // end of its slice: its time is up, and no notice is owed.  Reads the
    // clock.
    bool out_of_time(int64_t until, bool delivered) const;
    // Dispatch returns with messages left: the notify function is called
    // (the notify socket stays readable by itself).
    void signal_messages_left();
    // clear_queue's part (lock held): destroys the data messages not yet
    // delivered (the filters' messages, the batch in hand and the
    // connection's queue); the control messages stay, in order.
    void discard_data();
    // Delivers notice (owed, its control callback marked run) now, outside
    // dispatch, ahead of the batch (lock held, the call's mark set): what
    // an exception leaves of it is the next dispatch's, first.
    rt_errno deliver_held(QueuedMsgs_t& notice);
    // One message callback with its guard, the unchanged-fields step and the
    // timing.  RT_E_SHUTDOWN: the consumer was destroyed in the callback;
    // RT_E_NO_CONN: the subscriptions were cleared in it.
    rt_errno invoke_cb(SrvSubscription* srv_s, RT_Consumer::MesgCB cb, int clnt_tag, RT_Message* msg,
                       RT_Record* rec, void* closure);

    // --- the line requests go out on (consumer lock held) --------------------
    // Whether the line seen_line names is still the one the engine has up.
    bool line_is_current() { return connection.line_generation() == seen_line; }
    // Queues a copy of req for the line seen_line names, while it is the
    // line up; false, and nothing queued, once it has ended: the caller then
    // holds the subscription for the next "CONNECTED".
    bool send_on_line(const RT_RequestRep& req);
    // Holds the server subscription of a client (none for a bulk master) for
    // the next "CONNECTED", which sends it.
    void hold_for_next_line(int clnt_tag);

    // --- services and recovery (consumer lock held) --------------------------
    void insert_services(const RT_Message* msg);
    void remove_services(const RT_Message* msg);
    void reconnect_services(const RT_Message* msg);
    rt_errno disconnect_services(const RT_Message* msg, DispatchBatch::ControlInHand& control);
    // The stale round of the line gone (services empty) or of the services
    // named, owed by the control message in hand: marks their subscriptions
    // stale-disconnected, shows the filters a stale message for every
    // pending or streaming one, then calls their clients with it
    // (run_stale_round), the clients still to be called kept in the hand.
    rt_errno handle_server_disconnect(const std::vector<std::string>& services,
                                      DispatchBatch::ControlInHand& control);
    // Calls the clients of the stale round in hand that are still to be
    // called (of the line gone, or of a service).
    rt_errno run_stale_round(bool line_gone);
    // Sends the held requests of the service and requests its
    // stale-disconnected subscriptions again.
    void handle_server_reconnect(const std::string& serv_name);
    size_t get_services(RT_Message* msg) const;

    // --- fields, in their documented order -----------------------------------
    bool caching_enabled = true;
    bool is_connected = false;
    // Written under the lock; atomic so that a dispatch waiting without the
    // lock sees a close or a destroy.
    std::atomic<bool> is_opened{false};
    std::atomic<bool> in_dispatch{false};
    bool is_send_unchanged_fields = false;
    uint32_t num_disconnects = 0;
    // The generation of the line this consumer last saw come up.
    uint64_t seen_line = 0;
    // A synchronous connect's login, run with one hold of the lock given
    // up; the destructor waits for it to end.
    UnlockedWork login;
    // The two settings below are written by their setters without the lock,
    // on any thread, and read by a dispatch running meanwhile.
    std::atomic<uint32_t> high_water_mark{0};
    ConsumerConnection connection;
    sys_socket_t notify_fd = -1;
    RT_Consumer::CtrlCB connection_ctrl_cb = nullptr;
    void* conn_ctrl_closure = nullptr;
    std::shared_ptr<ConfigFile> m_config;
    SubscriptionMap srv_sub_map;
    ServiceSet available_services;
    int next_server_tag = 1;
    ServerSubs server_subs;
    int next_client_tag = 1;
    ClientSubs client_subs;
    std::string default_service = "WOX1";
    std::atomic<double> m_cb_warn_time_threshold_us{0};
    // Written by dispatch (and connect) under the lock, read on any thread.
    std::atomic<double> m_avg_cb_time_us{0};
    std::atomic<uint64_t> m_cb_count{0};
    // Reset by the threshold's setter, counted down by dispatch.
    std::atomic<size_t> m_cb_warn_limit{CB_WARN_LIMIT_MAX};
    Filters_t m_filters;
    QueuedMsgs_t m_produced_messages;
    // What dispatch took off the connection's queue and has not delivered
    // yet (dispatch state, under the lock).  A call that runs out of time
    // leaves the rest there, to go first in the next call.
    DispatchBatch dispatch_batch{connection};
    // When dispatch last took messages off the connection's queue (dispatch
    // state, under the lock): a wait soon after looks at the queue before
    // it sleeps.
    mono_clock_type last_taken{0};

private:
    // The synchronous open of connect, lock held on entry and return; the
    // generation of the line it brought up in line.
    rt_errno log_in(RT_Message& answer, uint64_t& line);
    // A synchronous connect that failed after its line came up closes it,
    // the subscriptions kept and those it sent held for the next connect.
    void give_up_line();
    void load_config(const char* path);
    void set_missing_config_to_defaults();
    // Calls on_request of every switched-on filter for the client's request.
    void tell_filters_request(int clnt_tag, const RT_RequestRep& req);
    // After a cancel: the clients dispatch has yet to call lose the cancelled
    // ones at their back, so that the list is empty exactly when no client
    // is left to call.  Those further in stay until their turn, passed over
    // then (next_cb_client): a cancel costs the same however long the round.
    void drop_cancelled_clients();
    // Takes clnt_s off its server subscription, cancelling that one when it
    // was the last client; logs a missing server subscription.
    void detach_from_server(const ClntSubscription& clnt_s);

    // Dispatch steps; each returns 0 to go on, else the result dispatch ends with.
    // Delivers the batch in hand, then what it takes off the queue, slice
    // by slice, until the queue is found empty (then 0), or until a slice
    // ends once out_of_time(until, delivered) (then 0, with the rest left
    // in m_batch or queued); delivered is set by the first message
    // delivered.  An error drops the rest of the batch.
    rt_errno deliver_queued(int64_t until, bool& delivered);
    // Its loop; deliver_queued then ends the batch or keeps the rest.
    rt_errno deliver_slices(int64_t until, bool& delivered);
    // One message of the batch, taken off its front, or the one unfinished in hand.
    rt_errno deliver_one(RT_Consumer::CtrlCB ctrl_cb, void* ctrl_closure);
    // deliver_one's part for a control message.
    rt_errno deliver_control(RT_Consumer::CtrlCB ctrl_cb, void* ctrl_closure);
    // The control message in hand, marked called before its callback.
    rt_errno handle_control(DispatchBatch::ControlInHand& control, RT_Consumer::CtrlCB cb, void* closure);
    // The consumer's own step after a control message's callback.
    rt_errno after_control_callback(const std::string& key, RT_Message& msg, DispatchBatch::ControlInHand& control);
    rt_errno handle_data(RT_Message& msg);
    rt_errno handle_pending(const std::shared_ptr<SrvSubscription>& srv_s, RT_Message& msg);
    rt_errno deliver_to_clients(const std::shared_ptr<SrvSubscription>& srv_s, RT_Message& msg);
    // Takes the last of the clients dispatch has yet to call, tags msg with
    // it and returns its client; null when it was cancelled meanwhile
    // (client tags are never used again).  Valid until a callback runs.
    const ClntSubscription* next_cb_client(RT_Message& msg);
    // A message no subscription can take: logged, and the server told to
    // stop sending it unless it closes the stream anyway.
    void refuse_data(const RT_Message& msg);
    void fill_unchanged_fields(RT_Message& msg, const RT_Record& rec);
    // warnings_left: the count before this warning took its place.
    void warn_slow_callback(double elapsed_us, size_t threshold, size_t warnings_left, const RT_Message& msg);
    // invoke_cb's parts: the callback with the unchanged-fields step and the
    // timing, and the end of its mark on srv_s (on every way out of the
    // callback, an exception included).
    void timed_cb(RT_Consumer::MesgCB cb, int clnt_tag, RT_Message* msg, RT_Record* rec, void* closure);
    rt_errno end_cb(SrvSubscription* srv_s);
    // The walk of a stale round: stale, keyed and tagged for each in turn,
    // to each client still to be called.
    rt_errno call_stale_clients(RT_Message& stale);
    // Gives clnt_s a server subscription of its own, a copy of srv_s.
    std::shared_ptr<SrvSubscription> split_off(ClntSubscription& clnt_s, SrvSubscription& srv_s);
};

// The consumer lock held by a call that may be handed the body: dispatch,
// and a disconnect that runs the callbacks itself.  While the call's mark
// (in_dispatch) is set, destroying the consumer leaves the body to the
// call: the destructor clears the mark and gives up its own hold.  On every
// way out, exceptions included, the hold ends by deleting such a body
// (which releases the lock), else by clearing the mark, if this call set
// it, and releasing the lock.  On the stack only.
class BodyHold {
public:
    explicit BodyHold(RT_ConsumerImpl& body) : m_body(&body) { body.lock(); }
    ~BodyHold() { end(); }
    BodyHold(const BodyHold&) = delete;
    BodyHold& operator=(const BodyHold&) = delete;
    static void* operator new(size_t) = delete;

    // Sets the mark: a destroy from here on hands the body to this call.
    void mark();
    // The consumer was destroyed under the mark: the body is this call's,
    // and goes when the hold ends.
    bool handed_over() const { return m_marked && !m_body->in_dispatch; }
    // Ends the hold now, once; the body must not be touched afterwards.
    void end();

private:
    RT_ConsumerImpl* m_body;
    bool m_marked = false;
};

// A record made by a message: it has fields or at least a key.
bool holds_image(const RT_Record& rec);

// The error line of an operation given a client tag it does not know.
void log_invalid_client_tag(const char* file, int line, int tag);

// The configuration keys of the passcode services and their defaults, in
// the order missing ones are added.
struct ConfigDefault {
    const char* key;
    const char* value;
};
extern const ConfigDefault consumer_config_defaults[11];

// A text argument of a debug trace: a null text puts the stream into its
// failed state, so the trace ends where the text would have stood.
struct TraceText {
    const char* text;
};
std::ostream& operator<<(std::ostream& os, TraceText t);

// A connection string in a debug trace, its passwords masked
// (secret_mask::with_masked_passwords); a null text ends the trace like a
// null TraceText.
struct TraceEntries {
    const char* text;
};
std::ostream& operator<<(std::ostream& os, TraceEntries t);

// Host texts taken whole in a debug trace: a passcode account's
// "|"-separated hosts, or (one_host) the three-value form's host, in which a
// '|' splits nothing; each masked where the setter's judgment says it may
// hold a piece of a password (printable_hosts, ServerList.h).  A null text
// ends the trace like a null TraceText.
struct TraceHosts {
    const char* text;
    bool one_host;
};
std::ostream& operator<<(std::ostream& os, TraceHosts t);

// A user argument of a debug trace, as secret_mask::printable_user shows it
// (a password written after a ':' masked); a null one ends the trace like a
// null TraceText.
struct TraceUser {
    const char* text;
};
std::ostream& operator<<(std::ostream& os, TraceUser t);

// A secret argument of a debug trace: masked, never its text; a null one
// ends the trace like a null TraceText.
struct TraceSecret {
    const char* text;
};
std::ostream& operator<<(std::ostream& os, TraceSecret t);

// Writes the DEB_TRACE line "RT_Consumer::" + what build writes + end
// when the category is on; build(std::ostream&) runs only then.  The traces
// of the connection settings end without the closing parenthesis ("\n").
// A stream left failed by a null text ends the text where that text stood;
// the line still ends, so the next one is not glued to it.
template <typename Build>
inline void consumer_trace(const char* file, int line, Build build, const char* end = ")\n")
{
    if (!Logger::is_debug(DEB_TRACE)) return;
    std::ostringstream os;
    os << "RT_Consumer::";
    build(os);
    if (os.fail()) {
        os.clear();
        os << '\n';
    } else {
        os << end;
    }
    const std::string text = os.str();
    Logger::log_debg_p(file, line, text.data(), text.size(), DEB_TRACE, std::string());
}

}  // namespace WOX

#endif
