/*
 * Exercises a cache of record images through its public calls: apply inserts or updates an image,
 * find returns a record bound to it, and rename, erase and to_message work by key. The memory
 * figures and counters are read back as text from StatsManager, which lists a cache from its
 * construction to its destruction. That registry and the image counters belong to the whole
 * process, so the tests look up a cache by its module name, and one of them relies on no other
 * cache being alive.
 */
#include <zarn/StatsManager.h>
#include <zarn/private/RT_FidCache.h>
#include <zarn/private/RT_RecordInternal.h>
#include <zarn/utils/hash.h>

#include "counting_new.h"
#include "log_capture.h"
#include "record_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using WOX::RT_FidCache;
using WOX::RT_Message;
using WOX::RT_Record;
using WOX::RT_RecordInternal;
using WOX::StatsManager;
using zarn_test::message;
using zarn_test::value_of;

namespace {

// The value of a field of a cached record, "<absent>", or "<not cached>".
std::string cached_value(RT_FidCache& cache, const std::string& key, int fid)
{
    // This is the non-const find, which counts as an update of the image, so a test that checks
    // the update count must not read through this helper first.
    std::unique_ptr<RT_Record> r = cache.find(key);
    return r ? value_of(*r, fid) : "<not cached>";
}

// Cuts one module's block out of the full report: from the line after its "Module:" header up to
// the next row of dashes. Returns an empty string if the module isn't listed.
std::string stats_of(const std::string& module)
{
    std::ostringstream os;
    StatsManager::print_stats(1000, os);
    std::string text = os.str();
    size_t at = text.find("Module: " + module + "\n");
    if (at == std::string::npos) return "";
    at = text.find('\n', at) + 1;
    // If no dashes follow, find returns npos; the count is then still larger than the text, and
    // substr stops at its end.
    return text.substr(at, text.find("-----", at) - at);
}

TEST(RT_FidCache, BucketCountIsThePowerOfTwoAboveTheSize)
{
    // The result is strictly above the size, so 4 gives 8 and 8 gives 16, with 2 as the smallest.
    // From 0x80000000 on, the next power would not fit into 32 bits, and the result stays at
    // 0x80000000.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 2},          {1, 2},          {2, 4},          {4, 8},          {5, 8},
        {7, 8},          {8, 16},         {100000, 131072}, {0x7FFFFFFF, 0x80000000u},
        {0x80000000u, 0x80000000u},       {0xFFFFFFFFu, 0x80000000u},
    };
    for (const auto& c : cases) EXPECT_EQ(WOX::cache_hash_size(c.first), c.second) << c.first;
}

TEST(RT_FidCache, CreationIsLoggedWithSizeAndBuckets)
{
    struct Case {
        unsigned max_items;
        const char* line;
    };
    const Case cases[] = {
        {0, "Cache: logged created(0,2)\n"},
        {5, "Cache: logged created(5,8)\n"},
        {8, "Cache: logged created(8,16)\n"},
    };
    for (const Case& c : cases) {
        // The line is written by the constructor, so the capture has to start before the cache is
        // made.
        zarn_test::StderrCapture cap;
        RT_FidCache cache("logged", c.max_items);
        EXPECT_NE(cap.text().find(c.line), std::string::npos) << cap.text();
        // capacity() gives back the size asked for, not the number of buckets: 5, not 8.
        EXPECT_EQ(cache.capacity(), c.max_items);
    }
}

TEST(RT_FidCache, NullNameIsRefusedAndLeavesNoModule)
{
    EXPECT_THROW(RT_FidCache(nullptr, 4), std::invalid_argument);
    // An empty report means that no module at all is registered, so the refused constructor has
    // left nothing behind.
    std::ostringstream os;
    StatsManager::print_stats(1000, os);
    EXPECT_EQ(os.str(), "");
}

TEST(RT_FidCache, EmptyAndNullKeys)
{
    RT_FidCache cache("keys", 4);
    ASSERT_EQ(cache.apply(message("", {{1, "e"}}), true, false), WOX::RT_NO_ERROR);
    EXPECT_EQ(cached_value(cache, "", 1), "e");
    // A null key of length 0 is the empty key, which was cached above. A null key of length 3 or a
    // negative length finds nothing.
    EXPECT_TRUE(cache.find(nullptr, 0));
    EXPECT_FALSE(cache.find(nullptr, 3));
    EXPECT_FALSE(cache.find("abc", -1));
    EXPECT_EQ(cache.erase(nullptr, 2), WOX::RT_E_NOT_FOUND);
    // The empty key is cached, so only the null message can make this call do nothing.
    cache.to_message("", nullptr);
    EXPECT_EQ(cache.size(), 1u);
}

TEST(RT_FidCache, SizeIsNoLimit)
{
    // A size of 5 gives 8 buckets. Twelve entries are more than either number, so some must share
    // a bucket, and none is dropped to make room.
    RT_FidCache cache("small", 5);
    EXPECT_EQ(cache.capacity(), 5u);
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(cache.apply(message("K" + std::to_string(i), {{1, "v"}}), true, false), WOX::RT_NO_ERROR);
    EXPECT_EQ(cache.size(), 12u);
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(cache.find("K" + std::to_string(i))) << i;
}

// The second argument of apply allows a new key to be inserted, the third allows new fields in an
// image that is already cached. Without the third, field 1 changes from "x" to "y" while field 2
// is left out.
TEST(RT_FidCache, ApplyInsertsOnlyWhenAskedAndUpdatesInPlace)
{
    RT_FidCache cache("apply", 10);
    // Permission to add fields does not include permission to add the key.
    EXPECT_EQ(cache.apply(message("A", {{1, "x"}}), false, true), WOX::RT_E_NOT_FOUND);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.apply(message("A", {{1, "x"}}), true, false), WOX::RT_NO_ERROR);
    EXPECT_EQ(cache.apply(message("A", {{1, "y"}, {2, "z"}}), false, false), WOX::RT_NO_ERROR);
    EXPECT_EQ(cached_value(cache, "A", 1), "y");
    EXPECT_EQ(cached_value(cache, "A", 2), "<absent>");
    EXPECT_EQ(cache.apply(message("A", {{2, "z"}}), false, true), WOX::RT_NO_ERROR);
    EXPECT_EQ(cached_value(cache, "A", 2), "z");
    EXPECT_EQ(cache.size(), 1u);
}

TEST(RT_FidCache, BoundRecordWritesTheCachedImage)
{
    RT_FidCache cache("write", 10);
    cache.apply(message("A", {{1, "a"}}), true, false);
    {
        auto r = cache.find("A");
        ASSERT_TRUE(r);
        // The new value is longer than the one-byte value it replaces, so the write through the
        // bound record also has to make room in the cached image.
        EXPECT_EQ(r->set(1, "a longer value", 14), WOX::RT_NO_ERROR);
        EXPECT_EQ(r->apply(message("A", {{2, "b"}}), true), WOX::RT_NO_ERROR);
        r->set_stale(true, "stale", 5);
        // A copy is an unbound image of its own.
        RT_Record copy(*r);
        // If the copy were still bound to the cache, field 1 would read "copy" below.
        copy.set(1, "copy", 4);
    }
    EXPECT_EQ(cached_value(cache, "A", 1), "a longer value");
    EXPECT_EQ(cached_value(cache, "A", 2), "b");
    EXPECT_TRUE(cache.find("A")->is_stale());
}

TEST(RT_FidCache, AssigningToABoundRecordRefilesTheEntry)
{
    RT_FidCache cache("assign", 10);
    cache.apply(message("A", {{1, "a"}}), true, false);
    {
        // The assignment replaces the whole image, key included, so the entry moves from A to Z.
        // The record stays bound and shows the new fields at once.
        auto r = cache.find("A");
        ASSERT_TRUE(r);
        *r = RT_Record(message("Z", {{3, "z"}}));
        EXPECT_EQ(value_of(*r, 3), "z");
    }
    EXPECT_EQ(cached_value(cache, "A", 1), "<not cached>");
    EXPECT_EQ(cached_value(cache, "Z", 3), "z");
    // Still one entry: the old one was filed again under its new key, and no second one was added.
    EXPECT_EQ(cache.size(), 1u);
}

TEST(RT_FidCache, EraseAndRename)
{
    RT_FidCache cache("rename", 10);
    cache.apply(message("A", {{1, "a"}}), true, false);
    cache.apply(message("B", {{1, "b"}}), true, false);
    EXPECT_EQ(cache.erase("nope"), WOX::RT_E_NOT_FOUND);
    EXPECT_EQ(cache.rename("nope", "x"), WOX::RT_E_NOT_FOUND);

    // Renaming onto a cached key keeps both; the re-keyed one comes first.
    ASSERT_EQ(cache.rename("A", "B"), WOX::RT_NO_ERROR);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cached_value(cache, "A", 1), "<not cached>");
    EXPECT_EQ(cached_value(cache, "B", 1), "a");
    // erase removes one entry per call, the first one found. That is the renamed "a", after which
    // the "b" it had hidden can be seen again.
    ASSERT_EQ(cache.erase("B"), WOX::RT_NO_ERROR);
    EXPECT_EQ(cached_value(cache, "B", 1), "b");
    ASSERT_EQ(cache.erase("B"), WOX::RT_NO_ERROR);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.erase("B"), WOX::RT_E_NOT_FOUND);
}

TEST(RT_FidCache, RenameThatRunsOutOfMemoryLosesNothing)
{
    RT_FidCache cache("oom", 10);
    cache.apply(message("OLD", {{1, "one"}, {2, "two"}}), true, false);
    bool renamed = false;
    // Round k makes the k-th allocation from here on fail, so every allocation inside rename fails
    // once in its turn. When k goes past the last of them, the rename succeeds and the loop ends.
    for (int k = 1; k < 50 && !renamed; ++k) {
        counting_new::g_fail_at = counting_new::g_count + k;
        try {
            renamed = cache.rename("OLD", "NEW") == WOX::RT_NO_ERROR;
        } catch (const std::bad_alloc&) {
        }
        // Must come before the checks, which allocate memory themselves and would run into the
        // failure point if rename had not reached it.
        counting_new::disarm();
        if (renamed) break;
        EXPECT_EQ(cache.size(), 1u) << k;
        EXPECT_EQ(cached_value(cache, "OLD", 2), "two") << k;
    }
    // Also shows that 50 rounds were enough to get past every allocation.
    ASSERT_TRUE(renamed);
    EXPECT_EQ(cached_value(cache, "NEW", 1), "one");
    EXPECT_EQ(cached_value(cache, "OLD", 1), "<not cached>");
}

TEST(RT_FidCache, ToMessage)
{
    RT_FidCache cache("tomsg", 10);
    cache.apply(message("A", {{2, "b"}, {1, "a"}}), true, false);
    // The message starts with a foreign key and field, so the checks can tell a replaced message
    // from one the image was merged into.
    RT_Message m = message("junk", {{9, "junk"}});
    cache.to_message("A", &m);
    EXPECT_STREQ(m.get_key(), "A");
    EXPECT_EQ(m.count(), 2);
    EXPECT_FALSE(m.exists(9));
    EXPECT_EQ(m.flags, RT_Message::MSG_COMPLETE | RT_Message::MSG_INITIAL);

    // The message still holds the image of A. For a key that isn't cached it is emptied and
    // becomes an error that carries the key asked for.
    cache.to_message("B", &m);
    EXPECT_STREQ(m.get_key(), "B");
    EXPECT_EQ(m.count(), 0);
    EXPECT_EQ(m.get_error(), WOX::RT_E_NOT_FOUND);
    int size = 0;
    EXPECT_STREQ(m.get_error_description(&size), "Symbol not found");
    EXPECT_EQ(size, 16);
    EXPECT_EQ(m.flags, RT_Message::MSG_ERROR | RT_Message::MSG_CLOSED);
}

TEST(RT_FidCache, StatisticsFollowTheImages)
{
    RT_FidCache cache("stats", 10);
    const RT_Message a = message("A", {{1, "alpha"}, {2, "beta"}});
    const RT_Message b = message("B", {{3, "gamma"}});
    cache.apply(a, true, false);
    cache.apply(b, true, false);
    // Images built from the same messages outside the cache supply the expected byte counts, so no
    // sizes are written into the test.
    const RT_RecordInternal ia(a), ib(b);
    const std::string block = stats_of("stats");
    const std::string first = "Items:2/10 Memory: " + std::to_string(ia.bytes_used() + ib.bytes_used()) + "/" +
                              std::to_string(ia.bytes_allocated() + ib.bytes_allocated()) + "\n";
    EXPECT_EQ(block.substr(0, first.size()), first) << block;
    EXPECT_NE(block.find("\nField_expansion(bytes) = "), std::string::npos);
    EXPECT_NE(block.find("SchemaStats:\n"), std::string::npos);

    // Images grown through every road still add up: once all are gone the
    // sums are back at 0.
    {
        // Each step changes the size by a different way: set and apply through a bound record,
        // apply on the cache, then a rename. An amount missed by any of them would remain in the
        // sums after both entries are erased.
        auto r = cache.find("A");
        r->set(1, std::string(200, 'x').c_str(), 200);
        r->apply(message("A", {{7, "new field"}}), true);
    }
    cache.apply(message("B", {{3, std::string(100, 'y')}}), false, false);
    cache.rename("B", "C");
    cache.erase("A");
    cache.erase("C");
    // The 24 characters end with the first letter of the next line, so nothing may follow the
    // second 0 on its own line.
    EXPECT_EQ(stats_of("stats").substr(0, 24), "Items:0/10 Memory: 0/0\nS");
}

TEST(RT_FidCache, ClearStatsZeroesTheImageCounters)
{
    RT_FidCache cache("clear", 10);
    cache.apply(message("A", {{1, "a"}}), true, false);
    // The longer value does not fit the slot made for "a", which raises the count of field
    // expansions; the copy after it raises the count of copy constructions.
    cache.apply(message("A", {{1, "a value that grows the slot"}}), false, false);
    { RT_Record copy(*cache.find("A")); }
    // Both counters must be above 0 first, or finding them at 0 after clear_stats() would prove
    // nothing.
    EXPECT_NE(RT_RecordInternal::num_field_expansions.load(), 0u);
    EXPECT_NE(RT_RecordInternal::num_copy_constructions.load(), 0u);
    StatsManager::clear_stats();
    EXPECT_EQ(RT_RecordInternal::num_field_expansions.load(), 0u);
    EXPECT_EQ(RT_RecordInternal::num_copy_constructions.load(), 0u);
    EXPECT_NE(stats_of("clear").find("SchemaExps = 0 FieldExps = 0 CapacityExps = 0\n"
                                     "Field_expansion(bytes) = 0 CapacityExpansions(bytes) = 0 CopyConstructs = 0\n"),
              std::string::npos);
}

TEST(RT_FidCache, LeavesTheRegistryWithItsLife)
{
    {
        RT_FidCache cache("transient", 4);
        EXPECT_EQ(stats_of("transient").substr(0, 22), "Items:0/4 Memory: 0/0\n");
    }
    // stats_of returns an empty string only if the header is missing, so the destructor must have
    // taken the module off the list.
    EXPECT_EQ(stats_of("transient"), "");
}

TEST(RT_FidCache, PrintsStatisticsThenEveryImage)
{
    RT_FidCache cache("print", 1);
    cache.apply(message("A", {{1, "a"}}), true, false);
    std::ostringstream os;
    os << cache;
    const std::string text = os.str();
    EXPECT_EQ(text.compare(0, 18, "Items:1/1 Memory: "), 0) << text;
    // A size of 1 gives 2 buckets, so the lowest bit of the hash selects the bucket.
    const uint32_t bucket = WOX::one_at_a_time_hash("A", 1) & 1;
    EXPECT_NE(text.find("H[" + std::to_string(bucket) + "] R: key(1): A upds: 1 num_fids: 1"), std::string::npos)
        << text;
}

TEST(RT_FidCache, PrintedImagesEachEndWithOneMoreLineFeed)
{
    RT_FidCache cache("printed", 1);
    const RT_Message a = message("A", {{1, "a"}});
    cache.apply(a, true, false);
    // The twin is built from the same message but never cached. Its printed text is what the cache
    // must print for A, after the bucket and before one more line feed.
    const RT_RecordInternal twin(a);
    std::ostringstream image;
    image << twin;
    std::ostringstream os;
    os << cache;
    const uint32_t bucket = WOX::one_at_a_time_hash("A", 1) & 1;
    const std::string tail = "H[" + std::to_string(bucket) + "] " + image.str() + "\n";
    // Checked first because the subtraction below would wrap around if the output were shorter
    // than the expected tail.
    ASSERT_GE(os.str().size(), tail.size());
    EXPECT_EQ(os.str().substr(os.str().size() - tail.size()), tail) << os.str();
}

TEST(RT_FidCache, OnlyTheNonConstLookUpCountsAsAnUpdate)
{
    RT_FidCache cache("lookups", 4);
    cache.apply(message("A", {{1, "a"}}), true, false);
    // The const reference selects the const find. The insertion counts 1 and the two non-const
    // calls 1 each, which makes 3; the call through this reference adds nothing.
    const RT_FidCache& read_only = cache;
    EXPECT_TRUE(read_only.find("A"));
    EXPECT_TRUE(cache.find(std::string("A")));
    EXPECT_TRUE(cache.find("A", 1));
    std::ostringstream os;
    os << cache;
    EXPECT_NE(os.str().find("R: key(1): A upds: 3 "), std::string::npos) << os.str();
}

}  // namespace
