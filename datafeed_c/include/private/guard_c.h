#ifndef WOXRTC_PRIVATE_GUARD_C_H
#define WOXRTC_PRIVATE_GUARD_C_H

// The checks every C function starts with, and the wall that keeps C++
// exceptions from reaching C callers.  Internal to the library.

#include <RT_Errno_C.h>

#include <memory>

namespace WOX {
namespace CApi {

// An rt_errno of the object interface as the C interface hands it out.
inline rt_errno_c to_c_errno(int e)
{
    return static_cast<rt_errno_c>(e);
}

// Every pointer given (not null).
template <typename... P> bool given(const P*... p)
{
    return ((p != nullptr) && ...);
}

// A handle given and holding its object.
template <typename H> bool held(const H* h)
{
    return h != nullptr && h->ptr != nullptr;
}

// Logs the exception being handled, with the C function it stopped at.
void log_caught(const char* function) noexcept;

// Runs body; an exception ends in the log and in false, with err_out (when
// given) set to RT_E_RESOURCE.
template <typename F> bool guarded(const char* function, F&& body, rt_errno_c* err_out = nullptr) noexcept
{
    try {
        body();
        return true;
    } catch (...) {
        log_caught(function);
        if (err_out) *err_out = ::RT_E_RESOURCE;
        return false;
    }
}

// Returns body()'s result; an exception ends in the log and in fallback.
template <typename R, typename F> R guarded_value(const char* function, R fallback, F&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        log_caught(function);
        return fallback;
    }
}

// A new handle whose object make() returns (a pointer the handle takes
// over); null, with the exception logged, when anything throws.
template <typename H, typename F> H* make_handle(const char* function, F&& make) noexcept
{
    try {
        std::unique_ptr<H> h(new H);
        h->ptr.reset(make());
        return h.release();
    } catch (...) {
        log_caught(function);
        return nullptr;
    }
}

// A new handle that owns no object (the iterator handles); null, with the
// exception logged, when it cannot be allocated.
template <typename H> H* guarded_new(const char* function) noexcept
{
    try {
        return new H();
    } catch (...) {
        log_caught(function);
        return nullptr;
    }
}

} // namespace CApi
} // namespace WOX

#endif
