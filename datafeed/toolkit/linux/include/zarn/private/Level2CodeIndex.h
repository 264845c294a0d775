#ifndef ZARN_PRIVATE_LEVEL2CODEINDEX_H
#define ZARN_PRIVATE_LEVEL2CODEINDEX_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The order codes of one side of a level 2 book, kept by slot (the slots of
// L2RankTree), and the slot of a code found in constant expected time: an
// open-addressing table of slot numbers, linear probing, at most half full.
// A code of up to 15 bytes is kept in place; a longer one, which the feed
// rarely sends, on the heap.
//
// Not thread-safe: one owner uses it, under the owner's lock.
namespace wox {
namespace datafeed {

class L2CodeIndex {
public:
    static constexpr uint32_t NO_SLOT = ~0u;

    // The slot holding code, or NO_SLOT.
    uint32_t find(std::string_view code) const;
    // Enters code for slot: a code the index does not hold, a slot without
    // a code.  May throw std::bad_alloc, which leaves the index as it was.
    void add(std::string_view code, uint32_t slot);
    // Drops code; the slot that held it, or NO_SLOT.
    uint32_t take(std::string_view code);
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

    private:
        enum : unsigned char { LAST = 15, LONG = 0xFF };
        unsigned char m_bytes[16];
    };

    size_t home_of(std::string_view code) const;
    // The table position holding code, else the free one that ends its
    // probe run.  The table is not empty.
    size_t position_of(std::string_view code) const;
    void grow();

    std::vector<Text> m_codes;     // by slot
    std::vector<uint32_t> m_table;  // slots, or NO_SLOT; the size a power of 2
    size_t m_count = 0;
};

}  // namespace datafeed
}  // namespace wox

#endif
