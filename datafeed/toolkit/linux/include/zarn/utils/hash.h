#ifndef ZARN_UTILS_HASH_H
#define ZARN_UTILS_HASH_H

#include <cstddef>
#include <cstdint>

namespace WOX {

// One-at-a-time hash of `size` bytes, in 32-bit unsigned arithmetic.  The
// schema store hashes FID lists with it and the record cache its keys; both
// keep the value, so it must not change.  The empty range hashes to 0.
inline uint32_t one_at_a_time_hash(const void* data, size_t size)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    uint32_t h = 0;
    for (size_t i = 0; i < size; ++i) {
        h += p[i];
        h += h << 10;
        h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return h;
}

}  // namespace WOX

#endif
