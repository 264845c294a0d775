#ifndef ZARN_SYS_CONDITION_H
#define ZARN_SYS_CONDITION_H

#include <zarn/sys/mutex.h>

namespace WOX {

// Condition variables use the default (real-time) clock: the deadline of a
// wait is absolute on it, so a change of the system time moves it.
typedef pthread_cond_t sys_cond_t;

// Waits with mx held for at most timeout_ms from now.  0 when signalled, 110
// (SYS_ERROR_ETIMEDOUT) when the time ran out, else the system's error.
ZARN_API int sys_cond_timedwait(sys_cond_t* cv, sys_mutex_t* mx, unsigned timeout_ms);

}  // namespace WOX

#endif
