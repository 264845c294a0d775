#ifndef ZARN_SYS_THREADING_H
#define ZARN_SYS_THREADING_H

#include <zarn/detail/export.h>

#include <pthread.h>
#include <cstdint>

// Thin wrappers over POSIX threads and sleeping.  They keep no state, log
// nothing and may be called from any thread.  Each returns 0 or the system
// error number (-1 when the system failed without setting errno).
namespace WOX {

typedef pthread_t sys_thread_t;
typedef uint32_t (*sys_threadfxn)(void* param);

// Start block handed to a new thread; the new thread owns and frees it.
struct thread_param {
    sys_threadfxn real_start_address;
    void* real_param;
};

// Starts a joinable thread running start_addr(param).  The creator must join
// or detach it.
ZARN_API int sys_thread_create(sys_thread_t* thread_id, sys_threadfxn start_addr, void* param);
[[noreturn]] ZARN_API void sys_thread_exit(unsigned exit_code);
// exit_code may be null; it is written only when the join succeeds.
ZARN_API int sys_thread_join(sys_thread_t thread_id, unsigned* exit_code);
ZARN_API int sys_thread_detach(sys_thread_t thread_id);
// One sleep; 4 (SYS_ERROR_EINTR) when a signal cut it short.
ZARN_API int sys_thread_sleep(unsigned milliseconds);
// Sleeps the whole time, resuming after every interruption by a signal.
ZARN_API int sys_thread_sleep_complete(unsigned milliseconds);

}  // namespace WOX

#endif
