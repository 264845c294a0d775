#ifndef ZARN_SYS_MUTEX_H
#define ZARN_SYS_MUTEX_H

#include <zarn/detail/export.h>

#include <pthread.h>

namespace WOX {

typedef pthread_mutex_t sys_mutex_t;

// Initialises a recursive mutex when recursive is not 0, a default one
// otherwise.  0 or the first failing call's error.
ZARN_API int sys_mutex_init(sys_mutex_t* mutex, int recursive);

// Process-wide locks, statically initialised: nothing creates or destroys
// them at run time.
// zarn_global_lock_r (recursive) guards the post office, the statistics
// registry and the one-time creation of the default consumer; it is taken
// before the logger's lock and before the schema store's lock.
ZARN_API extern sys_mutex_t zarn_global_lock_r;
// zarn_global_lock (plain) guards one-time creation of the property store
// and the TLS set-up.
ZARN_API extern sys_mutex_t zarn_global_lock;

}  // namespace WOX

#endif
