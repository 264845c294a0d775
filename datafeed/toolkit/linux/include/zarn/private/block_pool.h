#ifndef ZARN_PRIVATE_BLOCK_POOL_H
#define ZARN_PRIVATE_BLOCK_POOL_H

#include <cstddef>

// Blocks for objects made on one thread and freed on another, above all the
// received messages: the engine's thread makes them, the application's
// thread frees them after its callback.
//
// Blocks come in size classes of 16 bytes up to MAX_POOLED_BYTES; larger ones
// go straight to the heap.  Each thread keeps, per class, up to two
// magazines of free blocks and takes or frees a block without a lock; a full
// magazine moves whole to a shared depot under its lock, and an empty thread
// takes back the one that waited there longest.  So a backlog freed on one thread becomes
// the next blocks of another.  The depot holds at most DEPOT_CAP_BYTES; what
// would exceed it goes back to the heap, as does a thread's cache when the
// thread ends.
//
// Thread-safe: allocate and release may run on any thread, and a block may be
// released on another thread than the one that allocated it.  Blocks are
// aligned to 8 bytes.
namespace WOX {
namespace block_pool {

enum : size_t {
    MAX_POOLED_BYTES = 1024,
    DEPOT_CAP_BYTES = size_t(16) << 20,
    SLAB_BYTES = size_t(256) << 10,
    MAX_RUN_BYTES = 4096,  // larger blocks of a run come from allocate
};

// Memory a block of `bytes` bytes takes in a run: its header and the rounding.
constexpr size_t run_block_bytes(size_t bytes)
{
    return (sizeof(size_t) + bytes + 15) / 16 * 16;
}

// A block of at least `bytes` bytes; std::bad_alloc when the heap has none.
void* allocate(size_t bytes);
// The same for one of a stream of objects that one thread makes and another
// frees in about the order they were made (the received messages): blocks
// follow each other in a slab of SLAB_BYTES that the making thread fills,
// so that both threads walk memory in order, which the processor fetches
// ahead, and a slab is used again once all its blocks are released.  A
// block outliving its slab-mates keeps the whole slab.  Released with
// release, like any block.
void* allocate_in_run(size_t bytes);
// Gives back a block from allocate (null is ignored), on any thread.
void release(void* block) noexcept;
// Bytes of free blocks held by the depot and by the calling thread's cache,
// and of the free slabs kept for runs (at most DEPOT_CAP_BYTES of them): heap
// memory the pool keeps without anything living in it.
size_t cached_bytes();

}  // namespace block_pool
}  // namespace WOX

#endif
