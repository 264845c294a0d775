#ifndef ZARN_PRIVATE_SCOPED_FLAG_H
#define ZARN_PRIVATE_SCOPED_FLAG_H

#include <atomic>

// A flag raised for the length of a scope: set on construction, cleared on
// every way out, exceptions included.  For a flag that one scope alone
// raises at a time (its owner's lock says who); on the stack only.
namespace WOX {

class ScopedFlag {
public:
    explicit ScopedFlag(std::atomic<bool>& flag) : m_flag(flag) { m_flag.store(true); }
    ~ScopedFlag() { m_flag.store(false); }
    ScopedFlag(const ScopedFlag&) = delete;
    ScopedFlag& operator=(const ScopedFlag&) = delete;
    static void* operator new(size_t) = delete;

private:
    std::atomic<bool>& m_flag;
};

}  // namespace WOX

#endif
