#ifndef WOXRTC_KEYCOUNTER_C_H
#define WOXRTC_KEYCOUNTER_C_H

/* The one-time-passcode key (hex text) and counter (decimal text) of one
 * user.  Conventions as in RT_Api_C.h. */

#include "RT_Api_C.h"

RT_C_BEGIN

/* Empty key and counter. */
RT_C_API KeyCounter* KeyCounter_new(void);
/* Copies both texts; NULL when either is NULL. */
RT_C_API KeyCounter* KeyCounter_new_from_args(const char* key, const char* counter);
/* Takes over other's key and counter; other keeps an empty one and is fit
 * only for KeyCounter_delete.  A NULL other gives an empty key/counter. */
RT_C_API KeyCounter* KeyCounter_new_move(KeyCounter* other);
/* A copy of other's; a NULL other gives an empty key/counter. */
RT_C_API KeyCounter* KeyCounter_new_copy(const KeyCounter* other);
RT_C_API void KeyCounter_delete(KeyCounter* k);

RT_C_API bool KeyCounter_get_key(KeyCounter* k, const char** key);
RT_C_API bool KeyCounter_get_counter(KeyCounter* k, const char** counter);

RT_C_END

#endif
