#ifndef ZARN_PRIVATE_LEVEL2CODEINDEX_H
#define ZARN_PRIVATE_LEVEL2CODEINDEX_H

#include <zarn/private/Level2ShortText.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The order codes of one side of a level 2 book, kept by slot (the slots of
// L2RankTree), and the slot of a code found in constant expected time: an
// open-addressing table of slot numbers, linear probing, at most half full.
// Each table entry keeps 32 bits of its code's hash beside the slot, so a
// probe passes other codes without reading them and a removal moves codes
// back without hashing them again.  A code of up to 15 bytes is kept in
// place; a longer one, which the feed rarely sends, on the heap.
//
// Not thread-safe: one owner uses it, under the owner's lock.
namespace wox {
namespace datafeed {

// An order code and its hash, made once for every side a message goes to.
// The hash takes whole words only, each folded in by one wide multiply:
// order codes are short and this runs for every level 2 message.  A tail
// of 4 to 8 bytes is read as two overlapping words, a shorter one byte by
// byte.  32 bits are kept: the table never holds more entries.
struct L2Code {
    explicit L2Code(std::string_view code) : text(code), hash(hash_of(code)) {}
    std::string_view text;
    uint32_t hash;

private:
    static uint64_t folded_product(uint64_t a, uint64_t b)
    {
        const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
        return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
    }
    static uint32_t hash_of(std::string_view text)
    {
        const uint64_t k0 = 0xA0761D6478BD642Full, k1 = 0xE7037ED1A0B428DBull, k2 = 0x8EBC6AF09C88C6E3ull;
        const char* p = text.data();
        size_t left = text.size();
        uint64_t h = left * k0;
        for (; left > 8; p += 8, left -= 8) h = folded_product(load_word(p, 8) ^ k1, h ^ k2);
        uint64_t tail = 0;
        if (left >= 4) {
            tail = load_word(p, 4) << 32 | load_word(p + left - 4, 4);
        } else if (left > 0) {
            const unsigned char* b = reinterpret_cast<const unsigned char*>(p);
            tail = uint64_t(b[0]) << 16 | uint64_t(b[left / 2]) << 8 | b[left - 1];
        }
        return static_cast<uint32_t>(folded_product(tail ^ k1, h ^ k2));
    }
};

class L2CodeIndex {
public:
    static constexpr uint32_t NO_SLOT = ~0u;

    // Where locate found a code, or where add_at is to enter it.
    class Spot {
    public:
        uint32_t slot() const { return m_slot; }  // holding the code, or NO_SLOT

    private:
        friend class L2CodeIndex;
        size_t m_at;
        uint32_t m_hash;
        uint32_t m_slot;
    };

    // The slot holding code, or NO_SLOT.
    uint32_t find(std::string_view code) const;
    // One probe for a code that is to be entered unless held: the table
    // first makes room for one more code, so the spot stays good until the
    // index next changes.  May throw std::bad_alloc, which leaves the index
    // as it was.
    Spot locate(const L2Code& code);
    Spot locate(std::string_view code) { return locate(L2Code(code)); }
    // Enters code for slot at the spot where locate did not find it; a slot
    // without a code.  May throw std::bad_alloc, which leaves the index as
    // it was.
    void add_at(const Spot& spot, std::string_view code, uint32_t slot);
    // locate and add_at: a code the index does not hold.
    void add(std::string_view code, uint32_t slot) { add_at(locate(code), code, slot); }
    // Drops code; the slot that held it, or NO_SLOT.
    uint32_t take(const L2Code& code);
    uint32_t take(std::string_view code) { return take(L2Code(code)); }
    // The code of a slot that holds one; valid until that slot changes.
    std::string_view code(uint32_t slot) const { return m_codes[slot].view(); }
    void clear();

private:
    // Up to 15 bytes in place, with the length in the last byte; else a
    // pointer and a length, with LONG in the last byte.
    class Text {
    public:
        Text() { m_bytes[LAST] = 0; }
        Text(Text&& other) noexcept;
        Text& operator=(Text&& other) noexcept;
        ~Text() { release(); }

        void assign(std::string_view text);
        void release();
        std::string_view view() const;
        bool equals(std::string_view text) const;

    private:
        enum : unsigned char { LAST = 15, LONG = 0xFF };
        unsigned char m_bytes[16];
    };

    // A table entry: the code's hash in the high half, its slot (NO_SLOT:
    // free) in the low.
    typedef uint64_t Entry;
    static constexpr Entry FREE = NO_SLOT;

    // The table position holding code (found), else the free one that ends
    // its probe run.  The table is not empty.
    size_t position_of(std::string_view code, uint32_t hash) const;
    void grow();

    std::vector<Text> m_codes;  // by slot
    std::vector<Entry> m_table;  // the size a power of 2, at most 2^32
    size_t m_count = 0;
};

}  // namespace datafeed
}  // namespace wox

#endif
