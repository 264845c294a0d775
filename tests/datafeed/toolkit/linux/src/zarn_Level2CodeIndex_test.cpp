#include <zarn/private/Level2CodeIndex.h>

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace wox::datafeed;

namespace {

// Codes of every length class the index keeps apart: empty, short, the
// longest kept in place (15), the first kept on the heap (16), the longest
// a field holds (255), and codes that differ only in one byte of a tail
// read as overlapping words.
TEST(Level2CodeIndex, CodesOfEveryLengthAreFoundAndGiveTheirText)
{
    const std::vector<std::string> codes = {
        "",           "A",         "AB",        "ABC",       "ABCD",      "ABCE",       "ABCDEFG",
        "ABCDEFGH",   "ABCDEFGX",  "XBCDEFGH",  "ABCDEFGHI", "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNOP",
        "ABCDEFGHIJKLMNOQ", std::string(255, 'z'), std::string(254, 'z') + "y", std::string("A\0B", 3),
        std::string("A\0C", 3),
    };
    L2CodeIndex index;
    for (uint32_t slot = 0; slot < codes.size(); ++slot) index.add(codes[slot], slot);
    for (uint32_t slot = 0; slot < codes.size(); ++slot) {
        EXPECT_EQ(index.find(codes[slot]), slot) << slot;
        EXPECT_EQ(index.code(slot), codes[slot]) << slot;
    }
    EXPECT_EQ(index.find("ABCDEFGHIJKLMNOR"), L2CodeIndex::NO_SLOT);
    EXPECT_EQ(index.find("ABCDEFGZ"), L2CodeIndex::NO_SLOT);

    EXPECT_EQ(index.take("ABCDEFGHIJKLMNOP"), 12u);
    EXPECT_EQ(index.take("ABCDEFGHIJKLMNOP"), L2CodeIndex::NO_SLOT);
    index.add("ABCDEFGHIJKLMNOP-longer-now", 12);
    EXPECT_EQ(index.code(12), "ABCDEFGHIJKLMNOP-longer-now");

    index.clear();
    for (const std::string& code : codes) EXPECT_EQ(index.find(code), L2CodeIndex::NO_SLOT);
    index.add("A", 0);
    EXPECT_EQ(index.find("A"), 0u);
    index.add(std::string_view(), 1);  // an absent field's view: no bytes at all
    EXPECT_EQ(index.find(""), 1u);
}

// Adds and takes in random order against a map, through several growths
// and with removals in the middle of probe runs; a held code's spot names
// its slot, and a new code enters at the spot where it was not found.
TEST(Level2CodeIndex, AgreesWithAMapOverARandomRun)
{
    std::mt19937 random(77);
    L2CodeIndex index;
    std::map<std::string, uint32_t> model;
    std::vector<uint32_t> free_slots;
    uint32_t next_slot = 0;
    for (int step = 0; step < 40000; ++step) {
        const unsigned n = random() % 3000;
        const std::string code = (n % 7 == 0 ? "LONG-ORDER-CODE-" : "O") + std::to_string(n);
        const auto held = model.find(code);
        if (held != model.end()) {
            ASSERT_EQ(index.locate(code).slot(), held->second) << step;
            ASSERT_EQ(index.take(code), held->second) << step;
            free_slots.push_back(held->second);
            model.erase(held);
            continue;
        }
        ASSERT_EQ(index.find(code), L2CodeIndex::NO_SLOT) << step;
        uint32_t slot = next_slot;
        if (free_slots.empty()) {
            ++next_slot;
        } else {
            slot = free_slots.back();
            free_slots.pop_back();
        }
        const L2CodeIndex::Spot spot = index.locate(code);
        ASSERT_EQ(spot.slot(), L2CodeIndex::NO_SLOT) << step;
        index.add_at(spot, code, slot);
        model.emplace(code, slot);
    }
    for (const auto& entry : model) {
        EXPECT_EQ(index.find(entry.first), entry.second);
        EXPECT_EQ(index.code(entry.second), entry.first);
    }
    EXPECT_GT(model.size(), 500u);
}

}  // namespace
