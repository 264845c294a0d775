#include <zarn/Logger.h>
#include <zarn/private/ConsumerConnection.h>
#include <zarn/private/busy_wait.h>
#include <zarn/private/conn_log.h>
#include <zarn/private/line_silence.h>
#include <zarn/private/networking_internal.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <string>

// The communication thread: the main loop of a connected line, the connect
// loop that paces attempts, the walk over the server entries and one connect
// attempt with its states.  Every wait includes the thread end of the notify
// pair, so a queued request or close() wakes the thread at once.
namespace WOX {

namespace {

const int16_t POLL_READ = 1;
const int16_t POLL_URGENT = 2;
const int16_t POLL_WRITE = 4;

// How long after a read the thread keeps looking at its sockets before it
// sleeps in poll.  A wake-up from poll costs 10-15 us at the median and far
// more in the tail, so the look pays while the feed is busy, whose next
// bytes come within it; a sparse feed pays at most this much processor
// time per read.
const int64_t kBusyWindowUs = 30;

// How soon an owed notify level (a byte that could not be written, or one
// a drain did not yet find) is applied again: an application waiting on the
// socket sleeps meanwhile, or wakes for nothing.
const int64_t kNotifyRetryMs = 10;

int64_t now_ms()
{
    return mono_clock_type::now().value / 1000;
}

int clamp_wait(int64_t ms)
{
    return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(ms, INT_MAX)));
}

// A wait of ms, cut short while the notify level is owed, so that the
// thread applies it again whatever state the line is in.
int level_wait(const MessageQueue& messages, int64_t ms)
{
    return clamp_wait(messages.level_owed() ? std::min<int64_t>(ms, kNotifyRetryMs) : ms);
}

void set_result(RT_Message* msg, int code, const char* text)
{
    msg->set_error(code, text, static_cast<int>(std::strlen(text)));
}

// A fresh result message for a connect that failed with code and text:
// nothing of an answer read before stays in it.
int failed_connect(RT_Message* msg, int code, const char* text)
{
    msg->clear();
    msg->set_key("DISCONNECTED");
    set_result(msg, code, text);
    return code;
}

// The text of a line or an attempt lost to an exception (an allocation, say).
const char* const kResourceFailure = "Resource failure";
// The text of an attempt that a close or a cancel ended.
const char* const kShutdown = "Shutdown";

}  // namespace

unsigned int ConsumerConnection::comm_thread_start_fxn(void* arg)
{
    return static_cast<ConsumerConnection*>(arg)->main_loop();
}

unsigned int ConsumerConnection::main_loop()
{
    ScopedLock<ConsumerConnection> guard(*this);
    bool post_disconnect_msg = server_sock == -1;  // an asynchronous open has not connected yet
    call_hook(thread_create_function);
    // No exception may end the thread, and with it the process: a pass that
    // fails (an allocation, say) costs the line, and the thread goes on.
    for (;;) {
        try {
            serve(post_disconnect_msg);
            break;
        } catch (const std::exception& e) {
            drop_after_failure(e.what());
        } catch (...) {
            drop_after_failure("unknown exception");
        }
    }
    call_hook(thread_destroy_function);
    return 0;
}

void ConsumerConnection::drop_after_failure(const char* what) noexcept
{
    // A failure that recurs must not turn the connect loop into a spin.
    connect_retry_timer_curr = connect_retry_timer_param;
    try {
        ZARN_CONN_LOG(ZARN_LOG_ERROR, std::string("RT: communication thread failure: ") + what + "\n");
    } catch (...) {
    }
    if (server_sock == -1) return;
    try {
        disconnect_on_error(RT_E_RESOURCE, kResourceFailure);
    } catch (...) {
        // Not even the message could be made: the line goes all the same.
        try {
            disconnect();
        } catch (...) {
        }
    }
}

void ConsumerConnection::call_hook(NtfyFxn hook) noexcept
{
    if (!hook) return;
    try {
        hook(notify_function_closure);
    } catch (...) {
        try {
            ZARN_CONN_LOG(ZARN_LOG_ERROR, "RT: exception from a thread hook\n");
        } catch (...) {
        }
    }
}

void ConsumerConnection::serve(bool& post_disconnect_msg)
{
    const int64_t idle_ms = static_cast<int64_t>(max_idle_time_allowed_param) * ms_per_second();
    LineSilence silence(idle_ms, now_ms());
    int64_t last_read_us = 0;  // the same in microseconds, for the busy look
    // Messages that came with the login response are served at once, not
    // when the server next writes.
    const auto serve_buffered = [this] {
        if (server_sock == -1) return;
        const int rc = take_frames();
        disconnect_on_error(rc, read_failure_text(rc));
    };
    serve_buffered();  // a synchronous open connected before the thread began
    for (;;) {
        if (server_sock == -1) {
            {
                // Taken again on the way out, by an exception too.
                const ScopedUnlock<ConsumerConnection> unlocked(*this);
                connect_loop(post_disconnect_msg);
            }
            if (shutdown.load()) break;
            post_disconnect_msg = false;
            silence.heard(now_ms());
            serve_buffered();
            continue;
        }
        if (write_all_requests() < 0) continue;
        // A full message queue holds reads back until dispatch catches up,
        // so that TCP pushes back on the server instead of memory growing.
        const bool may_read = make_room_for_reads();
        if (server_sock == -1) continue;
        if (may_read == silence.paused()) {
            may_read ? silence.resume(now_ms()) : silence.pause(now_ms());
            log_reads_paused(!may_read);
        }

        const bool output_pending = !sock_out_buff.empty();
        const int16_t line_events = static_cast<int16_t>((may_read ? POLL_READ : 0) | (output_pending ? POLL_WRITE : 0));
        sys_poll_sock_t socks[2] = {{thrd_comm_sock, POLL_READ, 0}, {server_sock, line_events, 0}};
        // A line with nothing asked of it is left out: its error reports
        // would wake every poll.
        const int nsocks = line_events != 0 ? 2 : 1;
        // Wake for whichever comes first: the keep-alive or the idle drop
        // falling due, the earliest timer, or the longest pass.
        int64_t wait = silence.wait_ms(now_ms());
        if (!m_timers.empty()) wait = std::min<int64_t>(wait, m_timers.get_wait_time_ms());
        int ready = 0;
        int prc = 0;
        {
            const ScopedUnlock<ConsumerConnection> unlocked(*this);
            const bool spared = may_read && busy_wait(last_read_us + kBusyWindowUs, [&] {
                prc = sys_poll(socks, nsocks, &ready, 0);
                return prc != 0 || ready > 0;
            });
            if (!spared) prc = sys_poll(socks, nsocks, &ready, level_wait(m_messages, wait));
        }
        if (shutdown.load()) break;
        m_messages.retry_level();
        if (prc == 4) continue;
        if (prc != 0) {
            ZARN_CONN_LOG(ZARN_LOG_ERROR, "RT: ConsumerConnection sys_poll() failed e:" + std::to_string(prc) + "\n");
            continue;
        }

        m_timers.dispatch();
        if (shutdown.load()) break;  // a renewal's exchange let close() in
        const int64_t now = now_ms();
        if (server_sock != socks[1].sock) {
            // A timer (the session renewal) dropped the line: the application
            // must hear of it to recover its subscriptions.
            if (server_sock == -1)
                post_control_msg(make_control_msg("DISCONNECTED", RT_E_NO_CONN, "Session renewal failed"));
            continue;
        }
        if (ready > 0) {
            if (socks[0].events_ready) drain_notify_sock(thrd_comm_sock);
            if (socks[1].events_ready & POLL_READ) {
                const int rc = read_messages();
                if (disconnect_on_error(rc, read_failure_text(rc))) continue;
                silence.heard(now);
                last_read_us = mono_clock_type::now().value;
            }
            if (output_pending && (socks[1].events_ready & POLL_WRITE)) {
                if (disconnect_on_error(flush_socket(), "Error during write")) continue;
            }
        }
        switch (silence.due(now)) {
        case LineSilence::DROP: disconnect_on_error(110, "Idle Connection Timeout"); break;
        case LineSilence::KEEP_ALIVE:
            if (!disconnect_on_error(write_keepalive_request(), "Error during KA write")) silence.sent_keep_alive(now);
            break;
        case LineSilence::NOTHING: break;
        }
    }
}

void ConsumerConnection::connect_loop(bool post_ctrl_msg)
{
    RT_Message auth_mesg;
    ScopedLock<ConsumerConnection> guard(*this);
    // After a failed attempt this stays the time taken before it: a wake-up
    // during the next wait counts the attempt's own length against the wait,
    // so after an attempt as long as the period the next one starts then.
    int64_t p_time = now_ms();
    while (!shutdown.load()) {
        // Wait out connect_retry_timer_curr, dropping what the application
        // queues meanwhile: nothing is sent before a connect succeeds.
        int64_t remaining = static_cast<int64_t>(connect_retry_timer_curr) * ms_per_second();
        do {
            {
                const ScopedUnlock<ConsumerConnection> unlocked(*this);
                int events = 0;
                sys_poll1(thrd_comm_sock, POLL_READ, &events, level_wait(m_messages, remaining));
            }
            m_messages.retry_level();
            requests.clear();
            drain_notify_sock(thrd_comm_sock);
            const int64_t now = now_ms();
            remaining -= std::max<int64_t>(0, now - p_time);
            p_time = now;
        } while (remaining > 0 && !shutdown.load());
        if (shutdown.load()) break;

        int err = 0;
        {
            const ScopedUnlock<ConsumerConnection> unlocked(*this);
            err = connect(&auth_mesg);
        }
        connect_retry_timer_curr = connect_retry_timer_param;
        if (shutdown.load()) break;
        if (err == 0) {
            post_line_notice(new RT_Message(auth_mesg), line_generation());
            break;
        }
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "RT: ServerConnect, connect failed e:" + std::to_string(err) + "\n");
        if (post_ctrl_msg) post_control_msg(new RT_Message(auth_mesg));
        post_ctrl_msg = false;
    }
}

int ConsumerConnection::connect(RT_Message* login_msg)
{
    ScopedLock<ConsumerConnection> guard(*this);
    // A copy: a list set meanwhile takes effect at the next call.
    const std::vector<ConnectionInfo> entries = connection_infos;
    if (entries.empty()) return failed_connect(login_msg, RT_E_INVAL, "no host name assigned");
    int r = 0;
    for (const ConnectionInfo& entry : entries) {
        current_connection = entry;
        note_host_for_stats();
        {
            const ScopedUnlock<ConsumerConnection> unlocked(*this);
            r = attempt_guarded(login_msg);
        }
        if (r == 0) {
            // The application learns of a login by this key alone, and only
            // the engine reports connection events: whatever key the
            // server's answer has.
            login_msg->set_key("CONNECTED");
            login_msg->set(8999, current_connection.host.c_str());
            start_line();
            return 0;
        }
        // Decided here, not by each step: a step may fail for a reason of
        // its own (an init message without a token host, say) just as the
        // cancel comes, and a cancelled connect has one code whichever step
        // it was in.  The step's own log line stays.  The entries left
        // would be cancelled as well.
        if (cancelled()) {
            r = failed_connect(login_msg, RT_E_SHUTDOWN, kShutdown);
            break;
        }
    }
    current_connection.host.clear();
    current_connection.user.clear();
    current_connection.passwd.clear();
    note_host_for_stats();
    return r;
}

int ConsumerConnection::attempt_guarded(RT_Message* login_msg)
{
    try {
        return attempt_connection(login_msg);
    } catch (const std::exception& e) {
        ScopedLock<ConsumerConnection> guard(*this);
        ZARN_CONN_LOG(ZARN_LOG_ERROR, std::string("RT: connect() attempt failed: ") + e.what() +
                                          " e:" + std::to_string(RT_E_RESOURCE) + "\n");
        disconnect();
        return failed_connect(login_msg, RT_E_RESOURCE, kResourceFailure);
    }
}

int ConsumerConnection::attempt_connection(RT_Message* login_msg)
{
    ScopedLock<ConsumerConnection> guard(*this);
    // Until the attempt decides otherwise, its result is a cancelled one's.
    failed_connect(login_msg, RT_E_SHUTDOWN, kShutdown);
    if (cancelled()) return RT_E_SHUTDOWN;

    const int zrc = z_strm.begin();
    if (zrc != Z_OK) ZARN_CONN_LOG(ZARN_LOG_ERROR, "inflateInit failed; e: " + std::to_string(zrc) + "\n");
    if (current_connection.host == ConnectionInfo::ATTACH_SOCKET_HOST) return attach_socket(login_msg);

    ZARN_CONN_LOG(ZARN_LOG_INFO, "Connect attempt " + current_connection.printable_user() + "@" +
                                     current_connection.printable_host() + "\n");
    uint32_t ip = 0;
    uint16_t port = 0;
    int rc = current_connection.resolve(&ip, &port);
    if (rc != 0) {
        ZARN_CONN_LOG(ZARN_LOG_ERROR,
                      "RT: connect() gethostbyname failure for:" + current_connection.printable_host() +
                          " e:" + std::to_string(rc) + "\n");
        set_result(login_msg, rc, "gethostbyname() failure");
        disconnect();
        return rc;
    }
    const std::string connect_string = current_connection.printable_address(ip, port);
    sys_socket_t sock = -1;
    rc = sys_tcp_connect_async(&sock, ip, port, 0, 0);
    if (rc != 0) {
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "RT: connect() failed: " + connect_string + " e:" + std::to_string(rc) + "\n");
        set_result(login_msg, rc, "connect() failure");
        sys_close_socket(sock);
        disconnect();
        return rc;
    }
    rc = sys_so_set_blocking(sock, false);
    if (rc != 0)
        ZARN_CONN_LOG(ZARN_LOG_WARN,
                      "RT: connect() failed to set socket to non-blocking e:" + std::to_string(rc) + "\n");
    // A request or keep-alive written while an earlier one is unacknowledged
    // must not wait for the server's delayed acknowledgement.
    rc = set_no_delay(sock);
    if (rc != 0) ZARN_CONN_LOG(ZARN_LOG_WARN, "RT: connect() failed to set TCP_NODELAY e:" + std::to_string(rc) + "\n");

    int64_t budget_ms = static_cast<int64_t>(connect_wait_time_param) * ms_per_second();
    ConnectionState state = WAIT_TCP_CONNECT;
    sys_poll_sock_t socks[2] = {{thrd_comm_sock, POLL_READ, 0},
                                {sock, static_cast<int16_t>(POLL_READ | POLL_URGENT | POLL_WRITE), 0}};
    RT_Message init_msg;
    RT_RequestRep login_req;
    bool login_req_built = false;
    bool login_msg_complete = false;
    if (g_logDebugFlags.load(std::memory_order_relaxed) & DEB_TRACE)
        ZARN_CONN_DEBUG(DEB_TRACE, std::string(),
                        "Beginning auth protocol, within " + std::to_string(budget_ms) + " ms\n");

    server_sock = sock;
    while (!login_msg_complete) {
        // Other threads see no socket while the attempt waits.
        server_sock = -1;
        int ready = 0;
        const int64_t t1 = now_ms();
        {
            const ScopedUnlock<ConsumerConnection> unlocked(*this);
            sys_poll(socks, 2, &ready, level_wait(m_messages, budget_ms));
        }
        m_messages.retry_level();
        const int64_t t2 = now_ms();
        server_sock = sock;
        // A Cancel raised wakes this poll too.
        if (cancelled()) {
            disconnect();
            return RT_E_SHUTDOWN;
        }
        budget_ms -= std::max<int64_t>(0, t2 - t1);

        if (socks[1].events_ready) {
            switch (state) {
            case WAIT_TCP_CONNECT: rc = handle_state_wait_tcp_connect(socks, sock, login_msg, state); break;
            case READ_INIT_MSG:
                rc = handle_state_read_init_msg(init_msg, false, connect_string, login_msg, state, socks);
                break;
            case SEND_LOGIN_REQ:
                rc = handle_state_send_login_req(login_req_built, init_msg, login_req, login_msg, connect_string,
                                                 state, socks);
                break;
            case READ_LOGIN_MSG:
                rc = handle_state_read_login_msg(login_msg, &login_msg_complete, connect_string);
                break;
            }
            if (rc != 0) return rc;
        }
        if (socks[0].events_ready) drain_notify_sock(thrd_comm_sock);
        if (!login_msg_complete && budget_ms <= 0) {
            ZARN_CONN_LOG(ZARN_LOG_ERROR, "RT: connect() time out: " + connect_string + " e:110\n");
            set_result(login_msg, 110, "Connection Timed Out");
            disconnect();
            return 110;
        }
    }

    if (login_msg->get_error() != 0) {
        // Logged as the server sent it; then a refused login is a failed
        // connect, whatever key the answer has.
        ZARN_CONN_LOG(ZARN_LOG_ERROR, conn_log::printed("RT: authentication failure ", *login_msg));
        login_msg->set_key("DISCONNECTED");
        const int err = login_msg->get_error();
        disconnect();
        return err;
    }
    ZARN_CONN_LOG(ZARN_LOG_INFO, conn_log::printed("RT: connected to server " + connect_string + ":", *login_msg));
    return 0;
}

int ConsumerConnection::attach_socket(RT_Message* login_msg)
{
    const std::string& text = current_connection.user;
    // Only a plain decimal number names a socket: anything else must never
    // be taken for descriptor 0.
    const bool is_number = !text.empty() && text.size() <= 9 &&
                           text.find_first_not_of("0123456789") == std::string::npos;
    if (!is_number) {
        const char* why = text.empty() ? "waiting for new socket attachment" : "invalid socket number";
        ZARN_CONN_LOG(ZARN_LOG_ERROR, std::string("RT: connect() ") + why + "\n");
        set_result(login_msg, RT_E_INVAL, why);
        disconnect();
        return RT_E_INVAL;
    }
    server_sock = std::stoi(text);
    ZARN_CONN_LOG(ZARN_LOG_INFO, "RT: Attaching to socket: " + std::to_string(static_cast<uint32_t>(server_sock)) + "\n");
    prevent_future_reconnection();
    requests.clear();
    login_msg->set_key("CONNECTED");
    login_msg->set_error(0, "", 0);
    return 0;
}

void ConsumerConnection::prevent_future_reconnection()
{
    current_connection.user.clear();
    for (ConnectionInfo& entry : connection_infos) entry.user.clear();
}

int ConsumerConnection::handle_state_wait_tcp_connect(sys_poll_sock_t* poll_socks, sys_socket_t sock,
                                                      RT_Message* login_msg, ConnectionState& state)
{
    int failure = 0;
    if (poll_socks[1].events_ready & POLL_URGENT) {
        int pending = 0;
        const int qrc = sys_so_get_so_error(sock, &pending);
        if (qrc != 0) {
            ZARN_CONN_LOG(ZARN_LOG_ERROR,
                          "TCP Connection failed, no error available so_opt e:" + std::to_string(qrc) + "\n");
            failure = qrc;
        } else if (pending == 0) {
            ZARN_CONN_LOG(ZARN_LOG_ERROR, "OS reported no error on socket, set to -51\n");
            failure = RT_E_UNKNOWN;
        } else {
            failure = pending;
        }
    } else {
        int written = 0;
        failure = sys_write_socket(server_sock, "", 0, &written);
    }
    if (failure != 0) {
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "TCP Connection failed e:" + std::to_string(failure) + "\n");
        set_result(login_msg, failure, "TCP Connection failed");
        disconnect();
        return failure;
    }
    state = READ_INIT_MSG;
    poll_socks[1].events = POLL_READ;
    return 0;
}

}  // namespace WOX
