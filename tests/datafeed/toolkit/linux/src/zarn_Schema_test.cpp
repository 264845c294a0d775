// ctest-labels: threads
#include <zarn/Logger.h>
#include <zarn/private/Schema.h>
#include <zarn/utils/hash.h>

#include "log_capture.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace WOX;

namespace {

typedef std::vector<unsigned short> Fids;

// A store whose entries the test need not give back one by one: whatever is
// still referenced at the end is dropped with the store.
struct TestDB : SchemaDBImpl {
    // This body runs before the destructor of SchemaDBImpl, which would otherwise find referenced
    // entries and leave them allocated with a log line. Both the counts in the entries and the
    // total in unreferenced_items are changed, so that they agree.
    ~TestDB()
    {
        for (uint32_t b = 0; b < hash_size; ++b)
            for (SchemaEntry* se = h_table[b]; se; se = se->next) se->m_ref_count = 0;
        unreferenced_items = num_items;
    }
};

Fids fids_of(const SchemaEntry* se) { return Fids(se->fids, se->fids + se->num_fids); }

// An empty vector may give a null data pointer; that is accepted as long as the length is zero.
const SchemaEntry* allocate(SchemaDBImpl& db, const Fids& fids)
{
    return db.allocate(static_cast<unsigned>(fids.size()), fids.data());
}

std::string text_of(const SchemaEntry& se)
{
    std::ostringstream os;
    os << se;
    return os.str();
}

std::string stats_of(const SchemaDBImpl& db)
{
    std::ostringstream os;
    db.print_stats(os);
    return os.str();
}

// Counters of the body, in one comparable line.
std::string counters(const SchemaDBImpl& db)
{
    std::ostringstream os;
    os << "items=" << db.num_items << " allocs=" << db.allocations << " deallocs=" << db.deallocations
       << " expansions=" << db.expansions << " unref=" << db.unreferenced_items
       << " reref=" << db.rereferenced_items;
    return os.str();
}

// The hash runs over the bytes in the order given, so the list must be sorted and free of
// duplicates, as the store keeps it. {25, 22} could name another bucket than the stored {22, 25}.
uint32_t bucket_of(const Fids& fids)
{
    return one_at_a_time_hash(fids.data(), fids.size() * sizeof(unsigned short)) & SchemaEntry::HASH_MASK;
}

TEST(SchemaDBImpl, EqualListsShareOneEntry)
{
    struct Case {
        Fids first, second;
        bool same;
        Fids stored;
    };
    // Order and repeats do not matter: {5, 3, 5} and {3, 5} are both stored as {3, 5}. The last
    // row pairs 2053 with 5, which have the same low eleven bits but must stay two different FIDs.
    const Case cases[] = {
        {{5, 3, 5}, {3, 5}, true, {3, 5}},
        {{10, 5, 10}, {5, 10}, true, {5, 10}},
        {{}, {}, true, {}},
        {{7}, {7, 7, 7}, true, {7}},
        {{1, 2}, {1, 2, 3}, false, {1, 2}},
        {{2048 + 5, 5}, {5}, false, {5, 2048 + 5}},
    };
    for (const Case& c : cases) {
        // A new store for each row makes the ids start at 1, which the checks on schema_id() count
        // on.
        TestDB db;
        const SchemaEntry* a = allocate(db, c.first);
        const SchemaEntry* b = allocate(db, c.second);
        EXPECT_EQ(c.stored, fids_of(a));
        EXPECT_EQ(c.same, a == b);
        EXPECT_EQ(c.same ? 2u : 1u, a->ref_count());
        EXPECT_EQ(c.same ? 1u : 2u, db.size());
        EXPECT_EQ(2u, db.allocations);
        EXPECT_EQ(1u, a->schema_id());
        EXPECT_EQ(c.same ? 1u : 2u, b->schema_id());
    }
}

TEST(SchemaDBImpl, EmptyListLivesInBucketZero)
{
    TestDB db;
    const SchemaEntry* se = allocate(db, {});
    EXPECT_EQ(0, se->num_fids);
    EXPECT_EQ(se, db.h_table[0]);
    // Every slot is empty; what the slots name holds no FID of their own.
    for (int fid : {0, 1, 2, 2047, 2048, 2049, 65535}) EXPECT_EQ(-1, se->find(fid)) << fid;
}

TEST(SchemaDBImpl, LongListsKeepTheSmallestFidsWithAnErrorLine)
{
    Fids fids;
    // Gives 900, 897 and so on down to 3, which is 300 different FIDs, largest first. Keeping the
    // smallest 255 therefore needs sorting before the cut; cutting first would keep the largest.
    for (unsigned short f = 300; f > 0; --f) fids.push_back(static_cast<unsigned short>(f * 3));
    TestDB db;
    zarn_test::StderrCapture err;
    const SchemaEntry* se = allocate(db, fids);
    const std::string log = err.text();
    EXPECT_NE(std::string::npos, log.find("SchemaCache: NUM_FIDS > 255 300 capping to 255\n")) << log;
    ASSERT_EQ(255, se->num_fids);
    EXPECT_EQ(3, se->fids[0]);
    EXPECT_EQ(255 * 3, se->fids[254]);
    EXPECT_EQ(254, se->find(255 * 3));
    // 768 is the smallest FID that was cut off, one step above the last kept one, 765.
    EXPECT_EQ(-1, se->find(256 * 3));
}

TEST(SchemaEntry, FindsEveryFidAndNothingElse)
{
    // 5, 2053 and 4101 share slot 5; 2047 and 4095 share the last slot.
    const Fids fids = {0, 5, 100, 2047, 2053, 4095, 4101, 65535};
    TestDB db;
    const SchemaEntry* se = allocate(db, fids);
    for (size_t i = 0; i < fids.size(); ++i) EXPECT_EQ(static_cast<int>(i), se->find(fids[i])) << fids[i];
    // Several of these would be found by a careless lookup: 6149 and -2043 fall in slot 5, while
    // 65536, 65541 and -1 become 0, 5 and 65535 when narrowed to 16 bits, and those three are in
    // the list.
    for (int absent : {1, 6, 2048, 2052, 6149, -1, -2043, 65536, 65536 + 5, 1 << 30})
        EXPECT_EQ(-1, se->find(absent)) << absent;
    // The shared slot keeps the larger FID's index.
    EXPECT_EQ(6, se->hash_idx[5]);
    // Index 7 is 65535, whose low eleven bits are 2047 too, so it takes the slot over from 2047
    // and 4095.
    EXPECT_EQ(7, se->hash_idx[2047]);
    // An empty slot names the end of the list.
    EXPECT_EQ(fids.size(), se->hash_idx[1]);
}

// A released entry stays in its bucket with a count of zero. Allocating the same list again finds
// it, keeps its id, and moves one from unref to reref. A duplicate counts as an allocation, which
// is why allocs ends at 3 with a single item.
TEST(SchemaDBImpl, ReleasedEntriesStayAndComeBack)
{
    TestDB db;
    const SchemaEntry* se = allocate(db, {4, 2});
    db.release(se);
    EXPECT_EQ("items=1 allocs=1 deallocs=1 expansions=0 unref=1 reref=0", counters(db));
    EXPECT_EQ(0u, se->ref_count());

    EXPECT_EQ(se, allocate(db, {2, 4}));
    EXPECT_EQ(1u, se->schema_id());
    EXPECT_EQ(1u, se->ref_count());
    EXPECT_EQ("items=1 allocs=2 deallocs=1 expansions=0 unref=0 reref=1", counters(db));

    EXPECT_EQ(se, db.duplicate(se));
    EXPECT_EQ(2u, se->ref_count());
    EXPECT_EQ("items=1 allocs=3 deallocs=1 expansions=0 unref=0 reref=1", counters(db));
}

// The count must not go below zero: the second release is logged and leaves deallocs and unref at
// 1.
TEST(SchemaDBImpl, ReleaseOfAnUnreferencedEntryOnlyLogs)
{
    TestDB db;
    const SchemaEntry* se = allocate(db, {1});
    db.release(se);
    zarn_test::StderrCapture err;
    db.release(se);
    EXPECT_NE(std::string::npos, err.text().find("Assertion Failed: se->m_ref_count > 0\n"));
    EXPECT_EQ("items=1 allocs=1 deallocs=1 expansions=0 unref=1 reref=0", counters(db));
}

// Expanding takes a reference on the result and leaves the caller's reference to the old entry
// alone. When nothing new is added, the result is the old entry itself, now with two references;
// otherwise a second entry appears. The work is counted under expansions, so allocations stays at
// 1.
TEST(SchemaDBImpl, ExpandGivesTheUnion)
{
    struct Case {
        Fids old_list, added;
        Fids expect;
    };
    const Case cases[] = {
        {{2, 4}, {4, 2}, {2, 4}},
        {{2, 4}, {}, {2, 4}},
        {{2, 4}, {3, 9, 3}, {2, 3, 4, 9}},
        {{}, {7, 1}, {1, 7}},
    };
    for (const Case& c : cases) {
        TestDB db;
        const SchemaEntry* old_se = allocate(db, c.old_list);
        const SchemaEntry* grown =
            db.expand(old_se, static_cast<int>(c.added.size()), c.added.data());
        EXPECT_EQ(c.expect, fids_of(grown));
        const bool same = c.expect == c.old_list;
        EXPECT_EQ(same, grown == old_se);
        EXPECT_EQ(same ? 2u : 1u, old_se->ref_count());
        EXPECT_EQ(1u, db.expansions);
        EXPECT_EQ(1u, db.allocations);
    }
}

// 200 old and 100 new FIDs without overlap make 300. The limit applies to the union, so 1 to 255
// remain and index 254 holds 255.
TEST(SchemaDBImpl, ExpandPastTheLimitIsCut)
{
    Fids base, more;
    for (unsigned short f = 1; f <= 200; ++f) base.push_back(f);
    for (unsigned short f = 201; f <= 300; ++f) more.push_back(f);
    TestDB db;
    const SchemaEntry* se = allocate(db, base);
    zarn_test::StderrCapture err;
    const SchemaEntry* grown = db.expand(se, static_cast<int>(more.size()), more.data());
    EXPECT_NE(std::string::npos, err.text().find("SchemaCache: NUM_FIDS > 255 300 capping to 255\n"));
    EXPECT_EQ(255, grown->num_fids);
    EXPECT_EQ(255, grown->fids[254]);
}

TEST(SchemaDBImpl, MemoryCountsTheTableAndEachEntry)
{
    TestDB db;
    // An empty store already counts its 2048 bucket heads and its own object.
    const uint32_t bare = 2048 * sizeof(void*) + sizeof(SchemaDBImpl);
    EXPECT_EQ(bare, db.schema_memory);
    const SchemaEntry* se = allocate(db, {1, 2, 3});
    // Three FIDs of two bytes each make the 6.
    EXPECT_EQ(bare + sizeof(SchemaEntry) + 6, db.schema_memory);
    db.release(se);
    // The release alone keeps the entry and its memory; closing the store is what frees
    // unreferenced entries and brings the total back to the bare size.
    db.close();
    EXPECT_EQ(bare, db.schema_memory);
    EXPECT_EQ(0u, db.size());
}

TEST(SchemaDBImpl, Texts)
{
    TestDB db;
    const SchemaEntry* empty = allocate(db, {});
    const SchemaEntry* pair = allocate(db, {25, 22});
    // Makes the third counted allocation and the second reference on the pair.
    db.duplicate(pair);
    EXPECT_EQ("id: 1 ref:1 [  ]\n", text_of(*empty));
    EXPECT_EQ("id: 2 ref:2 [ 22 25  ]\n", text_of(*pair));
    db.release(empty);

    const std::string stats = "SchemaStats:\n  NumSchemas = 2 Schema(Bytes) = " + std::to_string(db.schema_memory) +
                              "\n  Allocs = 3 Expansions = 0 Deallocs = 1\n  Unreferenced = 1 Rereferenced = 0\n";
    EXPECT_EQ(stats, stats_of(db));

    // The full dump is the statistics followed by the entries in bucket order. The empty list is
    // in bucket 0, so its line comes before the pair's.
    std::ostringstream os;
    os << db;
    const std::string empty_line = "  bkt: 0 id: 1 ref:0 [  ]\n";
    const std::string pair_line = "  bkt: " + std::to_string(bucket_of({22, 25})) + " id: 2 ref:2 [ 22 25  ]\n";
    EXPECT_EQ(stats + empty_line + pair_line, os.str());
}

TEST(SchemaDBImpl, CleanupUnlinksOnlyUnreferencedEntriesOfAChain)
{
    // Two one-FID lists in the same bucket: the newer goes in front.
    const Fids older = {1};
    Fids newer;
    // Searches for a FID that collides with the older list, so the test does not depend on
    // particular hash values.
    for (unsigned short f = 2; newer.empty(); ++f)
        if (bucket_of({f}) == bucket_of(older)) newer = {f};
    TestDB db;
    const SchemaEntry* old_se = allocate(db, older);
    const SchemaEntry* new_se = allocate(db, newer);
    // Points at the bucket head itself rather than at an entry, so the later checks see the head
    // change.
    SchemaEntry* const* head = &db.h_table[bucket_of(older)];
    ASSERT_EQ(new_se, *head);
    ASSERT_EQ(old_se, (*head)->next);

    // Releases the entry at the tail, so the clean-up has to step over a referenced entry and
    // repair that entry's next pointer.
    db.release(old_se);
    Logger::log_level(ZARN_LOG_INFO);
    zarn_test::StderrCapture err;
    db.close();
    const std::string log = err.text();
    EXPECT_NE(std::string::npos, log.find(" clean " + std::to_string(bucket_of(older)) + "id: 2 ref:1 [ " +
                                          std::to_string(newer[0]) + "  ]\n\n"))
        << log;
    EXPECT_EQ(new_se, *head);
    EXPECT_EQ(nullptr, new_se->next);
    // The removed entry was the unreferenced one, so items and unref both drop by one while the
    // allocation counters keep their history.
    EXPECT_EQ("items=1 allocs=2 deallocs=1 expansions=0 unref=0 reref=0", counters(db));
    EXPECT_TRUE(db.is_closed());

    db.release(new_se);  // the last reference of a closed store: cleaned up at once
    EXPECT_EQ(0u, db.size());
    EXPECT_EQ(nullptr, *head);
}

// A holder may still read its entry after the store has gone, so the destructor logs and leaves
// such entries allocated. Freeing them then falls to the holder.
TEST(SchemaDBImpl, DestroyedWithReferencedEntriesLeavesThemToTheirHolders)
{
    const SchemaEntry* kept;
    zarn_test::StderrCapture err;
    {
        SchemaDBImpl db;  // not TestDB: its entry must outlive it
        kept = allocate(db, {8, 9});
    }
    EXPECT_NE(std::string::npos, err.text().find("~SchemaDBImpl referenced Schema entries exist, leaking memory\n"));
    EXPECT_EQ(8, kept->fids[0]);
    // The array goes first because its address is stored in the entry.
    delete[] kept->fids;  // the test stands in for the holder
    ::operator delete(const_cast<SchemaEntry*>(kept));
}

TEST(SchemaDB, ClosedStoreRefusesNewListsUntilItsLastEntryGoes)
{
    const unsigned short fids[] = {3, 1};
    const SchemaEntry* held = SchemaDB::allocate(2, fids);
    SchemaDB::close();
    // The second attempt shows that a refused call leaves the store closed and does not start a
    // new one while an entry is held.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            SchemaDB::allocate(2, fids);
            ADD_FAILURE() << "allocate on a closed store";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ("SchemaDBImpl::allocate called on a closed DB", e.what());
        }
        try {
            SchemaDB::expand(held, 2, fids);
            ADD_FAILURE() << "expand on a closed store";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ("SchemaDBImpl::expand called on a closed DB", e.what());
        }
    }
    // Copies and releases still work on a closed store.
    EXPECT_EQ(held, SchemaDB::duplicate(held));
    // The allocation and the duplicate make two references, so it is the second release that ends
    // the closed store.
    SchemaDB::release(held);
    SchemaDB::release(held);  // frees the entry and the store

    const SchemaEntry* fresh = SchemaDB::allocate(2, fids);
    // Ids and counters start over, which shows that this is a new store and not the closed one
    // opened again.
    EXPECT_EQ(1u, fresh->schema_id());
    std::ostringstream os;
    SchemaDB::print_stats(os);
    EXPECT_NE(std::string::npos, os.str().find("  Allocs = 1 Expansions = 0 Deallocs = 0\n")) << os.str();
    SchemaDB::release(fresh);
}

// With nothing referenced, close() has no holder to wait for, so the next allocation already gets
// a new store and id 1, not the old entry. Releasing null must do nothing.
TEST(SchemaDB, CloseOfAStoreWithoutReferencesStartsAfresh)
{
    const unsigned short fids[] = {42};
    SchemaDB::release(SchemaDB::allocate(1, fids));
    SchemaDB::close();
    const SchemaEntry* se = SchemaDB::allocate(1, fids);
    EXPECT_EQ(1u, se->schema_id());
    SchemaDB::release(se);
    SchemaDB::release(nullptr);
}

TEST(SchemaDB, NullListOfNonZeroLengthIsRefused)
{
    EXPECT_THROW(SchemaDB::allocate(3, nullptr), std::invalid_argument);
    EXPECT_EQ(0, SchemaDB::allocate(0, nullptr)->num_fids);
}

TEST(SchemaDB, ThreadsShareEntriesSafely)
{
    // Each thread interns the same lists and gives every reference back.
    const int threads = 4, rounds = 2000;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t] {
            for (int r = 0; r < rounds; ++r) {
                // The r % 16 and t parts make threads meet on equal lists: {1, 500, 2} and {2,
                // 500, 1} are one entry. When both parts are equal, as in {1, 500, 1}, the stored
                // list has two FIDs.
                const unsigned short fids[] = {static_cast<unsigned short>(r % 16), 500,
                                               static_cast<unsigned short>(t)};
                const SchemaEntry* se = SchemaDB::allocate(3, fids);
                const SchemaEntry* copy = SchemaDB::duplicate(se);
                const unsigned short more[] = {600};
                const SchemaEntry* grown = SchemaDB::expand(se, 1, more);
                EXPECT_GE(grown->find(600), 0);
                // The three references are given back one by one, since grown has its own
                // reference beside those of se and copy.
                SchemaDB::release(grown);
                SchemaDB::release(copy);
                SchemaDB::release(se);
            }
        });
    for (std::thread& th : pool) th.join();
    std::ostringstream os;
    SchemaDB::print_stats(os);
    // Four threads of 2000 rounds make 8000 rounds. Each has one allocation and one duplicate,
    // both counted under Allocs, one expansion and three releases, which gives 16000, 8000 and
    // 24000 for counters that start at zero.
    EXPECT_NE(std::string::npos, os.str().find("  Allocs = 16000 Expansions = 8000 Deallocs = 24000\n")) << os.str();
}

}  // namespace
