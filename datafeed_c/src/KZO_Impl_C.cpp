/*
 * Gives C callers the static functions of KZO, plus a few operations sent straight to
 * RT_Consumer::get_default(). The helpers errno_call, void_call, connect_call and level2_call run
 * the C++ call behind guarded_value, so an exception is logged and comes back as an error code or
 * a neutral value. Requests, cancellations, callback updates and closure lookups go through a
 * ClosureBook built over three globals, which carry its state from one call to the next. The tag
 * that KZO_request fills in names the request in those later calls.
 */
#include <RT_Api_C.h>
#include <RT_Consumer_C.h>

#include <private/closures_c.h>
#include <private/guard_c.h>
#include <private/handles_c.h>

#include <Level2Feature.h>
#include <zarn/rt_api.h>

using WOX::KZO;
using WOX::CApi::guarded_value;
using WOX::CApi::held;
using WOX::CApi::to_c_errno;

extern "C" {
// These three globals hold what the ClosureBook needs between calls, since a request outlives the
// call that made it. C linkage keeps their symbol names unmangled, so renaming one changes what
// the linker sees.
WOX::CApi::WrappedClosures kzo_wrapped_closures;
WOX::CApi::TagToMapId kzo_tag_to_map_id;
int kzo_next_map_id = 0;
}

namespace {

// The application's control callback for the default consumer.
CtrlCbWrapperClosure s_ctrl_cb_closure;

// Makes a fresh book for each operation. The book is a temporary that dies at the end of the
// calling expression, so anything that must last until the next call has to live in the globals
// passed here.
WOX::CApi::ClosureBook kzo_book()
{
    return WOX::CApi::ClosureBook(kzo_next_map_id, kzo_wrapped_closures, kzo_tag_to_map_id);
}

// An rt_errno operation behind the exception wall.
template <typename Op> rt_errno_c errno_call(const char* function, Op op) noexcept
{
    // guarded_value takes its return type from the fallback, here the C enumeration, so op's own
    // rt_errno is converted inside the lambda. A caller sees RT_E_RESOURCE both for an exception
    // and when op itself returns that code; the log entry marks the first case.
    return guarded_value(function, RT_E_RESOURCE, [&] { return to_c_errno(op()); });
}

// A void operation behind the exception wall.
template <typename Op> void void_call(const char* function, Op op) noexcept
{
    // guarded_value has to return something, so the body ends in true and the bool is dropped. The
    // caller of a void function gets no sign of a failure; it shows up in the log alone.
    guarded_value(function, false, [&] {
        op();
        return true;
    });
}

// The connect family: the version line is logged before the attempt, so it is written even when
// the connection then fails.
template <typename Op> rt_errno_c connect_call(const char* function, Op op) noexcept
{
    return errno_call(function, [&] {
        // Logging has its own wall in rt_log_p_c, so an exception while writing this line is
        // swallowed there and does not keep op from running.
        print_version();
        return op();
    });
}

// A feature operation with a Level2Feature made for the call.
template <typename Op> bool level2_call(const char* function, Op op) noexcept
{
    // Building the feature object happens inside the wall too. False stands for either an
    // exception or an operation that answered false.
    return guarded_value(function, false, [&] {
        WOX::Level2Feature ftr;
        return op(ftr);
    });
}

} // namespace

extern "C" {

// Also the route by which print_version() writes its line. The cast keeps the number as it is, so
// both log level enumerations must give the same number to the same level.
void rt_log_p_c(RT_LogLevel_C severity, const char* msg, size_t size, const char* file, int line)
{
    void_call(__func__,
              [&] { WOX::rt_log_p(static_cast<WOX::RT_LogLevel>(severity), msg, size, file, line); });
}

rt_errno_c KZO_log_open(const char* file, bool append)
{
    if (file == nullptr) return RT_E_INVAL;
    return errno_call(__func__, [&] {
        const WOX::rt_errno rc = KZO::log_open(file, append);
        // Written after a successful open so that the line can land in the log just opened; a
        // failed open returns its code without it.
        if (rc == WOX::RT_NO_ERROR) print_version();
        return rc;
    });
}

void KZO_log_close(void)
{
    // The closing call is walled like the others, so C code can use it in its own cleanup without
    // an exception passing through.
    void_call(__func__, [] { KZO::log_close(); });
}

void KZO_log(RT_LogLevel_C level, const char* msg, size_t size)
{
    void_call(__func__, [&] { KZO::log(static_cast<WOX::RT_LogLevel>(level), msg, size); });
}

RT_LogLevel_C KZO_log_level(RT_LogLevel_C new_level)
{
    // The level is cast to the C++ enumeration on the way in, and the level that KZO returns is
    // cast back on the way out.
    return static_cast<RT_LogLevel_C>(KZO::log_level(static_cast<WOX::RT_LogLevel>(new_level)));
}

size_t KZO_log_set_max(size_t new_max_limit)
{
    return KZO::log_set_max(new_max_limit);
}

size_t KZO_get_property(const char* name, char* dest, const char* def_val)
{
    if (name == nullptr || dest == nullptr) return 0;
    // The typed zero matters: with a plain 0 the return type would be deduced as int and the size
    // would be squeezed through it. Zero is also the answer for a null name or dest, while def_val
    // may be null as far as this check goes.
    return guarded_value(__func__, size_t(0), [&] { return KZO::get_property(name, dest, def_val); });
}

void KZO_set_property(const char* name, const char* value)
{
    // A null value is the empty text, as the facade has it.
    if (name == nullptr) return;
    // A null name is dropped without a log entry, whereas an exception from setting the property
    // is logged.
    void_call(__func__, [&] { KZO::set_property(name, value); });
}

rt_errno_c KZO_load_property(const char* uri, bool append)
{
    // A null uri is answered here with RT_E_INVAL, before KZO is called; other codes come from
    // load_properties itself.
    if (uri == nullptr) return RT_E_INVAL;
    return errno_call(__func__, [&] { return KZO::load_properties(uri, append); });
}

void KZO_set_connection_ctrl_cb(CtrlCB_C cb, void* closure, void** old_closure)
{
    // The application's cb and closure go into s_ctrl_cb_closure, whose static lifetime lets it
    // serve callbacks long after this call has returned.
    void_call(__func__, [&] {
        WOX::CApi::set_ctrl_cb(WOX::RT_Consumer::get_default(), s_ctrl_cb_closure, cb, closure, old_closure);
    });
}

const char* KZO_get_connection_info(size_t* dest_sz)
{
    // The cast gives the fallback the type const char*. A bare nullptr would make the deduced
    // return type std::nullptr_t, and the lambda's result could not be returned as that.
    return guarded_value(__func__, static_cast<const char*>(nullptr),
                         [&] { return KZO::get_connection_info(dest_sz); });
}

// C has no overloading, so the overloads of KZO::set_connection_info get separate names: one
// connection string, host with user and password, or the full argument list.
rt_errno_c KZO_set_connection_info_str(const char* connection_string)
{
    return errno_call(__func__, [&] { return KZO::set_connection_info(connection_string); });
}

rt_errno_c KZO_set_connection_info_password(const char* host_port, const char* user, const char* passwd)
{
    return errno_call(__func__, [&] { return KZO::set_connection_info(host_port, user, passwd); });
}

rt_errno_c KZO_set_connection_info_all_args(const char* host_port, const char* user, const char* device_id,
                                            const char* key, const char* counter, const char* path,
                                            bool force_input, bool machine_account)
{
    return errno_call(__func__, [&] {
        return KZO::set_connection_info(host_port, user, device_id, key, counter, path, force_input,
                                        machine_account);
    });
}

rt_errno_c KZO_set_otp_app_id(const char* app_id)
{
    return errno_call(__func__, [&] { return KZO::set_otp_app_id(app_id); });
}

rt_errno_c KZO_set_otp_device_id(const char* device_id)
{
    return errno_call(__func__, [&] { return KZO::set_otp_device_id(device_id); });
}

rt_errno_c KZO_request_passcode(const char* user, const char* serial)
{
    return errno_call(__func__, [&] { return KZO::request_passcode(user, serial); });
}

rt_errno_c KZO_get_key_and_counter(const char* user, const char* serial, const char* passcode,
                                   KeyCounter* key_counter_out)
{
    // The result is written into the object the handle already owns, so the caller must first make
    // one with a KeyCounter_new function; a null or empty handle gives RT_E_INVAL.
    if (!held(key_counter_out)) return RT_E_INVAL;
    return errno_call(
        __func__, [&] { return KZO::get_key_and_counter(user, serial, passcode, *key_counter_out->ptr); });
}

// The flag handed to KZO::connect separates this from KZO_connect_async: false here, true there.
// The workstation pair below follows the same pattern.
rt_errno_c KZO_connect(void)
{
    return connect_call(__func__, [] { return KZO::connect(false); });
}

rt_errno_c KZO_connect_async(void)
{
    return connect_call(__func__, [] { return KZO::connect(true); });
}

// Passes false where KZO_disconnect_keep_registrations passes true; the flag is the sole
// difference between the two.
rt_errno_c KZO_disconnect(void)
{
    return errno_call(__func__, [] { return KZO::disconnect(false); });
}

rt_errno_c KZO_disconnect_keep_registrations(void)
{
    return errno_call(__func__, [] { return KZO::disconnect(true); });
}

bool KZO_is_connected(void)
{
    // False covers an exception as well as a missing connection, so a caller that needs to tell
    // them apart must look in the log.
    return guarded_value(__func__, false, [] { return KZO::is_connected(); });
}

const char* KZO_get_connected_host(void)
{
    return guarded_value(__func__, static_cast<const char*>(nullptr),
                         [] { return KZO::get_connected_host(); });
}

rt_errno_c KZO_workstation_connect(void)
{
    return connect_call(__func__, [] { return KZO::workstation_connect(false); });
}

rt_errno_c KZO_workstation_connect_async(void)
{
    return connect_call(__func__, [] { return KZO::workstation_connect(true); });
}

rt_errno_c KZO_workstation_connect_username(const char* user)
{
    return connect_call(__func__, [&] { return KZO::workstation_connect(user, "", false); });
}

rt_errno_c KZO_workstation_connect_with_password(const char* user, const char* password, bool async_connect)
{
    return connect_call(__func__, [&] { return KZO::workstation_connect(user, password, async_connect); });
}

rt_errno_c KZO_workstation_connect_async_username(const char* user)
{
    // Shares the password variant, so an exception is logged under that function's name and not
    // this one.
    return KZO_workstation_connect_with_password(user, "", true);
}

rt_errno_c KZO_request(RTRequest* req, MesgCB_C cb, void* closure, int* tag)
{
    // Without a place for the tag the caller could not cancel or update the request later, so a
    // null tag is refused before anything is sent.
    if (!held(req) || tag == nullptr) return RT_E_INVAL;
    return errno_call(__func__, [&] {
        // The book receives the C callback and closure along with the consumer. Going straight to
        // KZO would leave the book without them, and later calls by tag rely on it.
        return kzo_book().request(WOX::RT_Consumer::get_default(), *req->ptr, cb, closure, tag);
    });
}

rt_errno_c KZO_cancel(int tag)
{
    // A null closure pointer means the caller does not want the old closure back.
    return KZO_cancel_get_closure(tag, nullptr);
}

rt_errno_c KZO_cancel_get_closure(int tag, void** closure)
{
    return errno_call(__func__,
                      [&] { return kzo_book().cancel(WOX::RT_Consumer::get_default(), tag, closure); });
}

rt_errno_c KZO_update_cb(int tag, MesgCB_C cb, void* closure, void** old_closure)
{
    return errno_call(__func__, [&] {
        // Replaces callback and closure for an existing tag, again through the book.
        return kzo_book().update_cb(WOX::RT_Consumer::get_default(), tag, cb, closure, old_closure);
    });
}

rt_errno_c KZO_dispatch(void)
{
    // A dispatch with a maximum wait of 0 milliseconds.
    return KZO_dispatch_with_timeout(0);
}

rt_errno_c KZO_dispatch_with_timeout(int max_wait_time_in_ms)
{
    return errno_call(__func__, [&] { return KZO::dispatch(max_wait_time_in_ms); });
}

rt_errno_c KZO_lock(void)
{
    return errno_call(__func__, [] { return KZO::lock(); });
}

rt_errno_c KZO_unlock(void)
{
    return errno_call(__func__, [] { return KZO::unlock(); });
}

rt_errno_c KZO_get_record(int tag, RTRecord* r)
{
    if (!held(r)) return RT_E_INVAL;
    // No closure is wanted here, so the record is read through KZO directly, with null in the
    // closure's place.
    return errno_call(__func__, [&] { return KZO::get_record(tag, *r->ptr, nullptr); });
}

rt_errno_c KZO_get_record_and_closure(int tag, RTRecord* r, void** closure)
{
    if (!held(r)) return RT_E_INVAL;
    return errno_call(__func__, [&] {
        // The closure is asked of the book, the same object that took it in KZO_request, and the
        // record is filled into the handle's own object.
        return kzo_book().get_record(WOX::RT_Consumer::get_default(), tag, *r->ptr, closure);
    });
}

size_t KZO_get_services(RTMessage* msg)
{
    // A result of 0 can mean a refused handle, an exception or a count of zero.
    if (!held(msg)) return 0;
    return guarded_value(__func__, size_t(0), [&] { return KZO::get_services(msg->ptr.get()); });
}

unsigned KZO_num_tags(unsigned* srv_tags)
{
    if (srv_tags == nullptr) return 0;
    return guarded_value(__func__, 0u, [&] { return KZO::num_tags(srv_tags); });
}

int KZO_get_next_tag(int tag_after, unsigned* srv_tag)
{
    return guarded_value(__func__, 0, [&] { return KZO::get_next_tag(tag_after, srv_tag); });
}

NtfyFxn_C KZO_set_notify_function(NtfyFxn_C notify_fxn, void* closure)
{
    // Passes null for both thread functions and does not report the old closure; callers needing
    // either use the longer form.
    return KZO_set_notify_functions(notify_fxn, closure, nullptr, nullptr, nullptr);
}

NtfyFxn_C KZO_set_notify_functions(NtfyFxn_C notify_fxn, void* closure, NtfyFxn_C thread_create_fxn,
                                   NtfyFxn_C thread_destroy_fxn, void** old_closure)
{
    // The fallback is a null of the function pointer type, so a null result can also mean that an
    // exception was logged.
    return guarded_value(__func__, NtfyFxn_C(nullptr), [&] {
        return KZO::set_notify_function(notify_fxn, closure, thread_create_fxn, thread_destroy_fxn,
                                        old_closure);
    });
}

rt_errno_c KZO_get_notify_socket(void* socket)
{
    return errno_call(__func__, [&] { return KZO::get_notify_socket(socket); });
}

rt_errno_c KZO_create_mswin_dispatch_window(void)
{
    return errno_call(__func__, [] { return KZO::create_mswin_dispatch_window(); });
}

rt_errno_c KZO_destroy_mswin_dispatch_window(void)
{
    return errno_call(__func__, [] { return KZO::destroy_mswin_dispatch_window(); });
}

bool KZO_enable_Level2Feature(void)
{
    // The lambda takes the feature made by level2_call, so no feature object crosses into C.
    return level2_call(__func__, [](WOX::Level2Feature& f) { return KZO::enable(f); });
}

bool KZO_disable_Level2Feature(void)
{
    return level2_call(__func__, [](WOX::Level2Feature& f) { return KZO::disable(f); });
}

bool KZO_is_Level2Feature_active(void)
{
    return level2_call(__func__, [](WOX::Level2Feature& f) { return KZO::is_active(f); });
}

void KZO_set_send_unchanged_fields(bool enable)
{
    void_call(__func__, [&] { KZO::set_send_unchanged_fields(enable); });
}

bool KZO_get_send_unchanged_fields(void)
{
    // Read from the default consumer directly, while the setter above goes through KZO.
    return guarded_value(__func__, false,
                         [] { return WOX::RT_Consumer::get_default().get_send_unchanged_fields(); });
}

bool KZO_set_http_proxy(const char* proxy_host)
{
    return guarded_value(__func__, false, [&] { return KZO::set_http_proxy(proxy_host); });
}

bool KZO_set_http_proxy_with_password(const char* proxy_host, const char* proxy_user,
                                      const char* proxy_password)
{
    // The overload with user and password; false is returned for an exception as for a refusal.
    return guarded_value(__func__, false,
                         [&] { return KZO::set_http_proxy(proxy_host, proxy_user, proxy_password); });
}

void KZO_set_high_water_mark(unsigned high_water_mark)
{
    void_call(__func__, [&] { KZO::set_high_water_mark(high_water_mark); });
}

unsigned KZO_get_high_water_mark(void)
{
    return guarded_value(__func__, 0u, [] { return KZO::get_high_water_mark(); });
}

size_t KZO_message_queue_size(void)
{
    return guarded_value(__func__, size_t(0), [] { return KZO::message_queue_size(); });
}

void KZO_clear_queue(void)
{
    // No result tells the caller whether the queue was emptied; an exception leaves just a log
    // entry.
    void_call(__func__, [] { KZO::clear_queue(); });
}
}
