/*
 * Lets C code create, copy, move, read and release KeyCounter objects through handles that own
 * them. A constructor that fails returns null, the getters return false, and a handle stays the
 * caller's until it goes to KeyCounter_delete.
 */
#include <KeyCounter_C.h>

#include <private/guard_c.h>
#include <private/handles_c.h>

#include <utility>

using WOX::CApi::given;
using WOX::CApi::guarded;
using WOX::CApi::held;
using WOX::CApi::make_handle;

extern "C" {

KeyCounter* KeyCounter_new(void)
{
    return make_handle<KeyCounterHandle>(__func__, [] { return new WOX::KeyCounter(); });
}

KeyCounter* KeyCounter_new_from_args(const char* key, const char* counter)
{
    // The object refuses a missing text by throwing; the handle is then null.
    return make_handle<KeyCounterHandle>(__func__, [&] { return new WOX::KeyCounter(key, counter); });
}

KeyCounter* KeyCounter_new_move(KeyCounter* other)
{
    return make_handle<KeyCounterHandle>(__func__, [&] {
        // A null or empty source yields a default object, not a null handle. After a move the
        // source handle still owns its moved-from object and must still be deleted.
        return held(other) ? new WOX::KeyCounter(std::move(*other->ptr)) : new WOX::KeyCounter();
    });
}

KeyCounter* KeyCounter_new_copy(const KeyCounter* other)
{
    return make_handle<KeyCounterHandle>(
        __func__, [&] { return held(other) ? new WOX::KeyCounter(*other->ptr) : new WOX::KeyCounter(); });
}

void KeyCounter_delete(KeyCounter* k)
{
    // Frees the owned object with the handle; null is allowed and does nothing.
    delete k;
}

bool KeyCounter_get_key(KeyCounter* k, const char** key)
{
    // The checks run left to right, so k is not followed when null, and *key keeps its old value
    // whenever false is returned.
    return held(k) && given(key) && guarded(__func__, [&] { *key = k->ptr->get_key(); });
}

bool KeyCounter_get_counter(KeyCounter* k, const char** counter)
{
    return held(k) && given(counter) && guarded(__func__, [&] { *counter = k->ptr->get_counter(); });
}

} // extern "C"
