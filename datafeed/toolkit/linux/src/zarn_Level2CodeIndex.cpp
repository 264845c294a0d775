/*
 * Maps text codes to 32-bit slot numbers through an open-addressed hash table with linear probing.
 * Each table entry packs a code's hash into its high half and the slot into its low half, while
 * m_codes holds the text under that slot, so a probe reads text only when the full hashes agree. A
 * caller adds a code by calling locate and then handing its Spot to add_at, with no change to the
 * table in between. Text keeps short codes inline and longer ones on the heap.
 */
#include <zarn/private/Level2CodeIndex.h>
#include <zarn/private/short_copy.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace wox {
namespace datafeed {

namespace {

// Table sizes must be powers of two, since probing wraps with size - 1 as a mask.
const size_t kFirstTableSize = 16;

}  // namespace

L2CodeIndex::Text::Text(Text&& other) noexcept
{
    // The raw copy takes over any heap pointer; zeroing the other's tag leaves it empty, so the
    // block is deleted once.
    std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
    other.m_bytes[LAST] = 0;
}

L2CodeIndex::Text& L2CodeIndex::Text::operator=(Text&& other) noexcept
{
    if (this != &other) {
        release();
        std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
        other.m_bytes[LAST] = 0;
    }
    return *this;
}

void L2CodeIndex::Text::assign(std::string_view text)
{
    if (text.size() <= LAST) {
        release();
        if (!text.empty())
            WOX::copy_short(m_bytes, reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<uint32_t>(text.size()));
        m_bytes[LAST] = static_cast<unsigned char>(text.size());
        return;
    }
    // Copying before release keeps the old text when new throws, and lets the argument view this
    // text's own heap block.
    char* heap = new char[text.size()];
    std::memcpy(heap, text.data(), text.size());
    const uint64_t size = text.size();
    release();
    std::memcpy(m_bytes, &heap, sizeof heap);
    // Only seven bytes of the size are stored, the low ones on a little-endian machine, leaving
    // the last byte for the tag.
    std::memcpy(m_bytes + sizeof heap, &size, sizeof size - 1);
    m_bytes[LAST] = LONG;
}

void L2CodeIndex::Text::release()
{
    if (m_bytes[LAST] == LONG) {
        char* heap;
        std::memcpy(&heap, m_bytes, sizeof heap);
        delete[] heap;
    }
    m_bytes[LAST] = 0;
}

std::string_view L2CodeIndex::Text::view() const
{
    if (m_bytes[LAST] != LONG) return std::string_view(reinterpret_cast<const char*>(m_bytes), m_bytes[LAST]);
    const char* heap;
    uint64_t size = 0;
    std::memcpy(&heap, m_bytes, sizeof heap);
    std::memcpy(&size, m_bytes + sizeof heap, sizeof size - 1);
    return std::string_view(heap, static_cast<size_t>(size));
}

bool L2CodeIndex::Text::equals(std::string_view text) const
{
    const size_t n = text.size();
    if (n > LAST) return m_bytes[LAST] == LONG && view() == text;
    return m_bytes[LAST] == n && same_short_bytes(reinterpret_cast<const char*>(m_bytes), text.data(), n);
}

size_t L2CodeIndex::position_of(std::string_view code, uint32_t hash) const
{
    const size_t mask = m_table.size() - 1;
    // Ends only at a match or a FREE entry, so the table must be non-empty and never full.
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const Entry entry = m_table[at];
        if (entry == FREE) return at;
        if (static_cast<uint32_t>(entry >> 32) == hash && m_codes[static_cast<uint32_t>(entry)].equals(code))
            return at;
    }
}

uint32_t L2CodeIndex::find(std::string_view code) const
{
    return m_count == 0 ? NO_SLOT : static_cast<uint32_t>(m_table[position_of(code, L2Code(code).hash)]);
}

L2CodeIndex::Spot L2CodeIndex::locate(const L2Code& code)
{
    // Keeps the table at most half full: with 16 places, the ninth code gives 18 > 16 and doubles
    // it.
    if (2 * (m_count + 1) > m_table.size()) grow();
    Spot spot;
    spot.m_hash = code.hash;
    spot.m_at = position_of(code.text, code.hash);
    spot.m_slot = static_cast<uint32_t>(m_table[spot.m_at]);
    return spot;
}

// Entries keep their hash: moved to a larger table, no code is read.
void L2CodeIndex::grow()
{
    if (m_table.size() > (size_t(1) << 31)) throw std::length_error("level 2 code index full");
    std::vector<Entry> old(std::max(kFirstTableSize, 2 * m_table.size()), FREE);
    old.swap(m_table);
    const size_t mask = m_table.size() - 1;
    for (const Entry entry : old) {
        if (entry == FREE) continue;
        size_t at = (entry >> 32) & mask;
        while (m_table[at] != FREE) at = (at + 1) & mask;
        m_table[at] = entry;
    }
}

void L2CodeIndex::add_at(const Spot& spot, std::string_view code, uint32_t slot)
{
    if (m_codes.size() <= slot) m_codes.resize(static_cast<size_t>(slot) + 1);
    m_codes[slot].assign(code);
    m_table[spot.m_at] = Entry(spot.m_hash) << 32 | slot;
    ++m_count;
}

// Later entries of the probe run move back into the hole unless their home
// lies after it, so every code stays reachable from its home.
uint32_t L2CodeIndex::take(const L2Code& code)
{
    if (m_count == 0) return NO_SLOT;
    size_t hole = position_of(code.text, code.hash);
    const uint32_t slot = static_cast<uint32_t>(m_table[hole]);
    if (slot == NO_SLOT) return NO_SLOT;
    const size_t mask = m_table.size() - 1;
    for (size_t at = (hole + 1) & mask; m_table[at] != FREE; at = (at + 1) & mask) {
        const size_t home = (m_table[at] >> 32) & mask;
        // An entry may fill the hole only if its home is not past it. With hole 3 and an entry at
        // 5, home 3 gives 2 >= 2 and moves; home 4 gives 1 >= 2 and stays.
        if (((at - home) & mask) >= ((at - hole) & mask)) {
            m_table[hole] = m_table[at];
            hole = at;
        }
    }
    m_table[hole] = FREE;
    m_codes[slot].release();
    --m_count;
    return slot;
}

void L2CodeIndex::clear()
{
    m_codes.clear();
    std::fill(m_table.begin(), m_table.end(), FREE);
    m_count = 0;
}

}  // namespace datafeed
}  // namespace wox
