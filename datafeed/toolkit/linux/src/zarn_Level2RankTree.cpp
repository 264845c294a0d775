#include <zarn/private/Level2RankTree.h>

#include <stdexcept>

namespace wox {
namespace datafeed {

L2RankTree::L2RankTree(TieBreak tie, const void* context) : m_tie(tie), m_context(context) {}

uint32_t L2RankTree::new_slot()
{
    if (m_free != NO_SLOT) {
        const uint32_t slot = m_free;
        m_free = m_nodes[slot].left;
        return slot;
    }
    if (m_nodes.size() >= NO_SLOT) throw std::length_error("level 2 book side full");
    m_nodes.emplace_back();
    return static_cast<uint32_t>(m_nodes.size() - 1);
}

void L2RankTree::free_slot(uint32_t slot)
{
    m_nodes[slot].left = m_free;
    m_free = slot;
}

void L2RankTree::clear()
{
    m_nodes.clear();
    m_root = NO_SLOT;
    m_size = 0;
    m_free = NO_SLOT;
}

uint32_t L2RankTree::next_priority()
{
    m_random ^= m_random << 13;
    m_random ^= m_random >> 17;
    m_random ^= m_random << 5;
    return m_random;
}

// As one 128-bit compare, without branches: the walks below take either way
// at random, which a predicted branch would get wrong half of the time.
bool L2RankTree::before(uint32_t a, uint32_t b) const
{
    const Node& x = m_nodes[a];
    const Node& y = m_nodes[b];
    if (m_tie && x.lead == y.lead) {
        const int tie = m_tie(m_context, a, b);
        if (tie != 0) return tie < 0;
    }
    typedef unsigned __int128 Key;
    return ((Key(x.lead) << 64) | ~x.seq) < ((Key(y.lead) << 64) | ~y.seq);
}

// Down from the root while the nodes outrank the new one, counting it in;
// there it takes the place of the subtree it splits into its two children.
// Nodes going before it keep their left subtrees whole; for those going
// after it the split notes the size of their right subtree in `below`,
// from which a second walk down that spine sets the final counts.
unsigned L2RankTree::place(uint32_t slot, uint64_t lead)
{
    Node& x = m_nodes[slot];
    x.lead = lead;
    x.seq = m_next_seq++;
    x.priority = next_priority();

    uint32_t* link = &m_root;
    uint32_t size = m_size;  // of the subtree under *link
    unsigned position = 0;
    while (*link != NO_SLOT && m_nodes[*link].priority >= x.priority) {
        Node& n = m_nodes[*link];
        const bool left = before(slot, *link);
        const uint32_t below = n.below;
        n.below = below + left;
        position += left ? 0 : below + 1;
        size = left ? below : size - below - 1;
        link = left ? &n.left : &n.right;
    }

    uint32_t rest = *link;
    const uint32_t split_size = size;
    *link = slot;
    uint32_t* last_before = &x.left;
    uint32_t* first_after = &x.right;
    uint32_t before_count = 0;
    while (rest != NO_SLOT) {
        Node& n = m_nodes[rest];
        const uint32_t below = n.below;
        if (before(slot, rest)) {
            n.below = size - below - 1;
            size = below;
            *first_after = rest;
            first_after = &n.left;
            rest = n.left;
        } else {
            before_count += below + 1;
            size -= below + 1;
            *last_before = rest;
            last_before = &n.right;
            rest = n.right;
        }
    }
    *last_before = NO_SLOT;
    *first_after = NO_SLOT;

    uint32_t remaining = split_size - before_count;  // the subtree after x
    for (uint32_t at = x.right; at != NO_SLOT; at = m_nodes[at].left) {
        Node& n = m_nodes[at];
        n.below = remaining - 1 - n.below;
        remaining = n.below;
    }
    x.below = before_count;
    ++m_size;
    return position + before_count;
}

// Down from the root to the slot, counting it out; its two subtrees merge
// into its place, the higher priority on top.
unsigned L2RankTree::take_out(uint32_t slot)
{
    uint32_t* link = &m_root;
    unsigned position = 0;
    while (*link != slot) {
        Node& n = m_nodes[*link];
        const bool left = before(slot, *link);
        const uint32_t below = n.below;
        n.below = below - left;
        position += left ? 0 : below + 1;
        link = left ? &n.left : &n.right;
    }
    const Node& x = m_nodes[slot];
    position += x.below;

    uint32_t low = x.left;
    uint32_t low_size = x.below;
    uint32_t high = x.right;
    while (low != NO_SLOT && high != NO_SLOT) {
        Node& a = m_nodes[low];
        Node& b = m_nodes[high];
        if (a.priority > b.priority) {
            *link = low;
            link = &a.right;
            low_size -= a.below + 1;
            low = a.right;
        } else {
            *link = high;
            link = &b.left;
            b.below += low_size;
            high = b.left;
        }
    }
    *link = low != NO_SLOT ? low : high;
    --m_size;
    return position;
}

}  // namespace datafeed
}  // namespace wox
