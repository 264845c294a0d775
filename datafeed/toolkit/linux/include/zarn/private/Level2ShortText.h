#ifndef ZARN_PRIVATE_LEVEL2SHORTTEXT_H
#define ZARN_PRIVATE_LEVEL2SHORTTEXT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// Short texts a level 2 book keeps and compares for every message (order
// codes, the values entries are sorted by): up to 15 bytes in place,
// compared as overlapping words, without a call for a few bytes.
//
// Plain values: one owner, no lock.
namespace wox {
namespace datafeed {

inline uint64_t load_word(const char* p, size_t n)
{
    uint64_t word = 0;
    std::memcpy(&word, p, n);
    return word;
}

// True when the n <= 15 bytes at a and at b are the same.
inline bool same_short_bytes(const char* a, const char* b, size_t n)
{
    if (n >= 8) return load_word(a, 8) == load_word(b, 8) && load_word(a + n - 8, 8) == load_word(b + n - 8, 8);
    if (n >= 4) return load_word(a, 4) == load_word(b, 4) && load_word(a + n - 4, 4) == load_word(b + n - 4, 4);
    return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

// A text of up to MAX bytes, or none, which equals no text.  Kept as its
// image, two words: its bytes from the first, zeros after them, its length
// in the last byte.  A text is compared by making its image: two words
// compared at once, no branch on where two texts of one length differ.
class L2ShortText {
public:
    static constexpr size_t MAX = 15;

    // The n bytes at p; none when p is null or n is above MAX.
    static L2ShortText of(const char* p, size_t n)
    {
        L2ShortText text;
        if (p && n <= MAX) image(p, n, text.m_low, text.m_high);
        return text;
    }
    // Keeps the n bytes at p, as of does.
    void keep(const char* p, size_t n) { *this = of(p, n); }
    bool none() const { return m_high == NONE; }
    // True when both are the same text; none is the same as nothing.
    bool same(const L2ShortText& other) const
    {
        return !other.none() && ((other.m_low ^ m_low) | (other.m_high ^ m_high)) == 0;
    }
    // Any n: a text longer than MAX equals nothing kept.
    bool equals(const char* p, size_t n) const { return same(of(p, n)); }
    // The text's two words in one, every byte of it in its place.
    uint64_t folded() const { return m_low ^ m_high; }

private:
    static constexpr uint64_t NONE = ~uint64_t(0);  // no image: its length byte would be 255

    // The image of n <= MAX bytes, read as overlapping words inside them.
    static void image(const char* p, size_t n, uint64_t& low, uint64_t& high)
    {
        high = 0;
        if (n >= 8) {
            low = load_word(p, 8);
            // Bytes 8 to n - 1 end the last word; shifted by 8 * (16 - n),
            // in two steps, since that is 64 for n = 8.
            high = load_word(p + n - 8, 8) >> (8 * (15 - n)) >> 8;
        } else if (n >= 4) {
            low = load_word(p, 4) | load_word(p + n - 4, 4) << (8 * (n - 4));
        } else {
            low = n == 0 ? 0
                         : load_word(p, 1) | load_word(p + n / 2, 1) << (8 * (n / 2)) |
                               load_word(p + n - 1, 1) << (8 * (n - 1));
        }
        high |= uint64_t(n) << 56;
    }

    uint64_t m_low = NONE;
    uint64_t m_high = NONE;
};

}  // namespace datafeed
}  // namespace wox

#endif
