#ifndef ZARN_DETAIL_BUFFER_GROWTH_H
#define ZARN_DETAIL_BUFFER_GROWTH_H

#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

// Growth rule shared by the byte buffers (DynBuffer, TmpBuffer): capacity at
// least doubles, and every block has one spare byte behind its capacity for a
// terminator.
namespace WOX {
namespace buffer_growth {

// The capacity to grow to when `needed` bytes do not fit in `current`.
inline size_t next_capacity(size_t current, size_t needed)
{
    const size_t doubled = current > std::numeric_limits<size_t>::max() / 2 ? needed : current * 2;
    return needed > doubled ? needed : doubled;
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
