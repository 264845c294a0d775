#ifndef ZARN_DETAIL_LOCK_H
#define ZARN_DETAIL_LOCK_H

#include <zarn/sys/mutex.h>

// The lock classes through which the library holds its mutexes.
//
// Lock owns a mutex (plain or recursive) or borrows an outside one; it must
// not be destroyed while held.  Lockable is the base of objects that are their
// own lock.  ScopedLock and the guard from make_lock_region release on every
// way out of their scope, exceptions included, and ScopedUnlock takes back
// what it gave up; they live on the stack only.
namespace WOX {

class Lock {
public:
    explicit Lock(bool recursive = false) : m_lock_p(&m_lock) { sys_mutex_init(&m_lock, recursive); }
    // Uses mx, which the caller initialises and destroys.
    explicit Lock(sys_mutex_t* mx) : m_lock_p(mx) {}
    ~Lock()
    {
        if (m_lock_p == &m_lock) pthread_mutex_destroy(&m_lock);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    void lock() const { pthread_mutex_lock(m_lock_p); }
    void unlock() const { pthread_mutex_unlock(m_lock_p); }
    bool trylock() const { return pthread_mutex_trylock(m_lock_p) == 0; }

private:
    sys_mutex_t m_lock;
    sys_mutex_t* m_lock_p;
};

class Lockable : public Lock {
public:
    explicit Lockable(bool lock_on_construct = false, bool recursive = false) : Lock(recursive)
    {
        if (lock_on_construct) lock();
    }
};

template <typename T>
class ScopedLock {
public:
    explicit ScopedLock(T& l) : m_lock(l), m_locked(true) { m_lock.lock(); }
    // Takes the lock only when lock_now is true.
    ScopedLock(T& l, bool lock_now) : m_lock(l), m_locked(lock_now)
    {
        if (lock_now) m_lock.lock();
    }
    ~ScopedLock()
    {
        if (m_locked) m_lock.unlock();
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
    static void* operator new(size_t) = delete;

    void lock()
    {
        m_lock.lock();
        m_locked = true;
    }
    void unlock()
    {
        m_lock.unlock();
        m_locked = false;
    }
    // The lock stays held after the guard ends.
    void dismiss() { m_locked = false; }

private:
    T& m_lock;
    bool m_locked;
};

template <>
class ScopedLock<sys_mutex_t> {
public:
    explicit ScopedLock(sys_mutex_t& l) : lck(l), m_locked(true) { pthread_mutex_lock(&lck); }
    ScopedLock(sys_mutex_t& l, bool lock_now) : lck(l), m_locked(lock_now)
    {
        if (lock_now) pthread_mutex_lock(&lck);
    }
    ~ScopedLock()
    {
        if (m_locked) pthread_mutex_unlock(&lck);
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
    static void* operator new(size_t) = delete;

    void lock()
    {
        pthread_mutex_lock(&lck);
        m_locked = true;
    }
    void unlock()
    {
        pthread_mutex_unlock(&lck);
        m_locked = false;
    }
    void dismiss() { m_locked = false; }

private:
    sys_mutex_t& lck;
    bool m_locked;
};

struct LockRegionLockFunction {
    template <typename T>
    void operator()(T& mx) const { mx.lock(); }
};
struct LockRegionUnlockFunction {
    template <typename T>
    void operator()(T& mx) const { mx.unlock(); }
};

template <typename T, typename LockFn, typename UnlockFn>
class LockRegionImpl {
public:
    explicit LockRegionImpl(T& mx) : m_mx(mx), m_enabled(true) { LockFn()(m_mx); }
    ~LockRegionImpl()
    {
        if (m_enabled) UnlockFn()(m_mx);
    }
    LockRegionImpl(const LockRegionImpl&) = delete;
    LockRegionImpl& operator=(const LockRegionImpl&) = delete;

    // Ends the region early.
    void unlock()
    {
        if (m_enabled) UnlockFn()(m_mx);
        m_enabled = false;
    }

private:
    T& m_mx;
    bool m_enabled;
};

// auto region = make_lock_region(obj);  holds obj locked until region ends.
template <typename T>
LockRegionImpl<T, LockRegionLockFunction, LockRegionUnlockFunction> make_lock_region(T& mx)
{
    return LockRegionImpl<T, LockRegionLockFunction, LockRegionUnlockFunction>(mx);
}

// The reverse region: `const ScopedUnlock<T> unlocked(obj);` gives up the
// lock that obj's holder has and takes it again on every way out of the
// region, exceptions included, so that the holder's own guard still finds
// it held.  Never around code that may end with the lock given up.
template <typename T>
using ScopedUnlock = LockRegionImpl<T, LockRegionUnlockFunction, LockRegionLockFunction>;

}  // namespace WOX

#endif
