#ifndef ZARN_TESTS_THREAD_WAITS_H
#define ZARN_TESTS_THREAD_WAITS_H

// Whether another thread of this process waits, and in what, seen from the
// kernel: a thread that finds a pthread mutex held sleeps in futex() on the
// mutex's first word, and /proc shows the call and that address.  A test
// can then look at what the wait holds back knowing that the other thread
// has reached it, not merely that some time went by.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace zarn_test {

inline pid_t this_thread_id()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The system call thread `tid` of this process sleeps in, and its first
// argument: false while the thread runs.
inline bool blocked_in(pid_t tid, long* call, unsigned long* first_arg)
{
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    const int n = std::fscanf(f, "%ld %lx", call, first_arg);
    std::fclose(f);
    return n == 2;
}

// Thread `tid` sleeps in futex() on `word`, or on any word for null (for a
// lock the test cannot reach, when the thread takes no other).
inline bool waits_on_futex(pid_t tid, const void* word)
{
    long call = -1;
    unsigned long address = 0;
    return blocked_in(tid, &call, &address) && call == SYS_futex &&
           (!word || address == reinterpret_cast<unsigned long>(word));
}

// Thread `tid` sleeps in poll(), as a transfer waiting for its sockets does.
inline bool waits_in_poll(pid_t tid)
{
    long call = -1;
    unsigned long fds = 0;
    return blocked_in(tid, &call, &fds) && (call == SYS_poll || call == SYS_ppoll);
}

// Polls until blocked(tid) holds for the thread whose id `tid` holds (0
// until that thread has stored it): false after limit_ms.
template <typename Blocked>
bool wait_until_blocked(const std::atomic<pid_t>& tid, Blocked blocked, int limit_ms = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (tid.load() == 0 || !blocked(tid.load())) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline bool wait_until_waiting_on(const std::atomic<pid_t>& tid, const void* word, int limit_ms = 10000)
{
    return wait_until_blocked(tid, [word](pid_t t) { return waits_on_futex(t, word); }, limit_ms);
}

}  // namespace zarn_test

#endif
