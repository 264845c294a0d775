#include <zarn/private/block_pool.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZARN_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ZARN_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ZARN_POOL_POISON(p, n) ((void)(p), (void)(n))
#define ZARN_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace WOX {
namespace block_pool {

namespace {

// A block starts with a header naming its class; the caller's bytes follow.
// A free block holds its links where the header and the caller's bytes were.
const size_t kHeader = sizeof(size_t);
const size_t kGrain = 16;
const size_t kMinBlock = 32;  // room for the links of a free block
// Class c holds blocks of (c + 2) * kGrain bytes, header included.
const size_t kClasses = (MAX_POOLED_BYTES + kHeader + kGrain - 1) / kGrain - 1;
const size_t kHeapClass = kClasses;  // the header of a block too large to pool
const size_t kMagazine = 32;         // blocks a thread moves to or from the depot at once

struct FreeBlock {
    FreeBlock* next;           // within a magazine
    FreeBlock* next_magazine;  // the depot's chain, in a magazine's first block
    size_t count;              // blocks of the magazine, in its first block
};
static_assert(sizeof(FreeBlock) <= kMinBlock, "a free block holds its links");

size_t block_bytes(size_t c) { return (c + 2) * kGrain; }
size_t class_of(size_t total) { return (total < kMinBlock ? kMinBlock : total + kGrain - 1) / kGrain - 2; }

struct Magazine {
    FreeBlock* head;
    size_t count;
};

// A slab of a run: this header, then blocks back to back, each with its
// header word (the block's size with kSlabTag).  `live` counts the blocks not
// yet released, plus kOpen while a thread still fills the slab.
const size_t kSlabTag = size_t(1) << (8 * sizeof(size_t) - 1);
const int64_t kOpen = int64_t(1) << 40;
struct alignas(64) Slab {
    std::atomic<int64_t> live;
    Slab* next;  // in the list of free slabs
};
// How far past a run's newest block its slab's lines are asked for.
const size_t kRunAhead = 2048;
const size_t kSlabsKept = DEPOT_CAP_BYTES / SLAB_BYTES;

// Magazines queue per class oldest first: the blocks handed out were freed
// longest ago, so their lines have left the freeing thread's own caches.
struct Depot {
    std::mutex lock;
    FreeBlock* magazines[kClasses];  // oldest
    FreeBlock* newest[kClasses];
    size_t bytes;
    Slab* free_slabs;  // newest first, at most kSlabsKept
    size_t slab_count;
};

// Never destroyed: threads may still release blocks while the process exits.
Depot& depot()
{
    static Depot* d = new Depot();
    return *d;
}

Slab* take_slab()
{
    Slab* s = nullptr;
    {
        Depot& d = depot();
        std::lock_guard<std::mutex> guard(d.lock);
        if ((s = d.free_slabs) != nullptr) {
            d.free_slabs = s->next;
            --d.slab_count;
        }
    }
    if (!s) {
        void* p = std::aligned_alloc(SLAB_BYTES, SLAB_BYTES);
        if (!p) throw std::bad_alloc();
        s = ::new (p) Slab();
    }
    ZARN_POOL_POISON(s + 1, SLAB_BYTES - sizeof(Slab));
    s->live.store(kOpen, std::memory_order_relaxed);
    return s;
}

void recycle(Slab* s)
{
    {
        Depot& d = depot();
        std::lock_guard<std::mutex> guard(d.lock);
        if (d.slab_count < kSlabsKept) {
            s->next = d.free_slabs;
            d.free_slabs = s;
            ++d.slab_count;
            return;
        }
    }
    s->~Slab();
    std::free(s);
}

// One block of s released (by -1), or s closed with `made` blocks made in it
// (by -(kOpen - made)): the last of both hands the slab back.
void slab_drop(Slab* s, int64_t by)
{
    if (s->live.fetch_sub(by, std::memory_order_acq_rel) == by) recycle(s);
}

void free_chain(FreeBlock* b)
{
    while (b) {
        FreeBlock* next = b->next;
        std::free(b);
        b = next;
    }
}

// Hands a magazine to the depot, or to the heap when the depot is full.
void to_depot(size_t c, Magazine m)
{
    if (!m.count) return;
    const size_t bytes = m.count * block_bytes(c);
    Depot& d = depot();
    {
        std::lock_guard<std::mutex> guard(d.lock);
        if (d.bytes + bytes <= DEPOT_CAP_BYTES) {
            m.head->count = m.count;
            m.head->next_magazine = nullptr;
            if (d.magazines[c])
                d.newest[c]->next_magazine = m.head;
            else
                d.magazines[c] = m.head;
            d.newest[c] = m.head;
            d.bytes += bytes;
            return;
        }
    }
    free_chain(m.head);
}

Magazine from_depot(size_t c)
{
    Depot& d = depot();
    std::lock_guard<std::mutex> guard(d.lock);
    FreeBlock* head = d.magazines[c];
    if (!head) return Magazine{nullptr, 0};
    d.magazines[c] = head->next_magazine;
    d.bytes -= head->count * block_bytes(c);
    return Magazine{head, head->count};
}

// Per class a magazine blocks come from and go to, and a spare one.  Plain
// data, so that it stays usable while the thread's destructors run.
struct ThreadCache {
    Magazine active[kClasses];
    Magazine spare[kClasses];
    Slab* slab;        // the slab this thread's runs fill
    size_t slab_used;  // bytes of it taken, header included
    size_t slab_made;  // blocks made in it
    size_t slab_back;  // blocks of it this thread released meanwhile
    size_t slab_asked;  // bytes of it up to which lines were asked for
    bool armed;  // ~CacheReturn will run for this thread
    bool gone;   // it ran: blocks go straight to and from the heap
};
thread_local ThreadCache t_cache;

// What was made in the thread's slab less what the thread released of it
// are the blocks the slab still waits for.
void close_slab(ThreadCache& t)
{
    slab_drop(t.slab, kOpen - int64_t(t.slab_made) + int64_t(t.slab_back));
}

struct CacheReturn {
    bool armed = false;
    ~CacheReturn()
    {
        for (size_t c = 0; c < kClasses; ++c) {
            to_depot(c, t_cache.active[c]);
            to_depot(c, t_cache.spare[c]);
        }
        if (t_cache.slab) close_slab(t_cache);
        t_cache = ThreadCache();
        t_cache.gone = true;
    }
};
thread_local CacheReturn t_return;

void arm()
{
    if (t_cache.armed) return;
    t_return.armed = true;  // the first use registers the destructor
    t_cache.armed = true;
}

FreeBlock* heap_block(size_t bytes)
{
    void* p = std::malloc(bytes);
    if (!p) throw std::bad_alloc();
    return static_cast<FreeBlock*>(p);
}

FreeBlock* pop(Magazine& m)
{
    FreeBlock* b = m.head;
    m.head = b->next;
    --m.count;
    return b;
}

FreeBlock* refill(size_t c)
{
    if (t_cache.gone) return heap_block(block_bytes(c));
    arm();
    Magazine& active = t_cache.active[c];
    Magazine& spare = t_cache.spare[c];
    if (spare.count) {
        active = spare;
        spare = Magazine{nullptr, 0};
    } else {
        active = from_depot(c);
        if (!active.count) return heap_block(block_bytes(c));
    }
    return pop(active);
}

void* stamp(FreeBlock* b, size_t c, size_t bytes)
{
    ZARN_POOL_UNPOISON(b, c == kHeapClass ? bytes : block_bytes(c));
    *reinterpret_cast<size_t*>(b) = c;
    return reinterpret_cast<unsigned char*>(b) + kHeader;
}

void prefetch_for_write(const void* p, size_t bytes)
{
    const char* line = static_cast<const char*>(p);
    for (size_t off = 0; off < bytes; off += 64) __builtin_prefetch(line + off, 1);
}

}  // namespace

void* allocate(size_t bytes)
{
    if (bytes > MAX_POOLED_BYTES) return stamp(heap_block(bytes + kHeader), kHeapClass, bytes + kHeader);
    const size_t c = class_of(bytes + kHeader);
    Magazine& m = t_cache.active[c];
    void* block = stamp(m.count ? pop(m) : refill(c), c, 0);
    // A free block was mostly released long ago, on another thread, and is
    // cold: the next one of the class is fetched while this one is filled.
    if (m.count) prefetch_for_write(m.head, block_bytes(c));
    return block;
}

void* allocate_in_run(size_t bytes)
{
    if (bytes > MAX_RUN_BYTES || t_cache.gone) return allocate(bytes);
    const size_t total = run_block_bytes(bytes);
    ThreadCache& t = t_cache;
    if (!t.slab || t.slab_used + total > SLAB_BYTES) {
        arm();  // the thread's end closes its slab
        Slab* fresh = take_slab();
        if (t.slab) close_slab(t);
        t.slab = fresh;
        t.slab_used = sizeof(Slab);
        t.slab_made = 0;
        t.slab_back = 0;
        t.slab_asked = sizeof(Slab);
    }
    unsigned char* b = reinterpret_cast<unsigned char*>(t.slab) + t.slab_used;
    t.slab_used += total;
    ++t.slab_made;
    // The slab was last read on the freeing thread: every line up to a few
    // blocks on is asked for, to be owned here by the time blocks reach it.
    const size_t ahead = std::min(t.slab_used + kRunAhead, size_t(SLAB_BYTES));
    if (t.slab_asked < ahead) {
        prefetch_for_write(reinterpret_cast<unsigned char*>(t.slab) + t.slab_asked, ahead - t.slab_asked);
        t.slab_asked = (ahead + 63) / 64 * 64;  // the last line asked for, whole
    }
    ZARN_POOL_UNPOISON(b, total);
    *reinterpret_cast<size_t*>(b) = kSlabTag | total;
    return b + kHeader;
}

void release(void* block) noexcept
{
    if (!block) return;
    FreeBlock* b = reinterpret_cast<FreeBlock*>(static_cast<unsigned char*>(block) - kHeader);
    const size_t c = *reinterpret_cast<size_t*>(b);
    if (c & kSlabTag) {
        ZARN_POOL_POISON(b, c & ~kSlabTag);
        Slab* s = reinterpret_cast<Slab*>(reinterpret_cast<uintptr_t>(b) & ~uintptr_t(SLAB_BYTES - 1));
        // A block of the slab this thread fills is counted here, without
        // an atomic step, and settled when the slab closes.
        if (s == t_cache.slab)
            ++t_cache.slab_back;
        else
            slab_drop(s, 1);
        return;
    }
    if (c == kHeapClass || t_cache.gone) {
        std::free(b);
        return;
    }
    arm();  // a thread that only frees hands its blocks on when it ends
    Magazine& active = t_cache.active[c];
    if (active.count == kMagazine) {
        Magazine& spare = t_cache.spare[c];
        to_depot(c, spare);
        spare = active;
        active = Magazine{nullptr, 0};
    }
    b->next = active.head;
    active.head = b;
    ++active.count;
    // Past the links, a use after release shows under AddressSanitizer.
    ZARN_POOL_POISON(b + 1, block_bytes(c) - sizeof(FreeBlock));
}

size_t cached_bytes()
{
    size_t bytes = 0;
    for (size_t c = 0; c < kClasses; ++c)
        bytes += (t_cache.active[c].count + t_cache.spare[c].count) * block_bytes(c);
    Depot& d = depot();
    std::lock_guard<std::mutex> guard(d.lock);
    return bytes + d.bytes + d.slab_count * SLAB_BYTES;
}

}  // namespace block_pool
}  // namespace WOX
