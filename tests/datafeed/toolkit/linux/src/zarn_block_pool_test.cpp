// ctest-labels: threads
#include <zarn/private/block_pool.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace WOX;

namespace {

std::vector<void*> allocate_n(size_t n, size_t bytes)
{
    std::vector<void*> out;
    for (size_t i = 0; i < n; ++i) out.push_back(block_pool::allocate(bytes));
    return out;
}

size_t reused(const std::vector<void*>& blocks, const std::set<void*>& freed)
{
    size_t n = 0;
    for (void* b : blocks) n += freed.count(b);
    return n;
}

}  // namespace

// Every size gets a block it can fill; a pooled size freed and asked again on
// the same thread gets the same block back, a size past the pool does not
// need to.
TEST(BlockPool, BlocksHoldTheirSizeAndPooledOnesComeBack)
{
    const struct {
        size_t bytes;
        bool pooled;
    } cases[] = {{0, true},    {1, true},    {24, true},   {464, true},
                 {1016, true}, {1024, true}, {1025, false}, {70000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        void* a = block_pool::allocate(c.bytes);
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(a) % 8);
        std::memset(a, 0xA5, c.bytes);
        void* b = block_pool::allocate(c.bytes);
        EXPECT_NE(a, b);
        block_pool::release(a);
        void* again = block_pool::allocate(c.bytes);
        if (c.pooled) {
            EXPECT_EQ(a, again);
        }
        block_pool::release(again);
        block_pool::release(b);
    }
    block_pool::release(nullptr);
}

// The application's thread frees what the engine's thread made: the backlog
// becomes the engine's next blocks, most of it while the freeing thread
// lives (full magazines), the rest when it ends.
TEST(BlockPool, BlocksFreedOnAnotherThreadAreReused)
{
    const size_t kBytes = 700;  // a class no other test here uses
    const size_t n = 2000;
    std::vector<void*> made = allocate_n(n, kBytes);
    const std::set<void*> freed(made.begin(), made.end());

    std::mutex m;
    std::condition_variable cv;
    bool released = false, may_end = false;
    std::thread app([&] {
        for (void* b : made) block_pool::release(b);
        std::unique_lock<std::mutex> lock(m);
        released = true;
        cv.notify_all();
        cv.wait(lock, [&] { return may_end; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; }));
    }
    std::vector<void*> next = allocate_n(n - 64, kBytes);  // two magazines may stay with the freeing thread
    EXPECT_EQ(next.size(), reused(next, freed));
    {
        std::lock_guard<std::mutex> lock(m);
        may_end = true;
    }
    cv.notify_all();
    app.join();
    std::vector<void*> rest = allocate_n(64, kBytes);
    EXPECT_EQ(rest.size(), reused(rest, freed));
    for (void* b : next) block_pool::release(b);
    for (void* b : rest) block_pool::release(b);
}

// A thread that frees a few blocks and ends (their magazine never filled)
// hands them on all the same.
TEST(BlockPool, AFewBlocksFreedByAnEndingThreadAreReused)
{
    const size_t kBytes = 600;  // a class no other test here uses
    std::vector<void*> made = allocate_n(3, kBytes);
    const std::set<void*> freed(made.begin(), made.end());
    std::thread([&made] {
        for (void* b : made) block_pool::release(b);
    }).join();
    std::vector<void*> next = allocate_n(3, kBytes);
    EXPECT_EQ(3u, reused(next, freed));
    for (void* b : next) block_pool::release(b);
}

// Blocks freed on another thread come back oldest first: the lines of the
// ones freed last may still sit in the freeing thread's caches.
TEST(BlockPool, BlocksFreedLongestAgoComeBackFirst)
{
    const size_t kBytes = 900;  // a class no other test here uses
    const size_t kMagazine = 32;  // blocks a thread hands to the depot at once
    std::vector<void*> older = allocate_n(3 * kMagazine, kBytes);
    std::vector<void*> newer = allocate_n(3 * kMagazine, kBytes);
    const std::set<void*> freed_first(older.begin(), older.end());
    std::thread([&] {
        // Each thread keeps two magazines: the depot gets the three older
        // ones, then the first newer one.
        for (void* b : older) block_pool::release(b);
        for (void* b : newer) block_pool::release(b);
    }).join();
    std::vector<void*> next = allocate_n(kMagazine, kBytes);
    EXPECT_EQ(next.size(), reused(next, freed_first));
    for (void* b : next) block_pool::release(b);
}

// Free blocks beyond the depot's cap go back to the heap.
TEST(BlockPool, TheDepotKeepsNoMoreThanItsCap)
{
    const size_t kBytes = 1000;
    const size_t n = 2 * block_pool::DEPOT_CAP_BYTES / kBytes;
    std::vector<void*> made = allocate_n(n, kBytes);
    std::thread app([&made] {
        for (void* b : made) block_pool::release(b);
    });
    app.join();
    size_t depot = 0;
    std::thread([&depot] { depot = block_pool::cached_bytes(); }).join();  // a new thread caches nothing
    EXPECT_LE(depot, static_cast<size_t>(block_pool::DEPOT_CAP_BYTES));
    EXPECT_GE(depot, block_pool::DEPOT_CAP_BYTES / 2);
}

// Producers hand blocks to a consumer that frees them, all at once: no block
// is ever handed out twice while in use (its owner's mark stays intact).
TEST(BlockPool, ConcurrentProducersAndConsumerNeverShareABlock)
{
    struct Mark {
        int producer;
        int seq;
    };
    std::mutex m;
    std::vector<Mark*> handed;
    const int kProducers = 3, kEach = 5000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                Mark* mark = static_cast<Mark*>(block_pool::allocate(sizeof(Mark) + static_cast<size_t>(i % 300)));
                *mark = Mark{p, i};
                std::lock_guard<std::mutex> lock(m);
                handed.push_back(mark);
            }
        });
    std::vector<int> next_seq(kProducers, 0);
    int taken = 0, bad = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (taken < kProducers * kEach && std::chrono::steady_clock::now() < deadline) {
        std::vector<Mark*> batch;
        {
            std::lock_guard<std::mutex> lock(m);
            batch.swap(handed);
        }
        for (Mark* mark : batch) {
            if (mark->producer < 0 || mark->producer >= kProducers || mark->seq != next_seq[mark->producer]++) ++bad;
            block_pool::release(mark);
            ++taken;
        }
        std::this_thread::yield();
    }
    for (std::thread& t : producers) t.join();
    EXPECT_EQ(kProducers * kEach, taken);
    EXPECT_EQ(0, bad);
}

// Blocks of a run follow each other in a slab: each holds its size, none
// overlaps another, a size past the run's limit still comes whole.
TEST(BlockPoolRun, BlocksFollowEachOtherAndHoldTheirSize)
{
    std::vector<std::pair<unsigned char*, size_t>> blocks;
    for (size_t bytes : {size_t(1), size_t(24), size_t(400), size_t(block_pool::MAX_RUN_BYTES),
                         size_t(block_pool::MAX_RUN_BYTES + 1), size_t(70000)}) {
        unsigned char* p = static_cast<unsigned char*>(block_pool::allocate_in_run(bytes));
        ASSERT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 8);
        std::memset(p, 0xA5, bytes);
        blocks.emplace_back(p, bytes);
    }
    EXPECT_LT(blocks[0].first, blocks[1].first);
    EXPECT_EQ(blocks[1].first, blocks[2].first - 32) << "24 bytes and the header word: 32";
    for (size_t i = 0; i < blocks.size(); ++i)
        for (size_t j = i + 1; j < blocks.size(); ++j)
            EXPECT_TRUE(blocks[i].first + blocks[i].second <= blocks[j].first ||
                        blocks[j].first + blocks[j].second <= blocks[i].first);
    for (auto& b : blocks) block_pool::release(b.first);
}

// A slab is used again only once every block made in it is released, on
// whatever thread: a block that outlives its slab-mates keeps the slab.
TEST(BlockPoolRun, ASlabComesBackOnlyWhenAllItsBlocksAreReleased)
{
    const size_t bytes = 1000;
    const size_t per_slab = block_pool::SLAB_BYTES / 1008;
    std::vector<void*> first;
    std::thread maker([&] {
        for (size_t i = 0; i < 3 * per_slab; ++i) first.push_back(block_pool::allocate_in_run(bytes));
    });
    maker.join();  // its end closes its last slab
    void* kept = first[1];
    for (void* b : first)
        if (b != kept) block_pool::release(b);
    const uintptr_t kept_slab = reinterpret_cast<uintptr_t>(kept) & ~uintptr_t(block_pool::SLAB_BYTES - 1);
    std::vector<void*> second;
    for (size_t i = 0; i < 4 * per_slab; ++i) {
        second.push_back(block_pool::allocate_in_run(bytes));
        EXPECT_NE(kept_slab, reinterpret_cast<uintptr_t>(second.back()) & ~uintptr_t(block_pool::SLAB_BYTES - 1));
    }
    std::set<uintptr_t> first_slabs;
    for (void* b : first) first_slabs.insert(reinterpret_cast<uintptr_t>(b) & ~uintptr_t(block_pool::SLAB_BYTES - 1));
    size_t reused_slabs = 0;
    for (void* b : second)
        reused_slabs += first_slabs.count(reinterpret_cast<uintptr_t>(b) & ~uintptr_t(block_pool::SLAB_BYTES - 1));
    EXPECT_GT(reused_slabs, 0u) << "the slabs whose blocks all went come back";
    block_pool::release(kept);
    for (void* b : second) block_pool::release(b);
}

// A producer thread makes a stream of run blocks, a consumer frees them in
// order as they come: no block is handed out twice while alive.
TEST(BlockPoolRun, AProducerAndAConsumerNeverShareABlock)
{
    const size_t n = 200000;
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint64_t*> queue;
    bool done = false;
    std::thread producer([&] {
        for (size_t i = 0; i < n; ++i) {
            uint64_t* p = static_cast<uint64_t*>(block_pool::allocate_in_run(64 + (i % 7) * 40));
            p[0] = i;
            std::lock_guard<std::mutex> g(m);
            queue.push_back(p);
            cv.notify_one();
        }
        std::lock_guard<std::mutex> g(m);
        done = true;
        cv.notify_one();
    });
    size_t seen = 0;
    bool ok = true;
    for (;;) {
        std::vector<uint64_t*> got;
        {
            std::unique_lock<std::mutex> g(m);
            cv.wait(g, [&] { return !queue.empty() || done; });
            got.swap(queue);
            if (got.empty() && done) break;
        }
        for (uint64_t* p : got) {
            ok = ok && p[0] == seen;
            ++seen;
            block_pool::release(p);
        }
    }
    producer.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(n, seen);
}

// Blocks the filling thread releases itself are settled when the slab
// closes: made and released one by one, a stream of them cycles between two
// slabs instead of taking new ones.
TEST(BlockPoolRun, BlocksReleasedByTheirOwnThreadLetTheSlabComeBack)
{
    std::set<uintptr_t> slabs;
    std::thread maker([&] {
        for (size_t i = 0; i < 10 * block_pool::SLAB_BYTES / 512; ++i) {
            void* b = block_pool::allocate_in_run(500);
            slabs.insert(reinterpret_cast<uintptr_t>(b) & ~uintptr_t(block_pool::SLAB_BYTES - 1));
            block_pool::release(b);
        }
    });
    maker.join();
    EXPECT_LE(slabs.size(), 2u);
}
