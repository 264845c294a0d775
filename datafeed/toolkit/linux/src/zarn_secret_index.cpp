#include <zarn/private/secret_index.h>

#include <zarn/private/secret_forms.h>
#include <zarn/private/secret_mask.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace WOX {

namespace {
const size_t kPairWords = 65536 / 64;
}

// Written once before it is published, never changed after.
struct SecretIndex::Node {
    const Node* next;
    size_t size;
    char text[1];  // size bytes, allocated with the node

    static Node* make(const std::string& text, const Node* next)
    {
        void* memory = ::operator new(offsetof(Node, text) + text.size());
        Node* node = static_cast<Node*>(memory);
        node->next = next;
        node->size = text.size();
        std::memcpy(node->text, text.data(), text.size());
        return node;
    }
};

SecretIndex::SecretIndex(unsigned bucket_bits)
    : m_bucket_bits(bucket_bits),
      m_pairs(new std::atomic<uint64_t>[kPairWords]()),
      m_heads(new std::atomic<const Node*>[buckets()]())
{
}

SecretIndex::~SecretIndex()
{
    clear();
}

size_t SecretIndex::bucket_of(const unsigned char* p) const
{
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return (word * uint32_t{2654435761u}) >> (32 - m_bucket_bits);
}

const SecretIndex::Node* SecretIndex::find(const std::string& text) const
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    for (const Node* n = m_heads[bucket_of(p)].load(std::memory_order_acquire); n; n = n->next) {
        if (n->size == text.size() && std::memcmp(n->text, text.data(), text.size()) == 0) return n;
    }
    return nullptr;
}

bool SecretIndex::add(const std::string& text)
{
    static_assert(secret_forms::kMinPiece >= sizeof(uint32_t), "a bucket is picked by a text's first four bytes");
    if (text.size() < secret_forms::kMinPiece || find(text) != nullptr) return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t bucket = bucket_of(p);
    std::atomic<const Node*>& head = m_heads[bucket];
    const Node* const next = head.load(std::memory_order_relaxed);
    if (next == nullptr) m_used.push_back(bucket);
    head.store(Node::make(text, next), std::memory_order_release);
    const unsigned pair = pair_at(p);
    m_pairs[pair >> 6].fetch_or(uint64_t{1} << (pair & 63), std::memory_order_release);
    m_size.fetch_add(1, std::memory_order_release);
    return true;
}

bool SecretIndex::mark(const unsigned char* data, size_t size, std::vector<char>& marks) const
{
    bool found = false;
    for (size_t i = 0; i + secret_forms::kMinPiece <= size; ++i) {
        const unsigned pair = pair_at(data + i);
        if (((m_pairs[pair >> 6].load(std::memory_order_relaxed) >> (pair & 63)) & 1) == 0) continue;
        for (const Node* n = m_heads[bucket_of(data + i)].load(std::memory_order_acquire); n; n = n->next) {
            if (n->size > size - i || std::memcmp(data + i, n->text, n->size) != 0) continue;
            if (marks.empty()) marks.assign(size, 0);
            found = true;
            std::fill(marks.begin() + static_cast<std::ptrdiff_t>(i),
                      marks.begin() + static_cast<std::ptrdiff_t>(i + n->size), 1);
        }
    }
    return found;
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
    for (const size_t b : m_used) {
        const Node* n = m_heads[b].exchange(nullptr, std::memory_order_relaxed);
        while (n) {
            const unsigned pair = pair_at(reinterpret_cast<const unsigned char*>(n->text));
            m_pairs[pair >> 6].store(0, std::memory_order_relaxed);
            const Node* next = n->next;
            ::operator delete(const_cast<Node*>(n));
            n = next;
        }
    }
    m_used.clear();
    m_size.store(0, std::memory_order_release);
}

}  // namespace WOX
