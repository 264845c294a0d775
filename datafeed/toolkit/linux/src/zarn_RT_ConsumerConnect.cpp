#include <zarn/private/RT_Consumer.h>
#include <zarn/private/logger_internal.h>
#include <zarn/zarn_dll.h>

#include <cstring>
#include <string>
#include <utility>

// Connect and disconnect: the interface checks, opening the engine, and
// closing it with or without the subscriptions.
namespace WOX {

const char RT_Consumer::INTERFACE_VERSION[] = "2.5";
const char RT_Consumer::PLATFORM[] = "gcc9a_x86_linux64";

rt_errno RT_Consumer::connect(bool async_connect, const char* version, const char* platform)
{
    consumer_trace(__FILE__, __LINE__, [&](std::ostream& os) { os << "connect(" << TraceText{version}; });
    log_info_text(__FILE__, __LINE__, std::string("version: ") + woxrt_label + "\n");
    if (!impl || !version || !platform) return RT_E_INVAL;
    if (std::strcmp(version, INTERFACE_VERSION) != 0) {
        log_error_text(__FILE__, __LINE__,
                       std::string("Client application connecting with version: ") + version +
                           " library version = " + INTERFACE_VERSION + "\n");
        return RT_E_VERSION;
    }
    if (std::strcmp(platform, PLATFORM) != 0) {
        log_error_text(__FILE__, __LINE__,
                       std::string("Client application connecting with platform: ") + platform +
                           " library platform = " + PLATFORM + "\n");
        return RT_E_VERSION;
    }
    return impl->connect(async_connect);
}

rt_errno RT_ConsumerImpl::connect(bool async_connect)
{
    ScopedLock<RT_ConsumerImpl> guard(*this);
    if (login.running()) {
        log_error_text(__FILE__, __LINE__,
                       "connect() called while another connect() logs in; only one at a time is allowed\n");
        return RT_E_INVAL;
    }
    // A new connection starts without the old one's subscriptions.  The
    // lock is recursive, so disconnect takes it again; with no callback to
    // run it cannot lose the body.
    if (is_opened) disconnect(this, false);

    // Behind a "DISCONNECTED" of disconnect() still queued, the login's
    // answer ("CONNECTED") goes to dispatch as the line's notice.  It is made
    // ready here, before the line comes up: once the line is up nothing is
    // left that can fail before the line is this consumer's (seen_line, or
    // its notice queued), so no line stays up that nothing here will take.
    QueuedMsgs_t notice;
    if (!async_connect && owes_notice()) notice = ConsumerConnection::one_message(new RT_Message);
    RT_Message answer;
    RT_Message& login_answer = notice.empty() ? answer : *notice.front().get();
    uint64_t line = 0;
    const rt_errno rc = async_connect ? connection.open(true, &answer) : log_in(login_answer, line);
    if (rc != RT_NO_ERROR) return rc;

    is_connected = !async_connect;
    notify_fd = connection.getFD();
    is_opened = true;
    m_avg_cb_time_us.store(0, std::memory_order_relaxed);
    m_cb_count.store(0, std::memory_order_relaxed);
    m_cb_warn_limit.store(CB_WARN_LIMIT_MAX, std::memory_order_relaxed);
    if (async_connect) return RT_NO_ERROR;
    if (!notice.empty()) {
        // The services must come after the queued "DISCONNECTED", or the
        // subscriptions it marks stale would stay so on this line: dispatch
        // takes them from a "CONNECTED" behind it, as after an asynchronous
        // connect.  Till then the line is not this consumer's: requests are
        // held for that notice, which sends them once.
        connection.post_line_notice(std::move(notice), line);
        return RT_NO_ERROR;
    }
    seen_line = line;
    // An asynchronous connect does this in dispatch, on "CONNECTED".
    try {
        insert_services(&answer);
        reconnect_services(&answer);
    } catch (...) {
        // An allocation failed with requests unsent: no line stays up whose
        // requests wait for a "CONNECTED" that never comes.
        give_up_line();
        throw;
    }
    return RT_NO_ERROR;
}

void RT_ConsumerImpl::give_up_line()
{
    connection.close(false);
    ++num_disconnects;
    is_connected = false;
    is_opened = false;
    available_services.clear();
    // Sent on the line closed: requested again by the next connect, as
    // after a close that kept them.
    for (const auto& entry : server_subs)
        if (entry.second->state == SrvSubscription::STATE_PENDING_CONNECT)
            entry.second->state = SrvSubscription::STATE_STALE_DISCONNECTED;
}

rt_errno RT_ConsumerImpl::log_in(RT_Message& answer, uint64_t& line)
{
    const uint32_t disconnects_before = num_disconnects;
    // A disconnect may close the connection after the lock is given up and
    // before the open below begins: the open then brings no line up.
    const uint64_t closes_before = connection.closes();
    // One hold given up: the lock is free for the login where this thread
    // held it once; a connect from a callback (dispatch holds it too) or
    // under the application's lock() keeps it, as before.
    const rt_errno rc =
        login.run(*this, [&] { return connection.open(false, &answer, &line, &closes_before); });
    // A disconnect or the destructor closed the connection meanwhile: it
    // ended the login, or the line the login brought up.
    return num_disconnects == disconnects_before ? rc : RT_E_SHUTDOWN;
}

void RT_ConsumerImpl::end_connect_in_progress()
{
    // The connecting thread itself (the process exit that a "KILL" read
    // during its login starts) would wait for ever.
    if (!login.running_elsewhere()) return;
    connection.close(false);
    ++num_disconnects;  // tells that connect its login or line was ended
    login.wait_ended(*this);
}

rt_errno RT_Consumer::disconnect(bool keep_registrations)
{
    consumer_trace(__FILE__, __LINE__, [&](std::ostream& os) { os << "disconnect(" << (keep_registrations ? 1 : 0); });
    if (!impl) return RT_NO_ERROR;
    // From here on this object may be destroyed by a callback; only the body
    // is used.
    return RT_ConsumerImpl::disconnect(impl, keep_registrations);
}

rt_errno RT_ConsumerImpl::disconnect(RT_ConsumerImpl* body, bool keep_registrations)
{
    // A synchronous connect logging in on another thread counts as open:
    // the subscriptions it would have requested are kept as an open
    // consumer's are, and that connect returns RT_E_SHUTDOWN.  Looked at
    // before the cancel too, which may end that login before this call
    // holds the lock.
    const bool logging_in = body->login.running_now();
    // A connect from a callback holds the consumer lock through its login's
    // HTTPS exchanges: end them first, or this would wait them out.  The
    // cancel lasts until this call's own close is done.
    ConsumerConnection::Cancel cancel(body->connection);
    BodyHold hold(*body);
    const bool was_open = body->is_opened || logging_in || body->login.running();
    const bool dispatching = body->in_dispatch;
    // The notice of the stale round is made before the close: once the
    // line is closed nothing may fail before the subscriptions hear of it.
    // It is owed: delivered before a dispatch stops for its time, and kept
    // by a later close, this one's own and those of later calls alike.  A
    // running dispatch delivers it; else this call runs its round, and what
    // an exception leaves of that is the next dispatch's.
    QueuedMsgs_t disconnected;
    if (keep_registrations && was_open) {
        disconnected = ConsumerConnection::one_message(
            ConsumerConnection::make_control_msg("DISCONNECTED", RT_E_SHUTDOWN, "disconnect() called"));
        disconnected.front().mark_owed();
        // The application closed the line itself: no control callback.
        if (!dispatching) disconnected.front().mark_called();
    }
    body->connection.close(dispatching);
    cancel.lower();
    // With the queue goes what dispatch holds of the closed line: the rest
    // of its batch and what the filters made of it; what an earlier
    // disconnect posted stays.
    body->dispatch_batch.drop();
    body->m_produced_messages.clear();
    ++body->num_disconnects;
    body->is_connected = false;
    body->is_opened = false;
    // Those of the closed connection: the next line's "CONNECTED" names its own.
    body->available_services.clear();

    if (keep_registrations && was_open) {
        // The running dispatch calls the callbacks when it takes this, as it
        // would after the server went away; so does the next one behind a
        // notice still owed, which goes first.
        if (dispatching || body->owes_notice()) {
            body->connection.post_control_msg(std::move(disconnected));
            return RT_NO_ERROR;
        }
        // So that a callback destroying the consumer hands the body over to
        // this call, as it would to dispatch.
        hold.mark();
        if (body->deliver_held(disconnected) == RT_E_SHUTDOWN && hold.handed_over())
            return RT_E_SHUTDOWN;  // the hold deletes the body
        return RT_NO_ERROR;
    }

    body->dispatch_batch.forget_clients();
    body->clear_server_subs();
    body->clear_clnt_subs();
    return RT_NO_ERROR;
}

bool RT_Consumer::is_connected() const
{
    consumer_trace(__FILE__, __LINE__, [](std::ostream& os) { os << "is_connected("; });
    if (!impl) return false;
    ScopedLock<RT_ConsumerImpl> guard(*impl);
    return impl->is_connected;
}

const char* RT_Consumer::get_connected_host() const
{
    consumer_trace(__FILE__, __LINE__, [](std::ostream& os) { os << "get_connected_host("; });
    if (!impl) return nullptr;
    ScopedLock<RT_ConsumerImpl> guard(*impl);
    return impl->connection.get_connected_host();
}

}  // namespace WOX
