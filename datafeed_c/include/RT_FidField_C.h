#ifndef WOXRTC_RT_FIDFIELD_C_H
#define WOXRTC_RT_FIDFIELD_C_H

/* A FID/field handle: a field number with a view of its value, as the
 * message and record iterators yield it.  Conventions as in RT_Api_C.h. */

#include "RT_Api_C.h"

RT_C_BEGIN

/* FID 0 and no text. */
RT_C_API RTFidField* RT_FidField_new(void);
/* fid with fld's view; a NULL fld gives an absent view. */
RT_C_API RTFidField* RT_FidField_new_from_field(int fid, const RTField* fld);
RT_C_API void RT_FidField_delete(RTFidField* h);

RT_C_API bool RT_FidField_fid(RTFidField* h, int* out);
/* out views the pair's value when the value is present; an absent value
 * leaves out as it was. */
RT_C_API bool RT_FidField_data(RTFidField* h, RTField* out);

RT_C_END

#endif
