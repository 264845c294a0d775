#ifndef WOXRTC_RT_FIELD_C_H
#define WOXRTC_RT_FIELD_C_H

/* A field handle holds a view of one value: a pointer and a length, no copy.
 * A view taken from a message or record is valid while that object lives
 * unchanged; one made from the caller's text while that text does.  An
 * absent field has no pointer; an empty one has length 0.  Conventions as
 * in RT_Api_C.h. */

#include "RT_Api_C.h"

RT_C_BEGIN

/* A field with no text. */
RT_C_API RTField* RT_Field_new(void);
/* A field viewing (str, sz); the text is not copied. */
RT_C_API RTField* RT_Field_new_args(const char* str, int sz);
RT_C_API void RT_Field_delete(RTField* h);

/* f now views (str, size); a NULL str makes it absent. */
RT_C_API bool RT_Field_set_str(RTField* f, const char* str, int size);
RT_C_API bool RT_Field_str(RTField* f, const char** str_out, int* size_out);

/* Numbers read from exactly the view's bytes; an absent field gives 0. */
RT_C_API bool RT_Field_to_int(RTField* f, int* out);
RT_C_API bool RT_Field_to_uint(RTField* f, unsigned int* out);
RT_C_API bool RT_Field_to_double(RTField* f, double* out);
RT_C_API bool RT_Field_to_int64(RTField* f, int64_t* out);
RT_C_API bool RT_Field_to_uint64(RTField* f, uint64_t* out);
RT_C_API bool RT_Field_empty(RTField* f, bool* out);

RT_C_END

#endif
