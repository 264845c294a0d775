/*
 * Forwards connection, request, tag and logging calls without keeping state of its own. Connection
 * and data calls go to the consumer that dflt() returns, and its results are handed back
 * unchanged, so callers share that consumer's callbacks, tags and connection. The log methods of
 * KZO and the free function rt_log_p go to Logger instead and need no consumer.
 */
#include <zarn/rt_api.h>

#include <zarn/Logger.h>
#include <zarn/private/logger_internal.h>
#include <zarn/zarn_dll.h>

#include <climits>
#include <string>

namespace WOX {

namespace {

// The default consumer is asked for on each call rather than kept in a variable here, so this one
// function decides which consumer the forwards below use.
RT_Consumer& dflt()
{
    return RT_Consumer::get_default();
}

// Logger::log prints through "%.*s", whose length is an int.
int printable_length(size_t size)
{
    // A size above INT_MAX is cut to it. With a 32-bit int, a plain cast of 3000000000 would
    // typically give -1294967296, and printf takes a negative precision as none at all, so it
    // would read on to a NUL byte.
    return size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

} // namespace

void rt_log_p(RT_LogLevel severity, const char* msg, size_t size, const char* file, int line)
{
    if (msg == nullptr) return;
    // RT_LOG_INFO and RT_LOG_ALL have their own Logger entry points, and the RT_LOG_ALL one drops
    // file and line. Other severities are cast by number, so RT_LogLevel and LogLevel must keep
    // matching values.
    switch (severity) {
    case RT_LOG_INFO:
        Logger::log_info_p(file, line, msg, size);
        break;
    case RT_LOG_ALL:
        Logger::log(msg, size);
        break;
    default:
        Logger::log_p(static_cast<LogLevel>(severity), file, line, msg, size);
        break;
    }
}

void KZO::set_connection_ctrl_cb(RT_Consumer::CtrlCB cb, void* closure, void** old_closure)
{
    dflt().set_connection_ctrl_cb(cb, closure, old_closure);
}

const char* KZO::get_connection_info(size_t* dest_sz)
{
    return dflt().get_connection_info(dest_sz);
}

rt_errno KZO::set_connection_info(const char* connection_string)
{
    return dflt().set_connection_info(connection_string);
}

rt_errno KZO::set_connection_info(const char* host_name, const char* user, const char* passwd)
{
    return dflt().set_connection_info(host_name, user, passwd);
}

rt_errno KZO::set_connection_info(const char* host_port, const char* user, const char* file_name,
                                  const char* key, const char* counter, const char* path, bool force_input,
                                  bool machine_account)
{
    // Six neighbouring parameters share the type const char*, so swapping two of them still
    // compiles; keep this order equal to the consumer's.
    return dflt().set_connection_info(host_port, user, file_name, key, counter, path, force_input,
                                      machine_account);
}

rt_errno KZO::set_otp_app_id(const char* app_id)
{
    return dflt().set_otp_app_id(app_id);
}

rt_errno KZO::set_otp_device_id(const char* device_id)
{
    return dflt().set_otp_device_id(device_id);
}

rt_errno KZO::request_passcode(const char* user, const char* serial)
{
    return dflt().request_passcode(user, serial);
}

rt_errno KZO::get_key_and_counter(const char* user, const char* serial, const char* passcode,
                                  KeyCounter& key_counter_out)
{
    return dflt().get_key_and_counter(user, serial, passcode, key_counter_out);
}

rt_errno KZO::connect(bool async_connect)
{
    // The interface version and platform are added here from RT_Consumer's constants, so callers
    // of this method choose only whether to connect asynchronously.
    return dflt().connect(async_connect, RT_Consumer::INTERFACE_VERSION, RT_Consumer::PLATFORM);
}

rt_errno KZO::disconnect(bool keep_registrations)
{
    return dflt().disconnect(keep_registrations);
}

bool KZO::is_connected()
{
    return dflt().is_connected();
}

const char* KZO::get_connected_host()
{
    return dflt().get_connected_host();
}

rt_errno KZO::workstation_connect(bool async_connect)
{
    return dflt().workstation_connect(async_connect);
}

rt_errno KZO::workstation_connect(const char* user, const char* passwd, bool async_connect)
{
    return dflt().workstation_connect(user, passwd, async_connect);
}

RT_Consumer::NtfyFxn KZO::set_notify_function(RT_Consumer::NtfyFxn notify_fxn, void* closure,
                                              RT_Consumer::NtfyFxn thread_create_fxn,
                                              RT_Consumer::NtfyFxn thread_destroy_fxn, void** old_closure)
{
    // The three callbacks have the same type and are told apart by position alone: notify, then
    // thread create, then thread destroy, with the shared closure after the first.
    return dflt().set_notify_function(notify_fxn, closure, thread_create_fxn, thread_destroy_fxn,
                                      old_closure);
}

rt_errno KZO::get_notify_socket(void* socket)
{
    // The untyped pointer goes on as it is, so the compiler cannot check that it points to the
    // kind of object the consumer expects.
    return dflt().get_notify_socket(socket);
}

rt_errno KZO::lock()
{
    return dflt().lock();
}

rt_errno KZO::unlock()
{
    return dflt().unlock();
}

rt_errno KZO::create_mswin_dispatch_window()
{
    return dflt().create_mswin_dispatch_window();
}

rt_errno KZO::destroy_mswin_dispatch_window()
{
    return dflt().destroy_mswin_dispatch_window();
}

rt_errno KZO::dispatch(int max_wait_time_in_ms)
{
    return dflt().dispatch(max_wait_time_in_ms);
}

rt_errno KZO::request(const RT_Request& req, RT_Consumer::MesgCB cb, void* closure, int* tag)
{
    // The type of the last argument picks the overload: a pointer to a single int here, a vector
    // of tags in the next one.
    return dflt().request(req, cb, closure, tag);
}

rt_errno KZO::request(const RT_Request& req, RT_Consumer::MesgCB cb, void* closure, std::vector<int>& tags)
{
    return dflt().request(req, cb, closure, tags);
}

rt_errno KZO::cancel(int tag, void** closure)
{
    return dflt().cancel(tag, closure);
}

rt_errno KZO::get_record(int tag, const RT_Record** r, void** closure)
{
    // This form hands out a pointer to a const record through r, while the overload below works on
    // a record that the caller supplies.
    return dflt().get_record(tag, r, closure);
}

rt_errno KZO::get_record(int tag, RT_Record& r, void** closure)
{
    return dflt().get_record(tag, r, closure);
}

size_t KZO::get_services(RT_Message* msg)
{
    return dflt().get_services(msg);
}

rt_errno KZO::update_cb(int tag, RT_Consumer::MesgCB cb, void* closure, void** old_closure)
{
    return dflt().update_cb(tag, cb, closure, old_closure);
}

unsigned KZO::num_tags(unsigned* srv_tags)
{
    return dflt().num_tags(srv_tags);
}

int KZO::get_next_tag(int tag_after, unsigned* srv_tag)
{
    return dflt().get_next_tag(tag_after, srv_tag);
}

bool KZO::enable(RT_Feature& ftr)
{
    return dflt().enable(ftr);
}

bool KZO::disable(RT_Feature& ftr)
{
    return dflt().disable(ftr);
}

bool KZO::is_active(RT_Feature& ftr)
{
    return dflt().is_active(ftr);
}

void KZO::set_send_unchanged_fields(bool enable)
{
    dflt().set_send_unchanged_fields(enable);
}

bool KZO::set_http_proxy(const char* proxy_host)
{
    return dflt().set_http_proxy(proxy_host);
}

bool KZO::set_http_proxy(const char* proxy_host, const char* proxy_user, const char* proxy_password)
{
    return dflt().set_http_proxy(proxy_host, proxy_user, proxy_password);
}

void KZO::set_high_water_mark(unsigned high_water_mark)
{
    dflt().set_high_water_mark(high_water_mark);
}

unsigned KZO::get_high_water_mark()
{
    return dflt().get_high_water_mark();
}

size_t KZO::message_queue_size()
{
    return dflt().message_queue_size();
}

void KZO::clear_queue()
{
    dflt().clear_queue();
}

rt_errno KZO::log_open(const char* filename, bool append)
{
    // A null name is turned down before Logger is touched, so a log that is already open is not
    // affected by it.
    if (filename == nullptr) return RT_E_INVAL;
    // Any nonzero result from Logger::open is reported as RT_E_ACCESS, whatever its cause. The
    // label line is written only after a successful open.
    if (Logger::open(filename, append) != 0) return RT_E_ACCESS;
    log_info_text(__FILE__, __LINE__, std::string(woxrt_label) + "\n");
    return RT_NO_ERROR;
}

void KZO::log_close()
{
    Logger::close();
}

void KZO::log(RT_LogLevel severity, const char* msg, size_t size)
{
    if (msg == nullptr) return;
    // The text is passed as an argument, not as the format, so a '%' in it is printed as it
    // stands. It needs no closing NUL when size stays within the buffer, though a NUL inside ends
    // the output early. Unlike rt_log_p, this has no special case for RT_LOG_INFO or RT_LOG_ALL.
    Logger::log(static_cast<LogLevel>(severity), "%.*s", printable_length(size), msg);
}

RT_LogLevel KZO::log_level(RT_LogLevel new_level)
{
    // The level is cast by number on the way in and again on the way out, so the result is right
    // only while both enums agree.
    return static_cast<RT_LogLevel>(Logger::log_level(static_cast<LogLevel>(new_level)));
}

size_t KZO::log_set_max(size_t new_limit)
{
    return Logger::set_max_size(new_limit);
}

} // namespace WOX
