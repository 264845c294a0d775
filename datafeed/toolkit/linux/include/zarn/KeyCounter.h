#ifndef ZARN_KEYCOUNTER_H
#define ZARN_KEYCOUNTER_H

#include <zarn/detail/export.h>

#include <ostream>

namespace WOX {

// The one-time-passcode key (hexadecimal text) and counter (decimal text) of
// one user.  The texts are stored and returned as given, never interpreted.
//
// Ownership: the object owns its body and both texts; the pointers returned by
// the getters stay valid until the object is changed or destroyed.  A
// moved-from object holds no body: it may be destroyed or assigned to, and
// reads of it give empty texts.  The texts are wiped when the object is
// destroyed or assigned a new value.  One thread at a time uses an object.
class ZARN_API KeyCounter {
public:
    class Impl;

    KeyCounter();
    // Copies both NUL-terminated texts; a null one throws std::logic_error.
    KeyCounter(const char* key, const char* counter);
    KeyCounter(const KeyCounter& other);
    KeyCounter(KeyCounter&& other) noexcept;
    // Builds the copy before giving up the old body, so a failed allocation
    // leaves the target as it was.
    KeyCounter& operator=(const KeyCounter& other);
    KeyCounter& operator=(KeyCounter&& other) noexcept;
    ~KeyCounter();

    const char* get_key() const;
    const char* get_counter() const;

    // "Key: <key>\n" then "Counter: <counter>\n", flushing after each line:
    // for the application that asks for its key.  The library's own log and
    // trace lines never print a key through it.
    friend ZARN_API std::ostream& operator<<(std::ostream& os, const KeyCounter& kc);

private:
    Impl* impl;
};

}  // namespace WOX

#endif
