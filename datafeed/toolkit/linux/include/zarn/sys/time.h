#ifndef ZARN_SYS_TIME_H
#define ZARN_SYS_TIME_H

#include <cstdint>
#include <ctime>
#include <time.h>

namespace WOX {

// Calendar time in whole seconds since the epoch, as the system counts it.
typedef time_t sys_time_t;

// One reading of the process's processor-time clock, for timing work done
// by the calling process (callbacks, dispatch rounds).  Readings convert to
// their signed 64-bit count, so the difference of two is microseconds.
// Stateless: any thread may read it.
struct clock_type {
    static constexpr int64_t frequency = 1000000;  // readings per second
    static_assert(CLOCKS_PER_SEC == frequency, "the processor clock counts microseconds");

    static clock_type now() { return clock_type{static_cast<int64_t>(std::clock())}; }
    operator int64_t() const { return value; }

    int64_t value;
};

// One reading of the monotonic clock in microseconds: elapsed wall time that
// never jumps with the time of day and, unlike the processor clock, goes on
// while threads wait.  Cheap enough (no system call) to read once per socket
// read; queue entries carry it so a message's wait in the queue is measured.
struct mono_clock_type {
    static constexpr int64_t frequency = 1000000;  // readings per second

    static mono_clock_type now()
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return mono_clock_type{static_cast<int64_t>(ts.tv_sec) * frequency + ts.tv_nsec / 1000};
    }
    operator int64_t() const { return value; }

    int64_t value;
};

}  // namespace WOX

#endif
