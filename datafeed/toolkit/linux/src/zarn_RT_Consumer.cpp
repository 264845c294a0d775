#include <zarn/private/RT_Consumer.h>
#include <zarn/private/RT_FilterBase.h>
#include <zarn/private/logger_internal.h>
#include <zarn/private/secret_mask.h>
#include <zarn/private/secret_registry.h>
#include <zarn/sys/mutex.h>

#include <mutex>
#include <string>

// The consumer object: construction with its configuration, the default
// consumer, destruction (also while another thread dispatches) and the small
// operations that need no subscription.
namespace WOX {

// The three hosts of the passcode services belong to whoever deploys the
// library; until configured they name nothing that can be reached.
const ConfigDefault consumer_config_defaults[11] = {
    {"OTP_INDIV_SERVICE_HOST", "passcode-service.invalid"},
    {"OTP_INDIV_PASSCODE_PATH", "/services/Passcode"},
    {"OTP_INDIV_KEY_PATH", "/services/OtpKey"},
    {"OTP_INDIV_AUTH_HOST", "passcode-auth.invalid"},
    {"OTP_INDIV_AUTH_PATH", "/otpv1"},
    {"OTP_INDIV_TOKEN_HEADER", "X-Vantrel-Auth-Token"},
    {"OTP_MACHINE_AUTH_HOST", "machine-auth.invalid"},
    {"OTP_MACHINE_AUTH_PATH", "/fetchotpv1"},
    {"OTP_MACHINE_TOKEN_HEADER", "X-Wox-Auth-Token"},
    {"DEFAULT_OTP_APP_ID", "DF_TOLVANIX"},
    {"DEFAULT_OTP_DEVICE_ID", "00000000-0000-0000-0000-000000000000"},
};

std::ostream& operator<<(std::ostream& os, TraceText t)
{
    if (t.text == nullptr)
        os.setstate(std::ios::badbit);
    else
        os << t.text;
    return os;
}

namespace {

RT_Consumer* default_consumer = nullptr;  // written once, under zarn_global_lock_r

}  // namespace

// --- the body --------------------------------------------------------------

RT_ConsumerImpl::RT_ConsumerImpl(const char* config_path) : RT_ConsumerImpl(config_path, ConnectionPeriods()) {}

RT_ConsumerImpl::RT_ConsumerImpl(const char* config_path, const ConnectionPeriods& periods)
    : StatsManager::HoldReports(),
      StatsClient("RT_Consumer", true),
      Lockable(false, true),
      connection(periods),
      m_config(std::make_shared<ConfigFile>())
{
    // Reports may reach the body from here on: its hooks read only what the
    // connection keeps for them, all of it built by now.  The configuration
    // is read after this, so no report waits for its input.
    HoldReports::release();
    load_config(config_path);
}

RT_ConsumerImpl::~RT_ConsumerImpl()
{
    // Called with the consumer lock held once (the destructor's).
    stats_unsubscribe();
    connection_ctrl_cb = nullptr;
    conn_ctrl_closure = nullptr;
    for (RT_FilterBase* filter : m_filters) {
        filter->stop();
        delete filter;
    }
    m_filters.clear();
    clear_server_subs();
    clear_clnt_subs();
    num_disconnects = 0;
    is_connected = false;
    is_opened = false;
    notify_fd = -1;
    unlock();
}

void RT_ConsumerImpl::load_config(const char* path)
{
    // The path may be an http URL with credentials in it.
    secret_registry::add_user_info_of(path);
    log_info_text(__FILE__, __LINE__,
                  "Loading config from " + (path ? secret_mask::without_user_info(path) : "(null)") + "\n");
    // No path is no file: the defaults alone.
    const int rc = path ? m_config->read(path, false, true) : 22;
    if (rc != 0)
        log_warn_text(__FILE__, __LINE__, "Unable to read config: error " + std::to_string(rc) + "\n");
    set_missing_config_to_defaults();
    connection.set_config(m_config);
}

void RT_ConsumerImpl::set_missing_config_to_defaults()
{
    for (const ConfigDefault& d : consumer_config_defaults)
        if (!m_config->exists(d.key)) m_config->set(d.key, std::string(d.value));
}

void RT_ConsumerImpl::on_print_stats(std::ostream& os, sys_time_t ctime, int delta)
{
    connection.on_print_stats(os, ctime, delta);
}

void RT_ConsumerImpl::on_clear_stats(sys_time_t ctime)
{
    connection.on_clear_stats(ctime);
}

uint64_t RT_ConsumerImpl::get_bytes_read_count()
{
    return connection.get_bytes_read_count();
}

// --- the public object -----------------------------------------------------

RT_Consumer::RT_Consumer(const char* config_path) : impl(nullptr)
{
    consumer_trace(__FILE__, __LINE__, [](std::ostream& os) { os << "RT_Consumer("; });
    impl = new RT_ConsumerImpl(config_path);
}

RT_Consumer::~RT_Consumer()
{
    consumer_trace(__FILE__, __LINE__, [](std::ostream& os) { os << "~RT_Consumer("; });
    if (!impl) return;
    RT_ConsumerImpl* body = impl;
    // As disconnect does, before the lock, and for good: no passcode call
    // starts on a body that is going.
    ConsumerConnection::Cancel ending(body->connection, ConsumerConnection::Cancel::FOR_GOOD);
    ScopedLock<RT_ConsumerImpl> guard(*body);
    impl = nullptr;
    // A synchronous connect logging in on another thread still uses the body.
    body->end_connect_in_progress();
    if (!body->in_dispatch) {
        // The cancel stays raised until the connection's own end.
        ending.release();
        guard.dismiss();
        delete body;  // releases the lock before its mutex goes
        return;
    }
    // A dispatch (or a disconnect running callbacks) owns the body from now
    // on and deletes it once it holds the lock again.  Stop the engine here,
    // so that no application hook runs after this returns, and wake that
    // dispatch out of its wait.
    body->connection.close(true);
    ending.lower();
    body->connection.set_notify_function(nullptr, nullptr, nullptr, nullptr, nullptr);
    body->in_dispatch = false;
}

void BodyHold::end()
{
    if (!m_body) return;
    RT_ConsumerImpl* const body = m_body;
    m_body = nullptr;
    if (m_marked && !body->in_dispatch) {
        delete body;  // handed over; releases the lock before its mutex goes
        return;
    }
    if (m_marked) body->in_dispatch = false;
    body->unlock();
}

void BodyHold::mark()
{
    m_body->in_dispatch = true;
    m_marked = true;
}

RT_Consumer& RT_Consumer::get_default()
{
    static std::once_flag once;
    static RT_Consumer* remembered = nullptr;
    std::call_once(once, [] {
        // Built outside the process-wide lock: the constructor reads its
        // configuration (maybe over HTTP), and statistics reports wait on
        // that lock.  call_once keeps concurrent first calls to one consumer.
        RT_Consumer* made = new RT_Consumer("etc/woxrt.cfg");
        ScopedLock<sys_mutex_t> guard(zarn_global_lock_r);
        if (!default_consumer) default_consumer = made;
        remembered = default_consumer;
    });
    return *remembered;
}

rt_errno RT_Consumer::lock() const
{
    consumer_trace(__FILE__, __LINE__, [](std::ostream& os) { os << "lock("; });
    if (impl) impl->lock();
    return RT_NO_ERROR;
}

rt_errno RT_Consumer::unlock() const
{
    consumer_trace(__FILE__, __LINE__, [](std::ostream& os) { os << "unlock("; });
    if (impl) impl->unlock();
    return RT_NO_ERROR;
}

RT_Consumer::NtfyFxn RT_Consumer::set_notify_function(NtfyFxn notify_fxn, void* closure, NtfyFxn thread_create_fxn,
                                                      NtfyFxn thread_destroy_fxn, void** old_closure)
{
    if (!impl) return nullptr;
    ScopedLock<RT_ConsumerImpl> guard(*impl);
    return impl->connection.set_notify_function(notify_fxn, closure, thread_create_fxn, thread_destroy_fxn,
                                                old_closure);
}

rt_errno RT_Consumer::get_notify_socket(void* notify_socket) const
{
    if (!impl || !notify_socket) return RT_E_INVAL;
    consumer_trace(__FILE__, __LINE__, [&](std::ostream& os) { os << "get_notify_socket(" << notify_socket; });
    ScopedLock<RT_ConsumerImpl> guard(*impl);
    impl->connection.retry_level();
    *static_cast<int*>(notify_socket) = impl->notify_fd;
    return impl->notify_fd == -1 ? RT_E_NO_CONN : RT_NO_ERROR;
}

size_t RT_Consumer::message_queue_size() const
{
    return impl->queued_messages();
}

double RT_Consumer::avg_msg_age_in_queue() const
{
    return impl->connection.avg_msg_age();
}

uint64_t RT_Consumer::msg_count() const
{
    return impl->connection.msg_count();
}

size_t RT_Consumer::cb_warn_time_threshold() const
{
    return static_cast<size_t>(impl->m_cb_warn_time_threshold_us.load(std::memory_order_relaxed));
}

void RT_Consumer::cb_warn_time_threshold(size_t threshold)
{
    impl->m_cb_warn_limit.store(RT_ConsumerImpl::CB_WARN_LIMIT_MAX, std::memory_order_relaxed);
    impl->m_cb_warn_time_threshold_us.store(static_cast<double>(threshold), std::memory_order_relaxed);
}

double RT_Consumer::avg_cb_time() const
{
    return impl->m_avg_cb_time_us.load(std::memory_order_relaxed);
}

uint64_t RT_Consumer::cb_count() const
{
    return impl->m_cb_count.load(std::memory_order_relaxed);
}

uint64_t RT_Consumer::get_bytes_read_count()
{
    return impl->get_bytes_read_count();
}

void RT_Consumer::set_send_unchanged_fields(bool enable)
{
    impl->set_send_unchanged_fields(enable);
}

bool RT_Consumer::get_send_unchanged_fields() const
{
    return impl->is_send_unchanged_fields;
}

void RT_Consumer::set_high_water_mark(unsigned mark)
{
    impl->high_water_mark.store(mark, std::memory_order_relaxed);
}

unsigned RT_Consumer::get_high_water_mark() const
{
    return impl->high_water_mark.load(std::memory_order_relaxed);
}

void RT_Consumer::clear_queue()
{
    // Under the lock, which a dispatch holds while it delivers: the rest of
    // its batch (or what a call out of time left) goes with the queue, and
    // only what arrives after this is delivered, but for the control messages.
    ScopedLock<RT_ConsumerImpl> guard(*impl);
    impl->discard_data();
}

bool RT_Consumer::set_http_proxy(const char* proxy_host)
{
    if (!impl) return false;
    impl->connection.set_http_proxy(proxy_host);
    return true;
}

bool RT_Consumer::set_http_proxy(const char* proxy_host, const char* proxy_user, const char* proxy_password)
{
    if (!impl) return false;
    impl->connection.set_http_proxy(proxy_host, proxy_user, proxy_password);
    return true;
}

rt_errno RT_Consumer::workstation_connect(bool)
{
    return RT_E_INVAL;
}

rt_errno RT_Consumer::workstation_connect(const char*, const char*, bool)
{
    return RT_E_INVAL;
}

rt_errno RT_Consumer::create_mswin_dispatch_window()
{
    consumer_trace(__FILE__, __LINE__, [](std::ostream& os) { os << "create_mswin_dispatch_window("; });
    return RT_E_INVAL;
}

rt_errno RT_Consumer::destroy_mswin_dispatch_window()
{
    consumer_trace(__FILE__, __LINE__, [](std::ostream& os) { os << "destroy_mswin_dispatch_window("; });
    return RT_E_INVAL;
}

}  // namespace WOX
