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

uint32_t L2RankTree::priority(uint32_t slot)
{
    uint32_t h = slot * 0x9E3779B1u;
    h ^= h >> 15;
    h *= 0x85EBCA77u;
    return h ^ (h >> 13);
}

// The tie-break is asked only about equal lead values; where it cannot
// tell, the fresh entry goes first.
bool L2RankTree::goes_before(uint32_t fresh, uint32_t held) const
{
    const uint64_t a = m_nodes[fresh].lead;
    const uint64_t b = m_nodes[held].lead;
    if (m_tie && a == b) {
        const int tie = m_tie(m_context, fresh, held);
        if (tie != 0) return tie < 0;
    }
    return a <= b;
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
    const uint32_t rank = priority(slot);

    uint32_t* link = &m_root;
    uint32_t parent = NO_SLOT;
    uint32_t size = m_size;  // of the subtree under *link
    unsigned position = 0;
    while (*link != NO_SLOT && priority(*link) >= rank) {
        parent = *link;
        Node& n = m_nodes[parent];
        const bool left = goes_before(slot, parent);
        const uint32_t below = n.below;
        n.below = below + left;
        position += left ? 0 : below + 1;
        size = left ? below : size - below - 1;
        link = left ? &n.left : &n.right;
    }

    uint32_t rest = *link;
    const uint32_t split_size = size;
    *link = slot;
    x.parent = parent;
    uint32_t* last_before = &x.left;
    uint32_t* first_after = &x.right;
    uint32_t before_parent = slot, after_parent = slot;
    uint32_t before_count = 0;
    while (rest != NO_SLOT) {
        Node& n = m_nodes[rest];
        const uint32_t below = n.below;
        if (goes_before(slot, rest)) {
            n.below = size - below - 1;
            size = below;
            n.parent = after_parent;
            after_parent = rest;
            *first_after = rest;
            first_after = &n.left;
            rest = n.left;
        } else {
            before_count += below + 1;
            size -= below + 1;
            n.parent = before_parent;
            before_parent = rest;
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

uint32_t L2RankTree::neighbour(uint32_t slot, bool after) const
{
    const uint32_t down = after ? m_nodes[slot].right : m_nodes[slot].left;
    if (down != NO_SLOT) {
        uint32_t at = down;
        for (uint32_t next; (next = after ? m_nodes[at].left : m_nodes[at].right) != NO_SLOT;) at = next;
        return at;
    }
    uint32_t child = slot;
    uint32_t at = m_nodes[slot].parent;
    while (at != NO_SLOT && (after ? m_nodes[at].right : m_nodes[at].left) == child) {
        child = at;
        at = m_nodes[at].parent;
    }
    return at;
}

unsigned L2RankTree::position_of(uint32_t slot) const
{
    unsigned position = m_nodes[slot].below;
    for (uint32_t child = slot, at = m_nodes[slot].parent; at != NO_SLOT; child = at, at = m_nodes[at].parent) {
        if (m_nodes[at].right == child) position += m_nodes[at].below + 1;
    }
    return position;
}

// Placed anew, the slot would stand after every entry it does not go
// before: it keeps its place exactly when it does not go before the entry
// ahead of it and goes before the one behind it.
unsigned L2RankTree::move(uint32_t slot, uint64_t lead)
{
    m_nodes[slot].lead = lead;
    const uint32_t ahead = neighbour(slot, false);
    const uint32_t behind = neighbour(slot, true);
    if ((ahead == NO_SLOT || !goes_before(slot, ahead)) && (behind == NO_SLOT || goes_before(slot, behind)))
        return position_of(slot);
    take_out(slot);
    return place(slot, lead);
}

// Up from the slot to the root, counting it out, then its two subtrees
// merge into its place, the higher priority on top.
unsigned L2RankTree::take_out(uint32_t slot)
{
    const Node& x = m_nodes[slot];
    unsigned position = x.below;
    uint32_t child = slot;
    for (uint32_t at = x.parent; at != NO_SLOT; at = m_nodes[at].parent) {
        Node& n = m_nodes[at];
        const bool from_right = n.right == child;
        position += from_right ? n.below + 1 : 0;
        n.below -= !from_right;
        child = at;
    }

    uint32_t holder = x.parent;
    uint32_t* link = &m_root;
    if (holder != NO_SLOT) link = m_nodes[holder].left == slot ? &m_nodes[holder].left : &m_nodes[holder].right;
    uint32_t low = x.left;
    uint32_t low_size = x.below;
    uint32_t high = x.right;
    while (low != NO_SLOT && high != NO_SLOT) {
        if (priority(low) > priority(high)) {
            Node& a = m_nodes[low];
            *link = low;
            a.parent = holder;
            holder = low;
            link = &a.right;
            low_size -= a.below + 1;
            low = a.right;
        } else {
            Node& b = m_nodes[high];
            *link = high;
            b.parent = holder;
            holder = high;
            link = &b.left;
            b.below += low_size;
            high = b.left;
        }
    }
    const uint32_t last = low != NO_SLOT ? low : high;
    *link = last;
    if (last != NO_SLOT) m_nodes[last].parent = holder;
    --m_size;
    return position;
}

}  // namespace datafeed
}  // namespace wox
