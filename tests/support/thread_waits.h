#ifndef ZARN_TESTS_THREAD_WAITS_H
#define ZARN_TESTS_THREAD_WAITS_H

// Whether another thread of this process waits for a lock, seen from the
// kernel: a thread that finds a pthread mutex held sleeps in futex() on the
// mutex's first word, and /proc shows the call and that address.  A test
// can then look at what the lock holds back knowing that the other thread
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

// Thread `tid` of this process sleeps in futex() on `word`, or on any
// word for null (for a lock the test cannot reach, when the thread takes
// no other).
inline bool waits_on_futex(pid_t tid, const void* word)
{
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    long call = -1;
    unsigned long address = 0;
    const int n = std::fscanf(f, "%ld %lx", &call, &address);
    std::fclose(f);
    return n == 2 && call == SYS_futex && (!word || address == reinterpret_cast<unsigned long>(word));
}

// Polls until the thread whose id `tid` holds (0 until that thread has
// stored it) waits on `word`: false after limit_ms.
inline bool wait_until_waiting_on(const std::atomic<pid_t>& tid, const void* word, int limit_ms = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (tid.load() == 0 || !waits_on_futex(tid.load(), word)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace zarn_test

#endif
