#ifndef ZARN_DETAIL_RT_CONSUMER_H
#define ZARN_DETAIL_RT_CONSUMER_H

#include <zarn/detail/export.h>
#include <zarn/detail/rt_errno.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The application's handle on one feed connection: configuration, client
// subscriptions with their record images, feature filters and the dispatch
// of everything the server sends.
//
// Ownership.  The consumer owns its body (`impl`), which owns the connection
// engine, the subscriptions, the record images and the filters.  Record and
// message pointers handed to callbacks or returned by get_record point into
// the consumer and stay valid only as long as each operation says.
//
// Threads and locks.  Every operation that touches subscriptions, connection
// state or callbacks takes the consumer's recursive lock for its whole run
// (feature enable, disable and is_active too), but for a synchronous
// connect's login (see connect); callbacks run on the
// dispatching thread with it held, so a callback may call any operation but
// dispatch on the same consumer.  lock()/unlock() let an application hold it
// across several calls.  The statistics accessors and setters,
// set_send_unchanged_fields, set_high_water_mark and set_http_proxy take no
// lock and may read a value one update old; clear_queue takes it.  Lock
// order: the consumer lock, then the connection's locks; process-wide locks
// (statistics, post office, logger) come after both.  No operation waits for
// the communication thread's HTTPS login or session renewal exchanges: they
// run without the connection's locks.
//
// Destruction.  The destructor cancels the connection's HTTPS exchange in
// progress and the passcode calls running (as disconnect does, before it
// takes the lock, and for good: the body refuses passcode calls from then
// on), then waits for the consumer lock.  A synchronous connect logging in
// on another thread is ended, and the destructor waits until it has left
// (it returns RT_E_SHUTDOWN).  When another
// thread is inside dispatch (waiting or in a callback), or the destructor is
// called from a callback, that dispatch takes the body over, destroys it and
// returns RT_E_SHUTDOWN; the consumer object is not touched again.  No
// other operation may be running or waiting on another thread, but
// request_passcode and get_key_and_counter, which end with RT_E_SHUTDOWN
// and which the body waits for before it goes.  Once the
// destructor has returned (or, after a hand-over, once that dispatch has
// returned), no callback, notify function or thread hook of the application
// is called again.
//
// Results are rt_errno values (0 success, negative failure).
namespace WOX {

class KeyCounter;
class RT_ConsumerImpl;
class RT_Feature;
class RT_Message;
class RT_Record;
class RT_Request;

class ZARN_API RT_Consumer {
public:
    // A data message of client subscription `tag`, with its record image.
    typedef void (*MesgCB)(int tag, const RT_Message* msg, const RT_Record* rec, void* closure);
    // A control message (tag 0) or the "HIGH_WATER" warning; connected is
    // the consumer's state after dispatch handled the message.
    typedef void (*CtrlCB)(bool connected, const RT_Message* msg, void* closure);
    // The notify function and the communication thread's start and end hooks.
    typedef void (*NtfyFxn)(void* closure);

    // Reads the configuration at config_path (a file or any location
    // ConfigFile::read accepts); a missing file only logs a warning.  A null
    // path reads nothing.  Contacts no server.
    explicit RT_Consumer(const char* config_path);
    ~RT_Consumer();
    RT_Consumer(const RT_Consumer&) = delete;
    RT_Consumer& operator=(const RT_Consumer&) = delete;

    // The process-wide consumer of "etc/woxrt.cfg", created by the first call
    // (safe from several threads at once) and never destroyed.
    static RT_Consumer& get_default();

    // --- connect and disconnect ---------------------------------------------
    // The interface version and platform an application passes to connect.
    static const char INTERFACE_VERSION[];  // "2.5"
    static const char PLATFORM[];           // "gcc9a_x86_linux64"
    // Opens the connection: synchronously (connected and logged in on this
    // thread, the held subscriptions requested again) or asynchronously (the
    // communication thread connects; dispatch sees "CONNECTED").  version and
    // platform must equal INTERFACE_VERSION and PLATFORM byte for byte, else
    // RT_E_VERSION and nothing changes; null texts get RT_E_INVAL.  An open
    // consumer is first disconnected without keeping its subscriptions.
    // Holds the consumer lock throughout, but a synchronous connect gives up
    // its hold for the login: where this thread holds the lock once, other
    // threads' calls return at once meanwhile (the consumer is neither open
    // nor connected to them, dispatch returns RT_E_SHUTDOWN, their requests
    // are held and go out, once, when this connect has brought the line up,
    // a second connect gets RT_E_INVAL), and a disconnect or the destructor
    // ends the login: this connect then returns RT_E_SHUTDOWN with no line
    // up.  From a callback, or under lock(), the lock stays held through the
    // login and other threads' calls that take it wait (a disconnect or the
    // destructor still ends the login within about a second).  A request
    // made after a synchronous connect goes out at
    // once; one made while the engine has brought up a line this consumer
    // has not yet seen come up (its "CONNECTED" still queued) is held, as
    // while disconnected, and sent when dispatch takes that "CONNECTED".
    rt_errno connect(bool async_connect, const char* version, const char* platform);
    // Closes the connection (joining its thread).  keep_registrations keeps
    // the subscriptions, marked disconnected, for the next connect, when the
    // consumer is open (connected or connecting: a connect returned 0 and no
    // disconnect came since) or a synchronous connect on another thread is
    // logging in: their callbacks get the stale message here, or, when a
    // dispatch is running (this is called from a callback or while another
    // thread waits in dispatch), from that dispatch through a "DISCONNECTED"
    // control message with RT_E_SHUTDOWN, before it returns whatever its
    // time (one woken from its wait delivers them, then returns
    // RT_E_NO_CONN).  That "DISCONNECTED" stays the application's until a
    // dispatch delivers it (after a callback threw, or on a consumer closed
    // meanwhile, the next one): a later disconnect, connect or clear_queue
    // does not discard it.  On a consumer that is not open (before the
    // first connect, after a disconnect, after a connect that failed, or
    // when this takes the lock just before a synchronous connect does)
    // every subscription is dropped, as with keep_registrations false, and
    // nothing tells the application: the next connect brings a line up with
    // none.  Without keep_registrations every tag is forgotten.  A stale
    // callback run here that throws leaves this call with the consumer
    // closed; the rest of the stale messages come from the next dispatch,
    // first, with no control callback (a connect before it queues its
    // "CONNECTED" behind them).  So does the whole round of a
    // keep_registrations close made while such a rest is still owed.  0, or
    // RT_E_SHUTDOWN when a callback run here destroyed the consumer.  An
    // HTTPS login exchange in progress (also that of a synchronous connect
    // on another thread) is cancelled before the lock is taken: it ends
    // within about a second, and so does every login exchange that starts
    // before this call has closed the connection (a passcode account makes
    // no further attempt), whatever else closes it meanwhile; that connect
    // returns RT_E_SHUTDOWN, whichever step of its login it was in.  The
    // passcode calls below end too, and one made before the disconnect is
    // done is refused.
    rt_errno disconnect(bool keep_registrations);
    bool is_connected() const;
    // Host of the current connection, null when there is none; valid until
    // the connection changes its host.
    const char* get_connected_host() const;

    // --- connection settings and passcode operations ------------------------
    // Each forwards to the connection under the consumer lock and returns its
    // result unchanged; RT_E_INVAL for a destroyed consumer.
    // Installs the control callback (null removes it); the previous closure
    // goes to *old_closure when given.
    void set_connection_ctrl_cb(CtrlCB cb, void* closure, void** old_closure);
    // Replace the server list the next connect uses; an open connection is
    // not touched.
    rt_errno set_connection_info(const char* uri);
    rt_errno set_connection_info(const char* host_name, const char* user, const char* passwd);
    rt_errno set_connection_info(const char* host_port, const char* user, const char* file_name, const char* key,
                                 const char* counter, const char* path, bool force_input, bool machine_account);
    // The server list as text, owned by the connection until the next call;
    // its length to *dest_sz when given.  Null for a destroyed consumer.
    const char* get_connection_info(size_t* dest_sz) const;
    // Application and device ids of later passcode logins; an empty text
    // brings the configured default back, a null one is RT_E_INVAL.
    rt_errno set_otp_app_id(const char* app_id);
    rt_errno set_otp_device_id(const char* device_id);
    // HTTPS exchanges with the passcode service, on the calling thread and
    // without the consumer lock: other threads go on meanwhile, and
    // disconnect() or the destructor ends them with RT_E_SHUTDOWN.  A call
    // made while a disconnect is under way is refused at once with
    // RT_E_SHUTDOWN and an error line, before it reads anything of the
    // consumer; so is one that reaches the body once the destructor has
    // begun.  The destructor waits for those that began before it.
    rt_errno request_passcode(const char* user, const char* serial);
    rt_errno get_key_and_counter(const char* user, const char* serial, const char* passcode,
                                 KeyCounter& key_counter_out);

    // --- the consumer lock ---------------------------------------------------
    rt_errno lock() const;
    rt_errno unlock() const;

    // --- notification ------------------------------------------------------
    // Installs the notify function (called when messages arrive on an empty
    // queue) and the thread hooks, with one closure; returns the previous
    // notify function and, when old_closure is given, its closure.
    NtfyFxn set_notify_function(NtfyFxn notify_fxn, void* closure, NtfyFxn thread_create_fxn,
                                NtfyFxn thread_destroy_fxn, void** old_closure);
    // Writes the notify socket (an int) through notify_socket: RT_E_INVAL for
    // a null pointer, RT_E_NO_CONN (with -1 written) before the first connect.
    rt_errno get_notify_socket(void* notify_socket) const;

    // --- statistics (no lock) ------------------------------------------------
    size_t message_queue_size() const;
    double avg_msg_age_in_queue() const;  // microseconds
    uint64_t msg_count() const;
    // Slow-callback threshold in microseconds; 0 switches timing off.
    // Setting it allows 100 more warnings.
    size_t cb_warn_time_threshold() const;
    void cb_warn_time_threshold(size_t threshold);
    double avg_cb_time() const;  // microseconds
    uint64_t cb_count() const;
    uint64_t get_bytes_read_count();

    // --- options (no lock) ---------------------------------------------------
    void set_send_unchanged_fields(bool enable);
    bool get_send_unchanged_fields() const;
    void set_high_water_mark(unsigned mark);
    unsigned get_high_water_mark() const;
    // Discards every data message not yet dispatched: the connection's
    // queue now, the rest of the batch a dispatch holds (a running one's, or
    // what a call that ran out of time left for the next) and the filters'
    // messages.  Control messages (tag 0: the engine's and the server's
    // connection and service events, the "DISCONNECTED" a disconnect posted,
    // the "CONNECTED" a connect queued behind it) stay queued, in order, and
    // are delivered: the consumer's state and its held requests wait on them.
    void clear_queue();
    bool set_http_proxy(const char* proxy_host);
    bool set_http_proxy(const char* proxy_host, const char* proxy_user, const char* proxy_password);
    // Not available on this platform: RT_E_INVAL.
    rt_errno workstation_connect(bool async_connect);
    rt_errno workstation_connect(const char* user, const char* passwd, bool async_connect);
    rt_errno create_mswin_dispatch_window();
    rt_errno destroy_mswin_dispatch_window();

    // --- subscriptions -----------------------------------------------------
    // Subscribes; the new client tag goes to *tag (required: RT_E_INVAL and
    // nothing created without it), also on RT_E_NO_SERV and RT_E_NO_CONN,
    // which leave the subscription held until its service comes up.
    rt_errno request(const RT_Request& req, MesgCB cb, void* closure, int* tag);
    // A bulk request: the key lists symbols of one service separated by
    // commas.  tags gets the tag of a master subscription standing for the
    // whole request, then one client tag per accepted symbol in their order
    // (also on RT_E_NO_SERV and RT_E_NO_CONN).  With two or more symbols,
    // option ("#") and Level 2 (":l2", ":L2") symbols are dropped; symbols
    // over 10000 bytes are skipped.  The symbols go out in as few wire
    // requests as fit 10000 bytes of key each.  Cancelling the master
    // cancels every member.  An empty key is RT_E_PROTOCOL, no symbol left
    // RT_E_INVAL; both leave tags untouched.
    rt_errno request(const RT_Request& req, MesgCB cb, void* closure, std::vector<int>& tags);
    // The record image of client tag `tag`: a pointer into the consumer (valid
    // while the caller holds the consumer lock and nothing dispatches,
    // cancels or disconnects), or a copy.  *r is required (RT_E_INVAL without
    // it); *closure, when given, receives the client's closure.
    rt_errno get_record(int tag, const RT_Record** r, void** closure) const;
    rt_errno get_record(int tag, RT_Record& r, void** closure) const;
    // Replaces a client's callback and closure.
    rt_errno update_cb(int tag, MesgCB cb, void* closure, void** old_closure);
    // Number of client subscriptions; the number of server subscriptions goes
    // to *num_srv_subs (required: 0 and nothing written without it).
    unsigned num_tags(unsigned* num_srv_subs) const;
    // The next client tag above tag_after that has a server subscription, 0
    // when none is left; bulk masters are walked over.  Its server tag goes
    // to *srv_tag when given.
    int get_next_tag(int tag_after, unsigned* srv_tag) const;
    // Ends client subscription `tag`; *closure, when given, receives its
    // closure (null for an invalid tag).  No callback follows for the tag.
    rt_errno cancel(int tag, void** closure);

    // --- dispatch ------------------------------------------------------------
    // Waits up to max_wait_time_in_ms for messages (0: no wait, negative:
    // no limit), then delivers what is queued: control messages to the
    // control callback, data messages to the callbacks of their clients, on
    // this thread.  Once max_wait_time_in_ms (100 ms for a negative wait)
    // have passed since the call began, it returns at the end of the slice
    // of at most 1 000 messages it is delivering (dispatch(0): one slice);
    // the rest waits, in order, for the next call.  The time does not bound
    // what a disconnect(true) made during the call posts for it (see
    // disconnect): that is delivered before the call returns.
    // The notify socket (get_notify_socket) is readable exactly while
    // something waits for dispatch; leave its reading to dispatch.
    // An exception out of a callback leaves this call and reaches the
    // caller; the consumer is as consistent as after a return.  The message
    // whose callback threw counts as delivered (its clients after the one
    // that threw never get it); the rest of the batch, and of a
    // "DISCONNECTED" a disconnect(true) posted (the stale messages after
    // its control callback, should that one throw, or after the stale
    // message whose callback threw), waits for the next
    // call, in order, with the notify socket readable, even on a consumer
    // that is closed by then.  So does the consumer's own step after a
    // control message of the engine's or the server's whose callback threw
    // ("CONNECTED": the subscriptions are requested; a "DISCONNECTED" of a
    // lost line: they are marked stale, with their stale messages; a
    // service event; an unhandled "TERMINATE"), unless the line is closed
    // before that call, and so does the rest of a stale round whose
    // callback threw, ahead of anything newer.
    // 0 when the consumer is connected (with messages maybe left);
    // RT_E_NO_CONN when not connected, also for a consumer closed during the
    // call (by a callback, or by another thread while this waits; an
    // unhandled "TERMINATE" returns RT_E_SHUTDOWN);
    // RT_E_SHUTDOWN when the consumer was not open when the call began (what
    // is still queued for it, such as an owed "DISCONNECTED", is delivered
    // first, unless a synchronous connect is logging in) or was destroyed
    // meanwhile; RT_E_INVAL for a second dispatch at once or one from a
    // callback.
    rt_errno dispatch(int max_wait_time_in_ms);
    // Fills msg (required) with one SERVICE_NAME field per service up, in
    // name order; returns their number.
    size_t get_services(RT_Message* msg) const;

    // --- features ----------------------------------------------------------
    // Under the consumer lock; false for a destroyed consumer.
    bool enable(RT_Feature& ftr);
    bool disable(RT_Feature& ftr);
    bool is_active(RT_Feature& ftr) const;

    RT_ConsumerImpl* impl;  // owned; null once destroyed
};

}  // namespace WOX

#endif
