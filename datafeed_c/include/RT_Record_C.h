#ifndef WOXRTC_RT_RECORD_C_H
#define WOXRTC_RT_RECORD_C_H

/* The current image of one record: key, status texts and the latest value
 * of every field.  The handle owns its record.  Conventions as in
 * RT_Api_C.h; h is always required. */

#include "RT_Api_C.h"

RT_C_BEGIN

/* An image with one empty field, FID 65535. */
RT_C_API RTRecord* RT_Record_new(void);
/* The image built from msg's message; a NULL msg or an empty message gives
 * what RT_Record_new gives. */
RT_C_API RTRecord* RT_Record_new_from_msg(const RTMessage* msg);
/* A copy of other's record; a NULL other gives what RT_Record_new gives. */
RT_C_API RTRecord* RT_Record_new_copy(const RTRecord* other);
RT_C_API void RT_Record_delete(RTRecord* h);

/* The key, not NUL-terminated in an image. */
RT_C_API bool RT_Record_get_key_str(RTRecord* h, int* key_len_out, const char** key_out);
RT_C_API bool RT_Record_get_key(RTRecord* h, RTField* key_out);

/* err_out: RT_NO_ERROR, RT_E_NOT_FOUND for a FID outside the image's field
 * list, RT_E_INVAL or RT_E_LIMIT for a value the image cannot take (a NULL
 * value with a length above 0 among them). */
RT_C_API bool RT_Record_set(RTRecord* h, int fid, const char* value, int value_len, rt_errno_c* err_out);
RT_C_API bool RT_Record_set_field(RTRecord* h, int fid, RTField* fld, rt_errno_c* err_out);
RT_C_API bool RT_Record_set_fidfield(RTRecord* h, RTFidField* fld, rt_errno_c* err_out);

RT_C_API bool RT_Record_get(RTRecord* h, int fid, const char** value_out, int* value_size_out);
/* fld_out views the value when the FID is present; otherwise it keeps its
 * previous view. */
RT_C_API bool RT_Record_get_field(RTRecord* h, int fid, RTField* fld_out);
RT_C_API bool RT_Record_begin(RTRecord* h, RTRecord_field_iterator* it_out);
RT_C_API bool RT_Record_end(RTRecord* h, RTRecord_field_iterator* it_out);
RT_C_API bool RT_Record_get_by_idx(RTRecord* h, int idx, int* fid_out, const char** value_out,
                                   int* val_len_out);
RT_C_API bool RT_Record_get_fidfield_by_idx(RTRecord* h, int idx, RTFidField* fidfield_out);
RT_C_API bool RT_Record_count(RTRecord* h, int* out);
RT_C_API bool RT_Record_exists(RTRecord* h, int fid, bool* out);
RT_C_API bool RT_Record_empty(RTRecord* h, bool* out);
RT_C_API bool RT_Record_is_stale(RTRecord* h, bool* out);
RT_C_API bool RT_Record_is_permissioned(RTRecord* h, bool* out);
RT_C_API bool RT_Record_get_permissions(RTRecord* h, const char** value_out, int* value_len_out);
RT_C_API bool RT_Record_get_stale_reason(RTRecord* h, const char** value_out, int* value_len_out);
RT_C_API bool RT_Record_get_permissions_field(RTRecord* h, RTField* out);
RT_C_API bool RT_Record_get_stale_reason_field(RTRecord* h, RTField* out);

/* As RT_Message_to_string; release the text with RT_Message_delete_string. */
RT_C_API bool RT_Record_to_string(RTRecord* h, char** string_out, int* val_len_out);

/* Field iterators, as the message's. */
RT_C_API RTRecord_field_iterator* RT_Record_field_iterator_new(void);
RT_C_API void RT_Record_field_iterator_delete(RTRecord_field_iterator* it);
RT_C_API bool RT_Record_field_iterator_equals(RTRecord_field_iterator* it, RTRecord_field_iterator* other,
                                              bool* out);
RT_C_API bool RT_Record_field_iterator_next(RTRecord_field_iterator* it);
RT_C_API bool RT_Record_field_iterator_get_field(RTRecord_field_iterator* it, RTFidField* out);
RT_C_API bool RT_Record_field_iterator_is_end(RTRecord_field_iterator* it, RTRecord* rec, bool* is_end);

RT_C_END

#endif
