#ifndef ZARN_TESTS_COUNTING_NEW_H
#define ZARN_TESTS_COUNTING_NEW_H

// Replaces the global allocation functions of the program that includes it,
// to count heap allocations and to make a chosen one fail.  Include it in
// exactly one source file of a test or benchmark program.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace counting_new {

// Allocations made since the program started (all forms of new), on any
// thread.
inline std::atomic<std::size_t> g_count{0};
// When non-zero, the allocation that brings g_count to this value throws.
// Set only while no other thread allocates.
inline std::size_t g_fail_at = 0;
// When non-zero, every allocation of at least this many bytes throws.
inline std::size_t g_fail_from_size = 0;
// The same count and failure for the calling thread alone: a failure armed
// here is this thread's, whatever other threads allocate meanwhile.
inline thread_local std::size_t t_count = 0;
inline thread_local std::size_t t_fail_at = 0;

inline void* allocate(std::size_t n)
{
    const std::size_t count = g_count.fetch_add(1, std::memory_order_relaxed) + 1;
    const std::size_t mine = ++t_count;
    if (count == g_fail_at || mine == t_fail_at || (g_fail_from_size != 0 && n >= g_fail_from_size))
        throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

// Arms a failure for the next allocation.
inline void fail_next() { g_fail_at = g_count + 1; }
// Arms a failure for the k-th allocation this thread makes from now on (k >= 1).
inline void fail_on_this_thread(std::size_t k) { t_fail_at = t_count + k; }
// Whether the failure armed on this thread is still to come.
inline bool armed_on_this_thread() { return t_fail_at > t_count; }
// The process-wide failures are written only when armed, so that a
// failure armed on one thread is disarmed without racing other threads'
// allocations.
inline void disarm()
{
    if (g_fail_at != 0) g_fail_at = 0;
    if (g_fail_from_size != 0) g_fail_from_size = 0;
    t_fail_at = 0;
}

}  // namespace counting_new

void* operator new(std::size_t n) { return counting_new::allocate(n); }
void* operator new[](std::size_t n) { return counting_new::allocate(n); }
// The forms that return null instead of throwing count and fail the same
// way, and pair with the deletes below.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return counting_new::allocate(n);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#endif
