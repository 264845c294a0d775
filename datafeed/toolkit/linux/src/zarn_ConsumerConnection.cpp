#include <zarn/private/ConsumerConnection.h>
#include <zarn/private/conn_log.h>
#include <zarn/private/scoped_flag.h>
#include <zarn/private/secret_mask.h>
#include <zarn/private/secret_registry.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>

namespace WOX {

ConsumerConnection::ConsumerConnection() : ConsumerConnection(ConnectionPeriods()) {}

ConsumerConnection::ConsumerConnection(const ConnectionPeriods& periods)
    : connect_retry_timer_param(periods.connect_retry_s),
      max_idle_time_allowed_param(periods.max_idle_s),
      connect_wait_time_param(periods.connect_wait_s),
      connect_retry_timer_curr(periods.connect_retry_s),
      m_ms_per_second(periods.ms_per_second),
      m_queue_bound(periods.queue_bound_bytes),
      m_login_exchange_limit_s(periods.login_exchange_limit_s)
{
    on_clear_stats(0);
}

ConsumerConnection::~ConsumerConnection()
{
    // No passcode service call starts from here on, and those running end.
    const Cancel ending(*this, Cancel::FOR_GOOD);
    close(false);
    // A passcode service call on an application thread still uses this
    // object: it was cancelled; let it leave before the object goes.
    while (app_exchanges_running()) sys_thread_sleep(5);
    // A login that never led to an open (a refused synchronous one) may
    // have left its cipher behind.
    delete cipher;
    m_messages.set_notify_pair(-1, -1);
    sys_close_socket(app_comm_sock);
    sys_close_socket(thrd_comm_sock);
    app_comm_sock = thrd_comm_sock = -1;
}

rt_errno ConsumerConnection::open(bool async, RT_Message* auth_mesg, uint64_t* line, const uint64_t* closes_seen)
{
    ScopedLock<ConsumerConnection> guard(*this);
    // A close meant for this open came first: it found nothing to end, so
    // a line brought up now would outlive it.
    if (closes_seen && *closes_seen != m_closes) return RT_E_SHUTDOWN;
    if (opened) return 0;
    if (m_sync_open.running()) {
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "RT: ConsumerConnection::open() another open is connecting\n");
        return RT_E_INVAL;
    }
    if (connection_infos.empty()) {
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "RT: ConsumerConnection::open() no host name assigned\n");
        return RT_E_INVAL;
    }
    if (app_comm_sock == -1) {
        const int rc = sys_tcp_pipe_open(&app_comm_sock, &thrd_comm_sock, false);
        if (rc != 0) {
            ZARN_CONN_LOG(ZARN_LOG_ERROR,
                          "RT: ConsumerConnection(), Error creating TCP pipe e: " + std::to_string(rc) + "\n");
            return rc;
        }
        m_messages.set_notify_pair(app_comm_sock, thrd_comm_sock);
    }
    // Wake-ups meant for a thread of before.  The application end is the
    // message queue's to keep (MessageQueue: the notify level).
    drain_notify_sock(thrd_comm_sock);

    if (async) {
        connect_retry_timer_curr = 0;  // the thread's first wait is none
    } else {
        const int rc = connect_for_open(auth_mesg);
        if (rc != 0) return rc;
        connect_retry_timer_curr = connect_retry_timer_param;
        if (line) *line = line_generation();  // before the thread can bring up another
    }

    const int rc = sys_thread_create(&thr_id, comm_thread_start_fxn, this);
    if (rc != 0) {
        ZARN_CONN_LOG(ZARN_LOG_ERROR,
                      "ConsumerConnection: error creating communication thread e:" + std::to_string(rc) + "\n");
        if (!async) disconnect();
        return rc;
    }
    m_msg_count.store(0, std::memory_order_relaxed);
    m_avg_msg_age_us.store(0, std::memory_order_relaxed);
    opened = true;
    return 0;
}

int ConsumerConnection::connect_for_open(RT_Message* auth_mesg)
{
    // Till the consumer takes the line, a dispatch delivers nothing: what
    // is queued from before must not keep the notify socket readable.
    struct LevelHeld {
        MessageQueue& queue;
        explicit LevelHeld(MessageQueue& q) : queue(q) { queue.hold_level(true); }
        ~LevelHeld() { queue.hold_level(false); }
    } held(m_messages);
    int rc = 0;
    try {
        rc = m_sync_open.run(*this, [this, auth_mesg] { return connect(auth_mesg); });
    } catch (...) {
        // Out of the connect after its attempt connected (an allocation
        // while it named the line): no socket outlives the failed open.
        disconnect();
        throw;
    }
    // A close() came meanwhile and waits for this to leave, or a disconnect
    // that waits for the consumer's lock cancelled the login: the line, if
    // one came up, must not outlive it.
    if (!shutdown.load() && !(rc != 0 && https_cancel.load())) return rc;
    if (rc == 0) disconnect();
    auth_mesg->clear();
    auth_mesg->set_key("DISCONNECTED");
    auth_mesg->set_error(RT_E_SHUTDOWN, "Shutdown", 8);
    return RT_E_SHUTDOWN;
}

void ConsumerConnection::end_sync_open()
{
    // On the opening thread itself (the process exit that a "KILL" read
    // during its login starts) a wait would last for ever.
    if (!m_sync_open.running_elsewhere()) return;
    const ScopedFlag stopping(shutdown);
    send_notify(app_comm_sock, 0);  // wakes the attempt from its poll
    m_sync_open.wait_ended(*this);
}

rt_errno ConsumerConnection::close(bool wakeup_dispatch)
{
    // First: the join waits for a login's HTTPS exchange on the thread, and
    // the application's own passcode calls are ended with it (and refused
    // until it is lowered, on the way out).  A cancel another caller raised
    // stays.
    const Cancel own_cancel(*this);
    ScopedLock<ConsumerConnection> guard(*this);
    ++m_closes;
    end_sync_open();
    if (!opened) return 0;
    // Cleared on the way out, under the lock.
    const ScopedFlag stopping(shutdown);
    send_notify(app_comm_sock, 0);  // wakes the thread from any wait
    {
        const ScopedUnlock<ConsumerConnection> unlocked(*this);
        // On the communication thread itself (a hook, or the process exit
        // that a "KILL" starts) a join would wait for ever: let the thread
        // go instead.
        if (pthread_equal(pthread_self(), thr_id))
            sys_thread_detach(thr_id);
        else
            sys_thread_join(thr_id, nullptr);
    }

    disconnect();
    m_messages.clear();
    requests.clear();
    opened = false;
    connect_retry_timer_curr = connect_retry_timer_param;
    delete cipher;
    cipher = nullptr;
    std::memset(ivec, 0, sizeof ivec);
    drain_notify_sock(thrd_comm_sock);
    if (wakeup_dispatch) m_messages.wake_taker();
    return 0;
}

uint64_t ConsumerConnection::closes()
{
    ScopedLock<ConsumerConnection> guard(*this);
    return m_closes;
}

int ConsumerConnection::disconnect()
{
    end_line();
    clear_otp_session();
    sys_close_socket(server_sock);
    server_sock = -1;
    read_buff.clear();
    sock_in_buff.clear();
    m_queue_full = false;
    write_buff.clear();
    sock_out_buff.clear();
    out_secrets.clear();
    // A stream already ended (close after the thread dropped the line)
    // answers with an error: expected then, so not logged.
    const bool was_active = z_strm.active();
    const int rc = z_strm.end();
    if (was_active && rc != Z_OK && !shutdown.load())
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "inflateEnd failed; e: " + std::to_string(rc) + "\n");
    return 0;
}

bool ConsumerConnection::disconnect_on_error(int err, const char* error_msg)
{
    if (err == 0) return false;
    disconnect();
    post_control_msg(make_control_msg("DISCONNECTED", err, error_msg));
    return true;
}

ConsumerConnection::NtfyFxn ConsumerConnection::set_notify_function(NtfyFxn notify_fxn, void* closure,
                                                                    NtfyFxn thread_create_fxn,
                                                                    NtfyFxn thread_destroy_fxn, void** old_closure)
{
    ScopedLock<ConsumerConnection> guard(*this);
    const NtfyFxn previous = notify_function;
    notify_function = notify_fxn;
    thread_create_function = thread_create_fxn;
    thread_destroy_function = thread_destroy_fxn;
    if (old_closure) *old_closure = notify_function_closure;
    notify_function_closure = closure;
    return previous;
}

sys_socket_t ConsumerConnection::getFD()
{
    ScopedLock<ConsumerConnection> guard(*this);
    return app_comm_sock;
}

const char* ConsumerConnection::get_connected_host()
{
    ScopedLock<ConsumerConnection> guard(*this);
    return current_connection.host.empty() ? nullptr : current_connection.host.c_str();
}

void ConsumerConnection::set_config(std::shared_ptr<const ConfigFile> config)
{
    // The previous configuration is released with `config`, after the lock.
    ScopedLock<ConsumerConnection> guard(*this);
    m_config.swap(config);
}

std::shared_ptr<const ConfigFile> ConsumerConnection::get_config()
{
    ScopedLock<ConsumerConnection> guard(*this);
    return m_config;
}

void ConsumerConnection::set_http_proxy(const char* host)
{
    if (!host) return;
    secret_registry::add_user_info_of(host);
    // A proxy URL may carry credentials, the three-value form's host too.
    ZARN_CONN_LOG(ZARN_LOG_INFO, "Setting HTTP proxy to [" + secret_mask::without_user_info(host) + "]\n");
    ScopedLock<ConsumerConnection> guard(*this);
    proxy_host = host;
}

void ConsumerConnection::set_http_proxy(const char* host, const char* user, const char* password)
{
    if (!host || !user || !password) return;
    secret_registry::add_password(password);
    secret_registry::add_user(user);
    secret_registry::add_user_info_of(host);
    ZARN_CONN_LOG(ZARN_LOG_INFO,
                  "Setting HTTP proxy to [" + secret_mask::without_user_info(host) + " : " +
                      secret_mask::printable_user(user) + "] (password redacted)\n");
    ScopedLock<ConsumerConnection> guard(*this);
    proxy_host = host;
    proxy_user = user;
    proxy_password = password;
}

void ConsumerConnection::on_print_stats(std::ostream& os, sys_time_t, int delta)
{
    std::string host;
    {
        ScopedLock<Lockable> guard(m_stats_lock);
        host = m_stats_host;
    }
    const sys_socket_t sock = server_sock.load();
    const uint64_t read_now = server_bytes_read.load();
    const uint64_t written_now = server_bytes_written.load();
    const uint64_t read_before = l_server_bytes_read.exchange(read_now);
    const uint64_t written_before = l_server_bytes_written.exchange(written_now);
    // No time passed since the last print: no rate to tell.
    const auto rate = [delta](uint64_t now, uint64_t before) {
        return delta > 0 ? static_cast<double>(now - before) * 8 / delta : 0.0;
    };
    os << "host=" << host << " fd=" << static_cast<uint32_t>(sock) << " read=" << read_now
       << " written=" << written_now << " bps(R/W)= " << rate(read_now, read_before) << "/"
       << rate(written_now, written_before) << "\n";
}

void ConsumerConnection::on_clear_stats(sys_time_t)
{
    server_bytes_read = 0;
    l_server_bytes_read = 0;
    server_bytes_written = 0;
    l_server_bytes_written = 0;
}

uint64_t ConsumerConnection::get_bytes_read_count()
{
    return server_bytes_read.load();
}

void ConsumerConnection::note_host_for_stats()
{
    ScopedLock<Lockable> guard(m_stats_lock);
    m_stats_host = current_connection.printable_host();
}

// --- queues -------------------------------------------------------------

void ConsumerConnection::add_request(const RT_RequestRep* req)
{
    add_request(std::make_shared<RT_RequestRep>(*req));
}

void ConsumerConnection::add_request(const std::shared_ptr<RT_RequestRep>& req)
{
    if (requests.push(req)) send_notify(app_comm_sock, 0);
}

void ConsumerConnection::add_requests(std::list<std::shared_ptr<RT_RequestRep>>& reqs)
{
    if (requests.push_all(reqs)) send_notify(app_comm_sock, 0);
}

bool ConsumerConnection::add_request_on_line(const std::shared_ptr<RT_RequestRep>& req, uint64_t line)
{
    bool wake = false;
    {
        // Under the lock the thread bumps the generation and drops the old
        // line's requests in: a request is either dropped with them or
        // refused here.
        ScopedLock<Lockable> guard(m_line_lock);
        if (line != m_line_generation) return false;
        wake = requests.push(req);
    }
    if (wake) send_notify(app_comm_sock, 0);
    return true;
}

uint64_t ConsumerConnection::line_generation()
{
    ScopedLock<Lockable> guard(m_line_lock);
    return m_line_generation;
}

bool ConsumerConnection::line_announced_by(const RT_Message* msg, uint64_t* line)
{
    ScopedLock<Lockable> guard(m_line_lock);
    if (msg == nullptr || msg != m_line_notice) return false;
    *line = m_line_generation;
    return true;
}

void ConsumerConnection::start_line()
{
    ScopedLock<Lockable> guard(m_line_lock);
    ++m_line_generation;
    m_line_notice = nullptr;
    requests.clear();  // what was queued before the connect is the consumer's to resend
}

void ConsumerConnection::end_line()
{
    ScopedLock<Lockable> guard(m_line_lock);
    ++m_line_generation;
    m_line_notice = nullptr;
}

QueuedMsgs_t ConsumerConnection::one_message(RT_Message* msg)
{
    std::unique_ptr<RT_Message> owned(msg);
    QueuedMsgs_t one;
    one.emplace_back(msg, mono_clock_type::now());
    owned.release();
    return one;
}

bool ConsumerConnection::post_line_notice(QueuedMsgs_t one, uint64_t line)
{
    const RT_Message* const notice = one.front().get();
    const size_t bytes = QueuedMsg::footprint(*notice);
    {
        ScopedLock<Lockable> guard(m_line_lock);
        if (line != m_line_generation) return false;  // that line has ended: its notice would name none
        m_line_notice = notice;  // before dispatch can see it
    }
    push_messages_and_notify(one, 1, bytes);
    return true;
}

void ConsumerConnection::add_cancel(int tag)
{
    auto req = std::make_shared<RT_RequestRep>();
    req->tag = tag;
    req->type = RT_Request::REQUEST_TYPE_CANCEL;
    req->symbol_type = RT_Request::SYMBOL_TYPE_UNKNOWN;
    add_request(req);
}

void ConsumerConnection::push_messages_and_notify(QueuedMsgs_t& msg_list, size_t num_msgs, size_t bytes)
{
    if (num_msgs == 0) return;
    // The queue raises the notify level itself.
    if (m_messages.push_all(msg_list, num_msgs, bytes) != num_msgs) return;  // already waiting: no call
    if (notify_function) notify_function(notify_function_closure);
}

void ConsumerConnection::notify_messages_left()
{
    if (notify_function) notify_function(notify_function_closure);
}

mono_clock_type ConsumerConnection::get_messages(QueuedMsgs_t& out)
{
    size_t batch_bytes = 0;
    size_t owed = 0;
    const mono_clock_type now = get_messages(out, batch_bytes, owed);
    settle_messages(0, batch_bytes);
    return now;
}

mono_clock_type ConsumerConnection::get_messages(QueuedMsgs_t& out, size_t& batch_bytes, size_t& owed)
{
    mono_clock_type now{0};
    const PoppedMessages taken = m_messages.pop_all(out, batch_bytes, &now);
    batch_bytes = taken.bytes;
    owed = taken.owed;
    wake_reader_if(taken.wake_reader);
    if (taken.count == 0) return now;
    const uint64_t count = m_msg_count.load(std::memory_order_relaxed);
    const double avg = m_avg_msg_age_us.load(std::memory_order_relaxed);
    m_avg_msg_age_us.store(
        (taken.total_age_us + static_cast<double>(count) * avg) / static_cast<double>(taken.count + count),
        std::memory_order_relaxed);
    m_msg_count.store(count + taken.count, std::memory_order_relaxed);
    return now;
}

void ConsumerConnection::settle_messages(size_t held_left, size_t bytes)
{
    wake_reader_if(m_messages.settle(held_left, bytes));
}

void ConsumerConnection::clear_queue()
{
    wake_reader_if(m_messages.discard_data());
}

void ConsumerConnection::wake_reader_if(bool wake)
{
    // Only a paused reader asks for this: the byte costs nothing while the
    // queue stays under its bound.
    if (wake) send_notify(app_comm_sock, 0);
}

// --- control messages -----------------------------------------------------

RT_Message* ConsumerConnection::make_control_msg(const char* msg, rt_errno err, const char* e_desc)
{
    std::unique_ptr<RT_Message> m(new RT_Message());
    m->set_tag(0);
    m->set_key(msg, static_cast<int>(std::strlen(msg)));
    if (err != 0) m->set_error(err, e_desc, static_cast<int>(std::strlen(e_desc)));
    return m.release();
}

void ConsumerConnection::post_control_msg(QueuedMsgs_t one)
{
    const size_t bytes = QueuedMsg::footprint(*one.front().get());
    push_messages_and_notify(one, 1, bytes);
}

}  // namespace WOX
