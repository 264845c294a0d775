#ifndef ZARN_PRIVATE_SHORT_COPY_H
#define ZARN_PRIVATE_SHORT_COPY_H

#include <cstdint>
#include <cstring>

// Copies of a few bytes, the usual size of a field value or a message's FID
// list, without a call: fixed-width moves whose ends overlap.  Pure
// functions on caller-owned memory; the ranges must not overlap.
namespace WOX {

// Copies size bytes, sizeof(Word) <= size <= 2 * sizeof(Word), as two
// overlapping moves of a fixed width: nothing outside [0, size) is touched.
template <typename Word>
inline void copy_ends(unsigned char* to, const unsigned char* from, uint32_t size)
{
    Word head, tail;
    std::memcpy(&head, from, sizeof(Word));
    std::memcpy(&tail, from + size - sizeof(Word), sizeof(Word));
    std::memcpy(to, &head, sizeof(Word));
    std::memcpy(to + size - sizeof(Word), &tail, sizeof(Word));
}

struct Bytes16 {
    unsigned char b[16];
};

// Copies size bytes (at least 1) when there are at most 32 and returns
// true; false, copying nothing, for more.  No call, and no register a call
// or a string move would take, so a caller's loop keeps its values in
// registers.  Sizes below 16 (most values) are told apart first.
inline bool copy_upto_32(unsigned char* to, const unsigned char* from, uint32_t size)
{
    if (size < 16) {
        if (size >= 8)
            copy_ends<uint64_t>(to, from, size);
        else if (size >= 4)
            copy_ends<uint32_t>(to, from, size);
        else {
            const unsigned char first = from[0], middle = from[size / 2], last = from[size - 1];
            to[0] = first;
            to[size / 2] = middle;
            to[size - 1] = last;
        }
        return true;
    }
    if (size > 32) return false;
    copy_ends<Bytes16>(to, from, size);
    return true;
}

// Copies size bytes (at least 1), mostly few: longer copies than 32 bytes
// go to memcpy, whose call then weighs little.
inline void copy_short(unsigned char* to, const unsigned char* from, uint32_t size)
{
    if (!copy_upto_32(to, from, size)) std::memcpy(to, from, size);
}

}  // namespace WOX

#endif
