/*
 * Gives C callers a record they can build from a message, copy, change, read, walk and print. A
 * record handle always starts from some record: where no usable source is given,
 * placeholder_record supplies one. Status texts and the key come in two forms, a pointer with a
 * length or a field assigned into the caller's handle, and get_text and get_view serve most of
 * these. As with messages, the bool reports whether the call went through, and err_out carries the
 * error number of a set.
 */
#include <RT_Record_C.h>

#include <private/debug_text_c.h>
#include <private/field_iterator_c.h>
#include <private/guard_c.h>
#include <private/handles_c.h>

using WOX::CApi::given;
using WOX::CApi::guarded;
using WOX::CApi::held;
using WOX::CApi::to_c_errno;

namespace {

// The image a record handle starts from when it is given nothing to build
// on: a record must have come from a message, so it is made from one holding
// a single empty field with the highest FID.
WOX::RT_Record* placeholder_record()
{
    // The seed lives only until this function returns, so the record has to be built from it here,
    // before it is destroyed.
    WOX::RT_Message seed;
    seed.append(WOX::MAX_FID, "", 0);
    return new WOX::RT_Record(seed);
}

// The status texts with and without a view share this.
template <typename Getter>
bool get_text(const char* function, RTRecord* h, const char** out, int* len_out, Getter getter)
{
    // Both out pointers are required, unlike in the message helper of the same name, where the
    // length may be null.
    return held(h) && given(out, len_out) &&
           guarded(function, [&] { *out = (h->ptr.get()->*getter)(len_out); });
}

// Serves getters that return a field by value. The result passes through RT_Field_swap, so out
// keeps its old content if the getter yields a null data pointer.
template <typename Getter> bool get_view(const char* function, RTRecord* h, RTField* out, Getter getter)
{
    return held(h) && held(out) && guarded(function, [&] { RT_Field_swap(out, (h->ptr.get()->*getter)()); });
}

} // namespace

extern "C" {

RTRecord* RT_Record_new(void)
{
    // placeholder_record is passed as a function and not called here, so it runs inside
    // make_handle like the lambdas of the other constructors.
    return WOX::CApi::make_handle<RTRecordHandle>(__func__, placeholder_record);
}

RTRecord* RT_Record_new_from_msg(const RTMessage* msg)
{
    return WOX::CApi::make_handle<RTRecordHandle>(__func__, [&] {
        // held must come before empty(), which reads msg->ptr. A handle that fails held and a
        // message without fields both lead to the placeholder, so an empty message gives a usable
        // record and not a null handle.
        return held(msg) && !msg->ptr->empty() ? new WOX::RT_Record(*msg->ptr) : placeholder_record();
    });
}

RTRecord* RT_Record_new_copy(const RTRecord* other)
{
    return RT_Record_new_impl(held(other) ? other->ptr.get() : nullptr);
}

// Takes the C++ record directly, for C++ code that has no handle, and builds a separate record
// object from it. A null rec, which RT_Record_new_copy passes when its source fails held, gives
// the placeholder.
RTRecord* RT_Record_new_impl(const WOX::RT_Record* rec)
{
    return WOX::CApi::make_handle<RTRecordHandle>(
        __func__, [&] { return rec ? new WOX::RT_Record(*rec) : placeholder_record(); });
}

void RT_Record_delete(RTRecord* h)
{
    delete h;
}

// The length comes before the text in the parameter list, the reverse of RT_Message_get_key_len.
bool RT_Record_get_key_str(RTRecord* h, int* key_len_out, const char** key_out)
{
    return held(h) && given(key_len_out, key_out) &&
           guarded(__func__, [&] { *key_out = h->ptr->get_key(key_len_out); });
}

bool RT_Record_get_key(RTRecord* h, RTField* key_out)
{
    // get_key is overloaded: one form takes an int pointer and returns text, the other takes
    // nothing and returns a field. Its bare address would be ambiguous, so the spelled-out type
    // selects the second form.
    return get_view<WOX::RT_Field (WOX::RT_Record::*)() const>(__func__, h, key_out,
                                                               &WOX::RT_Record::get_key);
}

bool RT_Record_set(RTRecord* h, int fid, const char* value, int value_len, rt_errno_c* err_out)
{
    return held(h) && given(err_out) &&
           guarded(
               __func__, [&] { *err_out = to_c_errno(h->ptr->set(fid, value, value_len)); }, err_out);
}

// A true result means that set ran; whether it accepted the field is told by *err_out. The handle
// fld remains the caller's.
bool RT_Record_set_field(RTRecord* h, int fid, RTField* fld, rt_errno_c* err_out)
{
    return held(h) && held(fld) && given(err_out) &&
           guarded(
               __func__, [&] { *err_out = to_c_errno(h->ptr->set(fid, *fld->ptr)); }, err_out);
}

bool RT_Record_set_fidfield(RTRecord* h, RTFidField* fld, rt_errno_c* err_out)
{
    return held(h) && held(fld) && given(err_out) &&
           guarded(
               __func__, [&] { *err_out = to_c_errno(h->ptr->set(*fld->ptr)); }, err_out);
}

bool RT_Record_get(RTRecord* h, int fid, const char** value_out, int* value_size_out)
{
    return held(h) && given(value_out, value_size_out) &&
           guarded(__func__, [&] { *value_out = h->ptr->get(fid, value_size_out); });
}

// When get yields a field with a null data pointer, fld_out keeps its earlier value and the result
// is still true. RT_Record_get differs: it stores whatever pointer get returns.
bool RT_Record_get_field(RTRecord* h, int fid, RTField* fld_out)
{
    return held(h) && held(fld_out) && guarded(__func__, [&] { RT_Field_swap(fld_out, h->ptr->get(fid)); });
}

// Positions an iterator made earlier by RT_Record_field_iterator_new; it does not create one.
bool RT_Record_begin(RTRecord* h, RTRecord_field_iterator* it_out)
{
    return WOX::CApi::iterator_at(h, it_out, false);
}

bool RT_Record_end(RTRecord* h, RTRecord_field_iterator* it_out)
{
    return WOX::CApi::iterator_at(h, it_out, true);
}

bool RT_Record_get_by_idx(RTRecord* h, int idx, int* fid_out, const char** value_out, int* val_len_out)
{
    return held(h) && given(fid_out, value_out, val_len_out) &&
           guarded(__func__, [&] { *value_out = h->ptr->get_by_idx(idx, fid_out, val_len_out); });
}

// The pair is assigned whole, FID and data together, so nothing from an earlier index remains in
// fidfield_out.
bool RT_Record_get_fidfield_by_idx(RTRecord* h, int idx, RTFidField* fidfield_out)
{
    return held(h) && held(fidfield_out) &&
           guarded(__func__, [&] { RT_FidField_swap(fidfield_out, h->ptr->get_by_idx(idx)); });
}

bool RT_Record_count(RTRecord* h, int* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = h->ptr->count(); });
}

bool RT_Record_exists(RTRecord* h, int fid, bool* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = h->ptr->exists(fid); });
}

bool RT_Record_empty(RTRecord* h, bool* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = h->ptr->empty(); });
}

// A false return means the query failed, not that the record is fresh; that answer is in *out.
bool RT_Record_is_stale(RTRecord* h, bool* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = h->ptr->is_stale(); });
}

bool RT_Record_is_permissioned(RTRecord* h, bool* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = h->ptr->is_permissioned(); });
}

bool RT_Record_get_permissions(RTRecord* h, const char** value_out, int* value_len_out)
{
    // The type names the overload that takes an int pointer and returns text.
    // RT_Record_get_permissions_field selects the other overload of the same getter.
    return get_text<const char* (WOX::RT_Record::*)(int*) const>(__func__, h, value_out, value_len_out,
                                                                 &WOX::RT_Record::get_permissions);
}

bool RT_Record_get_stale_reason(RTRecord* h, const char** value_out, int* value_len_out)
{
    return get_text<const char* (WOX::RT_Record::*)(int*) const>(__func__, h, value_out, value_len_out,
                                                                 &WOX::RT_Record::get_stale_reason);
}

bool RT_Record_get_permissions_field(RTRecord* h, RTField* out)
{
    return get_view<WOX::RT_Field (WOX::RT_Record::*)() const>(__func__, h, out,
                                                               &WOX::RT_Record::get_permissions);
}

bool RT_Record_get_stale_reason_field(RTRecord* h, RTField* out)
{
    return get_view<WOX::RT_Field (WOX::RT_Record::*)() const>(__func__, h, out,
                                                               &WOX::RT_Record::get_stale_reason);
}

bool RT_Record_to_string(RTRecord* h, char** string_out, int* val_len_out)
{
    // The text comes from the same debug_text helper that serves RT_Message_to_string, and a
    // handle that fails held is passed to it as null.
    return WOX::CApi::debug_text(__func__, held(h) ? h->ptr.get() : nullptr, string_out, val_len_out);
}

RTRecord_field_iterator* RT_Record_field_iterator_new(void)
{
    // Uses guarded_new where records use make_handle, because no separate C++ object is passed in.
    // RT_Record_begin or RT_Record_end must position the iterator before it is used.
    return WOX::CApi::guarded_new<RecordIteratorHandle>(__func__);
}

void RT_Record_field_iterator_delete(RTRecord_field_iterator* it)
{
    delete it;
}

bool RT_Record_field_iterator_equals(RTRecord_field_iterator* it, RTRecord_field_iterator* other, bool* out)
{
    return WOX::CApi::iterator_equals(it, other, out);
}

bool RT_Record_field_iterator_next(RTRecord_field_iterator* it)
{
    return WOX::CApi::iterator_next(it);
}

// Read the field first and advance afterwards; calling next first would pass over the current one.
bool RT_Record_field_iterator_get_field(RTRecord_field_iterator* it, RTFidField* out)
{
    return WOX::CApi::iterator_get_field(it, out);
}

// rec should be the record the iterator was positioned on, since the end is judged against it.
bool RT_Record_field_iterator_is_end(RTRecord_field_iterator* it, RTRecord* rec, bool* is_end)
{
    return WOX::CApi::iterator_is_end(it, rec, is_end);
}

} // extern "C"
