/*
 * Wraps POSIX threads, sleeps, mutexes and timed condition waits, reporting failure through return
 * values. A new thread starts in a proxy that unpacks a heap block holding the caller's function
 * and argument. The thread's unsigned result travels through the void* exit value, and join turns
 * it back into an unsigned. Timeouts arrive in milliseconds and become timespec values.
 */
#include <zarn/sys/condition.h>
#include <zarn/sys/errno.h>
#include <zarn/sys/mutex.h>
#include <zarn/sys/threading.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>

namespace WOX {

sys_mutex_t zarn_global_lock_r = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
sys_mutex_t zarn_global_lock = PTHREAD_MUTEX_INITIALIZER;

namespace {

int errno_or_minus_one()
{
    return errno != 0 ? errno : -1;
}

void* thread_start_proxy(void* arg)
{
    thread_param* block = static_cast<thread_param*>(arg);
    sys_threadfxn fn = block->real_start_address;
    void* param = block->real_param;
    // Freed before fn runs, so a thread that ends through sys_thread_exit inside fn does not leak
    // it.
    delete block;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(fn(param)));
}

timespec to_timespec(unsigned milliseconds)
{
    timespec ts;
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    return ts;
}

}  // namespace

int sys_thread_create(sys_thread_t* thread_id, sys_threadfxn start_addr, void* param)
{
    // The runtime's convention: an error number, never an exception.
    thread_param* block = new (std::nothrow) thread_param{start_addr, param};
    if (!block) return ENOMEM;
    int rc = pthread_create(thread_id, nullptr, thread_start_proxy, block);
    // The new thread never saw the block: it is still ours to free.
    if (rc != 0) delete block;
    return rc;
}

void sys_thread_exit(unsigned exit_code)
{
    pthread_exit(reinterpret_cast<void*>(static_cast<uintptr_t>(exit_code)));
}

int sys_thread_join(sys_thread_t thread_id, unsigned* exit_code)
{
    void* result = nullptr;
    int rc = pthread_join(thread_id, &result);
    if (rc == 0 && exit_code) *exit_code = static_cast<unsigned>(reinterpret_cast<uintptr_t>(result));
    return rc;
}

int sys_thread_detach(sys_thread_t thread_id)
{
    return pthread_detach(thread_id);
}

int sys_thread_sleep(unsigned milliseconds)
{
    timespec ts = to_timespec(milliseconds);
    // A signal ends this sleep early with EINTR; sys_thread_sleep_complete carries on instead.
    if (nanosleep(&ts, nullptr) == 0) return 0;
    return errno_or_minus_one();
}

int sys_thread_sleep_complete(unsigned milliseconds)
{
    timespec ts = to_timespec(milliseconds);
    timespec remaining;
    while (nanosleep(&ts, &remaining) != 0) {
        if (errno != SYS_ERROR_EINTR) return errno_or_minus_one();
        // Resumes with the unslept part, so a signal doesn't restart the full wait.
        ts = remaining;
    }
    return 0;
}

int sys_mutex_init(sys_mutex_t* mutex, int recursive)
{
    if (!recursive) return pthread_mutex_init(mutex, nullptr);
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0) return rc;
    rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0) rc = pthread_mutex_init(mutex, &attr);
    // An initialized mutex no longer depends on its attributes, so they go on success and failure
    // alike.
    pthread_mutexattr_destroy(&attr);
    return rc;
}

int sys_cond_timedwait(sys_cond_t* cv, sys_mutex_t* mx, unsigned timeout_ms)
{
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    // The wait takes an absolute time and rejects nanoseconds of a full second or more. At 10.7 s
    // with a timeout of 1500 ms, the sums are 11 s and 1200000000 ns, carried to 12 s and
    // 200000000 ns.
    if (deadline.tv_nsec > 999999999L) {
        deadline.tv_nsec -= 1000000000L;
        deadline.tv_sec += 1;
    }
    return pthread_cond_timedwait(cv, mx, &deadline);
}

}  // namespace WOX
