/*
 * Wraps RT_Consumer for C callers, who obtain a handle, pass it to the operations and release it
 * with RT_Consumer_delete. Helpers sort the operations by what they answer: call stores a plain
 * result, call_err an error code, call_void nothing, and connect_err logs the version line before
 * a call_err. The returned bool tells whether the arguments passed the checks and the operation
 * ran without an exception, not whether the operation succeeded; that answer is in the output
 * argument. Requests and later calls on their tags go through the handle's book() together with
 * the consumer.
 */
#include <RT_Consumer_C.h>

#include <private/consumer_handle_c.h>
#include <private/guard_c.h>
#include <private/handles_c.h>

#include <Level2Feature.h>

#include <memory>

using WOX::CApi::given;
using WOX::CApi::guarded;
using WOX::CApi::held;
using WOX::CApi::to_c_errno;

namespace {

// Used by new_handle when the caller gives no configuration path.
const char* const kDefaultConfig = "etc/woxrt.cfg";

// The shape of most functions: handle and result place given, then one
// consumer operation whose result lands in *result.
template <typename Result, typename Op>
bool call(const char* function, RTConsumerHandle* c, Result* result, Op op)
{
    // The result is assigned after op returns, so *result is unchanged when a check fails or op
    // throws. For example, RT_Consumer_is_connected on an unconnected consumer returns true with
    // *out false.
    return held(c) && given(result) && guarded(function, [&] { *result = op(*c->ptr); });
}

// The same for operations answering an rt_errno, which err_out receives.
template <typename Op> bool call_err(const char* function, RTConsumerHandle* c, rt_errno_c* err_out, Op op)
{
    // err_out is used twice: the body stores op's code in it, and guarded stores RT_E_RESOURCE
    // there after an exception. So if op answers RT_E_INVAL the function returns true and *err_out
    // is RT_E_INVAL; if op throws it returns false and *err_out is RT_E_RESOURCE; with a null c it
    // returns false and *err_out is untouched.
    return held(c) && given(err_out) &&
           guarded(
               function, [&] { *err_out = to_c_errno(op(*c->ptr)); }, err_out);
}

// Operations without a result.
template <typename Op> bool call_void(const char* function, RTConsumerHandle* c, Op op)
{
    // True means that op finished; there is no other sign of its outcome.
    return held(c) && guarded(function, [&] { op(*c->ptr); });
}

// The connect family: the version line, then the operation.
template <typename Op> bool connect_err(const char* function, RTConsumerHandle* c, rt_errno_c* err_out, Op op)
{
    // The checks in call_err come first, so a refused handle or a null err_out logs no version
    // line. The line is written for each attempt, successful or not.
    return call_err(function, c, err_out, [&](WOX::RT_Consumer& consumer) {
        print_version();
        return op(consumer);
    });
}

// A new handle that fill() points at its consumer; null, with the exception
// logged, when anything throws.
template <typename Fill> RTConsumerHandle* make_consumer_handle(const char* function, Fill fill) noexcept
{
    // make_handle cannot serve here because it hands the object over with ptr.reset(), while this
    // handle's ptr is assigned a plain pointer and may refer to a consumer that the handle does
    // not own.
    try {
        // The unique_ptr frees the handle if fill throws, for instance when the RT_Consumer
        // constructor does; release() passes it to the caller once it is complete.
        std::unique_ptr<RTConsumerHandle> h(new RTConsumerHandle);
        fill(*h);
        return h.release();
    } catch (...) {
        WOX::CApi::log_caught(function);
        return nullptr;
    }
}

RTConsumerHandle* new_handle(const char* function, const char* config_path)
{
    return make_consumer_handle(function, [&](RTConsumerHandle& h) {
        // A null path selects kDefaultConfig. Any other text, an empty one included, goes to the
        // constructor as given.
        h.ptr = new WOX::RT_Consumer(config_path ? config_path : kDefaultConfig);
    });
}

// A Level2Feature made for one call of a feature operation.
template <typename Op> bool with_level2(const char* function, RTConsumerHandle* c, bool* out, Op op)
{
    // Unlike call, this accepts a null out: enabling or disabling still takes place and the answer
    // is dropped. Callers for whom the answer is the whole point must check the pointer
    // themselves.
    return held(c) && guarded(function, [&] {
               WOX::Level2Feature ftr;
               const bool done = op(*c->ptr, ftr);
               if (out) *out = done;
           });
}

} // namespace

extern "C" {

// A new consumer of its own with the default configuration path, not the shared one that
// RT_Consumer_get_default refers to.
RTConsumerHandle* RT_Consumer_default_new(void)
{
    return new_handle(__func__, nullptr);
}

RTConsumerHandle* RT_Consumer_new(const char* config_path)
{
    return new_handle(__func__, config_path);
}

// Each call makes a new handle over the same consumer, so each handle needs its own
// RT_Consumer_delete.
RTConsumerHandle* RT_Consumer_get_default(void)
{
    return make_consumer_handle(__func__, [](RTConsumerHandle& h) {
        h.ptr = &WOX::RT_Consumer::get_default();
        // The consumer was not allocated here, so the handle must not claim it; without this line
        // the handle would not be marked as a mere reference.
        h.owns_consumer = false;
    });
}

// Takes handles from any of the three functions above; a null handle is ignored.
void RT_Consumer_delete(RTConsumerHandle* c)
{
    delete c;
}

void print_version(void)
{
    // An array and not a pointer, so that sizeof gives the text's length at compile time.
    static const char kLine[] = "C version: JOR Linux C 5.5.0.4\n";
    // sizeof counts the terminating null, hence the minus one: the array holds 32 bytes and 31 are
    // logged, the newline being the last.
    rt_log_p_c(RT_LOGLEVEL_INFO, kLine, sizeof kLine - 1, __FILE__, __LINE__);
}

bool RT_Consumer_set_connection_ctrl_cb(RTConsumerHandle* c, CtrlCB_C cb, void* closure, void** old_closure)
{
    return call_void(__func__, c, [&](WOX::RT_Consumer& k) {
        // The wrapper for the C callback is a member of this handle, whereas
        // KZO_set_connection_ctrl_cb uses one static wrapper. c can be followed here because
        // call_void has checked it before running the lambda.
        WOX::CApi::set_ctrl_cb(k, c->m_ctrl_cb_closure, cb, closure, old_closure);
    });
}

bool RT_Consumer_get_connection_info(RTConsumerHandle* c, size_t* dest_sz, const char** value_out)
{
    // The text's address goes to value_out and its size, through dest_sz, is left to the consumer
    // to fill in.
    return call(__func__, c, value_out, [&](WOX::RT_Consumer& k) { return k.get_connection_info(dest_sz); });
}

bool RT_Consumer_set_connection_info_str(RTConsumerHandle* c, const char* connection_string_uri,
                                         rt_errno_c* err_out)
{
    return call_err(__func__, c, err_out,
                    [&](WOX::RT_Consumer& k) { return k.set_connection_info(connection_string_uri); });
}

bool RT_Consumer_set_connection_info_password(RTConsumerHandle* c, const char* host_port, const char* user,
                                              const char* passwd, rt_errno_c* err_out)
{
    return call_err(__func__, c, err_out,
                    [&](WOX::RT_Consumer& k) { return k.set_connection_info(host_port, user, passwd); });
}

// A shorthand for the full form with force_input false and machine_account true. An exception is
// logged under the name of the full form.
bool RT_Consumer_set_connection_info_key_counter(RTConsumerHandle* c, const char* host_port, const char* user,
                                                 const char* device_id, const char* key, const char* counter,
                                                 const char* path, rt_errno_c* err_out)
{
    return RT_Consumer_set_connection_info_all_args(c, host_port, user, device_id, key, counter, path, false,
                                                    true, err_out);
}

bool RT_Consumer_set_connection_info_all_args(RTConsumerHandle* c, const char* host_port, const char* user,
                                              const char* device_id, const char* key, const char* counter,
                                              const char* path, bool force_input, bool machine_account,
                                              rt_errno_c* err_out)
{
    return call_err(__func__, c, err_out, [&](WOX::RT_Consumer& k) {
        return k.set_connection_info(host_port, user, device_id, key, counter, path, force_input,
                                     machine_account);
    });
}

bool RT_Consumer_set_otp_app_id(RTConsumerHandle* c, const char* app_id, rt_errno_c* err_out)
{
    // A null app_id is refused before call_err runs, so *err_out is not written. A caller that
    // reads it after a false return should have set it beforehand.
    return given(app_id) &&
           call_err(__func__, c, err_out, [&](WOX::RT_Consumer& k) { return k.set_otp_app_id(app_id); });
}

bool RT_Consumer_set_otp_device_id(RTConsumerHandle* c, const char* device_id, rt_errno_c* err_out)
{
    // The same early refusal for device_id, again without touching *err_out.
    return given(device_id) && call_err(__func__, c, err_out,
                                        [&](WOX::RT_Consumer& k) { return k.set_otp_device_id(device_id); });
}

bool RT_Consumer_request_passcode(RTConsumerHandle* c, const char* user, const char* serial,
                                  rt_errno_c* err_out)
{
    return call_err(__func__, c, err_out,
                    [&](WOX::RT_Consumer& k) { return k.request_passcode(user, serial); });
}

bool RT_Consumer_get_key_and_counter(RTConsumerHandle* c, const char* user, const char* serial,
                                     const char* passcode, KeyCounter* key_counter_out, rt_errno_c* err_out)
{
    // The consumer fills the KeyCounter the caller already holds; an empty handle ends the call
    // with false and no error code.
    return held(key_counter_out) && call_err(__func__, c, err_out, [&](WOX::RT_Consumer& k) {
               return k.get_key_and_counter(user, serial, passcode, *key_counter_out->ptr);
           });
}

bool RT_Consumer_connect(RTConsumerHandle* c, rt_errno_c* err_out)
{
    // The plain connect supplies the library's interface version and leaves the platform null,
    // which the version form turns into RT_Consumer::PLATFORM. Both plain forms therefore log
    // exceptions as RT_Consumer_connect_version.
    return RT_Consumer_connect_version(c, false, WOX::RT_Consumer::INTERFACE_VERSION, nullptr, err_out);
}

bool RT_Consumer_connect_async(RTConsumerHandle* c, rt_errno_c* err_out)
{
    return RT_Consumer_connect_version(c, true, WOX::RT_Consumer::INTERFACE_VERSION, nullptr, err_out);
}

bool RT_Consumer_connect_version(RTConsumerHandle* c, bool async_connect, const char* version,
                                 const char* platform, rt_errno_c* err_out)
{
    // version is required, since no default is filled in for it here, while a null platform is
    // replaced.
    return given(version) && connect_err(__func__, c, err_out, [&](WOX::RT_Consumer& k) {
               return k.connect(async_connect, version, platform ? platform : WOX::RT_Consumer::PLATFORM);
           });
}

bool RT_Consumer_disconnect(RTConsumerHandle* c, rt_errno_c* err_out)
{
    // The flag says whether registrations are kept: false here, true in the next function.
    return call_err(__func__, c, err_out, [](WOX::RT_Consumer& k) { return k.disconnect(false); });
}

bool RT_Consumer_disconnect_keep_registration(RTConsumerHandle* c, rt_errno_c* err_out)
{
    return call_err(__func__, c, err_out, [](WOX::RT_Consumer& k) { return k.disconnect(true); });
}

bool RT_Consumer_is_connected(RTConsumerHandle* c, bool* out)
{
    return call(__func__, c, out, [](WOX::RT_Consumer& k) { return k.is_connected(); });
}

bool RT_Consumer_get_connected_host(RTConsumerHandle* c, const char** host)
{
    // A null host pointer is refused; the text's address is stored there when the call succeeds.
    return call(__func__, c, host, [](WOX::RT_Consumer& k) { return k.get_connected_host(); });
}

bool RT_Consumer_workstation_connect(RTConsumerHandle* c, rt_errno_c* err_out)
{
    // The argument is the async flag, as in KZO_workstation_connect.
    return connect_err(__func__, c, err_out,
                       [](WOX::RT_Consumer& k) { return k.workstation_connect(false); });
}

bool RT_Consumer_workstation_connect_async(RTConsumerHandle* c, rt_errno_c* err_out)
{
    return connect_err(__func__, c, err_out, [](WOX::RT_Consumer& k) { return k.workstation_connect(true); });
}

bool RT_Consumer_workstation_connect_username(RTConsumerHandle* c, const char* user, rt_errno_c* err_out)
{
    // The same consumer overload as the password form, with the password left empty and
    // async_connect false.
    return connect_err(__func__, c, err_out,
                       [&](WOX::RT_Consumer& k) { return k.workstation_connect(user, "", false); });
}

bool RT_Consumer_workstation_connect_with_password(RTConsumerHandle* c, const char* user, const char* passwd,
                                                   bool async_connect, rt_errno_c* err_out)
{
    return connect_err(__func__, c, err_out, [&](WOX::RT_Consumer& k) {
        return k.workstation_connect(user, passwd, async_connect);
    });
}

bool RT_Consumer_workstation_connect_async_username(RTConsumerHandle* c, const char* user,
                                                    rt_errno_c* err_out)
{
    // Goes through the password form with async_connect true, so exceptions are logged under that
    // name.
    return RT_Consumer_workstation_connect_with_password(c, user, "", true, err_out);
}

bool RT_Consumer_set_notify_function(RTConsumerHandle* c, NtfyFxn_C notify_fxn, void* closure,
                                     NtfyFxn_C* old_fxn)
{
    return call_void(__func__, c, [&](WOX::RT_Consumer& k) {
        // C callers get the previous function through old_fxn, since the return value is already
        // taken by the success flag. Passing null for old_fxn skips that.
        const NtfyFxn_C old = k.set_notify_function(notify_fxn, closure, nullptr, nullptr, nullptr);
        if (old_fxn) *old_fxn = old;
    });
}

bool RT_Consumer_set_notify_functions(RTConsumerHandle* c, NtfyFxn_C notify_fxn, void* closure,
                                      NtfyFxn_C thread_create_fxn, NtfyFxn_C thread_destroy_fxn,
                                      void** old_closure, NtfyFxn_C* old_fxn)
{
    return call_void(__func__, c, [&](WOX::RT_Consumer& k) {
        // Stands in for a missing old_closure so that the consumer gets a valid place to write to;
        // what lands in it is discarded on return.
        void* scratch = nullptr;
        const NtfyFxn_C old = k.set_notify_function(notify_fxn, closure, thread_create_fxn,
                                                    thread_destroy_fxn, old_closure ? old_closure : &scratch);
        // Stored after the new functions have been set, so *old_fxn keeps its value if the
        // consumer throws.
        if (old_fxn) *old_fxn = old;
    });
}

bool RT_Consumer_get_notify_socket(RTConsumerHandle* c, void* notify_socket, rt_errno_c* err_out)
{
    return call_err(__func__, c, err_out,
                    [&](WOX::RT_Consumer& k) { return k.get_notify_socket(notify_socket); });
}

bool RT_Consumer_create_mswin_dispatch_window(RTConsumerHandle* c, rt_errno_c* err_out)
{
    return call_err(__func__, c, err_out,
                    [](WOX::RT_Consumer& k) { return k.create_mswin_dispatch_window(); });
}

bool RT_Consumer_destroy_mswin_dispatch_window(RTConsumerHandle* c, rt_errno_c* err_out)
{
    return call_err(__func__, c, err_out,
                    [](WOX::RT_Consumer& k) { return k.destroy_mswin_dispatch_window(); });
}

bool RT_Consumer_dispatch(RTConsumerHandle* c, rt_errno_c* err_out)
{
    // A maximum wait of 0 milliseconds, the same default as KZO_dispatch.
    return RT_Consumer_dispatch_with_timeout(c, 0, err_out);
}

bool RT_Consumer_dispatch_with_timeout(RTConsumerHandle* c, int max_wait_time_ms, rt_errno_c* err_out)
{
    // The bool and the code answer different questions: a dispatch that ends with an error code
    // still returns true, so loops should test *err_out as well.
    return call_err(__func__, c, err_out, [&](WOX::RT_Consumer& k) { return k.dispatch(max_wait_time_ms); });
}

bool RT_Consumer_request(RTConsumerHandle* c, RTRequest* req, MesgCB_C cb, void* closure, int* tag,
                         rt_errno_c* err_out)
{
    // req and tag are checked ahead of c and err_out, and a failure in any of them returns false
    // without a code. KZO_request reports the same mistakes as RT_E_INVAL.
    return held(req) && given(tag) && call_err(__func__, c, err_out, [&](WOX::RT_Consumer& k) {
               // The book gets the consumer along with the C callback and closure, so that it can
               // make the request and keep what the later calls by tag need. Asking the consumer
               // directly would bypass it.
               return c->book().request(k, *req->ptr, cb, closure, tag);
           });
}

bool RT_Consumer_cancel(RTConsumerHandle* c, int tag, rt_errno_c* err_out)
{
    // Null for the closure means that the old one is not wanted.
    return RT_Consumer_cancel_get_closure(c, tag, nullptr, err_out);
}

bool RT_Consumer_cancel_get_closure(RTConsumerHandle* c, int tag, void** closure, rt_errno_c* err_out)
{
    // Cancelling through the book and not through k.cancel lets the book deal with the callback it
    // was given for this tag.
    return call_err(__func__, c, err_out,
                    [&](WOX::RT_Consumer& k) { return c->book().cancel(k, tag, closure); });
}

bool RT_Consumer_update_cb(RTConsumerHandle* c, int tag, MesgCB_C cb, void* closure, void** old_closure,
                           rt_errno_c* err_out)
{
    return call_err(__func__, c, err_out, [&](WOX::RT_Consumer& k) {
        // The new callback and closure replace the old pair for the tag; old_closure is handed on
        // for the book to fill.
        return c->book().update_cb(k, tag, cb, closure, old_closure);
    });
}

bool RT_Consumer_lock(RTConsumerHandle* c, rt_errno_c* err_out)
{
    return call_err(__func__, c, err_out, [](WOX::RT_Consumer& k) { return k.lock(); });
}

bool RT_Consumer_unlock(RTConsumerHandle* c, rt_errno_c* err_out)
{
    return call_err(__func__, c, err_out, [](WOX::RT_Consumer& k) { return k.unlock(); });
}

bool RT_Consumer_get_record(RTConsumerHandle* c, int tag, RTRecord* r, rt_errno_c* err_out)
{
    // The closure is not asked for, so the consumer is read directly and the book is left out.
    return held(r) && call_err(__func__, c, err_out,
                               [&](WOX::RT_Consumer& k) { return k.get_record(tag, *r->ptr, nullptr); });
}

bool RT_Consumer_get_record_and_closure(RTConsumerHandle* c, int tag, RTRecord* r, void** closure,
                                        rt_errno_c* err_out)
{
    return held(r) && call_err(__func__, c, err_out, [&](WOX::RT_Consumer& k) {
               // Differs from RT_Consumer_get_record in asking the book, which is where the
               // application's closure was given.
               return c->book().get_record(k, tag, *r->ptr, closure);
           });
}

bool RT_Consumer_get_services(RTConsumerHandle* c, RTMessage* msg, size_t* out)
{
    // Two outputs: the message is filled in place inside msg, and the returned size goes to *out.
    return held(msg) &&
           call(__func__, c, out, [&](WOX::RT_Consumer& k) { return k.get_services(msg->ptr.get()); });
}

bool RT_Consumer_num_tags(RTConsumerHandle* c, unsigned* srv_tags, unsigned* out)
{
    // srv_tags is a second output besides *out, and both are required.
    return given(srv_tags) &&
           call(__func__, c, out, [&](WOX::RT_Consumer& k) { return k.num_tags(srv_tags); });
}

bool RT_Consumer_get_next_tag(RTConsumerHandle* c, int tag_after, unsigned* srv_tag, int* out)
{
    // srv_tag is passed on as given, while the tag itself is stored in *out.
    return call(__func__, c, out, [&](WOX::RT_Consumer& k) { return k.get_next_tag(tag_after, srv_tag); });
}

bool RT_Consumer_message_queue_size(RTConsumerHandle* c, size_t* out)
{
    return call(__func__, c, out, [](WOX::RT_Consumer& k) { return k.message_queue_size(); });
}

bool RT_Consumer_avg_msg_age_in_queue(RTConsumerHandle* c, double* out)
{
    return call(__func__, c, out, [](WOX::RT_Consumer& k) { return k.avg_msg_age_in_queue(); });
}

bool RT_Consumer_msg_count(RTConsumerHandle* c, uint64_t* out)
{
    return call(__func__, c, out, [](WOX::RT_Consumer& k) { return k.msg_count(); });
}

bool RT_Consumer_get_cb_warn_time_threshold(RTConsumerHandle* c, size_t* out)
{
    // The consumer has one overloaded name for reading and setting the threshold; the call without
    // an argument reads it, and the next function calls the overload that takes milliseconds.
    return call(__func__, c, out, [](WOX::RT_Consumer& k) { return k.cb_warn_time_threshold(); });
}

bool RT_Consumer_set_cb_warn_time_threshold(RTConsumerHandle* c, size_t monitor_threshold_ms)
{
    return call_void(__func__, c,
                     [&](WOX::RT_Consumer& k) { k.cb_warn_time_threshold(monitor_threshold_ms); });
}

bool RT_Consumer_avg_cb_time(RTConsumerHandle* c, double* out)
{
    return call(__func__, c, out, [](WOX::RT_Consumer& k) { return k.avg_cb_time(); });
}

bool RT_Consumer_cb_count(RTConsumerHandle* c, uint64_t* out)
{
    return call(__func__, c, out, [](WOX::RT_Consumer& k) { return k.cb_count(); });
}

bool RT_Consumer_get_bytes_read_count(RTConsumerHandle* c, uint64_t* out)
{
    return call(__func__, c, out, [](WOX::RT_Consumer& k) { return k.get_bytes_read_count(); });
}

bool RT_Consumer_set_send_unchanged_fields(RTConsumerHandle* c, bool enable)
{
    return call_void(__func__, c, [&](WOX::RT_Consumer& k) { k.set_send_unchanged_fields(enable); });
}

bool RT_Consumer_get_send_unchanged_fields(RTConsumerHandle* c, bool* out)
{
    return call(__func__, c, out, [](WOX::RT_Consumer& k) { return k.get_send_unchanged_fields(); });
}

bool RT_Consumer_set_http_proxy(RTConsumerHandle* c, const char* proxy_host, bool* out)
{
    // *out carries the consumer's own yes or no, so a refused proxy gives a true return with *out
    // false.
    return call(__func__, c, out, [&](WOX::RT_Consumer& k) { return k.set_http_proxy(proxy_host); });
}

bool RT_Consumer_set_http_proxy_with_password(RTConsumerHandle* c, const char* proxy_host,
                                              const char* proxy_user, const char* proxy_password, bool* out)
{
    return call(__func__, c, out, [&](WOX::RT_Consumer& k) {
        // Selects the overload with credentials; the two levels of answer are the same as in the
        // shorter form.
        return k.set_http_proxy(proxy_host, proxy_user, proxy_password);
    });
}

bool RT_Consumer_set_high_water_mark(RTConsumerHandle* c, unsigned high_water_mark)
{
    // The mark is passed on unchanged; no range is checked at this level.
    return call_void(__func__, c, [&](WOX::RT_Consumer& k) { k.set_high_water_mark(high_water_mark); });
}

bool RT_Consumer_get_high_water_mark(RTConsumerHandle* c, unsigned* high_water_mark_out)
{
    return call(__func__, c, high_water_mark_out,
                [](WOX::RT_Consumer& k) { return k.get_high_water_mark(); });
}

bool RT_Consumer_clear_queue(RTConsumerHandle* c)
{
    // Returns false for a null handle or an exception, which the matching KZO_clear_queue cannot
    // report.
    return call_void(__func__, c, [](WOX::RT_Consumer& k) { k.clear_queue(); });
}

bool Level2Feature_enable(RTConsumerHandle* c, bool* success_out)
{
    // success_out may be null, in which case the true return tells just that the call completed.
    return with_level2(__func__, c, success_out,
                       [](WOX::RT_Consumer& k, WOX::Level2Feature& f) { return k.enable(f); });
}

bool Level2Feature_disable(RTConsumerHandle* c, bool* success_out)
{
    return with_level2(__func__, c, success_out,
                       [](WOX::RT_Consumer& k, WOX::Level2Feature& f) { return k.disable(f); });
}

bool Level2Feature_is_active(RTConsumerHandle* c, bool* is_active_out)
{
    // The pointer is required here, unlike in enable and disable, because a query whose answer is
    // dropped would serve no purpose.
    return given(is_active_out) &&
           with_level2(__func__, c, is_active_out,
                       [](WOX::RT_Consumer& k, WOX::Level2Feature& f) { return k.is_active(f); });
}

// A second name for Level2Feature_enable; this one and the two below add no checks of their own,
// and exceptions are logged under the Level2Feature_ names.
bool RT_Consumer_enable_Level2Feature(RTConsumerHandle* c, bool* success_out)
{
    return Level2Feature_enable(c, success_out);
}

bool RT_Consumer_disable_Level2Feature(RTConsumerHandle* c, bool* success_out)
{
    return Level2Feature_disable(c, success_out);
}

bool RT_Consumer_is_Level2Feature_enabled(RTConsumerHandle* c, bool* is_active_out)
{
    return Level2Feature_is_active(c, is_active_out);
}
}
