#ifndef ZARN_PRIVATE_BUSY_WAIT_H
#define ZARN_PRIVATE_BUSY_WAIT_H

#include <zarn/sys/time.h>

#include <cstdint>

// A short look at something another thread changes, for a thread that
// would otherwise sleep and pay a wake-up.  Runs on the caller's thread and
// holds nothing; what `ready` reads must be safe to read without locks.
namespace WOX {

inline void cpu_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// Asks ready() until it answers true or the monotonic clock (in
// microseconds) reaches until_us, pausing the processor between asks; true
// when ready() did.  Asks at least once.
template <typename Ready>
bool busy_wait(int64_t until_us, Ready ready)
{
    for (;;) {
        if (ready()) return true;
        if (mono_clock_type::now().value >= until_us) return false;
        cpu_pause();
    }
}

}  // namespace WOX

#endif
