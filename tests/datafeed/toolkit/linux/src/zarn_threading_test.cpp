// ctest-labels: threads
#include <zarn/detail/Lock.h>
#include <zarn/sys/condition.h>
#include <zarn/sys/errno.h>
#include <zarn/sys/threading.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>

using namespace WOX;
using Clock = std::chrono::steady_clock;

namespace {

// The cast drops the fraction, so 1199.9 ms reads as 1199 and a result of at least N proves that N
// full milliseconds have passed.
long elapsed_ms(Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// The pointer is never followed: its own value, cut to 32 bits, becomes the exit code, so a null
// argument yields 0.
uint32_t return_param(void* p)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

uint32_t exit_early(void*)
{
    sys_thread_exit(77);
}

TEST(Threads, JoinReturnsTheFullThirtyTwoBitCode)
{
    // The largest value has all 32 bits set, so a code narrowed to 8 bits on the way would come
    // back as 255.
    const uint32_t codes[] = {0, 1, 4294967295u};
    for (uint32_t code : codes) {
        sys_thread_t t;
        ASSERT_EQ(sys_thread_create(&t, return_param, reinterpret_cast<void*>(uintptr_t{code})), 0);
        // Differs from each code, so a join that succeeds without storing anything fails the
        // comparison even for 0.
        unsigned got = 12345;
        ASSERT_EQ(sys_thread_join(t, &got), 0);
        EXPECT_EQ(got, code);
    }
}

TEST(Threads, ExitEndsThreadWithCodeAndNullCodeIsNotWritten)
{
    sys_thread_t t;
    ASSERT_EQ(sys_thread_create(&t, exit_early, nullptr), 0);
    unsigned got = 0;
    ASSERT_EQ(sys_thread_join(t, &got), 0);
    EXPECT_EQ(got, 77u);

    ASSERT_EQ(sys_thread_create(&t, return_param, nullptr), 0);
    EXPECT_EQ(sys_thread_join(t, nullptr), 0);
}

TEST(Threads, FailedJoinLeavesCodeUntouched)
{
    sys_thread_t t;
    ASSERT_EQ(sys_thread_create(&t, return_param, nullptr), 0);
    ASSERT_EQ(sys_thread_detach(t), 0);
    // The thread returns 0, so a code written by the refused join would show up in place of 555.
    unsigned got = 555;
    // Joining a detached thread is refused.
    EXPECT_NE(sys_thread_join(t, &got), 0);
    EXPECT_EQ(got, 555u);
    sys_thread_sleep(50);  // let the detached thread finish before exit
}

TEST(Sleep, ZeroAndFractionalTimes)
{
    EXPECT_EQ(sys_thread_sleep(0), 0);
    auto start = Clock::now();
    // More than one second: if the 200 ms beyond the whole second were dropped, the sleep would
    // end near 1000 ms.
    EXPECT_EQ(sys_thread_sleep(1200), 0);
    EXPECT_GE(elapsed_ms(start), 1200);
}

std::atomic<int> g_signals{0};
void on_signal(int)
{
    ++g_signals;
}

struct SignalSender {
    pthread_t target;
    unsigned delay_ms;
};

uint32_t send_signal_later(void* arg)
{
    auto* s = static_cast<SignalSender*>(arg);
    sys_thread_sleep(s->delay_ms);
    pthread_kill(s->target, SIGUSR1);
    return 0;
}

// The handler is installed before the sender thread starts, and the signal is due about 100 ms
// later, while the test body sleeps. The sender reads sender_ through a pointer, so the fixture
// must outlive it.
class SleepInterrupted : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sa.sa_flags = 0;  // no SA_RESTART: the sleep sees EINTR
        sigemptyset(&sa.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR1, &sa, &old_), 0);
        sender_ = SignalSender{pthread_self(), 100};
        ASSERT_EQ(sys_thread_create(&thread_, send_signal_later, &sender_), 0);
    }
    void TearDown() override
    {
        // The join comes first: under the default action, a SIGUSR1 arriving after the old handler
        // is restored would end the process.
        sys_thread_join(thread_, nullptr);
        sigaction(SIGUSR1, &old_, nullptr);
    }
    struct sigaction old_ {};
    SignalSender sender_{};
    sys_thread_t thread_{};
};

TEST_F(SleepInterrupted, PlainSleepReturnsEintrEarly)
{
    auto start = Clock::now();
    EXPECT_EQ(sys_thread_sleep(5000), SYS_ERROR_EINTR);
    EXPECT_LT(elapsed_ms(start), 5000);
}

TEST_F(SleepInterrupted, CompleteSleepResumesForTheRest)
{
    auto start = Clock::now();
    // The signal cuts the sleep at about 100 ms, and the remaining 500 ms or so must still be
    // slept to reach 600.
    EXPECT_EQ(sys_thread_sleep_complete(600), 0);
    EXPECT_GE(elapsed_ms(start), 600);
    EXPECT_GE(g_signals.load(), 1);
}

TEST(Mutex, RecursiveAndPlainKinds)
{
    sys_mutex_t m;
    ASSERT_EQ(sys_mutex_init(&m, 1), 0);
    ASSERT_EQ(pthread_mutex_lock(&m), 0);
    ASSERT_EQ(pthread_mutex_trylock(&m), 0);  // same thread again
    pthread_mutex_unlock(&m);
    pthread_mutex_unlock(&m);
    pthread_mutex_destroy(&m);

    ASSERT_EQ(sys_mutex_init(&m, 0), 0);
    ASSERT_EQ(pthread_mutex_lock(&m), 0);
    // Only trylock can show this; a second plain lock by the owner could block forever.
    EXPECT_NE(pthread_mutex_trylock(&m), 0);
    pthread_mutex_unlock(&m);
    pthread_mutex_destroy(&m);
}

TEST(Condition, TimesOutAndCarriesNanoseconds)
{
    sys_mutex_t m;
    sys_cond_t cv = PTHREAD_COND_INITIALIZER;
    ASSERT_EQ(sys_mutex_init(&m, 0), 0);
    pthread_mutex_lock(&m);
    EXPECT_EQ(sys_cond_timedwait(&cv, &m, 0), SYS_ERROR_ETIMEDOUT);
    auto start = Clock::now();
    // Added to a time at half past a second, 999 ms gives a fraction of 1.499 s; a valid timespec
    // needs the extra second carried, leaving 499 ms.
    EXPECT_EQ(sys_cond_timedwait(&cv, &m, 999), SYS_ERROR_ETIMEDOUT);
    EXPECT_GE(elapsed_ms(start), 990);
    pthread_mutex_unlock(&m);
    pthread_mutex_destroy(&m);
    pthread_cond_destroy(&cv);
}

struct Handoff {
    sys_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    sys_cond_t cv = PTHREAD_COND_INITIALIZER;
    bool ready = false;
};

uint32_t signal_ready(void* arg)
{
    auto* h = static_cast<Handoff*>(arg);
    ScopedLock<sys_mutex_t> guard(h->m);
    h->ready = true;
    pthread_cond_signal(&h->cv);
    return 0;
}

TEST(Condition, WakesWhenSignalled)
{
    Handoff h;
    sys_thread_t t;
    {
        // Held before the thread exists, so signal_ready cannot set the flag and signal until the
        // wait below releases the mutex.
        ScopedLock<sys_mutex_t> guard(h.m);
        ASSERT_EQ(sys_thread_create(&t, signal_ready, &h), 0);
        // The flag is tested again after each wake-up, since a wait may end without a signal; 50
        // waits of 100 ms bound the test to about five seconds.
        for (int i = 0; i < 50 && !h.ready; ++i) sys_cond_timedwait(&h.cv, &h.m, 100);
        EXPECT_TRUE(h.ready);
    }
    // Outside the guard's block, because the thread may still need the mutex to finish, and before
    // h, which it uses, goes away.
    sys_thread_join(t, nullptr);
}

TEST(LockClasses, ScopedGuardsReleaseAndDismiss)
{
    Lock l;
    {
        ScopedLock<Lock> g(l);
        EXPECT_FALSE(l.trylock());
    }
    EXPECT_TRUE(l.trylock());
    l.unlock();
    {
        ScopedLock<Lock> g(l);
        g.dismiss();
    }
    EXPECT_FALSE(l.trylock());  // still held after the dismissed guard
    l.unlock();
    {
        // With false the guard does not take the lock, which is why trylock succeeds inside its
        // scope.
        ScopedLock<Lock> g(l, false);
        EXPECT_TRUE(l.trylock());
        l.unlock();
    }
}

TEST(LockClasses, GuardReleasesOnException)
{
    Lock l;
    try {
        // Unwinding destroys the region before the catch block is entered, so the lock is free
        // again afterwards.
        auto region = make_lock_region(l);
        throw 1;
    } catch (int) {
    }
    EXPECT_TRUE(l.trylock());
    l.unlock();
}

TEST(LockClasses, OutsideMutexOutlivesLock)
{
    sys_mutex_t m;
    ASSERT_EQ(sys_mutex_init(&m, 0), 0);
    {
        Lock borrowed(&m);
        ScopedLock<Lock> g(borrowed);
    }
    EXPECT_EQ(pthread_mutex_lock(&m), 0);
    EXPECT_EQ(pthread_mutex_unlock(&m), 0);
    EXPECT_EQ(pthread_mutex_destroy(&m), 0);
}

struct Guarded : Lockable {
    Guarded() : Lockable(true, true) {}
};

TEST(LockClasses, LockableCanStartLockedAndRecursive)
{
    Guarded g;
    EXPECT_TRUE(g.trylock());  // recursive: the owner may take it again
    // Two holds, one from the constructor and one from trylock, need two unlocks.
    g.unlock();
    g.unlock();
    {
        auto region = make_lock_region(g);
        ScopedLock<Guarded> again(g);
    }
}

TEST(LockClasses, GlobalLocksAreReady)
{
    // The same thread takes this mutex twice, which would hang if it were not recursive.
    ScopedLock<sys_mutex_t> outer(zarn_global_lock_r);
    ScopedLock<sys_mutex_t> inner(zarn_global_lock_r);
    ScopedLock<sys_mutex_t> plain(zarn_global_lock);
}

}  // namespace
