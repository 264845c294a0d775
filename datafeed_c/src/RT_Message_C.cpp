/*
 * Gives C callers a message they can create, fill, query, walk and print through an opaque handle.
 * A typical call tests the handle with held and the other pointers with given, then runs one
 * method of the C++ message inside guarded. The && chain matters, because h->ptr may be read only
 * after held has passed. The returned bool tells whether the call went through, while answers and
 * error numbers travel through out pointers. Field results are assigned into handles the caller
 * made beforehand, using the swap helpers of the field and FID field functions.
 */
#include <RT_Message_C.h>

#include <private/debug_text_c.h>
#include <private/field_iterator_c.h>
#include <private/guard_c.h>
#include <private/handles_c.h>

using WOX::CApi::given;
using WOX::CApi::guarded;
using WOX::CApi::held;
using WOX::CApi::to_c_errno;

namespace {

// The text getters with and without length share this.
template <typename Getter>
bool get_text(const char* function, RTMessage* h, const char** out, int* len_out, Getter getter)
{
    // len_out may be null here, which means the caller wants no length; functions that do want one
    // check it before calling. The getter is a member pointer, and ->* needs the raw pointer that
    // get() supplies. Getter is deduced from the argument, which works as long as the getters
    // passed in are not overloaded.
    return held(h) && given(out) && guarded(function, [&] { *out = (h->ptr.get()->*getter)(len_out); });
}

} // namespace

extern "C" {

RTMessage* RT_Message_new(void)
{
    return WOX::CApi::make_handle<RTMessageHandle>(__func__, [] { return new WOX::RT_Message(); });
}

RTMessage* RT_Message_new_copy(const RTMessage* other)
{
    // A source that fails held turns into null, which RT_Message_new_impl answers with a default
    // message. The caller therefore gets a usable handle and not a null one.
    return RT_Message_new_impl(held(other) ? other->ptr.get() : nullptr);
}

// Takes the C++ message directly, so C++ code can give a message to C callers without having a
// handle for it. The new handle gets a message object of its own, and msg stays with the caller.
RTMessage* RT_Message_new_impl(const WOX::RT_Message* msg)
{
    return WOX::CApi::make_handle<RTMessageHandle>(
        __func__, [&] { return msg ? new WOX::RT_Message(*msg) : new WOX::RT_Message(); });
}

void RT_Message_delete(RTMessage* m)
{
    delete m;
}

bool RT_Message_set_aggregatable(RTMessage* h, bool is_aggregatable)
{
    return held(h) && guarded(__func__, [&] { h->ptr->set_aggregatable(is_aggregatable); });
}

bool RT_Message_set_aggregated(RTMessage* h, bool is_aggregated)
{
    return held(h) && guarded(__func__, [&] { h->ptr->set_aggregated(is_aggregated); });
}

bool RT_Message_set_response_flag(RTMessage* h, bool is_initial_response)
{
    return held(h) && guarded(__func__, [&] { h->ptr->set_response_flag(is_initial_response); });
}

bool RT_Message_set_complete(RTMessage* h, bool is_complete)
{
    return held(h) && guarded(__func__, [&] { h->ptr->set_complete(is_complete); });
}

bool RT_Message_set_close(RTMessage* h, bool is_closed)
{
    return held(h) && guarded(__func__, [&] { h->ptr->set_close(is_closed); });
}

// No length is passed, so key_val must be null-terminated. Text that is not belongs in
// RT_Message_set_key_len.
bool RT_Message_set_key(RTMessage* h, const char* key_val)
{
    return held(h) && given(key_val) && guarded(__func__, [&] { h->ptr->set_key(key_val); });
}

bool RT_Message_set_permissions(RTMessage* h, const char* perm)
{
    return held(h) && given(perm) && guarded(__func__, [&] { h->ptr->set_permissions(perm); });
}

// rsn has to pass given whatever is_stale says, so clearing the flag also takes a reason pointer.
bool RT_Message_set_stale(RTMessage* h, bool is_stale, const char* rsn)
{
    return held(h) && given(rsn) && guarded(__func__, [&] { h->ptr->set_stale(is_stale, rsn); });
}

// err is handed to set_error as it stands, whereas RT_Message_get_error converts on the way out
// with to_c_errno.
bool RT_Message_set_error(RTMessage* h, rt_errno_c err, const char* error_desc)
{
    return held(h) && given(error_desc) && guarded(__func__, [&] { h->ptr->set_error(err, error_desc); });
}

bool RT_Message_set_key_len(RTMessage* h, const char* key_val, int key_len)
{
    return held(h) && given(key_val) && guarded(__func__, [&] { h->ptr->set_key(key_val, key_len); });
}

bool RT_Message_set_permissions_len(RTMessage* h, const char* perm, int perm_len)
{
    return held(h) && given(perm) && guarded(__func__, [&] { h->ptr->set_permissions(perm, perm_len); });
}

// rsn_len goes to set_stale unchecked, so it must fit the text behind rsn.
bool RT_Message_set_stale_len(RTMessage* h, bool is_stale, const char* rsn, int rsn_len)
{
    return held(h) && given(rsn) && guarded(__func__, [&] { h->ptr->set_stale(is_stale, rsn, rsn_len); });
}

bool RT_Message_set_error_len(RTMessage* h, rt_errno_c err, const char* error_desc, int desc_len)
{
    return held(h) && given(error_desc) &&
           guarded(__func__, [&] { h->ptr->set_error(err, error_desc, desc_len); });
}

bool RT_Message_get_key(RTMessage* h, const char** key_out)
{
    // The null tells get_text that no length is wanted.
    return get_text(__func__, h, key_out, nullptr, &WOX::RT_Message::get_key);
}

bool RT_Message_get_permissions(RTMessage* h, const char** perms_out)
{
    return get_text(__func__, h, perms_out, nullptr, &WOX::RT_Message::get_permissions);
}

bool RT_Message_get_stale_reason(RTMessage* h, const char** rsn_out)
{
    return get_text(__func__, h, rsn_out, nullptr, &WOX::RT_Message::get_stale_reason);
}

bool RT_Message_get_error_description(RTMessage* h, const char** desc_out)
{
    return get_text(__func__, h, desc_out, nullptr, &WOX::RT_Message::get_error_description);
}

// Does not use get_text, since it returns a number and not text; the text that goes with it comes
// from RT_Message_get_error_description.
bool RT_Message_get_error(RTMessage* h, rt_errno_c* error_out)
{
    return held(h) && given(error_out) &&
           guarded(__func__, [&] { *error_out = to_c_errno(h->ptr->get_error()); });
}

bool RT_Message_get_key_len(RTMessage* h, const char** key_out, int* key_len_out)
{
    // The length pointer is tested here because get_text accepts null for it. Without this test a
    // null would quietly turn the call into the variant without length.
    return given(key_len_out) && get_text(__func__, h, key_out, key_len_out, &WOX::RT_Message::get_key);
}

bool RT_Message_get_permissions_len(RTMessage* h, const char** perms_out, int* perms_len_out)
{
    return given(perms_len_out) &&
           get_text(__func__, h, perms_out, perms_len_out, &WOX::RT_Message::get_permissions);
}

bool RT_Message_get_stale_reason_len(RTMessage* h, const char** rsn_out, int* rsn_len_out)
{
    return given(rsn_len_out) &&
           get_text(__func__, h, rsn_out, rsn_len_out, &WOX::RT_Message::get_stale_reason);
}

bool RT_Message_get_error_description_len(RTMessage* h, const char** desc_out, int* desc_len_out)
{
    return given(desc_len_out) &&
           get_text(__func__, h, desc_out, desc_len_out, &WOX::RT_Message::get_error_description);
}

// The return value and the answer are separate, here and in the other yes/no queries. For a
// message that is not a response, the function returns true and sets *out to false; a false return
// means the question was not answered.
bool RT_Message_is_response(RTMessage* h, bool* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = h->ptr->is_response(); });
}

bool RT_Message_is_update(RTMessage* h, bool* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = h->ptr->is_update(); });
}

bool RT_Message_is_stale(RTMessage* h, bool* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = h->ptr->is_stale(); });
}

bool RT_Message_is_error(RTMessage* h, bool* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = h->ptr->is_error(); });
}

bool RT_Message_is_closed(RTMessage* h, bool* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = h->ptr->is_closed(); });
}

bool RT_Message_is_aggregatable(RTMessage* h, bool* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = h->ptr->is_aggregatable(); });
}

bool RT_Message_is_aggregated(RTMessage* h, bool* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = h->ptr->is_aggregated(); });
}

bool RT_Message_is_permissioned(RTMessage* h, bool* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = h->ptr->is_permissioned(); });
}

bool RT_Message_is_complete(RTMessage* h, bool* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = h->ptr->is_complete(); });
}

// Returns true once set has run, even if set reported an error, so *err_out must be read as well.
// A throw from set would skip the assignment in the lambda; err_out is also passed to guarded
// itself.
bool RT_Message_set_str(RTMessage* h, int fid, const char* value, rt_errno_c* err_out)
{
    return held(h) && given(value, err_out) &&
           guarded(
               __func__, [&] { *err_out = to_c_errno(h->ptr->set(fid, value)); }, err_out);
}

bool RT_Message_set_str_len(RTMessage* h, int fid, const char* value, int val_len, rt_errno_c* err_out)
{
    return held(h) && given(value, err_out) &&
           guarded(
               __func__, [&] { *err_out = to_c_errno(h->ptr->set(fid, value, val_len)); }, err_out);
}

// Both handles are tested before either ptr is read. The field is passed by dereferencing its
// handle, which stays with the caller and still has to be deleted there.
bool RT_Message_set_field(RTMessage* h, int fid, RTField* fld, rt_errno_c* err_out)
{
    return held(h) && held(fld) && given(err_out) &&
           guarded(
               __func__, [&] { *err_out = to_c_errno(h->ptr->set(fid, *fld->ptr)); }, err_out);
}

// There is no fid parameter because the pair behind fld brings its own.
bool RT_Message_set_fid_field(RTMessage* h, RTFidField* fld, rt_errno_c* err_out)
{
    return held(h) && held(fld) && given(err_out) &&
           guarded(
               __func__, [&] { *err_out = to_c_errno(h->ptr->set(*fld->ptr)); }, err_out);
}

// Reports in the same two parts as RT_Message_set_str: the bool for the call, *err_out for what
// append returned.
bool RT_Message_append_str(RTMessage* h, int fid, const char* value, rt_errno_c* err_out)
{
    return held(h) && given(value, err_out) &&
           guarded(
               __func__, [&] { *err_out = to_c_errno(h->ptr->append(fid, value)); }, err_out);
}

bool RT_Message_append_str_len(RTMessage* h, int fid, const char* value, int val_len, rt_errno_c* err_out)
{
    return held(h) && given(value, err_out) &&
           guarded(
               __func__, [&] { *err_out = to_c_errno(h->ptr->append(fid, value, val_len)); }, err_out);
}

bool RT_Message_append_field(RTMessage* h, int fid, RTField* fld, rt_errno_c* err_out)
{
    return held(h) && held(fld) && given(err_out) &&
           guarded(
               __func__, [&] { *err_out = to_c_errno(h->ptr->append(fid, *fld->ptr)); }, err_out);
}

// As in RT_Message_set_fid_field, the FID comes from the pair.
bool RT_Message_append_fid_field(RTMessage* h, RTFidField* fld, rt_errno_c* err_out)
{
    return held(h) && held(fld) && given(err_out) &&
           guarded(
               __func__, [&] { *err_out = to_c_errno(h->ptr->append(*fld->ptr)); }, err_out);
}

// get writes the length through val_len_out and returns the text pointer, which is stored as it
// is. No copy is made, so the pointer must not go to RT_Message_delete_string.
bool RT_Message_get(RTMessage* h, int fid, const char** val_out, int* val_len_out)
{
    return held(h) && given(val_out, val_len_out) &&
           guarded(__func__, [&] { *val_out = h->ptr->get(fid, val_len_out); });
}

// Goes through RT_Field_swap, which skips a field with a null data pointer. In that case the
// function still returns true and fld_out keeps its earlier content, so RT_Message_exists is the
// way to ask whether fid is there.
bool RT_Message_get_fld(RTMessage* h, int fid, RTField* fld_out)
{
    return held(h) && held(fld_out) && guarded(__func__, [&] { RT_Field_swap(fld_out, h->ptr->get(fid)); });
}

// One lookup fills three outputs: get_by_idx writes the FID and the length through its pointers
// and returns the text.
bool RT_Message_get_by_idx(RTMessage* h, int idx, int* fid_out, const char** val_out, int* val_len_out)
{
    return held(h) && given(fid_out, val_out, val_len_out) &&
           guarded(__func__, [&] { *val_out = h->ptr->get_by_idx(idx, fid_out, val_len_out); });
}

bool RT_Message_get_fld_by_idx(RTMessage* h, int idx, RTFidField* fld_out)
{
    // RT_FidField_swap does not look at the data pointer, so the pair in fld_out is replaced even
    // where RT_Field_swap would have left its target alone.
    return held(h) && held(fld_out) &&
           guarded(__func__, [&] { RT_FidField_swap(fld_out, h->ptr->get_by_idx(idx)); });
}

// it_out must already exist, made by RT_Message_field_iterator_new; this call just positions it.
// The false selects the first position, and RT_Message_end passes true for the one past the last
// field.
bool RT_Message_begin(RTMessage* h, RTMessage_field_iterator* it_out)
{
    return WOX::CApi::iterator_at(h, it_out, false);
}

bool RT_Message_end(RTMessage* h, RTMessage_field_iterator* it_out)
{
    return WOX::CApi::iterator_at(h, it_out, true);
}

bool RT_Message_count(RTMessage* h, int* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = h->ptr->count(); });
}

bool RT_Message_exists(RTMessage* h, int fid, bool* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = h->ptr->exists(fid); });
}

bool RT_Message_empty(RTMessage* h, bool* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = h->ptr->empty(); });
}

// Nothing that erase may return is passed on, so true says that the call ran and not that fid was
// present.
bool RT_Message_erase(RTMessage* h, int fid)
{
    return held(h) && guarded(__func__, [&] { h->ptr->erase(fid); });
}

bool RT_Message_clear(RTMessage* h)
{
    return held(h) && guarded(__func__, [&] { h->ptr->clear(); });
}

bool RT_Message_reset(RTMessage* h)
{
    return held(h) && guarded(__func__, [&] { h->ptr->reset(); });
}

bool RT_Message_get_msg_time(RTMessage* h, uint64_t* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = h->ptr->get_msg_time(); });
}

bool RT_Message_to_string(RTMessage* h, char** string_out, int* val_len_out)
{
    // debug_text is called even when the handle fails held; it then receives null in place of the
    // message.
    return WOX::CApi::debug_text(__func__, held(h) ? h->ptr.get() : nullptr, string_out, val_len_out);
}

// Releases text from RT_Message_to_string. It has to be freed here with delete[], not with free()
// in the caller, so that release matches the way the array was allocated. Null is accepted, as
// delete[] ignores it.
void RT_Message_delete_string(char* string)
{
    delete[] string;
}

// Makes an iterator that is not yet tied to a message. The order of use is: create it, position it
// with RT_Message_begin, then repeat RT_Message_field_iterator_is_end, get_field and next, and
// finally delete it.
RTMessage_field_iterator* RT_Message_field_iterator_new(void)
{
    return WOX::CApi::guarded_new<MessageIteratorHandle>(__func__);
}

void RT_Message_field_iterator_delete(RTMessage_field_iterator* it)
{
    delete it;
}

bool RT_Message_field_iterator_equals(RTMessage_field_iterator* it, RTMessage_field_iterator* other,
                                      bool* out)
{
    return WOX::CApi::iterator_equals(it, other, out);
}

bool RT_Message_field_iterator_next(RTMessage_field_iterator* it)
{
    return WOX::CApi::iterator_next(it);
}

// Reads the field at the current position into out, so it belongs before the call that advances
// the iterator.
bool RT_Message_field_iterator_get_field(RTMessage_field_iterator* it, RTFidField* out)
{
    return WOX::CApi::iterator_get_field(it, out);
}

// Takes the message as well as the iterator, so a loop can test for the end without making a
// second iterator through RT_Message_end.
bool RT_Message_field_iterator_is_end(RTMessage_field_iterator* it, RTMessage* m, bool* is_end)
{
    return WOX::CApi::iterator_is_end(it, m, is_end);
}

} // extern "C"
