#include <zarn/private/Level2CodeIndex.h>

#include <algorithm>
#include <cstring>

namespace wox {
namespace datafeed {

namespace {

const size_t kFirstTableSize = 16;

// Eight bytes at a time, each step a multiply and a shift: order codes are
// short, and this runs once for every level 2 message.
uint64_t hash_of(std::string_view text)
{
    const uint64_t kMix = 0xBF58476D1CE4E5B9ull;
    uint64_t h = 0x9E3779B97F4A7C15ull ^ text.size();
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const size_t n = std::min<size_t>(left, 8);
        uint64_t word = 0;
        std::memcpy(&word, p, n);
        h = (h ^ word) * kMix;
        h ^= h >> 31;
        p += n;
        left -= n;
    }
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 32);
}

}  // namespace

L2CodeIndex::Text::Text(Text&& other) noexcept
{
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
        std::memcpy(m_bytes, text.data(), text.size());
        m_bytes[LAST] = static_cast<unsigned char>(text.size());
        return;
    }
    char* heap = new char[text.size()];
    std::memcpy(heap, text.data(), text.size());
    const uint64_t size = text.size();
    release();
    std::memcpy(m_bytes, &heap, sizeof heap);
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

size_t L2CodeIndex::home_of(std::string_view code) const
{
    return static_cast<size_t>(hash_of(code)) & (m_table.size() - 1);
}

uint32_t L2CodeIndex::find(std::string_view code) const
{
    if (m_count == 0) return NO_SLOT;
    const size_t mask = m_table.size() - 1;
    for (size_t at = home_of(code);; at = (at + 1) & mask) {
        const uint32_t slot = m_table[at];
        if (slot == NO_SLOT || m_codes[slot].view() == code) return slot;
    }
}

size_t L2CodeIndex::position_of(uint32_t slot) const
{
    const size_t mask = m_table.size() - 1;
    size_t at = home_of(m_codes[slot].view());
    while (m_table[at] != slot) at = (at + 1) & mask;
    return at;
}

void L2CodeIndex::grow()
{
    std::vector<uint32_t> old(std::max(kFirstTableSize, 2 * m_table.size()), NO_SLOT);
    old.swap(m_table);
    const size_t mask = m_table.size() - 1;
    for (const uint32_t slot : old) {
        if (slot == NO_SLOT) continue;
        size_t at = home_of(m_codes[slot].view());
        while (m_table[at] != NO_SLOT) at = (at + 1) & mask;
        m_table[at] = slot;
    }
}

void L2CodeIndex::add(std::string_view code, uint32_t slot)
{
    if (2 * (m_count + 1) > m_table.size()) grow();
    if (m_codes.size() <= slot) m_codes.resize(static_cast<size_t>(slot) + 1);
    m_codes[slot].assign(code);
    const size_t mask = m_table.size() - 1;
    size_t at = home_of(code);
    while (m_table[at] != NO_SLOT) at = (at + 1) & mask;
    m_table[at] = slot;
    ++m_count;
}

// Later entries of the probe run move back into the hole unless their home
// lies after it, so every code stays reachable from its home.
void L2CodeIndex::erase(uint32_t slot)
{
    const size_t mask = m_table.size() - 1;
    size_t hole = position_of(slot);
    for (size_t at = (hole + 1) & mask; m_table[at] != NO_SLOT; at = (at + 1) & mask) {
        const size_t home = home_of(m_codes[m_table[at]].view());
        if (((at - home) & mask) >= ((at - hole) & mask)) {
            m_table[hole] = m_table[at];
            hole = at;
        }
    }
    m_table[hole] = NO_SLOT;
    m_codes[slot].release();
    --m_count;
}

void L2CodeIndex::clear()
{
    m_codes.clear();
    std::fill(m_table.begin(), m_table.end(), NO_SLOT);
    m_count = 0;
}

}  // namespace datafeed
}  // namespace wox
