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
    m_free = NO_SLOT;
}

uint32_t L2RankTree::next_priority()
{
    m_random ^= m_random << 13;
    m_random ^= m_random >> 17;
    m_random ^= m_random << 5;
    return m_random;
}

bool L2RankTree::before(uint32_t a, uint32_t b) const
{
    const Node& x = m_nodes[a];
    const Node& y = m_nodes[b];
    if (x.lead != y.lead) return x.lead < y.lead;
    if (m_tie) {
        const int tie = m_tie(m_context, a, b);
        if (tie != 0) return tie < 0;
    }
    return x.seq > y.seq;
}

// Down from the root while the nodes outrank the new one, counting it in;
// there it takes the place of the subtree it splits into its two children.
// The split leaves every moved node's far subtree whole, so the counts along
// the two new spines follow top-down from the split's totals.
unsigned L2RankTree::place(uint32_t slot, uint64_t lead)
{
    Node& x = m_nodes[slot];
    x.lead = lead;
    x.seq = m_next_seq++;
    x.priority = next_priority();

    uint32_t* link = &m_root;
    unsigned position = 0;
    while (*link != NO_SLOT && m_nodes[*link].priority >= x.priority) {
        Node& n = m_nodes[*link];
        ++n.count;
        if (before(slot, *link)) {
            link = &n.left;
        } else {
            position += count(n.left) + 1;
            link = &n.right;
        }
    }

    uint32_t rest = *link;
    const uint32_t total = count(rest);
    *link = slot;
    uint32_t* last_before = &x.left;
    uint32_t* first_after = &x.right;
    uint32_t below = 0;
    while (rest != NO_SLOT) {
        Node& n = m_nodes[rest];
        if (before(slot, rest)) {
            *first_after = rest;
            first_after = &n.left;
            rest = n.left;
        } else {
            below += count(n.left) + 1;
            *last_before = rest;
            last_before = &n.right;
            rest = n.right;
        }
    }
    *last_before = NO_SLOT;
    *first_after = NO_SLOT;

    uint32_t remaining = below;
    for (uint32_t at = x.left; at != NO_SLOT; at = m_nodes[at].right) {
        m_nodes[at].count = remaining;
        remaining -= count(m_nodes[at].left) + 1;
    }
    remaining = total - below;
    for (uint32_t at = x.right; at != NO_SLOT; at = m_nodes[at].left) {
        m_nodes[at].count = remaining;
        remaining -= count(m_nodes[at].right) + 1;
    }
    x.count = total + 1;
    return position + below;
}

// Down from the root to the slot, counting it out; its two subtrees merge
// into its place, the higher priority on top.
unsigned L2RankTree::take_out(uint32_t slot)
{
    uint32_t* link = &m_root;
    unsigned position = 0;
    while (*link != slot) {
        Node& n = m_nodes[*link];
        --n.count;
        if (before(slot, *link)) {
            link = &n.left;
        } else {
            position += count(n.left) + 1;
            link = &n.right;
        }
    }
    const Node& x = m_nodes[slot];
    position += count(x.left);

    uint32_t low = x.left;
    uint32_t high = x.right;
    while (low != NO_SLOT && high != NO_SLOT) {
        Node& a = m_nodes[low];
        Node& b = m_nodes[high];
        if (a.priority > b.priority) {
            a.count += b.count;
            *link = low;
            link = &a.right;
            low = a.right;
        } else {
            b.count += a.count;
            *link = high;
            link = &b.left;
            high = b.left;
        }
    }
    *link = low != NO_SLOT ? low : high;
    return position;
}

}  // namespace datafeed
}  // namespace wox
