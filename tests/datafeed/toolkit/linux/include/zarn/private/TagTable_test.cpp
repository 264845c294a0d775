/*
 * Checks a table that finds shared values by integer tag and also walks its entries in tag order,
 * two views that set, erase and clear must keep in step. get() returns a pointer to the stored
 * shared_ptr, or null when there is nothing to find, which is why the tests dereference twice.
 */
#include <zarn/private/TagTable.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace WOX;

namespace {

std::shared_ptr<int> value(int v) { return std::make_shared<int>(v); }

std::vector<int> tags_in_order(const TagTable<int>& t)
{
    std::vector<int> out;
    for (const auto& entry : t) out.push_back(entry.first);
    return out;
}

}  // namespace

TEST(TagTable, FindsByTagAndWalksInTagOrder)
{
    TagTable<int> t;
    // Inserted out of order, so the sorted walk below cannot come from insertion order.
    for (int tag : {3000, 1, 1025, 2}) t.set(tag, value(tag * 10));
    for (int tag : {3000, 1, 1025, 2}) {
        ASSERT_NE(nullptr, t.get(tag)) << tag;
        EXPECT_EQ(tag * 10, **t.get(tag));
    }
    // Covers tags below the smallest, in gaps, right beside a stored one (1024) and beyond the
    // largest.
    for (int absent : {-5, 0, 4, 1024, 5000}) EXPECT_EQ(nullptr, t.get(absent)) << absent;
    EXPECT_EQ((std::vector<int>{1, 2, 1025, 3000}), tags_in_order(t));
    EXPECT_EQ(1025, t.upper_bound(2)->first);

    t.set(2, value(7));  // replaced, not added twice
    EXPECT_EQ(7, **t.get(2));
    EXPECT_EQ(4u, t.size());
}

TEST(TagTable, ErasedTagsAreGoneFromBothViews)
{
    TagTable<int> t;
    for (int tag = 1; tag <= 2100; ++tag) t.set(tag, value(tag));
    for (int tag = 1; tag <= 2100; ++tag) {
        if (tag != 1500) {
            EXPECT_EQ(1u, t.erase(tag));
        }
    }
    EXPECT_EQ(0u, t.erase(7));
    EXPECT_EQ(nullptr, t.get(7));
    ASSERT_NE(nullptr, t.get(1500));
    EXPECT_EQ(1500, **t.get(1500));
    // The last entry goes through the iterator form of erase, which must clear the lookup by tag
    // too.
    t.erase(t.find(1500));
    EXPECT_EQ(nullptr, t.get(1500));
    EXPECT_TRUE(t.empty());

    // A page emptied and then used again.
    t.set(1500, value(1));
    EXPECT_EQ(1, **t.get(1500));
    t.clear();
    EXPECT_EQ(nullptr, t.get(1500));
    EXPECT_EQ(0u, t.count(1500));
}

TEST(TagTable, LetsGoOfAValueOnceErasedReplacedOrCleared)
{
    TagTable<int> t;
    std::weak_ptr<int> erased, replaced, cleared;
    {
        // These owners end with the block, leaving the table as sole owner; otherwise expired()
        // would stay false whatever the table released.
        std::shared_ptr<int> a = value(1), b = value(2), c = value(3);
        erased = a;
        replaced = b;
        cleared = c;
        t.set(5, a);
        t.set(6, b);
        t.set(2000, c);
    }
    t.erase(5);
    EXPECT_TRUE(erased.expired());
    t.set(6, value(20));
    EXPECT_TRUE(replaced.expired());
    EXPECT_EQ(20, **t.get(6));
    t.clear();
    EXPECT_TRUE(cleared.expired());
}

TEST(TagTable, ANullValueIsKeptInTheMapButNotFoundByTag)
{
    TagTable<int> t;
    t.set(9, value(9));
    // The entry stays, so count() is still 1, but get() gives null just as for an absent tag.
    t.set(9, nullptr);
    EXPECT_EQ(nullptr, t.get(9));
    EXPECT_EQ(1u, t.count(9));
    t.set(9, value(90));
    EXPECT_EQ(90, **t.get(9));
    t.prefetch(9);  // touches nothing it may not
    t.prefetch(-1);
    t.prefetch(1 << 30);
}
