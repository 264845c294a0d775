/*
 * Wraps a field, a text pointer with a size, in a handle for C callers and converts it to numbers
 * on request. The accessors test the handle and the out pointer before they touch the field.
 * RT_Field_swap is the step by which the message, record and FID field functions pass a field
 * back.
 */
#include <RT_Field_C.h>

#include <private/guard_c.h>
#include <private/handles_c.h>

using WOX::CApi::given;
using WOX::CApi::guarded;
using WOX::CApi::held;

extern "C" {

RTField* RT_Field_new(void)
{
    return WOX::CApi::make_handle<RTFieldHandle>(__func__, [] { return new WOX::RT_Field(); });
}

RTField* RT_Field_new_args(const char* str, int sz)
{
    return WOX::CApi::make_handle<RTFieldHandle>(__func__, [&] { return new WOX::RT_Field(str, sz); });
}

void RT_Field_swap(RTField* f, WOX::RT_Field other)
{
    // A field whose data pointer is null is not assigned, so f keeps what it had. If one handle
    // serves two lookups and the second yields a null pointer, it still shows the first result.
    if (held(f) && other.ptr) *f->ptr = other;
}

void RT_Field_delete(RTField* h)
{
    delete h;
}

bool RT_Field_set_str(RTField* f, const char* str, int size)
{
    return held(f) && guarded(__func__, [&] { *f->ptr = WOX::RT_Field(str, size); });
}

// Hands out the field's own pointer and makes no copy, so the caller must not free it. The two
// outputs belong together: size_out gives the length of the text.
bool RT_Field_str(RTField* f, const char** str_out, int* size_out)
{
    return held(f) && given(str_out, size_out) && guarded(__func__, [&] {
               *str_out = f->ptr->ptr;
               *size_out = f->ptr->size;
           });
}

bool RT_Field_to_int(RTField* f, int* out)
{
    return held(f) && given(out) && guarded(__func__, [&] { *out = f->ptr->to_int(); });
}

bool RT_Field_to_uint(RTField* f, unsigned int* out)
{
    return held(f) && given(out) && guarded(__func__, [&] { *out = f->ptr->to_uint(); });
}

bool RT_Field_to_double(RTField* f, double* out)
{
    return held(f) && given(out) && guarded(__func__, [&] { *out = f->ptr->to_double(); });
}

bool RT_Field_to_int64(RTField* f, int64_t* out)
{
    return held(f) && given(out) && guarded(__func__, [&] { *out = f->ptr->to_int64(); });
}

bool RT_Field_to_uint64(RTField* f, uint64_t* out)
{
    return held(f) && given(out) && guarded(__func__, [&] { *out = f->ptr->to_uint64(); });
}

bool RT_Field_empty(RTField* f, bool* out)
{
    return held(f) && given(out) && guarded(__func__, [&] { *out = f->ptr->empty(); });
}

} // extern "C"
