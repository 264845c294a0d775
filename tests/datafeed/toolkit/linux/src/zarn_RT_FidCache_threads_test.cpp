// ctest-labels: threads
#include <zarn/StatsManager.h>
#include <zarn/private/RT_FidCache.h>

#include "record_fixtures.h"
#include "thread_waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

using WOX::RT_FidCache;
using WOX::RT_Record;
using WOX::StatsManager;
using zarn_test::message;
using zarn_test::this_thread_id;
using zarn_test::wait_until_waiting_on;
using zarn_test::value_of;

namespace WOX {

// Hands out the address of the mutex inside impl, not a copy, since a sleeping thread is matched
// by address.
struct RT_FidCacheTestAccess {
    // The word a thread that waits for the cache's lock sleeps on.
    static const void* lock_word(const RT_FidCache& cache) { return &cache.impl->mtx; }
};

}  // namespace WOX

// The record cache's lock as other threads see it, and its statistics
// printed while another thread changes it.
namespace {

// True when another thread can take the cache's lock within a few seconds.
bool cache_is_free(const RT_FidCache& cache)
{
    // std::launch::async forces a thread of its own; a deferred task would make wait_for report
    // deferred, which is not ready. The future's destructor waits for the task, so the captured
    // reference to cache stays valid for the whole probe.
    auto probe = std::async(std::launch::async, [&cache] { return cache.size(); });
    return probe.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

TEST(RT_FidCache, FoundRecordHoldsTheLockUntilItGoes)
{
    // A non-empty text is the reason for the skip: the test has to see what the writer thread
    // sleeps on, and a plain delay could not prove that it reached the lock.
    const std::string unreadable = zarn_test::thread_calls_unreadable();
    if (!unreadable.empty()) GTEST_SKIP() << unreadable;
    RT_FidCache cache("locking", 10);
    cache.apply(message("A", {{1, "x"}}), true, false);
    EXPECT_FALSE(cache.find("missing"));
    EXPECT_TRUE(cache_is_free(cache));

    std::atomic<bool> applied{false};
    std::atomic<pid_t> writing{0};
    auto r = cache.find("A");
    ASSERT_TRUE(r);
    std::thread writer([&] {
        // Stored before apply, so the main thread knows which thread to watch once the writer
        // blocks; until then it reads 0.
        writing = this_thread_id();
        cache.apply(message("A", {{1, "from writer"}}), false, false);
        applied = true;
    });
    // The writer gets as far as the cache's lock, and waits.
    EXPECT_TRUE(wait_until_waiting_on(writing, WOX::RT_FidCacheTestAccess::lock_word(cache)));
    EXPECT_FALSE(applied);
    EXPECT_EQ(value_of(*r, 1), "x");
    // Has to come before join: the writer cannot finish while r holds the lock, so joining first
    // would deadlock.
    r.reset();
    writer.join();
    EXPECT_TRUE(applied);
    EXPECT_EQ(value_of(*cache.find("A"), 1), "from writer");
}

TEST(RT_FidCache, BoundRecordResetMovesOrLetsGo)
{
    RT_FidCache cache("reset", 10);
    cache.apply(message("A", {{1, "a"}}), true, false);
    cache.apply(message("B", {{1, "b"}}), true, false);
    auto r = cache.find("A");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->reset("B", 1));
    EXPECT_EQ(value_of(*r, 1), "b");
    // A key that is not cached unbinds r, leaving it empty and the lock free although r itself is
    // still in scope.
    EXPECT_FALSE(r->reset("C", 1));
    EXPECT_TRUE(r->empty());
    EXPECT_TRUE(cache_is_free(cache));
    // Nothing left to give back.
    r.reset();
    EXPECT_EQ(cache.size(), 2u);

    auto cleared = cache.find("A");
    ASSERT_TRUE(cleared);
    cleared->clear();
    EXPECT_TRUE(cache_is_free(cache));

    // Taking an empty record's content gives the binding up too; the entry
    // stays cached.
    auto emptied = cache.find("A");
    ASSERT_TRUE(emptied);
    *emptied = RT_Record();
    EXPECT_TRUE(emptied->empty());
    EXPECT_TRUE(cache_is_free(cache));
    EXPECT_EQ(cache.size(), 2u);
}

TEST(RT_FidCache, UpdatesWhileAnotherThreadPrintsStatistics)
{
    RT_FidCache cache("busy", 64);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Keys run from K0 to K49 and FIDs from 1 to 7: i = 143 writes FID 4 of K43 with 23 bytes,
        // renames K43 to K43x and erases that.
        for (int i = 0; i < 2000; ++i) {
            const std::string key = "K" + std::to_string(i % 50);
            cache.apply(message(key, {{1 + i % 7, std::string(i % 40, 'v')}}), true, true);
            if (i % 5 == 0) {
                // r ends with this block, so this thread no longer holds the lock through it when
                // rename and erase run.
                auto r = cache.find(key);
                if (r) r->set(1 + i % 7, "bound", 5);
            }
            if (i % 11 == 0) cache.rename(key, key + "x");
            if (i % 13 == 0) cache.erase(key + "x");
        }
        done = true;
    });
    int reports = 0;
    while (!done && reports < 100000) {
        std::ostringstream os;
        StatsManager::print_stats(1000, os);
        if (reports % 10 == 0) StatsManager::clear_stats();
        ++reports;
    }
    writer.join();
    std::ostringstream os;
    StatsManager::print_stats(1000, os);
    // Built after join, when the size no longer changes; the trailing space keeps /64 from
    // matching a longer number.
    const std::string items = "Module: busy\nItems:" + std::to_string(cache.size()) + "/64 ";
    EXPECT_NE(os.str().find(items), std::string::npos) << os.str();
}

TEST(RT_FidCache, CachesComingAndGoingWhileAnotherThreadReports)
{
    std::atomic<bool> done{false};
    std::thread churn([&] {
        // Each pass builds and destroys a cache, so reports can overlap its construction, use and
        // destruction.
        for (int i = 0; i < 200; ++i) {
            RT_FidCache cache("churn", 8);
            cache.apply(message("K", {{1, "v"}}), true, false);
        }
        done = true;
    });
    int reports = 0;
    while (!done && reports < 100000) {
        std::ostringstream os;
        StatsManager::print_stats(1000, os);
        ++reports;
    }
    churn.join();
    std::ostringstream os;
    StatsManager::print_stats(1000, os);
    // Once the thread is joined no churn cache is alive, so its module must be gone from the
    // report.
    EXPECT_EQ(os.str().find("Module: churn"), std::string::npos);
}

}  // namespace
