#include <zarn/private/Level2RankTree.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

using namespace wox::datafeed;

namespace {

// What the tree must agree with: the placed slots in a list kept in order.
struct ListModel {
    std::vector<uint64_t> leads;   // by slot
    std::vector<int> tie_values;   // by slot; smaller first among equal leads
    std::vector<uint32_t> order;   // placed slots
    bool use_tie = false;

    // A held entry stays before a fresh one only when it sorts before it:
    // among full ties the fresh one, being newest, comes first.
    bool stays_before(uint32_t held, uint32_t fresh) const
    {
        if (leads[held] != leads[fresh]) return leads[held] < leads[fresh];
        return use_tie && tie_values[held] < tie_values[fresh];
    }
    unsigned place(uint32_t slot)
    {
        size_t at = 0;
        while (at < order.size() && stays_before(order[at], slot)) ++at;
        order.insert(order.begin() + static_cast<long>(at), slot);
        return static_cast<unsigned>(at);
    }
    unsigned take_out(uint32_t slot)
    {
        const auto at = std::find(order.begin(), order.end(), slot);
        const unsigned position = static_cast<unsigned>(at - order.begin());
        order.erase(at);
        return position;
    }
};

int by_tie_value(const void* context, uint32_t a, uint32_t b)
{
    const ListModel& model = *static_cast<const ListModel*>(context);
    return (model.tie_values[a] > model.tie_values[b]) - (model.tie_values[a] < model.tie_values[b]);
}

std::vector<uint32_t> slots_in_order(const L2RankTree& tree)
{
    std::vector<uint32_t> out;
    tree.for_each([&out](uint32_t slot) { out.push_back(slot); });
    return out;
}

// Long runs of placements, moves and removals, with few distinct leads so
// that ties are common, at depths that make the tree several levels deep.
TEST(Level2RankTree, PositionsMatchAListInOrderOverRandomRuns)
{
    struct Run {
        bool use_tie;
        int distinct_leads;
        int entries;
    };
    const Run runs[] = {{false, 5, 40}, {false, 1000000, 3000}, {true, 3, 200}, {true, 50, 3000}};
    std::mt19937 random(2024);
    for (const Run& run : runs) {
        ListModel model;
        model.use_tie = run.use_tie;
        L2RankTree tree(run.use_tie ? &by_tie_value : nullptr, &model);
        std::vector<bool> placed;
        for (int step = 0; step < 20000; ++step) {
            const uint32_t pick = random() % static_cast<uint32_t>(run.entries);
            const bool grow = pick >= tree.slot_limit();
            const uint32_t slot = grow ? tree.new_slot() : pick;
            if (grow) {
                ASSERT_EQ(slot, placed.size());
                placed.push_back(false);
                model.leads.push_back(0);
                model.tie_values.push_back(0);
            }
            if (placed[slot]) {
                ASSERT_EQ(tree.take_out(slot), model.take_out(slot)) << step;
                placed[slot] = false;
                if (random() % 2) continue;
            }
            model.leads[slot] = random() % static_cast<uint32_t>(run.distinct_leads);
            model.tie_values[slot] = static_cast<int>(random() % 3);
            ASSERT_EQ(tree.place(slot, model.leads[slot]), model.place(slot)) << step;
            placed[slot] = true;
        }
        EXPECT_EQ(slots_in_order(tree), model.order);
        EXPECT_EQ(tree.size(), model.order.size());
        EXPECT_GT(tree.size(), static_cast<size_t>(run.entries / 4));
    }
}

// Held entries given new leads and tie values: a move lands where taking
// the entry out and placing it again would, whether it keeps its place
// (common with few distinct leads) or not.
TEST(Level2RankTree, MovesLandWhereTakeOutAndPlaceWould)
{
    std::mt19937 random(77);
    for (const bool use_tie : {false, true}) {
        for (const int distinct_leads : {2, 4, 1000}) {
            ListModel model;
            model.use_tie = use_tie;
            L2RankTree tree(use_tie ? &by_tie_value : nullptr, &model);
            const int entries = 300;
            for (int i = 0; i < entries; ++i) {
                const uint32_t slot = tree.new_slot();
                model.leads.push_back(random() % static_cast<uint32_t>(distinct_leads));
                model.tie_values.push_back(static_cast<int>(random() % 3));
                ASSERT_EQ(tree.place(slot, model.leads[slot]), model.place(slot));
            }
            for (int step = 0; step < 5000; ++step) {
                const uint32_t slot = random() % static_cast<uint32_t>(entries);
                model.take_out(slot);
                model.leads[slot] = random() % static_cast<uint32_t>(distinct_leads);
                model.tie_values[slot] = static_cast<int>(random() % 3);
                ASSERT_EQ(tree.move(slot, model.leads[slot]), model.place(slot)) << step;
            }
            EXPECT_EQ(slots_in_order(tree), model.order);
            const std::vector<uint32_t> in_order = model.order;
            for (const uint32_t slot : in_order) {
                const unsigned position = model.take_out(slot);
                ASSERT_EQ(tree.take_out(slot), position) << "counts stay right after moves in place";
                ASSERT_EQ(tree.place(slot, model.leads[slot]), model.place(slot));
            }
        }
    }
}

TEST(Level2RankTree, FreedSlotsComeBackAndClearEmptiesAll)
{
    L2RankTree tree;
    const uint32_t a = tree.new_slot(), b = tree.new_slot(), c = tree.new_slot();
    EXPECT_EQ(tree.place(a, 5), 0u);
    EXPECT_EQ(tree.place(b, 5), 0u) << "the newer of two ties first";
    EXPECT_EQ(tree.place(c, 1), 0u);
    EXPECT_EQ(slots_in_order(tree), (std::vector<uint32_t>{c, b, a}));
    EXPECT_EQ(tree.take_out(b), 1u);
    tree.free_slot(b);
    EXPECT_EQ(tree.new_slot(), b);
    EXPECT_EQ(tree.slot_limit(), 3u);

    tree.clear();
    EXPECT_EQ(tree.size(), 0u);
    EXPECT_TRUE(slots_in_order(tree).empty());
    EXPECT_EQ(tree.new_slot(), 0u);
}

}  // namespace
