#include <zarn/detail/fids.h>
#include <zarn/private/RT_Consumer.h>
#include <zarn/private/busy_wait.h>
#include <zarn/private/control_keys.h>
#include <zarn/private/logger_internal.h>
#include <zarn/sys/networking.h>
#include <zarn/sys/threading.h>
#include <zarn/sys/time.h>
#include <zarn/utils/string.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iomanip>
#include <sstream>
#include <string>

// The dispatch loop: the application's thread takes the connection's queue
// and delivers every message, with its record image, to the callbacks.
namespace WOX {

namespace {

// The control keys dispatch acts on.  Those of connection events come from
// the engine and the consumer only: the engine drops them from the line.
bool is_control(const std::string& key, const char* name)
{
    return names_control(key.data(), key.size(), name);
}

std::string key_of(const RT_Message& msg)
{
    int len = 0;
    const char* key = msg.get_key(&len);
    return std::string(key, static_cast<size_t>(len));
}

std::string key_of(const RT_Record& rec)
{
    int len = 0;
    const char* key = rec.get_key(&len);
    return std::string(key, static_cast<size_t>(len));
}

double elapsed_us(mono_clock_type since)
{
    return static_cast<double>(mono_clock_type::now().value - since.value) * 1000000.0 /
           static_cast<double>(mono_clock_type::frequency);
}

// Handling a message reads a chain of objects, each a likely cache miss
// with many records or a long queue: the queue's list node, the message,
// the tag's slot, the server subscription, its last client's list node and
// its record, the client's slot and the record's content, the image's
// block, the client subscription.  Each message ahead gets the next step
// of its chain started, reading only what its step before brought in, so
// that by its turn the whole chain is cached.  Every step looks up afresh:
// a callback may have changed the tables.  Inlined on purpose: a call that
// only prefetches looks free of effects, and the compiler drops it.
__attribute__((always_inline)) inline void prefetch_ahead(const QueuedMsgs_t& batch,
                                                          const RT_ConsumerImpl::ServerSubs& server_subs,
                                                          const RT_ConsumerImpl::ClientSubs& client_subs)
{
    // By distance from the front: the message handled next gets the last step.
    enum Step { CLIENT, IMAGE, CLIENT_SLOT, RECORD_AND_CLIENT_NODE, SERVER, SERVER_SLOT, MESSAGE, QUEUE_NODE, STEPS };
    int step = 0;
    for (auto it = batch.begin(); it != batch.end() && step < STEPS; ++it, ++step) {
        if (step == QUEUE_NODE) {
            __builtin_prefetch(&*it);
            break;
        }
        if (step == MESSAGE) {
            it->prefetch();
            continue;
        }
        // Decodes a received body, a few messages ahead of its turn.
        const RT_Message* const msg = it->get();
        if (step == SERVER_SLOT) {
            server_subs.prefetch(msg->get_tag());
            continue;
        }
        const std::shared_ptr<SrvSubscription>* const srv_entry = server_subs.get(msg->get_tag());
        if (!srv_entry) continue;
        const SrvSubscription* const srv_s = srv_entry->get();
        if (step == SERVER) {
            // With the reference counts in front (made by make_shared).
            const char* const start = reinterpret_cast<const char*>(srv_s) - 16;
            for (size_t line = 0; line < 16 + sizeof(SrvSubscription); line += 64) __builtin_prefetch(start + line);
            __builtin_prefetch(start + 16 + sizeof(SrvSubscription) - 1);
            continue;
        }
        const RT_Record* const rec = srv_s->rec.get();
        if (srv_s->clnt_tags.empty() || !rec) continue;
        if (step == RECORD_AND_CLIENT_NODE) {
            __builtin_prefetch(rec);
            __builtin_prefetch(&srv_s->clnt_tags.back());
        } else if (step == IMAGE) {
            // The image's block starts with its slot offsets (two bytes a
            // field), which apply reads first; the key and the fields follow.
            int key_size = 0;
            const uintptr_t key = reinterpret_cast<uintptr_t>(rec->get_key(&key_size));
            for (int line = -2; line < 4; ++line)
                __builtin_prefetch(reinterpret_cast<const void*>(key + static_cast<uintptr_t>(64 * line)));
        } else if (step == CLIENT_SLOT) {
            client_subs.prefetch(srv_s->clnt_tags.back());
            rec->prefetch();
        } else if (const std::shared_ptr<ClntSubscription>* const clnt_entry =
                       client_subs.get(srv_s->clnt_tags.back())) {
            __builtin_prefetch(clnt_entry->get());
        }
    }
}

// How long after it last took messages dispatch looks at the queue before
// it sleeps on the notify socket.  A wake-up through the socket pair costs
// 10-15 us at the median and far more in the tail, so the look pays while
// the feed is busy; the window also spans the short stalls of a busy feed
// (with 30 us the thread still slept ten times as often at 100 000 msgs/s).
// A sparse feed pays at most this much processor time per message.
const int64_t kSpinWindowUs = 50;

// How long a dispatch without a time limit goes on delivering while
// messages keep coming: it returns after that, so that the application can
// look at its own affairs, and the messages left wait for the next call.
const int64_t kTimeWithoutLimitUs = 100000;

}  // namespace

rt_errno RT_Consumer::dispatch(int max_wait_time_in_ms)
{
    consumer_trace(__FILE__, __LINE__, [&](std::ostream& os) { os << "dispatch(" << max_wait_time_in_ms; });
    if (!impl) return RT_E_SHUTDOWN;
    // From here on this object may be destroyed by a callback or by another
    // thread; only the body is used.
    return RT_ConsumerImpl::dispatch(impl, max_wait_time_in_ms);
}

rt_errno RT_ConsumerImpl::dispatch(RT_ConsumerImpl* body, int max_wait_time_in_ms)
{
    BodyHold hold(*body);
    // First, whatever the consumer's state: a second dispatch at once
    // touches nothing of the running one's, its wait and wake-up included.
    if (body->in_dispatch) {
        log_error_text(__FILE__, __LINE__,
                       "Only a single thread is allowed to call dispatch() at a time, Recursive calls to dispatch "
                       "from a callback is also not allowed\n");
        return RT_E_INVAL;
    }
    // A closed consumer's dispatch delivers what is still queued for the
    // application (the notices a disconnect owes it, what a failed login
    // queued, the rest of a batch an exception left), then returns
    // RT_E_SHUTDOWN; while a connect logs in, the line coming up is not yet
    // this consumer's, and nothing is delivered.
    const bool opened = body->is_opened;
    if (!opened && (body->login.running() || body->queued_messages() == 0)) {
        // No engine thread makes an owed level again while closed: a byte
        // that landed after a close's drain missed it is drained here.
        body->connection.retry_level();
        hold.end();
        sys_thread_sleep(10);
        return RT_E_SHUTDOWN;
    }
    hold.mark();
    // The notify level stays down while this call looks at the queue.
    const ConsumerConnection::Looking looking(body->connection);
    // Past this, once a message has been delivered, the call returns at the
    // end of the slice it is in.
    const int64_t until = mono_clock_type::now().value +
                          (max_wait_time_in_ms < 0 ? kTimeWithoutLimitUs : int64_t{max_wait_time_in_ms} * 1000);

    rt_errno rc = RT_NO_ERROR;
    if (max_wait_time_in_ms != 0) {
        const sys_socket_t fd = body->notify_fd;
        // Only while the feed is busy: from the last messages taken on, and
        // never past the caller's time.
        int64_t spin_until = body->last_taken.value + kSpinWindowUs;
        if (max_wait_time_in_ms > 0)
            spin_until = std::min(spin_until, mono_clock_type::now().value + int64_t{max_wait_time_in_ms} * 1000);
        {
            const ScopedUnlock<RT_ConsumerImpl> unlocked(*body);
            // A message, a close or a destroy spares the sleep; the checks
            // under the lock below see the last two.
            const bool spared = busy_wait(spin_until, [body] {
                return body->queued_messages() != 0 ||
                       !body->in_dispatch.load(std::memory_order_relaxed) ||
                       !body->is_opened.load(std::memory_order_relaxed);
            });
            if (!spared && body->connection.dispatch_sleeps()) {
                int ready = 0;
                sys_poll1(fd, 1, &ready, max_wait_time_in_ms);
                body->connection.dispatch_looks();
            }
        }
    }
    // Delivered until the queue is found empty or the time is up; the
    // notify socket follows the queue by itself (MessageQueue).  The
    // notices a disconnect made during this call posted (the unhandled
    // "TERMINATE"'s, a callback's, another thread's while this waited) are
    // still this call's to deliver, with the stale messages they bring,
    // after an error too.
    bool delivered = false;
    while (body->in_dispatch) {
        const rt_errno step = body->deliver_queued(until, delivered);
        if (step != RT_NO_ERROR) {
            if (rc == RT_NO_ERROR) rc = step;
            if (body->owes_notice()) continue;
            break;
        }
        if (body->queued_messages() == 0) break;
        if (body->out_of_time(until, delivered)) {
            body->signal_messages_left();
            break;
        }
    }
    if (rc == RT_NO_ERROR && !body->is_connected) rc = RT_E_NO_CONN;
    if (!opened && !body->is_opened) rc = RT_E_SHUTDOWN;
    // The consumer was destroyed meanwhile and left its body to us: the
    // hold deletes it.
    if (hold.handed_over()) return RT_E_SHUTDOWN;
    return rc;
}

rt_errno RT_ConsumerImpl::deliver_queued(int64_t until, bool& delivered)
{
    // On every way out, an exception from a callback included: what the
    // batch still holds stays for the next call, and the queue knows it.
    const DispatchBatch::Settle settle(dispatch_batch);
    const rt_errno rc = deliver_slices(until, delivered);
    if (rc != RT_NO_ERROR) dispatch_batch.drop();
    return rc;
}

bool RT_ConsumerImpl::out_of_time(int64_t until, bool delivered) const
{
    return delivered && !owes_notice() && mono_clock_type::now().value >= until;
}

void RT_ConsumerImpl::signal_messages_left()
{
    connection.notify_messages_left();
}

void RT_ConsumerImpl::discard_data()
{
    m_produced_messages.keep_control();
    dispatch_batch.keep_control();
    connection.clear_queue();
}

rt_errno RT_ConsumerImpl::deliver_slices(int64_t until, bool& delivered)
{
    unsigned slice_left = 0;
    for (;;) {
        // Filters' messages first: they belong to the message just delivered.
        dispatch_batch.put_front(m_produced_messages);
        if (slice_left == 0 || dispatch_batch.empty()) {
            // A slice ends, after so many messages or with the batch in
            // hand: the one place the clock is read.  A batch is taken
            // whole, in one splice, however many slices it then lasts.
            if (out_of_time(until, delivered)) return RT_NO_ERROR;
            if (dispatch_batch.empty()) {
                const mono_clock_type taken_at = dispatch_batch.take();
                if (dispatch_batch.empty()) return RT_NO_ERROR;
                last_taken = taken_at;
            }
            slice_left = DISPATCH_SLICE_MESSAGES;
            dispatch_batch.count_left();
        }
        const RT_Consumer::CtrlCB ctrl_cb = connection_ctrl_cb;
        void* const ctrl_closure = conn_ctrl_closure;

        const uint32_t mark = high_water_mark.load(std::memory_order_relaxed);
        if (ctrl_cb && mark != 0 && connection.get_num_messages() >= mark) {
            RT_Message warning;
            warning.set_key("HIGH_WATER");
            ctrl_cb(is_connected, &warning, ctrl_closure);
            if (!in_dispatch) return RT_E_SHUTDOWN;
            if (dispatch_batch.empty()) continue;  // a clear_queue or a disconnect in the callback
        }

        --slice_left;
        delivered = true;
        // A callback that closes the connection drops the rest of the batch
        // (disconnect): a "CONNECTED" among it would announce a line gone.
        const rt_errno rc = deliver_one(ctrl_cb, ctrl_closure);
        if (!in_dispatch) return RT_E_SHUTDOWN;
        if (rc != RT_NO_ERROR) return rc;
    }
}

rt_errno RT_ConsumerImpl::deliver_one(RT_Consumer::CtrlCB ctrl_cb, void* ctrl_closure)
{
    if (dispatch_batch.control_next()) return deliver_control(ctrl_cb, ctrl_closure);
    DispatchBatch::DataInHand current(dispatch_batch);
    prefetch_ahead(dispatch_batch.messages(), server_subs, client_subs);
    RT_Message& msg = current.message();
    if (msg.get_tag() < 0)
        log_error_text(__FILE__, __LINE__, "Assertion Failed: srv_tag >= 0 && \"Negative srv_tag\"\n");
    return handle_data(msg);
}

rt_errno RT_ConsumerImpl::deliver_control(RT_Consumer::CtrlCB ctrl_cb, void* ctrl_closure)
{
    DispatchBatch::ControlInHand control(dispatch_batch, num_disconnects);
    const rt_errno rc = handle_control(control, ctrl_cb, ctrl_closure);
    control.delivered();
    return rc;
}

rt_errno RT_ConsumerImpl::deliver_held(QueuedMsgs_t& notice)
{
    // The round is this call's as a dispatch's would be: the level stays
    // down throughout, and only what is left when it ends raises it.
    const ConsumerConnection::Looking looking(connection);
    const DispatchBatch::Settle settle(dispatch_batch);
    dispatch_batch.hold(notice);
    return deliver_control(nullptr, nullptr);
}

rt_errno RT_ConsumerImpl::handle_control(DispatchBatch::ControlInHand& control, RT_Consumer::CtrlCB cb,
                                         void* closure)
{
    QueuedMsg& entry = control.entry();
    RT_Message& msg = *entry.get();
    // A control message whose callback, or a callback of the step after it,
    // threw: what is left of it, the rest of its stale round if it began one.
    if (entry.called()) {
        if (control.round_started()) return run_stale_round(is_control(key_of(msg), "DISCONNECTED"));
        return after_control_callback(key_of(msg), msg, control);
    }
    log_info_text(__FILE__, __LINE__, "CTRL message: " + to_string(msg) + "\n");
    const std::string key = key_of(msg);
    if (key.empty()) {
        log_error_text(__FILE__, __LINE__, "Assertion Failed: ctrl_sz > 0\n");
        log_error_text(__FILE__, __LINE__,
                       "Assertion Failed: ctrl_type != NULL && *ctrl_type && \"Empty control type\"\n");
    }

    if (is_control(key, "DISCONNECTED")) {
        is_connected = false;
        available_services.clear();
    } else if (is_control(key, "CONNECTED")) {
        is_connected = true;
        connection.line_announced_by(&msg, &seen_line);  // the engine's notice of the line up now
        insert_services(&msg);
    } else if (is_control(key, "SERVICE_ENABLE")) {
        insert_services(&msg);
    } else if (is_control(key, "SERVICE_DISCONNECT") || is_control(key, "SERVICE_DISABLE")) {
        remove_services(&msg);
    } else if (is_control(key, "TERMINATE")) {
        log_error_text(__FILE__, __LINE__, "Received a TERMINATE message\n");
        if (msg.get_error() != 0) {
            int len = 0;
            const char* why = msg.get_error_description(&len);
            log_error_text(__FILE__, __LINE__,
                           "TERMINATE reason: " + std::string(why, static_cast<size_t>(len)) +
                               "; err: " + std::to_string(msg.get_error()) + "\n");
        }
    }

    const uint32_t disconnects_before = num_disconnects;
    // Without a callback too: what an exception leaves is the step after it.
    entry.mark_called();
    if (cb) {
        cb(is_connected, &msg, closure);
        if (!in_dispatch) return RT_E_SHUTDOWN;
    }
    // The application closed the line in its callback (a connect on an open
    // consumer closes it first): this notice speaks of a line before that,
    // and acting on it now would mark a newer line's subscriptions stale or
    // request them for a line gone.  The close forgot the subscriptions or
    // posted a "DISCONNECTED" of its own, and a new line has its own notice.
    if (num_disconnects != disconnects_before) return RT_NO_ERROR;
    return after_control_callback(key, msg, control);
}

rt_errno RT_ConsumerImpl::after_control_callback(const std::string& key, RT_Message& msg,
                                                 DispatchBatch::ControlInHand& control)
{
    if (is_control(key, "DISCONNECTED")) return handle_server_disconnect({}, control);
    if (is_control(key, "CONNECTED") || is_control(key, "SERVICE_ENABLE")) {
        reconnect_services(&msg);
        return RT_NO_ERROR;
    }
    if (is_control(key, "SERVICE_DISCONNECT")) return disconnect_services(&msg, control);
    if (is_control(key, "TERMINATE")) {
        log_error_text(__FILE__, __LINE__,
                       "Client didn't handle TERMINATE control message.  Disconnecting and returning "
                       "RT_E_SHUTDOWN from dispatch()\n");
        // Keeps the subscriptions for the application's next connect.
        disconnect(this, true);
        return RT_E_SHUTDOWN;
    }
    return RT_NO_ERROR;
}

void RT_ConsumerImpl::refuse_data(const RT_Message& msg)
{
    if (msg.is_closed()) return;
    log_warn_text(__FILE__, __LINE__, "Sending a cancel for invalid tag: " + std::to_string(msg.get_tag()) + "\n");
    connection.add_cancel(msg.get_tag());
}

rt_errno RT_ConsumerImpl::handle_data(RT_Message& msg)
{
    const std::shared_ptr<SrvSubscription>* const entry = server_subs.get(msg.get_tag());
    if (!entry) {
        log_error_text(__FILE__, __LINE__, "NOT_POSSIBLE, investigate bad tag ASAP M:" + to_string(msg) + "\n");
        refuse_data(msg);
        return RT_NO_ERROR;
    }
    // Held for the whole pass: a callback may drop it from the tables.
    const std::shared_ptr<SrvSubscription> srv_s = *entry;
    switch (srv_s->state) {
    case SrvSubscription::STATE_CONNECTED:
    case SrvSubscription::STATE_STALE_CONNECTED:
        if (*msg.get_key() == '\0' && !srv_s->key.empty())
            msg.set_key(srv_s->key.c_str(), static_cast<int>(srv_s->key.size()));
        if (caching_enabled) srv_s->rec->apply(msg, true);
        if (msg.is_closed()) {
            srv_s->state = SrvSubscription::STATE_DISCONNECTED;
            srv_sub_map.erase(std::make_pair(srv_s->service, srv_s->key));
        } else {
            srv_s->state = msg.is_stale() ? SrvSubscription::STATE_STALE_CONNECTED : SrvSubscription::STATE_CONNECTED;
        }
        dispatch_batch.clients().assign(srv_s->clnt_tags.begin(), srv_s->clnt_tags.end());
        return deliver_to_clients(srv_s, msg);
    case SrvSubscription::STATE_PENDING_DISCONNECT:
        if (msg.is_closed()) {
            srv_s->state = SrvSubscription::STATE_DISCONNECTED;
            cancel_server(srv_s->tag);
        }
        return RT_NO_ERROR;
    case SrvSubscription::STATE_PENDING_CONNECT:
        return handle_pending(srv_s, msg);
    default: {
        std::ostringstream info;
        info << "tag={" << srv_s->tag << "},in_cb={" << srv_s->in_cb << "},state={" << srv_s->state << "},nctags={"
             << srv_s->clnt_tags.size() << "},service={" << srv_s->service << "},key={" << srv_s->key << "}\n";
        log_error_text(__FILE__, __LINE__, "NOT_POSSIBLE, investigate bad state ASAP M:" + to_string(msg) + "\n");
        log_info_text(__FILE__, __LINE__, info.str());
        std::ostringstream rec_p;
        rec_p << "rec_p=";
        if (caching_enabled)
            rec_p << static_cast<const void*>(srv_s->rec.get());
        else
            rec_p << "NULL";
        log_info_text(__FILE__, __LINE__, rec_p.str() + "\n");
        refuse_data(msg);
        return RT_NO_ERROR;
    }
    }
}

rt_errno RT_ConsumerImpl::deliver_to_clients(const std::shared_ptr<SrvSubscription>& srv_s, RT_Message& msg)
{
    std::vector<int>& clients = dispatch_batch.clients();
    if (clients.empty()) return RT_NO_ERROR;
    RT_Record& rec = *srv_s->rec;
    process_filters(msg, rec);
    // Last attached first.
    while (!clients.empty()) {
        // Read before the callback, which may cancel it: no reference is kept.
        const ClntSubscription* const clnt_s = next_cb_client(msg);
        if (!clnt_s) continue;
        const rt_errno rc = invoke_cb(srv_s.get(), clnt_s->cb, clnt_s->tag, &msg, &rec, clnt_s->closure);
        if (rc != RT_NO_ERROR) return rc;
    }
    return RT_NO_ERROR;
}

const ClntSubscription* RT_ConsumerImpl::next_cb_client(RT_Message& msg)
{
    std::vector<int>& clients = dispatch_batch.clients();
    const int clnt_tag = clients.back();
    clients.pop_back();
    msg.set_tag(clnt_tag);
    const std::shared_ptr<ClntSubscription>* const entry = client_subs.get(clnt_tag);
    return entry ? entry->get() : nullptr;
}

rt_errno RT_ConsumerImpl::handle_pending(const std::shared_ptr<SrvSubscription>& srv_s, RT_Message& msg)
{
    const int clnt_tag = srv_s->clnt_tags.empty() ? -1 : srv_s->clnt_tags.front();
    const auto clnt_it = client_subs.find(clnt_tag);
    if (clnt_it == client_subs.end()) {
        log_error_text(__FILE__, __LINE__, "No subscription for tag " + std::to_string(clnt_tag) + " exists\n");
        return RT_NO_ERROR;
    }
    const std::shared_ptr<ClntSubscription> clnt_s = clnt_it->second;

    if (!msg.is_complete() && !msg.is_closed()) {
        // A partial answer before the first image: shown with an image of its own.
        RT_Record temporary(msg);
        process_filters(msg, temporary);
        msg.set_tag(clnt_tag);
        return invoke_cb(srv_s.get(), clnt_s->cb, clnt_tag, &msg, &temporary, clnt_s->closure);
    }

    if (msg.is_closed()) {
        // Refused, or ended before it began.
        srv_s->state = SrvSubscription::STATE_DISCONNECTED;
        if (caching_enabled) {
            if (holds_image(*srv_s->rec)) {
                const std::string rec_key = key_of(*srv_s->rec);
                log_warn_text(__FILE__, __LINE__, "Closing stream for a once valid record: " + rec_key + "\n");
                if (key_of(msg) != rec_key) {
                    log_warn_text(__FILE__, __LINE__, "reset msg key: " + key_of(msg) + "\n");
                    msg.set_key(rec_key.c_str(), static_cast<int>(rec_key.size()));
                }
            }
            srv_s->rec.reset(new RT_Record(msg));
        }
        process_filters(msg, *srv_s->rec);
        msg.set_tag(clnt_tag);
        return invoke_cb(srv_s.get(), clnt_s->cb, clnt_tag, &msg, srv_s->rec.get(), clnt_s->closure);
    }

    // The first complete image.
    srv_s->state = msg.is_stale() ? SrvSubscription::STATE_STALE_CONNECTED : SrvSubscription::STATE_CONNECTED;
    if (clnt_s->req.get_type() == RT_Request::REQUEST_TYPE_SNAP)
        log_error_text(__FILE__, __LINE__, "server should send a complete message and close stream\n");
    srv_s->key = key_of(msg);
    if (srv_s->key.empty()) log_error_text(__FILE__, __LINE__, "empty key in message: " + to_string(msg) + "\n");
    if (caching_enabled && holds_image(*srv_s->rec)) {
        // A re-request after recovery: the image is rebuilt from this message.
        const std::string old_key = key_of(*srv_s->rec);
        if (old_key != srv_s->key)
            log_warn_text(__FILE__, __LINE__, "Key changed on re-request from " + old_key + " to " + srv_s->key + "\n");
        srv_s->rec.reset(new RT_Record);
    }

    std::shared_ptr<SrvSubscription> serving = srv_s;
    const auto entry = srv_sub_map.emplace(std::make_pair(srv_s->service, srv_s->key), srv_s->tag);
    if (!entry.second && entry.first->second != srv_s->tag) {
        const auto other = server_subs.find(entry.first->second);
        if (other == server_subs.end()) {
            // The entry outlived its subscription: this one takes its place.
            log_error_text(__FILE__, __LINE__,
                           "No server subscription with tag " + std::to_string(entry.first->second) + " exists\n");
            entry.first->second = srv_s->tag;
        } else {
            // The same record twice: the client moves to the older
            // subscription and the duplicate is cancelled on the server.
            serving = other->second;
            if (serving->state != srv_s->state)
                log_warn_text(__FILE__, __LINE__,
                              "TODO: check state: new=" + std::to_string(srv_s->state) +
                                  " old=" + std::to_string(serving->state) + "\n");
            clnt_s->srv_tag = serving->tag;
            clnt_s->req.rep->tag = serving->tag;
            clnt_s->tag_pointer = serving->clnt_tags.insert(serving->clnt_tags.end(), clnt_tag);
            srv_s->clnt_tags.clear();
            srv_s->state = SrvSubscription::STATE_PENDING_CONNECT;
            cancel_server(srv_s->tag);
        }
    }
    if (caching_enabled) serving->rec->apply(msg, true);
    // Filters keep their state by server tag, and the duplicate's is gone
    // with its cancel: the message is now the serving subscription's.
    msg.set_tag(serving->tag);
    process_filters(msg, *serving->rec);
    msg.set_tag(clnt_tag);
    return invoke_cb(serving.get(), clnt_s->cb, clnt_tag, &msg, serving->rec.get(), clnt_s->closure);
}

// --- one callback -----------------------------------------------------------

void RT_ConsumerImpl::fill_unchanged_fields(RT_Message& msg, const RT_Record& rec)
{
    int len = 0;
    const char* list = msg.get(FIDS::UNCHANGED_FIELDS, &len);
    const std::string fids = list ? std::string(list, static_cast<size_t>(len)) : std::string();
    size_t start = 0;
    while (start <= fids.size() && !fids.empty()) {
        const size_t comma = std::min(fids.find(',', start), fids.size());
        const std::string piece = fids.substr(start, comma - start);
        start = comma + 1;
        if (piece.empty()) continue;
        errno = 0;
        char* end = nullptr;
        const long fid = std::strtol(piece.c_str(), &end, 10);
        if (end == piece.c_str() || errno == ERANGE || fid < INT_MIN || fid > INT_MAX) {
            log_info_text(__FILE__, __LINE__, "Exception with UNCHANGED_FIELDS manipulation :std::exception\n");
            continue;
        }
        int value_len = 0;
        const char* value = rec.get(static_cast<int>(fid), &value_len);
        msg.set(static_cast<int>(fid), value ? value : "", value ? value_len : 0);
    }
    msg.erase(FIDS::UNCHANGED_FIELDS);
}

void RT_ConsumerImpl::warn_slow_callback(double elapsed, size_t threshold, size_t warnings_left, const RT_Message& msg)
{
    int e_len = 0;
    const char* e_desc = msg.get_error_description(&e_len);
    std::ostringstream os;
    os << std::fixed << std::setprecision(0) << "Spent in call-back: " << elapsed
       << " usec, warning threshold: " << threshold
       << " usec, total calls: " << (m_cb_count.load(std::memory_order_relaxed) + 1)
       << ", average cb time: " << m_avg_cb_time_us.load(std::memory_order_relaxed) << " usec, warning # " << (101 - warnings_left) << "/"
       << CB_WARN_LIMIT_MAX << ", queue size: " << connection.get_num_messages()
       << ", avg msg age: " << connection.avg_msg_age() << " usec, msg key: " << key_of(msg)
       << ", tag: " << msg.get_tag() << ", size: " << msg.size() << ", fields #: " << msg.count()
       << ", e: " << msg.get_error() << ", " << std::string(e_desc, static_cast<size_t>(e_len)) << "\n";
    log_warn_text(__FILE__, __LINE__, os.str());
}

rt_errno RT_ConsumerImpl::invoke_cb(SrvSubscription* srv_s, RT_Consumer::MesgCB cb, int clnt_tag, RT_Message* msg,
                                    RT_Record* rec, void* closure)
{
    if (!cb) return RT_NO_ERROR;
    srv_s->in_cb = SrvSubscription::CB_RUNNING;
    try {
        timed_cb(cb, clnt_tag, msg, rec, closure);
    } catch (...) {
        // The mark ends as after a return (a cancel made meanwhile is
        // carried out), and the exception goes on to the application.
        end_cb(srv_s);
        throw;
    }
    return end_cb(srv_s);
}

void RT_ConsumerImpl::timed_cb(RT_Consumer::MesgCB cb, int clnt_tag, RT_Message* msg, RT_Record* rec,
                               void* closure)
{
    // A wall clock: a callback that blocks without using the processor is
    // slow all the same.
    const size_t threshold = static_cast<size_t>(m_cb_warn_time_threshold_us.load(std::memory_order_relaxed));
    const mono_clock_type start = threshold > 0 ? mono_clock_type::now() : mono_clock_type{0};
    if (is_send_unchanged_fields && rec && holds_image(*rec)) fill_unchanged_fields(*msg, *rec);

    cb(clnt_tag, msg, rec, closure);

    if (threshold > 0) {
        const double elapsed = elapsed_us(start);
        // Only dispatch writes them: the loads and stores need not be one step.
        const uint64_t count = m_cb_count.load(std::memory_order_relaxed);
        m_avg_cb_time_us.store((static_cast<double>(count) * m_avg_cb_time_us.load(std::memory_order_relaxed) +
                                elapsed) /
                                   static_cast<double>(count + 1),
                               std::memory_order_relaxed);
        if (elapsed >= static_cast<double>(threshold)) {
            // Counted down so that a reset by the setter meanwhile is not undone.
            size_t left = m_cb_warn_limit.load(std::memory_order_relaxed);
            while (left != 0 && !m_cb_warn_limit.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            }
            if (left != 0) warn_slow_callback(elapsed, threshold, left, *msg);
        }
        m_cb_count.store(count + 1, std::memory_order_relaxed);
    }
}

rt_errno RT_ConsumerImpl::end_cb(SrvSubscription* srv_s)
{
    if (!in_dispatch) {
        srv_s->in_cb = SrvSubscription::CB_NONE;
        return RT_E_SHUTDOWN;
    }
    switch (srv_s->in_cb) {
    case SrvSubscription::CB_NONE:
    case SrvSubscription::CB_RUNNING:
        srv_s->in_cb = SrvSubscription::CB_NONE;
        return RT_NO_ERROR;
    case SrvSubscription::CB_CANCEL_DEFERRED:
        cancel_server(srv_s->tag);
        return RT_NO_ERROR;
    default:
        // The tables were cleared under the callback (a disconnect).
        srv_s->in_cb = SrvSubscription::CB_NONE;
        srv_s->clear();
        srv_s->service.clear();
        srv_s->key.clear();
        return RT_E_NO_CONN;
    }
}

}  // namespace WOX
