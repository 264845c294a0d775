#include <zarn/private/secret_index.h>

#include <zarn/private/secret_forms.h>
#include <zarn/private/secret_mask.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace WOX {

namespace {

const size_t kPairWords = 65536 / 64;
// A text's first four bytes find its head entry in one look-up: no text is
// shorter, and most texts differ in them.
const size_t kHeadBytes = 4;
static_assert(secret_forms::kMinPiece >= kHeadBytes, "a text's head entry is found by its first four bytes");

// Keys of the table: never 0, which marks a free entry.
uint64_t head_key(const unsigned char* p)
{
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return (uint64_t{word} << 1) | 1;
}

uint64_t child_key(uint64_t parent_number, unsigned char byte)
{
    return ((parent_number << 8) | byte) << 1;
}

// An entry's value: a text ends there (kTextEnds), and either it has
// entries below, found by its number (number << 2), or it is a leaf, the
// only way on, whose rest of one text is a string (its address | kLeaf).
const uint64_t kTextEnds = 1;
const uint64_t kLeaf = 2;
static_assert(alignof(std::string) >= 4, "a leaf's flags live in its string's address");

const std::string& rest_of(uint64_t leaf)
{
    return *reinterpret_cast<const std::string*>(static_cast<uintptr_t>(leaf & ~(kTextEnds | kLeaf)));
}

}  // namespace

struct SecretIndex::Slot {
    std::atomic<uint64_t> key;    // 0 while free; published last
    std::atomic<uint64_t> value;  // changed only to the same texts and more
};

struct SecretIndex::Table {
    explicit Table(unsigned bits)
        : mask((size_t{1} << bits) - 1), shift(64 - bits), slots(new Slot[mask + 1]())
    {
    }

    size_t capacity() const { return mask + 1; }

    // The entry holding key, or the free one where it goes.
    Slot& slot_of(uint64_t key, size_t* probes) const
    {
        for (size_t i = (key * uint64_t{0x9E3779B97F4A7C15u}) >> shift;; i = (i + 1) & mask) {
            if (probes) ++*probes;
            const uint64_t held = slots[i].key.load(std::memory_order_acquire);
            if (held == key || held == 0) return slots[i];
        }
    }

    // The value under key, or 0.  Acquired: a search that sees a value
    // sees the entries below it and its leaf's string.
    uint64_t find(uint64_t key, size_t* probes) const
    {
        const Slot& slot = slot_of(key, probes);
        return slot.key.load(std::memory_order_relaxed) == key ? slot.value.load(std::memory_order_acquire) : 0;
    }

    // Publishes a new entry in the free slot: a search that sees its key
    // sees its value.
    static void fill(Slot& slot, uint64_t key, uint64_t value)
    {
        slot.value.store(value, std::memory_order_relaxed);
        slot.key.store(key, std::memory_order_release);
    }

    const size_t mask;
    const unsigned shift;
    const std::unique_ptr<Slot[]> slots;
};

SecretIndex::SecretIndex(unsigned initial_bits)
    : m_initial_bits(std::max(initial_bits, 2u)), m_pairs(new std::atomic<uint64_t>[kPairWords]())
{
    clear();
}

SecretIndex::~SecretIndex() = default;

void SecretIndex::reserve(size_t more, size_t* probes)
{
    const Table& old = *m_tables.back();
    if (2 * (m_entries + more) <= old.capacity()) return;
    unsigned bits = 64 - old.shift;
    while (2 * (m_entries + more) > size_t{1} << bits) ++bits;
    std::unique_ptr<Table> table(new Table(bits));
    for (size_t i = 0; i < old.capacity(); ++i) {
        const uint64_t key = old.slots[i].key.load(std::memory_order_relaxed);
        if (key != 0) Table::fill(table->slot_of(key, probes), key, old.slots[i].value.load(std::memory_order_relaxed));
    }
    m_table.store(table.get(), std::memory_order_release);
    m_tables.push_back(std::move(table));
}

uint64_t SecretIndex::new_inner(bool text_ends)
{
    return (m_next_number++ << 2) | (text_ends ? kTextEnds : 0);
}

uint64_t SecretIndex::value_for_rest(const unsigned char* rest, size_t size)
{
    if (size == 0) return new_inner(true);
    m_rests.emplace_back(new std::string(reinterpret_cast<const char*>(rest), size));
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(m_rests.back().get())) | kLeaf;
}

void SecretIndex::put(Slot& slot, uint64_t key, uint64_t value)
{
    Table::fill(slot, key, value);
    ++m_entries;
}

bool SecretIndex::split(Slot& slot, uint64_t leaf, const unsigned char* rest, size_t size, size_t* probes)
{
    const std::string& held = rest_of(leaf);
    const unsigned char* other = reinterpret_cast<const unsigned char*>(held.data());
    size_t common = 0;
    while (common < size && common < held.size() && rest[common] == other[common]) ++common;
    if (common == size && common == held.size()) return false;
    if (size == 0) {
        if (leaf & kTextEnds) return false;
        slot.value.store(leaf | kTextEnds, std::memory_order_release);
        return true;
    }
    // The entries below are built first, under a number no search knows
    // yet; the leaf, which searches may still be reading, is kept.
    const Table& table = *m_tables.back();
    const uint64_t top = new_inner(leaf & kTextEnds);
    uint64_t at = top;
    for (size_t k = 0; k < common; ++k) {
        const uint64_t next = new_inner(k + 1 == common && (common == size || common == held.size()));
        const uint64_t key = child_key(at >> 2, rest[k]);
        put(table.slot_of(key, probes), key, next);
        at = next;
    }
    for (const auto& branch : {std::make_pair(other, held.size()), std::make_pair(rest, size)}) {
        if (branch.second == common) continue;
        const uint64_t key = child_key(at >> 2, branch.first[common]);
        put(table.slot_of(key, probes), key, value_for_rest(branch.first + common + 1, branch.second - common - 1));
    }
    slot.value.store(top, std::memory_order_release);
    return true;
}

bool SecretIndex::add(const std::string& text, size_t* probes)
{
    if (text.size() < secret_forms::kMinPiece) return false;
    // Room for every entry the text may need first: an entry is never
    // added to a table that searches have left for a larger one.
    reserve(text.size() + 2, probes);
    const Table& table = *m_tables.back();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    uint64_t key = head_key(p);
    for (size_t depth = kHeadBytes;; ++depth) {
        Slot& slot = table.slot_of(key, probes);
        if (slot.key.load(std::memory_order_relaxed) == 0) {
            put(slot, key, value_for_rest(p + depth, text.size() - depth));
            break;
        }
        const uint64_t value = slot.value.load(std::memory_order_relaxed);
        if (value & kLeaf) {
            if (!split(slot, value, p + depth, text.size() - depth, probes)) return false;
            break;
        }
        if (depth == text.size()) {
            if (value & kTextEnds) return false;
            slot.value.store(value | kTextEnds, std::memory_order_release);
            break;
        }
        key = child_key(value >> 2, p[depth]);
    }
    const unsigned pair = pair_at(p);
    m_pairs[pair >> 6].fetch_or(uint64_t{1} << (pair & 63), std::memory_order_release);
    m_size.fetch_add(1, std::memory_order_release);
    return true;
}

bool SecretIndex::mark(const unsigned char* data, size_t size, std::vector<char>& marks, size_t* probes) const
{
    const Table& table = *m_table.load(std::memory_order_acquire);
    size_t marked_to = 0;  // marks before it are set already
    for (size_t i = 0; i + secret_forms::kMinPiece <= size; ++i) {
        const unsigned pair = pair_at(data + i);
        if (((m_pairs[pair >> 6].load(std::memory_order_relaxed) >> (pair & 63)) & 1) == 0) continue;
        // Down the tree as far as the line follows it; the longest text
        // passed covers every shorter one that starts here.
        size_t longest = 0;
        uint64_t value = table.find(head_key(data + i), probes);
        for (size_t depth = kHeadBytes; value != 0; ++depth) {
            if (value & kTextEnds) longest = depth;
            if (value & kLeaf) {
                const std::string& rest = rest_of(value);
                if (rest.size() <= size - i - depth && std::memcmp(data + i + depth, rest.data(), rest.size()) == 0)
                    longest = depth + rest.size();
                break;
            }
            if (depth == size - i) break;
            value = table.find(child_key(value >> 2, data[i + depth]), probes);
        }
        if (longest == 0 || i + longest <= marked_to) continue;
        if (marks.empty()) marks.assign(size, 0);
        std::fill(marks.begin() + static_cast<std::ptrdiff_t>(std::max(i, marked_to)),
                  marks.begin() + static_cast<std::ptrdiff_t>(i + longest), 1);
        marked_to = i + longest;
    }
    return marked_to != 0;
}

std::string with_marks_masked(const char* data, size_t size, const std::vector<char>& marks)
{
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        if (!marks[i])
            out += data[i];
        else if (i == 0 || !marks[i - 1])
            out += secret_mask::kMask;
    }
    return out;
}

void SecretIndex::clear()
{
    m_tables.clear();
    m_tables.emplace_back(new Table(m_initial_bits));
    m_rests.clear();
    m_table.store(m_tables.back().get(), std::memory_order_release);
    for (size_t i = 0; i < kPairWords; ++i) m_pairs[i].store(0, std::memory_order_relaxed);
    m_entries = 0;
    m_next_number = 1;
    m_size.store(0, std::memory_order_release);
}

}  // namespace WOX
