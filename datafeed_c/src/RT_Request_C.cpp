/*
 * Lets C callers build, change and read a WOX::RT_Request through an opaque handle. The
 * constructors wrap a newly allocated request, the setters and getters forward to the object
 * behind the handle, and the delete function ends its life. Setters and getters chain their checks
 * with &&, so the object is touched only after the handle and the required pointers have passed,
 * and the forwarded call runs inside guarded.
 */
#include <RT_Request_C.h>

#include <private/debug_text_c.h>
#include <private/guard_c.h>
#include <private/handles_c.h>

using WOX::CApi::given;
using WOX::CApi::guarded;
using WOX::CApi::held;
using WOX::CApi::make_handle;

namespace {

// Used for service and key at construction, where null counts as an empty text; the setters turn
// null away through given instead.
const char* or_empty(const char* text)
{
    return text ? text : "";
}

// The four text getters share this.
bool get_text(const char* function, RTRequest* req, const char** out, int* len,
              const char* (WOX::RT_Request::*getter)(int*) const)
{
    // The order matters: held protects the use of req->ptr, and given the writes through out and
    // len. If either check fails, the getter is not called. The pointer is passed on as the getter
    // returns it, with no copy made here.
    return held(req) && given(out, len) && guarded(function, [&] { *out = (req->ptr.get()->*getter)(len); });
}

} // namespace

extern "C" {

RTRequest* RT_Request_default_new(void)
{
    return make_handle<RTRequestHandle>(__func__, [] { return new WOX::RT_Request(); });
}

// A handle that held rejects does not fail the call: the new handle then carries a default request
// instead of a copy.
RTRequest* RT_Request_new_copy(const RTRequest* other)
{
    return make_handle<RTRequestHandle>(
        __func__, [&] { return held(other) ? new WOX::RT_Request(*other->ptr) : new WOX::RT_Request(); });
}

RTRequest* RT_Request_new(const char* service, const char* key)
{
    // Options and token go on as null, not as empty texts, since only service and key are
    // converted there.
    return RT_Request_new_args(service, key, false, SYMBOL_TYPE_UNKNOWN, nullptr, nullptr);
}

RTRequest* RT_Request_new_args(const char* service, const char* key, bool snapshot_only,
                               RTRequest_SymbolType symbol_type, const char* options, const char* auth_token)
{
    return make_handle<RTRequestHandle>(__func__, [&] {
        return new WOX::RT_Request(or_empty(service), or_empty(key), snapshot_only,
                                   static_cast<WOX::RT_Request::SymbolType>(symbol_type), options,
                                   auth_token);
    });
}

// Null is accepted, as delete on a null pointer does nothing.
void RT_Request_delete(RTRequest* req)
{
    delete req;
}

bool RT_Request_set_service(RTRequest* req, const char* service)
{
    return held(req) && given(service) && guarded(__func__, [&] { req->ptr->set_service(service); });
}

bool RT_Request_set_key(RTRequest* req, const char* key)
{
    return held(req) && given(key) && guarded(__func__, [&] { req->ptr->set_key(key); });
}

bool RT_Request_set_options(RTRequest* req, const char* options)
{
    return held(req) && given(options) && guarded(__func__, [&] { req->ptr->set_options(options); });
}

bool RT_Request_set_auth(RTRequest* req, const char* auth)
{
    return held(req) && given(auth) && guarded(__func__, [&] { req->ptr->set_auth(auth); });
}

bool RT_Request_set_snapshot(RTRequest* req, bool snapshot_only)
{
    return held(req) && guarded(__func__, [&] { req->ptr->set_snapshot(snapshot_only); });
}

bool RT_Request_set_type(RTRequest* req, RTRequest_ReqType type)
{
    // The cast keeps the number, so the C and C++ enums must agree value for value, here and in
    // the getter that casts back.
    return held(req) &&
           guarded(__func__, [&] { req->ptr->set_type(static_cast<WOX::RT_Request::ReqType>(type)); });
}

bool RT_Request_set_symbol_type(RTRequest* req, RTRequest_SymbolType type)
{
    return held(req) && guarded(__func__, [&] {
               req->ptr->set_symbol_type(static_cast<WOX::RT_Request::SymbolType>(type));
           });
}

bool RT_Request_get_service(RTRequest* req, const char** service, int* len)
{
    return get_text(__func__, req, service, len, &WOX::RT_Request::get_service);
}

bool RT_Request_get_key(RTRequest* req, const char** key, int* len)
{
    return get_text(__func__, req, key, len, &WOX::RT_Request::get_key);
}

bool RT_Request_get_options(RTRequest* req, const char** options, int* len)
{
    return get_text(__func__, req, options, len, &WOX::RT_Request::get_options);
}

bool RT_Request_get_auth(RTRequest* req, const char** auth, int* len)
{
    return get_text(__func__, req, auth, len, &WOX::RT_Request::get_auth);
}

bool RT_Request_is_snapshot(RTRequest* req, bool* out)
{
    return held(req) && given(out) && guarded(__func__, [&] { *out = req->ptr->is_snapshot(); });
}

bool RT_Request_is_extended_req(RTRequest* req, bool* out)
{
    return held(req) && given(out) && guarded(__func__, [&] { *out = req->ptr->is_extended_req(); });
}

bool RT_Request_get_type(RTRequest* req, RTRequest_ReqType* type)
{
    return held(req) && given(type) &&
           guarded(__func__, [&] { *type = static_cast<RTRequest_ReqType>(req->ptr->get_type()); });
}

bool RT_Request_get_symbol_type(RTRequest* req, RTRequest_SymbolType* type)
{
    return held(req) && given(type) &&
           guarded(__func__, [&] { *type = static_cast<RTRequest_SymbolType>(req->ptr->get_symbol_type()); });
}

bool RT_Request_to_string(RTRequest* req, char** str_out, int* val_len_out)
{
    // A rejected handle goes on as null, and debug_text settles the result.
    return WOX::CApi::debug_text(__func__, held(req) ? req->ptr.get() : nullptr, str_out, val_len_out);
}

} // extern "C"
