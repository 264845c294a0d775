// The connection's passcode identifiers and its passcode service calls: thin
// members over passcode_service, which holds the logic.
//
// These run on application threads without the connection's lock, so that
// they never wait for a login's HTTPS exchanges on the communication thread.
// They read the configuration and the proxy settings unlocked: the consumer
// sets its configuration once, at construction, and an application that
// changes the proxy does so before, not while, it asks the passcode service.
#include <zarn/private/ConsumerConnection.h>

#include <zarn/private/PasscodeService.h>
#include <zarn/private/conn_log.h>
#include <zarn/private/https_service.h>

#include <algorithm>
#include <string>

namespace WOX {

int ConsumerConnection::set_otp_app_id(const char* app_id)
{
    std::string id(app_id);  // a null id throws here, before anything changes
    ScopedLock<Lockable> guard(otp_variable_lock);
    otp_app_id.swap(id);
    return 0;
}

int ConsumerConnection::set_otp_device_id(const char* device_id)
{
    std::string id(device_id);
    ScopedLock<Lockable> guard(otp_variable_lock);
    otp_device_id.swap(id);
    return 0;
}

std::string ConsumerConnection::get_otp_app_id()
{
    ScopedLock<Lockable> guard(otp_variable_lock);
    return passcode_service::id_or_default(otp_app_id, config_or_empty(m_config), "DEFAULT_OTP_APP_ID");
}

std::string ConsumerConnection::get_otp_device_id()
{
    ScopedLock<Lockable> guard(otp_variable_lock);
    return passcode_service::id_or_default(otp_device_id, config_or_empty(m_config), "DEFAULT_OTP_DEVICE_ID");
}

HttpsServiceSettings ConsumerConnection::https_settings(const ConfigFile& config) const
{
    HttpsServiceSettings settings = https_service_settings(config, proxy_host, proxy_user, proxy_password);
    settings.cancel = &https_cancel;
    return settings;
}

HttpsServiceSettings ConsumerConnection::login_https_settings() const
{
    HttpsServiceSettings settings = https_settings(config_or_empty(m_config));
    settings.time_limit_sec = m_login_exchange_limit_s;
    return settings;
}

ConsumerConnection::Cancel::Cancel(ConsumerConnection& c, Span span) : m_c(&c)
{
    c.raise_cancel(span);
}

void ConsumerConnection::Cancel::lower()
{
    if (m_c) m_c->lower_cancel();
    m_c = nullptr;
}

void ConsumerConnection::raise_cancel(Cancel::Span span)
{
    {
        // Raised until its raiser lowers it: no other close lowers it, and
        // the gate of the passcode calls stays shut while any is raised.
        ScopedLock<Lockable> guard(app_exchanges_lock);
        ++m_cancel_requests;
        if (span == Cancel::FOR_GOOD) m_cancelled_for_good = true;
        https_cancel.store(true);
        for (std::atomic<bool>* cancel : app_exchanges) cancel->store(true);
    }
    // A connect attempt waiting for the server (its TCP connect, the init
    // message, the login answer) wakes and ends as well.  The engine holds
    // the lock only between its waits, so this does not wait long for it.
    ScopedLock<ConsumerConnection> guard(*this);
    if (app_comm_sock != -1) send_notify(app_comm_sock, 0);
}

void ConsumerConnection::lower_cancel()
{
    ScopedLock<Lockable> guard(app_exchanges_lock);
    if (--m_cancel_requests == 0) https_cancel.store(false);
}

bool ConsumerConnection::app_exchanges_running()
{
    ScopedLock<Lockable> guard(app_exchanges_lock);
    return !app_exchanges.empty();
}

template <typename Exchange>
int ConsumerConnection::app_exchange(const char* what, Exchange exchange)
{
    // Registered before anything of this connection is read: from here on
    // the destructor waits for this call and a cancel ends it.  https_cancel
    // falls once the closes that raised it are done, which may be before
    // such a call sees it: each call keeps a flag of its own instead.
    std::atomic<bool> cancel{false};
    bool admitted;
    {
        ScopedLock<Lockable> guard(app_exchanges_lock);
        admitted = m_cancel_requests == 0 && !m_cancelled_for_good;
        if (admitted) app_exchanges.push_back(&cancel);
    }
    if (!admitted) {
        // Nothing of the connection is touched any more: it may be going.
        ZARN_CONN_LOG(ZARN_LOG_ERROR, std::string("RT: ") + what +
                                          " refused: the consumer is disconnecting or being destroyed e:" +
                                          std::to_string(RT_E_SHUTDOWN) + "\n");
        return RT_E_SHUTDOWN;
    }
    struct Unregister {
        ConsumerConnection& c;
        std::atomic<bool>* flag;
        ~Unregister()
        {
            ScopedLock<Lockable> guard(c.app_exchanges_lock);
            c.app_exchanges.erase(std::find(c.app_exchanges.begin(), c.app_exchanges.end(), flag));
        }
    } unregister{*this, &cancel};
    const std::shared_ptr<const ConfigFile> config = m_config;
    const ConfigFile& cfg = config_or_empty(config);
    HttpsServiceSettings settings = https_settings(cfg);
    settings.cancel = &cancel;
    const int rc = exchange(cfg, settings);
    // Whatever the exchange made of it, a cancelled call has one code.
    return rc != 0 && cancel.load() ? RT_E_SHUTDOWN : rc;
}

int ConsumerConnection::make_https_post_request(const std::string& host, const std::string& path,
                                                const std::string& payload, std::string& response_out)
{
    return app_exchange(
        "make_https_post_request", [&](const ConfigFile&, const HttpsServiceSettings& settings) {
            return passcode_service::make_https_post_request(settings, host, path, payload, response_out);
        });
}

int ConsumerConnection::request_passcode(const char* user, const char* serial)
{
    return app_exchange(
        "request_passcode", [&](const ConfigFile& config, const HttpsServiceSettings& settings) {
            return passcode_service::request_passcode(config, settings, get_otp_app_id(), user, serial);
        });
}

int ConsumerConnection::get_key_and_counter(const char* user, const char* serial, const char* passcode,
                                            KeyCounter& key_counter_out)
{
    return app_exchange(
        "get_key_and_counter", [&](const ConfigFile& config, const HttpsServiceSettings& settings) {
            return passcode_service::get_key_and_counter(config, settings, get_otp_app_id(), user, serial,
                                                         passcode, key_counter_out);
        });
}

}  // namespace WOX
