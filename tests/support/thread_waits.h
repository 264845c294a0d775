#ifndef ZARN_TESTS_THREAD_WAITS_H
#define ZARN_TESTS_THREAD_WAITS_H

// Whether another thread of this process waits, and in what, seen from the
// kernel: a thread that finds a pthread mutex held sleeps in futex() on the
// mutex's first word, and /proc shows the call and that address.  A test
// can then look at what the wait holds back knowing that the other thread
// has reached it, not merely that some time went by.
//
// The file needs no ptrace permission, but a process that is not dumpable
// (and not root) cannot read it: that is told apart from a thread that is
// not blocked, so that a test skips or fails at once naming the file and
// the error rather than waiting out its limit.

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace zarn_test {

inline pid_t this_thread_id()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// What /proc/self/task/<tid>/syscall shows of a thread.
struct ThreadCall {
    std::string path;
    std::string unreadable;  // why the file could not be read; empty when it was
    bool blocked = false;    // sleeping in `call`, whose first argument is `first_arg`
    long call = -1;
    unsigned long first_arg = 0;
};

inline ThreadCall thread_call(pid_t tid)
{
    ThreadCall seen;
    seen.path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    FILE* f = std::fopen(seen.path.c_str(), "r");
    if (!f) {
        seen.unreadable = "cannot read " + seen.path + ": " + std::strerror(errno);
        return seen;
    }
    // "running" for a thread on a processor.
    seen.blocked = std::fscanf(f, "%ld %lx", &seen.call, &seen.first_arg) == 2;
    std::fclose(f);
    return seen;
}

// Why this process cannot see its threads' calls; empty when it can.  A
// test that needs them skips with it.
inline std::string thread_calls_unreadable()
{
    return thread_call(this_thread_id()).unreadable;
}

// The thread sleeps in futex() on `word`.
inline bool waits_on_futex(const ThreadCall& seen, const void* word)
{
    return seen.blocked && seen.call == SYS_futex && seen.first_arg == reinterpret_cast<unsigned long>(word);
}

// The thread sleeps in poll(), as a transfer waiting for its sockets does.
inline bool waits_in_poll(const ThreadCall& seen)
{
    return seen.blocked && (seen.call == SYS_poll || seen.call == SYS_ppoll);
}

// Polls until blocked(thread_call(tid)) holds for the thread whose id `tid`
// holds (0 until that thread has stored it).  Fails at once when the file
// cannot be read, and after limit_ms with what it showed last.
template <typename Blocked>
::testing::AssertionResult wait_until_blocked(const std::atomic<pid_t>& tid, Blocked blocked, int limit_ms = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    ThreadCall seen;
    for (;;) {
        if (tid.load() != 0) {
            seen = thread_call(tid.load());
            if (!seen.unreadable.empty()) return ::testing::AssertionFailure() << seen.unreadable;
            if (blocked(seen)) return ::testing::AssertionSuccess();
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (tid.load() == 0) return ::testing::AssertionFailure() << "the thread did not name itself in " << limit_ms << " ms";
    return ::testing::AssertionFailure() << "not the awaited wait after " << limit_ms << " ms: " << seen.path << " shows "
                                         << (seen.blocked ? "call " + std::to_string(seen.call) : std::string("running"));
}

inline ::testing::AssertionResult wait_until_waiting_on(const std::atomic<pid_t>& tid, const void* word,
                                                        int limit_ms = 10000)
{
    return wait_until_blocked(tid, [word](const ThreadCall& seen) { return waits_on_futex(seen, word); }, limit_ms);
}

}  // namespace zarn_test

#endif
