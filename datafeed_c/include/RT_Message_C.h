#ifndef WOXRTC_RT_MESSAGE_C_H
#define WOXRTC_RT_MESSAGE_C_H

/* One message of the feed: tag, error code, flags, key, status texts and an
 * ordered list of up to 254 fields (16-bit FID, 0 to 255 value bytes).
 * The handle owns its message.  Conventions as in RT_Api_C.h; h is always
 * required. */

#include "RT_Api_C.h"

RT_C_BEGIN

RT_C_API RTMessage* RT_Message_new(void);
/* A copy of other's message; a NULL other gives an empty message. */
RT_C_API RTMessage* RT_Message_new_copy(const RTMessage* other);
RT_C_API void RT_Message_delete(RTMessage* m);

RT_C_API bool RT_Message_set_aggregatable(RTMessage* h, bool is_aggregatable);
RT_C_API bool RT_Message_set_aggregated(RTMessage* h, bool is_aggregated);
RT_C_API bool RT_Message_set_response_flag(RTMessage* h, bool is_initial_response);
RT_C_API bool RT_Message_set_complete(RTMessage* h, bool is_complete);
RT_C_API bool RT_Message_set_close(RTMessage* h, bool is_closed);

/* Texts are NUL-terminated, or (pointer, length) in the _len forms. */
RT_C_API bool RT_Message_set_key(RTMessage* h, const char* key_val);
RT_C_API bool RT_Message_set_permissions(RTMessage* h, const char* perm);
RT_C_API bool RT_Message_set_stale(RTMessage* h, bool is_stale, const char* rsn);
RT_C_API bool RT_Message_set_error(RTMessage* h, rt_errno_c err, const char* error_desc);
RT_C_API bool RT_Message_set_key_len(RTMessage* h, const char* key_val, int key_len);
RT_C_API bool RT_Message_set_permissions_len(RTMessage* h, const char* perm, int perm_len);
RT_C_API bool RT_Message_set_stale_len(RTMessage* h, bool is_stale, const char* rsn, int rsn_len);
RT_C_API bool RT_Message_set_error_len(RTMessage* h, rt_errno_c err, const char* error_desc, int desc_len);

RT_C_API bool RT_Message_get_key(RTMessage* h, const char** key_out);
RT_C_API bool RT_Message_get_permissions(RTMessage* h, const char** perms_out);
RT_C_API bool RT_Message_get_stale_reason(RTMessage* h, const char** rsn_out);
RT_C_API bool RT_Message_get_error_description(RTMessage* h, const char** desc_out);
RT_C_API bool RT_Message_get_error(RTMessage* h, rt_errno_c* error_out);
RT_C_API bool RT_Message_get_key_len(RTMessage* h, const char** key_out, int* key_len_out);
RT_C_API bool RT_Message_get_permissions_len(RTMessage* h, const char** perms_out, int* perms_len_out);
RT_C_API bool RT_Message_get_stale_reason_len(RTMessage* h, const char** rsn_out, int* rsn_len_out);
RT_C_API bool RT_Message_get_error_description_len(RTMessage* h, const char** desc_out, int* desc_len_out);

RT_C_API bool RT_Message_is_response(RTMessage* h, bool* out);
RT_C_API bool RT_Message_is_update(RTMessage* h, bool* out);
RT_C_API bool RT_Message_is_stale(RTMessage* h, bool* out);
RT_C_API bool RT_Message_is_error(RTMessage* h, bool* out);
RT_C_API bool RT_Message_is_closed(RTMessage* h, bool* out);
RT_C_API bool RT_Message_is_aggregatable(RTMessage* h, bool* out);
RT_C_API bool RT_Message_is_aggregated(RTMessage* h, bool* out);
RT_C_API bool RT_Message_is_permissioned(RTMessage* h, bool* out);
RT_C_API bool RT_Message_is_complete(RTMessage* h, bool* out);

/* Fields.  err_out receives RT_NO_ERROR, RT_E_INVAL for a FID outside 0 to
 * 65535 or a value outside 0 to 255 bytes, or RT_E_LIMIT when 254 fields
 * are held.  set overwrites the FID's value (adding it when absent); append
 * adds at the end, duplicates allowed.  A field handle without a view
 * appends nothing and, for set, erases the FID. */
RT_C_API bool RT_Message_set_str(RTMessage* h, int fid, const char* value, rt_errno_c* err_out);
RT_C_API bool RT_Message_set_str_len(RTMessage* h, int fid, const char* value, int val_len,
                                     rt_errno_c* err_out);
RT_C_API bool RT_Message_set_field(RTMessage* h, int fid, RTField* fld, rt_errno_c* err_out);
RT_C_API bool RT_Message_set_fid_field(RTMessage* h, RTFidField* fld, rt_errno_c* err_out);
RT_C_API bool RT_Message_append_str(RTMessage* h, int fid, const char* value, rt_errno_c* err_out);
RT_C_API bool RT_Message_append_str_len(RTMessage* h, int fid, const char* value, int val_len,
                                        rt_errno_c* err_out);
RT_C_API bool RT_Message_append_field(RTMessage* h, int fid, RTField* fld, rt_errno_c* err_out);
RT_C_API bool RT_Message_append_fid_field(RTMessage* h, RTFidField* fld, rt_errno_c* err_out);

/* The value bytes (not NUL-terminated) and their length; an absent FID
 * gives NULL and 0. */
RT_C_API bool RT_Message_get(RTMessage* h, int fid, const char** val_out, int* val_len_out);
/* fld_out views the value when the FID is present; otherwise it keeps its
 * previous view. */
RT_C_API bool RT_Message_get_fld(RTMessage* h, int fid, RTField* fld_out);
/* The idx-th field in stored order; out of range gives NULL, FID 0, 0. */
RT_C_API bool RT_Message_get_by_idx(RTMessage* h, int idx, int* fid_out, const char** val_out,
                                    int* val_len_out);
RT_C_API bool RT_Message_get_fld_by_idx(RTMessage* h, int idx, RTFidField* fld_out);
RT_C_API bool RT_Message_begin(RTMessage* h, RTMessage_field_iterator* it_out);
RT_C_API bool RT_Message_end(RTMessage* h, RTMessage_field_iterator* it_out);
RT_C_API bool RT_Message_count(RTMessage* h, int* out);
RT_C_API bool RT_Message_exists(RTMessage* h, int fid, bool* out);
RT_C_API bool RT_Message_empty(RTMessage* h, bool* out);
RT_C_API bool RT_Message_erase(RTMessage* h, int fid);
/* Flags, texts and every field. */
RT_C_API bool RT_Message_clear(RTMessage* h);
/* Tag, error, flags and texts; the fields stay. */
RT_C_API bool RT_Message_reset(RTMessage* h);
/* Receipt time: (seconds << 32) | microseconds; 0 when never received. */
RT_C_API bool RT_Message_get_msg_time(RTMessage* h, uint64_t* out);

/* The message's debug text in a new NUL-terminated array, released with
 * RT_Message_delete_string; val_len_out counts the NUL.  A NULL h writes -1
 * into val_len_out (when given) and returns false. */
RT_C_API bool RT_Message_to_string(RTMessage* h, char** string_out, int* val_len_out);
/* Releases a text of RT_Message_, RT_Record_ or RT_Request_to_string. */
RT_C_API void RT_Message_delete_string(char* string);

/* Field iterators.  A new iterator is not initialized until RT_Message_begin
 * or RT_Message_end stores a position in it; every operation but equals and
 * delete refuses it until then.  An iterator is valid while its message
 * lives unchanged. */
RT_C_API RTMessage_field_iterator* RT_Message_field_iterator_new(void);
RT_C_API void RT_Message_field_iterator_delete(RTMessage_field_iterator* it);
/* out: both initialized and at the same position. */
RT_C_API bool RT_Message_field_iterator_equals(RTMessage_field_iterator* it, RTMessage_field_iterator* other,
                                               bool* out);
RT_C_API bool RT_Message_field_iterator_next(RTMessage_field_iterator* it);
RT_C_API bool RT_Message_field_iterator_get_field(RTMessage_field_iterator* it, RTFidField* out);
RT_C_API bool RT_Message_field_iterator_is_end(RTMessage_field_iterator* it, RTMessage* m, bool* is_end);

RT_C_END

#endif
