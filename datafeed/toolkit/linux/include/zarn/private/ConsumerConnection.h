#ifndef ZARN_PRIVATE_CONSUMERCONNECTION_H
#define ZARN_PRIVATE_CONSUMERCONNECTION_H

#include <zarn/ConfigFile.h>
#include <zarn/DynBuffer.h>
#include <zarn/KeyCounter.h>
#include <zarn/TimerManager.h>
#include <zarn/detail/Lock.h>
#include <zarn/detail/RT_Message.h>
#include <zarn/detail/RT_Request.h>
#include <zarn/detail/rt_errno.h>
#include <zarn/private/ConnectionInfo.h>
#include <zarn/private/ConnectionQueues.h>
#include <zarn/private/https_service.h>
#include <zarn/private/message_frames.h>
#include <zarn/private/outgoing_secrets.h>
#include <zarn/private/transport_chunks.h>
#include <zarn/private/unlocked_work.h>
#include <zarn/sys/networking.h>
#include <zarn/sys/threading.h>
#include <zarn/sys/time.h>
#include <zarn/utils/encryption.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>
#include <vector>

// The connection engine of one consumer: the feed socket, its transport
// buffers and inflate stream, the request and message queues with their
// notify socket pair, the server list and the entry in use, the login and
// passcode session state, and the communication thread that runs it all.
// The consumer holds exactly one, as its member `connection`.
//
// Threads.  open() starts one communication thread, close() stops and joins
// it.  While opened, that thread alone uses the feed socket, the transport
// buffers, the inflate stream and m_timers (during a synchronous open the
// opening thread does so before the thread exists, holding the connection's
// lock as the thread would, and close() ends such an open and waits for it
// to leave as it joins the thread).  Application threads queue requests,
// take messages, and call the setters and accessors below.
// No exception leaves the thread: one out of a connect attempt fails that
// attempt, one out of any other pass drops the line, if one is up, with
// RT_E_RESOURCE ("DISCONNECTED" to the application), and the thread goes on.
//
// Locks, in the order taken (never the other way round):
//   consumer's recursive lock
//     -> a bulk master subscription's lock
//       -> this connection's lock (the object itself, a plain mutex)
//         -> `m_line_lock` (the line generation)
//           -> `requests`' lock or `m_messages`' lock (innermost).
// `otp_variable_lock` guards only otp_app_id/otp_device_id,
// `m_stats_lock` only the statistics' host text and `app_exchanges_lock`
// only the application's passcode calls and the cancel requests; each is taken with no other lock
// inside it.  The communication thread holds the connection's lock
// except while it waits in a poll, while it connects and while an HTTPS
// exchange of a login or a session renewal runs: such an exchange (up to
// the service time limit) runs with no lock of this connection held, on
// what was copied under the lock before it (request, proxy, trust
// settings); afterwards the thread takes the lock again and gives up when
// `shutdown` was set meanwhile.  A server list set meanwhile counts from
// the next connect, as it would anyway.  So no application thread ever
// waits on an exchange for a lock, and the accessors below return at once.
// Cancels are requests, counted, each held by a Cancel on its raiser's
// stack: close() raises one of its own for its join, and the consumer's
// disconnect and destructor raise theirs before they wait for the
// consumer's lock and lower them after their own close().  While any is
// raised every login exchange ends within about a second, no passcode
// attempt follows, a connect attempt waiting for the server wakes, an
// attempt that fails (in whichever step) ends with RT_E_SHUTDOWN, the code
// of a connect that close() ended, and the application's passcode service
// calls are refused; no other close() clears one.  `app_exchanges_lock`
// guards the count, with no lock taken inside it.  close() releases the
// connection's lock around the join and around its wait for a synchronous
// open on another thread; the caller may hold the consumer's lock
// meanwhile, since neither that thread nor the opening one takes it before
// it has left (a consumer's connect that keeps the consumer's lock through
// its open, from a callback, keeps every other closer out until it
// returns).  The notify function, the thread start hook and the thread end
// hook run on the communication thread with the connection's lock held (the
// notify function also on an application thread that posts a control
// message or whose dispatch returns with messages left), so they must not
// call back into this connection.
//
// Line generation.  Every line that comes up (a connect that logged in, or
// an attached socket) is given the next generation; the requests queued
// before it are dropped in the same step.  Every end of a line (a drop, a
// failed attempt, close()) moves the generation on too and forgets the
// line's notice: a generation names one line from its coming up to its end,
// and no notice from before an end names a line after it.  The consumer
// remembers the generation of the line it last saw come up (the return of a
// synchronous open, or its dispatch of the "CONNECTED" notice posted for
// it) and queues through add_request_on_line, which refuses a request meant
// for another line: a request made while a newer line's notice still waits
// in the queue must not go out now and again when the consumer re-requests
// after that notice, and one made for a line that has ended must not be
// queued where the next line drops it.  A refused request is the
// consumer's to hold for the next notice.
//
// Ownership.  The connection owns every queued request and message, the
// key agreement's cipher and vector, and the notify socket pair (closed by the
// destructor).  `m_config` is shared with the consumer.
//
// Results are 0, an rt_errno (negative) or a system error number (positive).
namespace WOX {

// Periods and limits of the engine.  The library always uses the defaults;
// tests shrink them through the constructor that takes this struct.  Every
// period of the engine but login_exchange_limit_s counts in "seconds" of
// ms_per_second milliseconds, the server's "RECONNECT" wait included.
struct ConnectionPeriods {
    int connect_retry_s = 15;   // wait between connect attempts
    int max_idle_s = 15;        // silence before a keep-alive request; 4x drops
    int connect_wait_s = 60;    // budget of one connect attempt
    unsigned ms_per_second = 1000;
    // Bytes the message queue may hold (MessageQueue::held_bytes) before the
    // thread stops reading the feed and lets TCP push back on the server; it
    // reads again once dispatch has brought them under half of it.
    size_t queue_bound_bytes = size_t(256) << 20;
    // Most one HTTPS exchange of a login (or of a session renewal) may take,
    // in seconds of the clock: the transfer library counts whole seconds.
    int login_exchange_limit_s = HTTPS_SERVICE_TIME_LIMIT_SEC;
};

class ConsumerConnection : public Lockable {
public:
    typedef void (*NtfyFxn)(void* closure);

    // States of one connect attempt.
    enum ConnectionState { WAIT_TCP_CONNECT = 0, READ_INIT_MSG = 1, SEND_LOGIN_REQ = 2, READ_LOGIN_MSG = 3 };
    // What arming the passcode session renewal timer found.
    enum SetTimerResult { GOOD = 0, DEFAULT = 1, EXPIRED = 2 };
    // Most output held back for a server that does not take it: far above
    // what an honest exchange leaves waiting, since requests are framed only
    // while less than REQUEST_ROOM waits.  A write that would pass it fails
    // with OUTPUT_FULL and the line is dropped: a server that never reads
    // and keeps asking for keep-alive answers cannot fill the memory.
    static constexpr size_t OUTPUT_BOUND = 4 * 1024 * 1024;
    static constexpr size_t REQUEST_ROOM = OUTPUT_BOUND / 2;
    static constexpr int OUTPUT_FULL = RT_E_LIMIT;

    ConsumerConnection();
    explicit ConsumerConnection(const ConnectionPeriods& periods);  // tests only
    ~ConsumerConnection();
    ConsumerConnection(const ConsumerConnection&) = delete;
    ConsumerConnection& operator=(const ConsumerConnection&) = delete;

    // --- lifecycle ---------------------------------------------------------
    // Starts the connection.  async: the thread makes the first attempt and
    // auth_mesg is not touched; otherwise the first connect runs on the
    // caller's thread, without the connection's lock but for its steps, its
    // result message is left in *auth_mesg and, when line is not null, the
    // generation of the line it brought up in *line.  RT_E_SHUTDOWN, with
    // no line left up, when a close() came meanwhile or the connect failed
    // under a raised cancel.  RT_E_INVAL for an empty server list or while
    // another open connects.  0 at once when already opened.  With
    // closes_seen, a count that closes() returned before: RT_E_SHUTDOWN,
    // nothing done, when a close() has begun since (a caller that gave up
    // its own lock before this takes the connection's cannot miss one).
    rt_errno open(bool async, RT_Message* auth_mesg, uint64_t* line = nullptr,
                  const uint64_t* closes_seen = nullptr);
    // How many close() calls have begun.
    uint64_t closes();
    // Stops and joins the thread (or ends a synchronous open on another
    // thread and waits for it to leave), drops the connection, empties both
    // queues but for the owed messages (QueuedMsg::owed), which stay for
    // dispatch; always 0.  wakeup_dispatch also wakes a dispatch waiting on
    // getFD().  Called on the communication thread itself (from a hook) it
    // does not join: the thread ends after its current pass.
    rt_errno close(bool wakeup_dispatch);
    // A cancel request, raised for the life of the object (or until lower()):
    // this connection's HTTPS exchanges in progress end (the thread's, a
    // synchronous open's, and the application's own passcode service
    // calls, which close() does not wait for and which have flags of their
    // own), a connect attempt in progress ends whichever step it is in (its
    // result is then RT_E_SHUTDOWN, "Shutdown"), and every login exchange or
    // passcode attempt that starts ends at once.  New passcode service calls
    // are refused (RT_E_SHUTDOWN) while any cancel is raised, and for good
    // from the first one raised FOR_GOOD (the connection's end).  Made on
    // any thread holding no lock of this connection: by those that must
    // cancel before they wait for a lock (it takes the connection's lock
    // only for a moment, to wake the attempt).  On the stack only.
    class Cancel {
    public:
        enum Span { UNTIL_LOWERED, FOR_GOOD };
        explicit Cancel(ConsumerConnection& c, Span span = UNTIL_LOWERED);
        ~Cancel() { lower(); }
        Cancel(const Cancel&) = delete;
        Cancel& operator=(const Cancel&) = delete;
        static void* operator new(size_t) = delete;
        // Lowers it now (after the raiser's own close), once.
        void lower();
        // Leaves it raised: the connection goes with the raiser's object,
        // which this must not touch again.
        void release() { m_c = nullptr; }

    private:
        ConsumerConnection* m_c;
    };

    // --- hooks, settings, accessors (each takes the connection's lock) -----
    // Installs the three hooks and their one closure; returns the previous
    // notify function and, when old_closure is not null, the previous closure.
    NtfyFxn set_notify_function(NtfyFxn notify_fxn, void* closure, NtfyFxn thread_create_fxn,
                                NtfyFxn thread_destroy_fxn, void** old_closure);
    // Application end of the notify pair; -1 before the first open.
    sys_socket_t getFD();
    // Host text of the entry in use; null when empty.  The pointer stays
    // valid until the entry changes (next connect or set_connection_info).
    const char* get_connected_host();
    void set_config(std::shared_ptr<const ConfigFile> config);
    std::shared_ptr<const ConfigFile> get_config();
    void set_http_proxy(const char* host);
    void set_http_proxy(const char* host, const char* user, const char* password);

    // --- statistics ----------------------------------------------------------
    // Reports run with zarn_global_lock_r held, on whatever thread asks, so
    // these never wait for the communication thread and take no connection
    // lock: they read atomic counters and a copy of the host text kept under
    // m_stats_lock, a leaf lock.
    void on_print_stats(std::ostream& os, sys_time_t now, int delta);
    void on_clear_stats(sys_time_t now);
    uint64_t get_bytes_read_count();

    // --- server list (connection's lock held for the whole call) -----------
    rt_errno set_connection_info(const char* uri);
    rt_errno set_connection_info(const char* host, const char* usr, const char* pass);
    rt_errno set_connection_info(const char* host_port, const char* user, const char* file_name, const char* key,
                                 const char* counter, const char* path, bool force_input, bool machine_account);
    const char* get_connection_info(size_t* dest_sz);

    // --- passcode ids and passcode service ---------------------------------
    int set_otp_app_id(const char* app_id);
    int set_otp_device_id(const char* device_id);
    std::string get_otp_app_id();
    std::string get_otp_device_id();
    // The passcode service calls, on the calling thread without the
    // connection's lock.  Each registers before it reads anything of the
    // connection; from then on the destructor waits for it to leave and a
    // cancel ends it.  RT_E_SHUTDOWN, with an error line, when a close or
    // the connection's end has begun (nothing of the connection is read
    // then), and for a call that a cancel ended.
    int request_passcode(const char* user, const char* serial);
    int get_key_and_counter(const char* user, const char* serial, const char* passcode, KeyCounter& key_counter_out);
    int make_https_post_request(const std::string& host, const std::string& path, const std::string& payload,
                                std::string& response_out);
    void renew_otp_session(unsigned int tid);

    // --- queues ------------------------------------------------------------
    // Queue a request and wake the thread on the empty-to-non-empty change.
    void add_request(const RT_RequestRep* req);                    // queues a copy
    void add_request(const std::shared_ptr<RT_RequestRep>& req);   // queues req itself
    void add_requests(std::list<std::shared_ptr<RT_RequestRep>>& reqs);  // reqs left empty
    void add_cancel(int tag);
    // Queues req (itself) only while line is the line generation now:
    // false, and nothing queued, once that line has ended.
    bool add_request_on_line(const std::shared_ptr<RT_RequestRep>& req, uint64_t line);
    // The generation of the line up now: that of the latest line that came
    // up while it lasts, a newer one once it has ended (0: none yet).
    uint64_t line_generation();
    // Whether msg is the "CONNECTED" notice the thread posted for the line
    // up now; then its generation in *line.  Compares addresses only.
    bool line_announced_by(const RT_Message* msg, uint64_t* line);
    // Takes every queued message, oldest first, and updates the age average;
    // the clock reading the ages were taken at.  The messages count against
    // the queue's bound no more.
    mono_clock_type get_messages(QueuedMsgs_t& out);
    // The same for dispatch, whose batch stays counted while it delivers:
    // batch_bytes gives back, on entry, the bytes of the batch before (done
    // with) and holds, on return, those of the messages taken now; owed: how
    // many of them are owed (QueuedMsg::owed).  out is the whole batch,
    // empty on entry.
    mono_clock_type get_messages(QueuedMsgs_t& out, size_t& batch_bytes, size_t& owed);
    // Dispatch holds held_left messages of what it took, undelivered, and
    // gives back bytes of them (MessageQueue::settle): the notify level
    // follows.
    void settle_messages(size_t held_left, size_t bytes);
    // A dispatch's turn at the queue (MessageQueue::taker_looks and after):
    // the notify level stays down while it looks.
    void dispatch_looks() { m_messages.taker_looks(); }
    bool dispatch_sleeps() { return m_messages.taker_sleeps(); }
    void dispatch_leaves() { m_messages.taker_leaves(); }
    // A call that delivers from the queue as dispatch does (dispatch, a
    // close's own stale round) looks at it from construction to
    // destruction.
    class Looking {
    public:
        explicit Looking(ConsumerConnection& connection) : m_connection(connection) { connection.dispatch_looks(); }
        ~Looking() { m_connection.dispatch_leaves(); }
        Looking(const Looking&) = delete;
        Looking& operator=(const Looking&) = delete;

    private:
        ConsumerConnection& m_connection;
    };
    // An application thread's look at the notify socket: applies the level
    // again if it is owed (while closed no engine thread does).
    void retry_level() { m_messages.retry_level(); }
    // Writes and drains made on the notify pair so far.
    uint64_t notify_calls() const { return m_messages.notify_calls(); }
    // Dispatch returns with messages left: calls the notify function, as a
    // push onto an empty queue does (the notify socket is readable still).
    void notify_messages_left();
    size_t get_num_messages() const { return m_messages.size(); }
    // Owed messages queued (QueuedMsg::owed), a moment old.
    size_t get_owed_messages() const { return m_messages.owed(); }
    size_t get_held_bytes() const { return m_messages.held_bytes(); }
    double avg_msg_age() const { return m_avg_msg_age_us.load(std::memory_order_relaxed); }
    uint64_t msg_count() const { return m_msg_count.load(std::memory_order_relaxed); }
    // Destroys the queued data messages; the control messages (the engine's,
    // the server's and those posted) stay queued, in order.
    void clear_queue();
    // The application end of the notify pair (getFD) is readable exactly
    // while the message queue holds something for the application, or a
    // close woke a dispatch that has not yet looked (MessageQueue).

    // --- control messages to the application -------------------------------
    // A new tag-0 message with key msg; err (when not 0) and e_desc as its
    // error.  The caller owns it until it posts it.
    static RT_Message* make_control_msg(const char* msg, rt_errno err, const char* e_desc);
    // Hands msg to the message queue, which owns it from then on (an
    // allocation that fails destroys it, and throws).  Any thread.
    void post_control_msg(RT_Message* msg) { post_control_msg(one_message(msg)); }
    // The same for a message made ready before (one_message): nothing is
    // allocated, so nothing fails.
    void post_control_msg(QueuedMsgs_t one);
    // msg (owned from then on) alone in a list ready to be queued; an
    // allocation that fails destroys it, and throws.
    static QueuedMsgs_t one_message(RT_Message* msg);
    // Posts notice (owned from then on) as the "CONNECTED" of line while
    // line is still the generation; else destroys it and returns false.
    // An allocation that fails destroys it and throws, with nothing queued
    // and no notice named.
    bool post_line_notice(RT_Message* notice, uint64_t line) { return post_line_notice(one_message(notice), line); }
    // The same for a notice made ready (one_message) before its line came
    // up: nothing is allocated, so nothing fails once the line is up.
    bool post_line_notice(QueuedMsgs_t notice, uint64_t line);

private:
    friend struct ConsumerConnectionTestAccess;

    // --- lifecycle (connection's lock held) --------------------------------
    int disconnect();
    bool disconnect_on_error(int err, const char* error_msg);
    // A line came up: the next generation, and the requests queued for the
    // line before dropped (connection's lock held).
    void start_line();
    // The line up, if any, ended (by disconnect()): the next generation,
    // and its notice forgotten.
    void end_line();
    // Queues msgs (num_msgs of them, taking `bytes`) and, when the queue was
    // empty, calls the notify function.
    void push_messages_and_notify(QueuedMsgs_t& msg_list, size_t num_msgs, size_t bytes);
    // Wakes the communication thread when what dispatch gave back took the
    // queue under the mark the paused reader waits for.
    void wake_reader_if(bool wake);

    // --- communication thread, connect loop --------------------------------
    static unsigned int comm_thread_start_fxn(void* arg);
    unsigned int main_loop();
    // The passes of the main loop, from its connect loop on, until shutdown
    // is set.  Entered and left with the lock held, also by an exception;
    // post_disconnect_msg is main_loop's, kept across a failed pass.
    void serve(bool& post_disconnect_msg);
    // What main_loop does with an exception out of a pass: drops the line,
    // if one is up, with RT_E_RESOURCE, and paces the next connect.
    void drop_after_failure(const char* what) noexcept;
    // A thread hook, an exception from it logged and dropped.
    void call_hook(NtfyFxn hook) noexcept;
    void connect_loop(bool post_ctrl_msg);
    int connect(RT_Message* login_msg);
    // open()'s synchronous connect, known to close() while it runs without
    // the lock (held once on entry and on return).
    int connect_for_open(RT_Message* auth_mesg);
    // close()'s part in a synchronous open on another thread: ends it and
    // waits for it to leave (lock held once, released while it waits).
    void end_sync_open();
    int attempt_connection(RT_Message* login_msg);
    // attempt_connection, an exception out of it (an allocation, say) a
    // failed attempt with RT_E_RESOURCE.  Called without the lock.
    int attempt_guarded(RT_Message* login_msg);
    int attach_socket(RT_Message* login_msg);
    int handle_state_wait_tcp_connect(sys_poll_sock_t* poll_socks, sys_socket_t sock, RT_Message* login_msg,
                                      ConnectionState& state);
    void prevent_future_reconnection();

    // --- login handshake ---------------------------------------------------
    int handle_state_read_init_msg(RT_Message& init_msg, bool init_msg_complete, const std::string& connect_string,
                                   RT_Message* login_msg, ConnectionState& state, sys_poll_sock_t* poll_socks);
    int handle_state_send_login_req(bool& login_req_built, const RT_Message& init_msg, RT_RequestRep& login_req,
                                    RT_Message* login_msg, const std::string& connect_string, ConnectionState& state,
                                    sys_poll_sock_t* poll_socks);
    int handle_state_read_login_msg(RT_Message* login_msg, bool* login_msg_complete,
                                    const std::string& connect_string);
    // Fills login_req for the entry in use from the server's init message;
    // 0, or a code with the failure's text left in login_req->key.  The one
    // place where the login schemes (plain, key agreement, token service,
    // passcode) branch.
    int build_login_request(const RT_Message& init_msg, RT_RequestRep* login_req);
    // A passcode account: its stored session, else a fresh passcode, then
    // the token service with that session.
    int build_login_request_passcode(const RT_Message& init_msg, RT_RequestRep* login_req);
    // Writes every field of a login request, the key included.
    static void fill_login_request(RT_RequestRep* login_req, int tag, const std::string& auth_token,
                                   const std::string& key);
    int build_login_request_dh(const RT_Message& init_msg, RT_RequestRep* login_req);
    int build_login_request_orvo(const RT_Message& init_msg, RT_RequestRep* login_req, bool has_otp_session);
    int build_login_request_otp(RT_RequestRep* login_req);
    int build_otp_request(std::string& result);
    int setup_otp_session_renew();
    void cancel_otp_timer();
    void clear_otp_session();
    // One HTTPS exchange of a login or a renewal, with the connection's
    // lock (held once by the caller) released for its length and held again
    // however it ends.  The client's result, or 42 (cancelled) when the
    // connection is being closed or cancelled.
    int login_exchange(const HttpRequest2& request, HttpResponse2& response);
    // A close (shutdown) or a cancel (https_cancel) ends what is under way.
    bool cancelled() const { return shutdown.load() || https_cancel.load(); }
    // The settings of an HTTPS exchange of this connection: its proxy, the
    // trust keys of config, and the flag of the cancel requests.
    HttpsServiceSettings https_settings(const ConfigFile& config) const;
    // The same for the login's exchanges, read from m_config, with the
    // login's time limit.
    HttpsServiceSettings login_https_settings() const;
    // Runs exchange(config, settings) for an application's call named
    // `what`: registered first, then the configuration and the settings
    // read, with a cancel flag of its own.
    template <typename Exchange>
    int app_exchange(const char* what, Exchange exchange);
    bool app_exchanges_running();
    // Cancel's halves: one more request (https_cancel and every running
    // call's flag set, the attempt woken), and one fewer.
    void raise_cancel(Cancel::Span span);
    void lower_cancel();

    // --- server list -------------------------------------------------------
    rt_errno parse_connection_info(const char* uri);
    // Copies current_connection's host for the statistics, as log lines
    // show it.
    void note_host_for_stats();

    // --- transport chunks (communication thread, lock held) ----------------
    // Most one socket read takes: a read that brings less found the line empty.
    static constexpr int READ_ROOM = 64 * 1024;
    // Most a wake-up reads before the messages go to the application: enough
    // that a busy line is drained in few passes, little enough that requests,
    // keep-alives and timers are served in between.
    static constexpr uint64_t READ_BURST_BYTES = 256 * 1024;
    // Most a wake-up inflates before its messages are taken out: compressed
    // chunks may expand a thousandfold, so the bytes read alone do not bound
    // the read buffer.  Far above what a market feed expands to.
    static constexpr size_t READ_OUT_BUDGET = 8 * 1024 * 1024;
    // A reader's buffer larger than this is given back once it is empty.
    static constexpr size_t READ_KEPT_CAPACITY = READ_OUT_BUDGET;
    // One socket read, de-chunked into read_buff within out_budget bytes.
    int read_socket(size_t out_budget = READ_OUT_BUDGET);
    // write_buff chunked onto sock_out_buff and flushed; OUTPUT_FULL, with
    // write_buff emptied, when that would pass OUTPUT_BOUND.
    int write_socket();
    int flush_socket();

    // --- message frames and line control -----------------------------------
    int deserialize_to_buffer(const RT_RequestRep& req);
    int write_request(const RT_RequestRep& req);
    int write_control(const RT_Message& msg);
    int write_keepalive_request();
    int write_keepalive_response(const RT_Message& ka_req);
    // Frames the queued requests, in order, while less than REQUEST_ROOM of
    // output waits, and writes them at once; the rest stay queued for a pass
    // after the socket has taken output.  How many were framed, or -1 when
    // the line was dropped.
    int write_all_requests();
    // Why a reader's result rc dropped the line, for the application.
    static const char* read_failure_text(int rc);
    int read_messages();
    // Takes every complete frame from the front of read_buff: data messages
    // to the message queue, control messages carried out.  Split from
    // read_messages so the receive path runs without a socket.
    int take_frames();
    // take_frames, then the chunks the inflate budget left behind, a budget
    // at a time, each followed by its frames, while the queue has room.
    int take_buffered();
    // Whether the reader may go on.  While frames wait in read_buff for want
    // of room, they are queued once dispatch has brought the queue under
    // half its bound; until then false, with a wake-up asked of dispatch.
    // May drop the line (a waiting frame that fails).
    bool make_room_for_reads();
    // The pause or the resumption of reads, for the operator.
    void log_reads_paused(bool paused);
    // Inflates chunks already read, one budget's worth, into read_buff: what
    // a reader does when no whole frame is buffered but chunks are.
    int dechunk_buffered();
    int read_single_message(RT_Message* msg, bool* complete);
    int handle_line_ctrl_msg(const RT_Message& msg);

    // Milliseconds of one engine "second" (1000 but in tests).
    unsigned ms_per_second() const { return m_ms_per_second; }

    // --- members, in the documented order ----------------------------------
    TimerManager m_timers;
    const int connect_retry_timer_param;
    const int max_idle_time_allowed_param;
    const int connect_wait_time_param;
    int connect_retry_timer_curr;
    const unsigned m_ms_per_second;
    const size_t m_queue_bound;
    const int m_login_exchange_limit_s;
    // take_frames left frames in read_buff for want of room in the queue.
    bool m_queue_full = false;

    DynBuffer read_buff{512};
    DynBuffer sock_in_buff{512};
    DynBuffer write_buff{512};
    DynBuffer sock_out_buff{512, OUTPUT_BOUND};
    // The login request's secret bytes in write_buff and sock_out_buff.
    OutgoingSecrets out_secrets;

    std::string otp_auth_token;
    std::string otp_woxsession_id;
    std::string otp_cookie;
    std::string otp_expire_datetime;
    unsigned int otp_expire_timer_id = TimerManager::INVALID_TIMER_ID;
    Lockable otp_variable_lock;  // innermost; nothing is locked inside it
    std::string otp_app_id;
    std::string otp_device_id;

    std::string proxy_host;
    std::string proxy_user;
    std::string proxy_password;
    std::shared_ptr<const ConfigFile> m_config;

    RequestQueue requests;
    MessageQueue m_messages;
    sys_socket_t app_comm_sock = -1;
    sys_socket_t thrd_comm_sock = -1;

    std::string m_connection_string;
    std::vector<ConnectionInfo> connection_infos;
    ConnectionInfo current_connection;
    std::atomic<sys_socket_t> server_sock{-1};  // read by the statistics without the lock

    NtfyFxn notify_function = nullptr;
    void* notify_function_closure = nullptr;
    NtfyFxn thread_create_function = nullptr;
    NtfyFxn thread_destroy_function = nullptr;

    bool opened = false;
    uint64_t m_closes = 0;  // guarded by the lock
    sys_thread_t thr_id{};
    std::atomic<bool> shutdown{false};
    // A synchronous open's connect, run without the lock; close() waits
    // for it to end.  Guarded by the lock.
    UnlockedWork m_sync_open;
    // The cancel flags of the passcode service calls that application
    // threads run (request_passcode, get_key_and_counter,
    // make_https_post_request), each on its caller's stack while it runs;
    // the cancel requests raised and not yet lowered, close()'s own
    // included, and whether one was raised for good: new calls start only
    // while there is none.  https_cancel is true while one is raised, and is
    // what the exchanges and the passcode attempts read.  All guarded by
    // app_exchanges_lock, a leaf (https_cancel written under it).
    Lockable app_exchanges_lock;
    std::vector<std::atomic<bool>*> app_exchanges;
    unsigned m_cancel_requests = 0;
    bool m_cancelled_for_good = false;
    std::atomic<bool> https_cancel{false};

    Lockable m_line_lock;  // guards the two below; only a queue's lock inside it
    uint64_t m_line_generation = 0;
    const void* m_line_notice = nullptr;  // the latest line's notice, never dereferenced

    unsigned char ivec[16] = {};
    SymmetricCipher* cipher = nullptr;
    InflateStream z_strm;

    // Clock readings of the last socket read, given to every message made
    // from its bytes: one reading per read, not per message.
    mono_clock_type m_read_mono{0};
    uint64_t m_read_msg_time = 0;

    std::atomic<uint64_t> server_bytes_read{0};
    std::atomic<uint64_t> l_server_bytes_read{0};
    std::atomic<uint64_t> server_bytes_written{0};
    std::atomic<uint64_t> l_server_bytes_written{0};
    Lockable m_stats_lock;  // leaf: guards m_stats_host only
    std::string m_stats_host;

    // Kept by the consumer's dispatch, read by its statistics without a lock.
    std::atomic<double> m_avg_msg_age_us{0};
    std::atomic<uint64_t> m_msg_count{0};
};

// The passcode session renewal timer's callback; closure is the connection.
void on_otp_session_expire(unsigned int tid, void* closure, sys_time_t current_time, int msecs);
// The value of attribute key in src (a "name=value;" list) into des.
void find_session_value(std::string& des, std::string& src, char* key, char* delimiter, char* end_mark);

}  // namespace WOX

#endif
