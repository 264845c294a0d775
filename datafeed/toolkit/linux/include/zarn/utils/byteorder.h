#ifndef ZARN_UTILS_BYTEORDER_H
#define ZARN_UTILS_BYTEORDER_H

#include <cstdint>

// Big-endian integers of the wire formats, read and written at any alignment.
// The callers check that the bytes are there.
namespace WOX {

inline void put_be16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

inline void put_be32(unsigned char* p, uint32_t v)
{
    put_be16(p, static_cast<uint16_t>(v >> 16));
    put_be16(p + 2, static_cast<uint16_t>(v));
}

inline uint16_t get_be16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

inline uint32_t get_be32(const unsigned char* p)
{
    return static_cast<uint32_t>(get_be16(p)) << 16 | get_be16(p + 2);
}

}  // namespace WOX

#endif
