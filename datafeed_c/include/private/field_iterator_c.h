#ifndef WOXRTC_PRIVATE_FIELD_ITERATOR_C_H
#define WOXRTC_PRIVATE_FIELD_ITERATOR_C_H

// The message and record iterator functions differ only in the object they
// walk; these templates serve both families.  Internal to the library.

#include <private/guard_c.h>
#include <private/handles_c.h>

namespace WOX {
namespace CApi {

// The iterator h's begin() (or end()) gives, built from its position: the
// unoptimised debug-variant library would otherwise emit, and export, those
// out-of-class inline members, and the two libraries must export the same.
template <typename Handle> auto iterator_of(const Handle* h, bool at_end)
{
    using Iterator = decltype(h->ptr->begin());
    return Iterator(h->ptr.get(), at_end ? h->ptr->count() : 0);
}

// Stores h's begin() (or end()) in it and marks it initialized.
template <typename Handle, typename IteratorHandle>
bool iterator_at(Handle* h, IteratorHandle* it, bool at_end)
{
    if (!held(h) || !given(it)) return false;
    it->ptr = iterator_of(h, at_end);
    it->initialized = true;
    return true;
}

template <typename IteratorHandle> bool iterator_ready(const IteratorHandle* it)
{
    return it != nullptr && it->initialized;
}

// Iterators that are not both initialized are unequal.
template <typename IteratorHandle> bool iterator_equals(IteratorHandle* it, IteratorHandle* other, bool* out)
{
    if (!given(it, other, out)) return false;
    *out = it->initialized && other->initialized && it->ptr == other->ptr;
    return true;
}

template <typename IteratorHandle> bool iterator_next(IteratorHandle* it)
{
    if (!iterator_ready(it)) return false;
    ++it->ptr;
    return true;
}

template <typename IteratorHandle> bool iterator_get_field(IteratorHandle* it, RTFidField* out)
{
    if (!iterator_ready(it) || !held(out)) return false;
    RT_FidField_swap(out, *it->ptr);
    return true;
}

template <typename IteratorHandle, typename Handle>
bool iterator_is_end(IteratorHandle* it, Handle* h, bool* is_end)
{
    if (!iterator_ready(it) || !held(h) || !given(is_end)) return false;
    *is_end = it->ptr == iterator_of(h, true);
    return true;
}

} // namespace CApi
} // namespace WOX

#endif
