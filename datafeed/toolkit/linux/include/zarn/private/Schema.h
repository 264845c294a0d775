#ifndef ZARN_PRIVATE_SCHEMA_H
#define ZARN_PRIVATE_SCHEMA_H

#include <atomic>
#include <cstdint>
#include <ostream>

// The schema store: every distinct sorted, duplicate-free FID list of the
// process exists once, as a SchemaEntry shared by reference count among the
// record images laid out by it.  An image stores one pointer to its entry and
// finds a field's slot through the entry's 2048-slot index.
//
// Ownership: the store creates and frees entries; a holder owns one
// reference and gives it back with SchemaDB::release.  Entries whose count
// falls to 0 stay in the table so a list that comes back finds its old entry
// (and id); only closing the store frees them.
//
// Locking: SchemaDB's operations run under one plain process-wide mutex,
// which also guards every count and chain link.  Lock order: a record cache's
// mutex is taken before the store's, and so is zarn_global_lock_r (the cache's
// statistics callback prints the store under the registry's lock); the
// logger's lock comes after it.  Holders read fids, num_fids and hash_idx of
// an entry they hold without the lock: those never change after creation.
namespace WOX {

class SchemaDBImpl;

class SchemaEntry {
public:
    enum : unsigned { HASH_SIZE = 2048, HASH_MASK = 2047 };
    // A position, and num_fids for an empty slot, must fit the 8-bit slots
    // of hash_idx, so a list holds at most 255 FIDs.
    enum : unsigned { MAX_FIDS = 255 };

    SchemaEntry(const SchemaEntry&) = delete;
    SchemaEntry& operator=(const SchemaEntry&) = delete;

    // The position of fid in fids, or -1.  One slot and one compare unless
    // two FIDs of the list share a slot.
    int find(int fid) const
    {
        const unsigned i = hash_idx[static_cast<unsigned>(fid) & HASH_MASK];
        if (fids[i] == fid) return static_cast<int>(i);
        if (i >= num_fids) return -1;
        return find_colliding(fid);
    }
    uint32_t schema_id() const { return m_schema_id; }
    uint32_t ref_count() const { return m_ref_count.load(std::memory_order_relaxed); }

    uint16_t* fids;     // ascending, no repeats, then two entries the empty slots name; owned
    uint16_t num_fids;  // 0 to MAX_FIDS
    uint32_t m_schema_id;
    // Changed only under the store's mutex; atomic so that printers may
    // read it without the lock.
    std::atomic<uint32_t> m_ref_count;
    uint32_t hash;  // of the FID array's bytes; shortens the chain search
    // Slot (fid & HASH_MASK) holds the index of fid in fids; where two FIDs
    // share a slot, the larger one's index; an empty slot holds num_fids (the
    // empty list's slot 0 holds 1).  There fids holds a FID of another slot,
    // so fids[hash_idx[fid & HASH_MASK]] == fid alone tells that fid is in
    // the list, at that index.
    uint8_t hash_idx[HASH_SIZE];
    SchemaEntry* next;  // bucket chain

private:
    friend class SchemaDBImpl;
    SchemaEntry(uint32_t id, const uint16_t* list, unsigned n, uint32_t list_hash, SchemaEntry* chain);
    ~SchemaEntry();
    int find_colliding(int fid) const;
};

// "id: I ref:R [ f1 f2 ... fn  ]" and a line feed.
std::ostream& operator<<(std::ostream& os, const SchemaEntry& se);

// The store's body.  Only SchemaDB uses it, under the store's mutex.
class SchemaDBImpl {
public:
    enum : uint32_t { DEFAULT_HASH_SIZE = 2048 };

    SchemaDBImpl();
    // Closes; entries still referenced are left to their holders (leaked,
    // with an error line).
    ~SchemaDBImpl();
    SchemaDBImpl(const SchemaDBImpl&) = delete;
    SchemaDBImpl& operator=(const SchemaDBImpl&) = delete;

    // std::runtime_error once closed.  Lists are sorted, repeats dropped
    // and cut to the 255 smallest FIDs (with an error line).
    const SchemaEntry* allocate(unsigned nfids, const unsigned short* fids);
    const SchemaEntry* duplicate(const SchemaEntry* se);
    const SchemaEntry* expand(const SchemaEntry* old_schema, int nfids_to_add, const unsigned short* fids);
    void release(const SchemaEntry* se);
    void close();
    // Frees every entry at count 0.
    void cleanup();
    // Interns a sorted, duplicate-free list of at most 255 FIDs.
    const SchemaEntry* get(int num_fids, const unsigned short* flds);

    std::ostream& print(std::ostream& os) const;
    std::ostream& print_stats(std::ostream& os) const;
    uint32_t size() const { return num_items; }
    bool is_closed() const { return m_closed; }

    uint32_t num_items;
    uint32_t allocations;    // allocate and duplicate calls
    uint32_t deallocations;  // references given back
    uint32_t unreferenced_items;
    uint32_t rereferenced_items;
    uint32_t schema_memory;  // bytes of the table, the body and the entries
    uint32_t expansions;
    uint32_t m_next_schema_id;
    bool m_closed;
    uint32_t hash_size;
    uint32_t hash_mask;
    SchemaEntry** h_table;

private:
    const SchemaEntry* intern_capped(unsigned n, unsigned short* list);
    void free_entry(SchemaEntry* se);
};

std::ostream& operator<<(std::ostream& os, const SchemaDBImpl& db);

// The process-wide store.  Every operation takes the store's mutex and
// creates an open, empty store when there is none.
class SchemaDB {
public:
    SchemaDB() = delete;

    // The entry of the list's sorted, duplicate-free version (at most the
    // 255 smallest FIDs), with one reference for the caller.  Throws
    // std::runtime_error "SchemaDBImpl::allocate called on a closed DB" after
    // close(), std::invalid_argument for a null list of non-zero length.
    static const SchemaEntry* allocate(unsigned nfids, const unsigned short* fids);
    // One more reference to an entry the caller holds; returns se.
    static const SchemaEntry* duplicate(const SchemaEntry* se);
    // The entry of the union of old_schema's list and the given FIDs, with
    // one reference for the caller; old_schema keeps the caller's reference.
    // std::runtime_error "SchemaDBImpl::expand called on a closed DB" after
    // close().
    static const SchemaEntry* expand(const SchemaEntry* old_schema, int nfids_to_add, const unsigned short* fids);
    // Gives one reference back (null and entries at count 0 are ignored).
    // The release that leaves a closed store without references frees it.
    static void release(const SchemaEntry* se);
    // Frees the unreferenced entries and refuses allocate and expand from
    // now on; the store goes when its last entry does, and the next
    // operation starts a fresh one (ids from 1 again).
    static void close();
    static std::ostream& print(std::ostream& os);
    static std::ostream& print_stats(std::ostream& os);
};

}  // namespace WOX

#endif
