/*
 * Offers C callers a pairing of a FID with a field, held behind a handle whose ptr leads to the
 * C++ object. Results are assigned into objects the caller passes in, and a false return means a
 * check or the guarded call failed.
 */
#include <RT_FidField_C.h>

#include <private/guard_c.h>
#include <private/handles_c.h>

using WOX::CApi::given;
using WOX::CApi::guarded;
using WOX::CApi::held;

extern "C" {

RTFidField* RT_FidField_new(void)
{
    return WOX::CApi::make_handle<RTFidFieldHandle>(__func__, [] { return new WOX::RT_FidField(); });
}

RTFidField* RT_FidField_new_from_field(int fid, const RTField* fld)
{
    // A field handle that fails held is not an error here: the pair still gets fid, with a
    // default-constructed field as its data.
    return WOX::CApi::make_handle<RTFidFieldHandle>(
        __func__, [&] { return new WOX::RT_FidField(fid, held(fld) ? *fld->ptr : WOX::RT_Field()); });
}

// Assigns one way: other arrives by value, and the old content of h is not handed back.
void RT_FidField_swap(RTFidField* h, WOX::RT_FidField other)
{
    if (held(h)) *h->ptr = other;
}

void RT_FidField_delete(RTFidField* h)
{
    delete h;
}

bool RT_FidField_fid(RTFidField* h, int* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = h->ptr->fid; });
}

bool RT_FidField_data(RTFidField* h, RTField* out)
{
    return held(h) && held(out) && guarded(__func__, [&] { RT_Field_swap(out, h->ptr->data); });
}

} // extern "C"
