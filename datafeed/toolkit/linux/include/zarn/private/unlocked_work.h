#ifndef ZARN_PRIVATE_UNLOCKED_WORK_H
#define ZARN_PRIVATE_UNLOCKED_WORK_H

#include <zarn/detail/Lock.h>
#include <zarn/sys/threading.h>

#include <atomic>
#include <condition_variable>

// Work that a thread does with its object's lock given up (a login, say),
// marked so that the object's other threads can tell it runs and wait until
// it has ended.  Every member but running_now is called with that lock
// held: the lock guards the mark (atomic only for running_now), and run()
// is the only one that gives the lock up.
namespace WOX {

class UnlockedWork {
public:
    // Runs work() with one hold of mx given up (a recursive mx held more
    // than once stays held), marked as running on this thread; mx is held
    // again, and the mark cleared, on every way out.  work()'s result.
    template <typename L, typename Work>
    auto run(L& mx, Work work) -> decltype(work())
    {
        m_running = true;
        m_thread = pthread_self();
        // Declared first, so that it runs once mx is taken again.
        struct End {
            UnlockedWork& w;
            ~End()
            {
                w.m_running = false;
                w.m_ended.notify_all();
            }
        } end{*this};
        const ScopedUnlock<L> unlocked(mx);
        return work();
    }
    bool running() const { return m_running; }
    // Without the lock, any thread: whether it runs, a moment old.  For a
    // caller that is about to end the work (a cancel) before it waits for
    // the lock, by which time the work may be over.
    bool running_now() const { return m_running.load(); }
    // Running, on a thread other than the caller's: one the caller may wait for.
    bool running_elsewhere() const { return m_running && !pthread_equal(pthread_self(), m_thread); }
    // Waits until the work has ended, mx (held once) released meanwhile.
    template <typename L>
    void wait_ended(L& mx)
    {
        while (m_running) m_ended.wait(mx);
    }

private:
    std::atomic<bool> m_running{false};
    sys_thread_t m_thread{};
    std::condition_variable_any m_ended;
};

}  // namespace WOX

#endif
