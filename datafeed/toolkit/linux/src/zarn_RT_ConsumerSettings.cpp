#include <zarn/KeyCounter.h>
#include <zarn/private/RT_Consumer.h>
#include <zarn/private/ServerList.h>
#include <zarn/private/logger_internal.h>
#include <zarn/private/secret_mask.h>
#include <zarn/private/secret_registry.h>

#include <string>

// Connection settings and passcode operations: the control callback lives in
// the body, everything else is the connection's, reached under the consumer
// lock.
namespace WOX {

namespace {

// A traced text as show() gives it; a null one puts the stream into its
// failed state.
template <typename Show>
std::ostream& traced(std::ostream& os, const char* text, Show show)
{
    if (text == nullptr)
        os.setstate(std::ios::badbit);
    else
        os << show(text);
    return os;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, TraceEntries t)
{
    return traced(os, t.text, [](const char* text) { return secret_mask::with_masked_passwords(text); });
}

std::ostream& operator<<(std::ostream& os, TraceHosts t)
{
    return traced(os, t.text, [&](const char* text) { return printable_hosts(text, t.one_host); });
}

std::ostream& operator<<(std::ostream& os, TraceUser t)
{
    return traced(os, t.text, [](const char* text) { return secret_mask::printable_user(text); });
}

std::ostream& operator<<(std::ostream& os, TraceSecret t)
{
    return traced(os, t.text, [](const char* text) { return masked(text); });
}

namespace {

// The end of the traces of the settings: they have no closing parenthesis.
const char* const UNCLOSED = "\n";

// The connection's operation under the consumer lock, its result unchanged;
// RT_E_INVAL for a destroyed consumer.
template <typename Op>
rt_errno on_connection(RT_ConsumerImpl* body, Op op)
{
    if (!body) return RT_E_INVAL;
    ScopedLock<RT_ConsumerImpl> guard(*body);
    return op(body->connection);
}

}  // namespace

void RT_Consumer::set_connection_ctrl_cb(CtrlCB cb, void* closure, void** old_closure)
{
    consumer_trace(__FILE__, __LINE__, [&](std::ostream& os) {
        os << "set_connection_ctrl_cb(" << (cb != nullptr ? 1 : 0) << ", " << closure;
    });
    if (!impl) return;
    ScopedLock<RT_ConsumerImpl> guard(*impl);
    if (old_closure) *old_closure = impl->conn_ctrl_closure;
    impl->conn_ctrl_closure = closure;
    impl->connection_ctrl_cb = cb;
}

rt_errno RT_Consumer::set_connection_info(const char* uri)
{
    secret_registry::add_user_info_of(uri);
    consumer_trace(__FILE__, __LINE__,
                   [&](std::ostream& os) { os << "set_connection_info(" << TraceEntries{uri}; });
    return on_connection(impl, [&](ConsumerConnection& c) { return c.set_connection_info(uri); });
}

rt_errno RT_Consumer::set_connection_info(const char* host_name, const char* user, const char* passwd)
{
    secret_registry::add_password(passwd);
    secret_registry::add_user_info_of(host_name);
    consumer_trace(__FILE__, __LINE__, [&](std::ostream& os) {
        os << "set_connection_info(" << TraceUser{user} << ":" << TraceSecret{passwd} << "@"
           << TraceHosts{host_name, true};
    }, UNCLOSED);
    return on_connection(impl, [&](ConsumerConnection& c) { return c.set_connection_info(host_name, user, passwd); });
}

rt_errno RT_Consumer::set_connection_info(const char* host_port, const char* user, const char* file_name,
                                          const char* key, const char* counter, const char* path, bool force_input,
                                          bool machine_account)
{
    secret_registry::add_password(key);
    secret_registry::add_user_info_of(host_port);
    consumer_trace(__FILE__, __LINE__, [&](std::ostream& os) {
        os << "set_connection_info(" << TraceUser{user} << ":" << TraceSecret{key} << "@"
           << TraceHosts{host_port, false};
    }, UNCLOSED);
    return on_connection(impl, [&](ConsumerConnection& c) {
        return c.set_connection_info(host_port, user, file_name, key, counter, path, force_input, machine_account);
    });
}

const char* RT_Consumer::get_connection_info(size_t* dest_sz) const
{
    consumer_trace(__FILE__, __LINE__, [](std::ostream& os) { os << "get_connection_info("; });
    if (!impl) return nullptr;
    ScopedLock<RT_ConsumerImpl> guard(*impl);
    return impl->connection.get_connection_info(dest_sz);
}

rt_errno RT_Consumer::set_otp_app_id(const char* app_id)
{
    consumer_trace(__FILE__, __LINE__, [&](std::ostream& os) {
        os << "set_otp_app_id(" << TraceText{app_id};
    }, UNCLOSED);
    // A null id would throw inside the connection; it is a bad argument.
    if (!app_id) return RT_E_INVAL;
    return on_connection(impl, [&](ConsumerConnection& c) { return c.set_otp_app_id(app_id); });
}

rt_errno RT_Consumer::set_otp_device_id(const char* device_id)
{
    consumer_trace(__FILE__, __LINE__, [&](std::ostream& os) {
        os << "set_otp_device_id(" << TraceText{device_id};
    }, UNCLOSED);
    if (!device_id) return RT_E_INVAL;
    return on_connection(impl, [&](ConsumerConnection& c) { return c.set_otp_device_id(device_id); });
}

rt_errno RT_Consumer::request_passcode(const char* user, const char* serial)
{
    consumer_trace(__FILE__, __LINE__, [&](std::ostream& os) {
        os << "request_passcode(" << TraceUser{user} << "-" << TraceText{serial};
    }, UNCLOSED);
    // Without the consumer's lock: the exchange may take its whole time
    // limit, and a dispatch or a disconnect must not wait for it.  The body
    // is read once: the destructor may clear `impl` meanwhile, and the
    // connection refuses the call once it has begun.
    RT_ConsumerImpl* const body = impl;
    if (!body) return RT_E_INVAL;
    return body->connection.request_passcode(user, serial);
}

rt_errno RT_Consumer::get_key_and_counter(const char* user, const char* serial, const char* passcode,
                                          KeyCounter& key_counter_out)
{
    // The passcode is not traced.
    consumer_trace(__FILE__, __LINE__, [&](std::ostream& os) {
        os << "get_key_and_counter(" << TraceUser{user} << "-" << TraceText{serial};
    }, UNCLOSED);
    RT_ConsumerImpl* const body = impl;  // read once and unlocked, as request_passcode does
    if (!body) return RT_E_INVAL;
    return body->connection.get_key_and_counter(user, serial, passcode, key_counter_out);
}

}  // namespace WOX
