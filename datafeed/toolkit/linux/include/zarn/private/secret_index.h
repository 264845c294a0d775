#ifndef ZARN_PRIVATE_SECRET_INDEX_H
#define ZARN_PRIVATE_SECRET_INDEX_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A set of texts (each at least kMinPiece bytes) searched for in log lines.
// One writer at a time (the owner serializes add and clear); any number of
// threads may search meanwhile without a lock: an entry, once published,
// changes only to hold the same texts and more (a text that ends there, a
// leaf split), the entries a change leads to are published before it, and
// a table or a leaf left behind is kept as it was until clear(), which no
// search may overlap.
//
// The texts are a tree of their prefixes, held as entries of one hash
// table (open addressing, never more than half full): the first four bytes
// of a text find its head entry, each further byte the entry below by the
// number of the one above, and where only one text goes on, a leaf holds
// the rest of it.  A search first tests the byte pair at each position of
// a line in a 64-kbit filter of the pairs the texts begin with, so a line
// holding none of them costs one bit test per byte.  On a hit it walks down
// the tree from there, a look-up a byte (about two table entries), as far
// as the line follows the texts, compares a leaf's rest once, and marks to
// the end of the longest text passed.  So a position costs as much as the
// line follows a text held, whatever the count of texts and whatever they
// share: a line holding a prefix that ten thousand texts share costs one
// walk along that prefix.  At worst every byte of a line starts a walk and
// a comparison together as long as the longest text (a line of "aaaa..."
// against a held "aaa...ab").
//
// Adding a text costs a look-up per byte it shares with the texts held,
// one entry (16 bytes) per such byte past its first four and one for the
// rest, which a leaf holds (a string); when the table would be more than
// half full, a table twice its size is filled from it, which comes to at
// most one more look-up per entry.  Never more with more texts held.  The
// tables outgrown hold together less than the one in use.
namespace WOX {

class SecretIndex {
public:
    // Starts with 2^initial_bits entries: many for the process's registry,
    // few for a handful of texts; the table grows as texts come.
    explicit SecretIndex(unsigned initial_bits = 10);
    ~SecretIndex();
    SecretIndex(const SecretIndex&) = delete;
    SecretIndex& operator=(const SecretIndex&) = delete;

    // Where probes is given, the calls below add to it the table entries
    // they looked at: a test's measure of their work.
    //
    // Adds text unless it is shorter than kMinPiece or held already; true
    // when it was added.
    bool add(const std::string& text, size_t* probes = nullptr);
    // True when nothing is held.
    bool empty() const { return m_size.load(std::memory_order_acquire) == 0; }
    size_t size() const { return m_size.load(std::memory_order_relaxed); }
    // Sets marks[i] for every byte of data that belongs to a held text (an
    // empty marks is sized on the first find, so that several indexes can
    // mark one line); true when anything was found.
    bool mark(const unsigned char* data, size_t size, std::vector<char>& marks,
              size_t* probes = nullptr) const;
    // Forgets every text.  No search may run meanwhile.
    void clear();

private:
    struct Slot;
    struct Table;
    static unsigned pair_at(const unsigned char* p) { return (unsigned{p[0]} << 8) | p[1]; }
    // Makes room for `more` entries, in a larger table when the one in use
    // would be more than half full.
    void reserve(size_t more, size_t* probes);
    uint64_t new_inner(bool text_ends);
    // The value of an entry where a text has size bytes left: a leaf
    // holding them, or, with none left, an end.
    uint64_t value_for_rest(const unsigned char* rest, size_t size);
    void put(Slot& slot, uint64_t key, uint64_t value);
    // Adds the text whose rest runs into the leaf in slot: the bytes the
    // leaf and the rest share become entries, each then goes on alone.
    // False when the leaf holds that text already.
    bool split(Slot& slot, uint64_t leaf, const unsigned char* rest, size_t size, size_t* probes);

    const unsigned m_initial_bits;
    std::atomic<size_t> m_size{0};
    std::unique_ptr<std::atomic<uint64_t>[]> m_pairs;  // 65536 bits: pairs texts begin with
    std::atomic<const Table*> m_table{nullptr};         // the table searches use
    // The writer's alone: every table made since the last clear(), the one
    // in use last, and every leaf's string (searches may still be in a
    // table or a leaf left behind), entries held and the number the next
    // one gets.
    std::vector<std::unique_ptr<Table>> m_tables;
    std::vector<std::unique_ptr<std::string>> m_rests;
    size_t m_entries = 0;
    uint64_t m_next_number = 1;
};

// The size bytes of data with each run of marked bytes replaced by one
// "****"; marks holds size flags.
std::string with_marks_masked(const char* data, size_t size, const std::vector<char>& marks);

}  // namespace WOX

#endif
