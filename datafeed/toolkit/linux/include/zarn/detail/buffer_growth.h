#ifndef ZARN_DETAIL_BUFFER_GROWTH_H
#define ZARN_DETAIL_BUFFER_GROWTH_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

// Growth rule shared by the byte buffers (DynBuffer, TmpBuffer): capacity at
// least doubles, and every block has one spare byte behind its capacity for a
// terminator.
namespace WOX {
namespace buffer_growth {

// The capacity to grow to when `needed` bytes do not fit in `current`;
// doubling stops at `limit` (never below `needed`).
inline size_t next_capacity(size_t current, size_t needed, size_t limit = std::numeric_limits<size_t>::max())
{
    size_t doubled = current > std::numeric_limits<size_t>::max() / 2 ? needed : current * 2;
    if (doubled > limit) doubled = limit;
    return needed > doubled ? needed : doubled;
}

// The size after adding `more` bytes to `size`; throws std::length_error when
// that passes `limit` or does not fit in a size_t.
inline size_t grown_size(size_t size, size_t more, size_t limit = std::numeric_limits<size_t>::max())
{
    if (size > limit || more > limit - size) throw std::length_error("byte buffer would pass its maximum size");
    return size + more;
}

// Where p lies inside the `size` bytes at `begin`, or size when it lies
// outside: a source inside the buffer itself must be found again after the
// buffer moved its content.
inline size_t offset_inside(const unsigned char* begin, size_t size, const void* p)
{
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p), from = reinterpret_cast<std::uintptr_t>(begin);
    return at >= from && at - from < size ? static_cast<size_t>(at - from) : size;
}

// A new block of capacity + 1 bytes holding a copy of the `used` bytes at src.
// Throws std::bad_alloc (also when capacity + 1 overflows); nothing else
// changes, so callers swap the block in only after this returned.
inline unsigned char* alloc_copy(const unsigned char* src, size_t used, size_t capacity)
{
    if (capacity == std::numeric_limits<size_t>::max()) throw std::bad_alloc();
    unsigned char* block = new unsigned char[capacity + 1];
    if (used) std::memcpy(block, src, used);
    return block;
}

}  // namespace buffer_growth
}  // namespace WOX

#endif
