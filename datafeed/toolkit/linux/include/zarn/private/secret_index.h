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
// threads may search meanwhile without a lock: a text is never changed or
// freed once added, until clear(), which no search may overlap.
//
// A search first tests the byte pair at each position of the line in a
// 64-kbit filter of the pairs the texts begin with, so a line holding none
// of them costs one bit test per byte.  On a hit, the four bytes there pick
// a bucket (buckets() of them) whose texts are compared.  At worst (the
// filter saturated, as by thousands of numeric texts, which share the
// hundred digit pairs) each byte of a line costs a bucket look-up and about
// size() / buckets() comparisons.  Adding a text costs a look-up in its
// bucket and, when it is new, one allocation of its own size: never more
// with more texts held.
namespace WOX {

class SecretIndex {
public:
    // 2^bucket_bits buckets, 8 bytes each: many for the process's
    // registry, few for a handful of texts.
    explicit SecretIndex(unsigned bucket_bits = 14);
    ~SecretIndex();
    SecretIndex(const SecretIndex&) = delete;
    SecretIndex& operator=(const SecretIndex&) = delete;

    // Adds text unless it is shorter than kMinPiece or held already; true
    // when it was added.
    bool add(const std::string& text);
    // True when nothing is held.
    bool empty() const { return m_size.load(std::memory_order_acquire) == 0; }
    size_t size() const { return m_size.load(std::memory_order_relaxed); }
    size_t buckets() const { return size_t{1} << m_bucket_bits; }
    // Sets marks[i] for every byte of data that belongs to a held text (an
    // empty marks is sized on the first find, so that several indexes can
    // mark one line); true when anything was found.
    bool mark(const unsigned char* data, size_t size, std::vector<char>& marks) const;
    // Forgets every text.  No search may run meanwhile.
    void clear();

private:
    struct Node;
    static unsigned pair_at(const unsigned char* p) { return (unsigned{p[0]} << 8) | p[1]; }
    size_t bucket_of(const unsigned char* p) const;
    const Node* find(const std::string& text) const;

    const unsigned m_bucket_bits;
    std::atomic<size_t> m_size{0};
    std::vector<size_t> m_used;  // buckets holding texts, for clear(); the writer's alone
    std::unique_ptr<std::atomic<uint64_t>[]> m_pairs;     // 65536 bits: pairs texts begin with
    std::unique_ptr<std::atomic<const Node*>[]> m_heads;  // buckets() lists of texts
};

// The size bytes of data with each run of marked bytes replaced by one
// "****"; marks holds size flags.
std::string with_marks_masked(const char* data, size_t size, const std::vector<char>& marks);

}  // namespace WOX

#endif
