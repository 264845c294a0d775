#ifndef ZARN_PRIVATE_LEVEL2RANKTREE_H
#define ZARN_PRIVATE_LEVEL2RANKTREE_H

#include <cstddef>
#include <cstdint>
#include <vector>

// The entries of one side of a level 2 book in their order.  Each entry
// lives in a numbered slot of one array, and slots are reused as entries
// come and go: once the array has grown to the side's depth, no entry costs
// an allocation.  A tree over the slots (a treap: priorities hashed from the
// slot numbers keep it balanced in expectation) counts at every node the
// entries of its left subtree, so placing an entry, taking it out and
// telling its position each walk one path between the root and the entry,
// O(log depth) steps.
//
// Order: the smaller lead value first; equal lead values as the tie-break
// says, when there is one; then the entry placed last stands first.
//
// Not thread-safe: one owner uses it, under the owner's lock.
namespace wox {
namespace datafeed {

class L2RankTree {
public:
    static constexpr uint32_t NO_SLOT = ~0u;
    // Negative when the entry in slot a stands before the one in slot b,
    // positive when after, 0 when it cannot tell.  It must not change while
    // both are placed.
    typedef int (*TieBreak)(const void* context, uint32_t a, uint32_t b);

    explicit L2RankTree(TieBreak tie = nullptr, const void* context = nullptr);

    // A free slot, outside the order until placed.  Slots are numbered from
    // 0 and stay below slot_limit().  May throw std::bad_alloc.
    uint32_t new_slot();
    // Gives back a slot that is outside the order.
    void free_slot(uint32_t slot);
    uint32_t slot_limit() const { return static_cast<uint32_t>(m_nodes.size()); }

    // Puts a slot that is outside the order into it, as the newest entry
    // with this lead value; returns its position.  Never throws.
    unsigned place(uint32_t slot, uint64_t lead);
    // Takes a placed slot out of the order; returns the position it had.
    unsigned take_out(uint32_t slot);
    // Takes a placed slot out and places it again with a new lead value (its
    // tie-break may have changed as well); returns its new position.  When
    // that is the position it holds, as for an update that keeps its price,
    // the tree stays as it is.  Never throws.
    unsigned move(uint32_t slot, uint64_t lead);
    // Frees every slot; the array keeps its capacity.
    void clear();

    size_t size() const { return m_size; }
    // The lead value of a placed slot.
    uint64_t lead(uint32_t slot) const { return m_nodes[slot].lead; }
    // Calls f(slot) for each placed slot, in order.
    template <typename F> void for_each(F f) const;

private:
    struct Node {
        uint64_t lead;
        uint32_t left;  // also the chain of free slots
        uint32_t right;
        uint32_t parent;
        uint32_t below;  // entries in the left subtree: those before it there
    };

    // True when the entry in slot fresh, placed last, stands before the one
    // in slot held.
    bool goes_before(uint32_t fresh, uint32_t held) const;
    // The placed slot just before (or after) a placed slot, or NO_SLOT.
    uint32_t neighbour(uint32_t slot, bool after) const;
    // The position of a placed slot.
    unsigned position_of(uint32_t slot) const;
    // A slot's node never outranks its parent's.  Drawn from the slot number:
    // slots are handed out without regard to the order.
    static uint32_t priority(uint32_t slot);

    std::vector<Node> m_nodes;
    uint32_t m_root = NO_SLOT;
    uint32_t m_size = 0;  // placed entries
    uint32_t m_free = NO_SLOT;
    TieBreak m_tie;
    const void* m_context;
};

template <typename F> void L2RankTree::for_each(F f) const
{
    std::vector<uint32_t> pending;
    uint32_t at = m_root;
    while (at != NO_SLOT || !pending.empty()) {
        while (at != NO_SLOT) {
            pending.push_back(at);
            at = m_nodes[at].left;
        }
        at = pending.back();
        pending.pop_back();
        f(at);
        at = m_nodes[at].right;
    }
}

}  // namespace datafeed
}  // namespace wox

#endif
