#ifndef ZARN_PRIVATE_RT_FIDCACHE_H
#define ZARN_PRIVATE_RT_FIDCACHE_H

#include <zarn/StatsManager.h>
#include <zarn/detail/RT_Message.h>
#include <zarn/detail/RT_Record.h>
#include <zarn/detail/export.h>
#include <zarn/detail/rt_errno.h>
#include <zarn/sys/mutex.h>
#include <zarn/sys/time.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

// A named cache of record images keyed by message key.  It creates a key's
// image with the first message applied for it, keeps it current with the
// later ones, hands out records bound to its images, re-keys and erases
// them, and reports its size and memory through the statistics registry
// under its name.
//
// Ownership: the cache owns its images; a record from find() refers to one
// and carries the cache's lock (below).
//
// Locking: one plain (not recursive) mutex guards the table and every
// image.  Each operation holds it for its whole run, and a record returned
// by find() holds it until that record is destroyed, cleared, or reset to a
// key the cache does not hold; the thread holding such a record calls no
// other operation of the same cache meanwhile.  Lock order: the cache's
// mutex, then the schema store's.  The statistics callback runs under the
// registry's lock and does not take the cache's mutex: it reads counters
// that are atomic.
namespace WOX {

class RT_RecordInternal;

// The number of buckets for a requested size: 2 below 2, else the smallest
// power of two above it.  Sizes of 2^31 and more count as 2^31 - 1.
uint32_t cache_hash_size(uint32_t max_items);

class RT_FidCacheImpl : private StatsManager::HoldReports, public StatsClient {
public:
    enum : uint32_t { MAX_ITEMS = 0x7FFFFFFF };

    RT_FidCacheImpl(const char* name, unsigned maxitems);
    ~RT_FidCacheImpl() override;
    RT_FidCacheImpl(const RT_FidCacheImpl&) = delete;
    RT_FidCacheImpl& operator=(const RT_FidCacheImpl&) = delete;

    // The statistics block; takes no lock of the cache.
    void on_print_stats(std::ostream& os, sys_time_t now, int delta) override;
    // Zeroes the process-wide image counters.
    void on_clear_stats(sys_time_t now) override;

    void lock() { pthread_mutex_lock(&mtx); }
    void unlock() { pthread_mutex_unlock(&mtx); }

    // Locks mtx and looks the key up: null (unlocked) when it is not
    // cached, else a new record bound to the image, returned with mtx still
    // held.  count_lookup counts the look-up as an update of the image.
    RT_Record* find_and_bind(const char* key, int key_size, bool count_lookup);

    // The rest is called with mtx held.
    RT_RecordInternal* find(const char* key, int key_size) const;
    void link(RT_RecordInternal* rec);
    void unlink(RT_RecordInternal* rec);
    rt_errno apply(const RT_Message& m, bool do_insert, bool do_expand);
    rt_errno erase(const char* key, int key_size);
    rt_errno rename(const char* key, int key_size, const char* new_key, int new_size);
    void to_message(const char* key, int key_size, RT_Message* msg) const;
    // The statistics block, then every image by bucket.
    void print(std::ostream& os);

    uint32_t size() const { return num_items.load(std::memory_order_relaxed); }
    uint32_t capacity() const { return max_items; }
    uint32_t buckets() const { return hash_size; }

    // Keeps the memory sums true while an image changes in place: whatever
    // the change added or took away is counted when it ends, exceptions
    // included.  A null cache (an image a record owns) counts nothing.
    class InPlaceChange {
    public:
        InPlaceChange(RT_FidCacheImpl* cache, const RT_RecordInternal* rec);
        ~InPlaceChange();
        InPlaceChange(const InPlaceChange&) = delete;
        InPlaceChange& operator=(const InPlaceChange&) = delete;

    private:
        RT_FidCacheImpl* m_cache;
        const RT_RecordInternal* m_rec;
        uint32_t m_allocated;  // the image's sizes before the change
        uint32_t m_used;
    };

private:
    friend struct RT_FidCacheTestAccess;
    // find and link given the key's hash.
    RT_RecordInternal* find_hashed(const char* key, int key_size, uint32_t h) const;
    void link_hashed(RT_RecordInternal* rec, uint32_t h);
    // An image's bytes into and out of the memory sums.
    void count(const RT_RecordInternal* rec);
    void uncount(const RT_RecordInternal* rec);

    RT_RecordInternal** h_table;  // hash_size chains through next/prev
    std::string cache_name;
    uint32_t max_items;
    uint32_t hash_size;
    uint32_t hash_mask;
    // Written under mtx, read by the statistics callback without it.
    std::atomic<uint32_t> num_items;
    std::atomic<uint32_t> mem_allocated;
    std::atomic<uint32_t> mem_used;
    sys_mutex_t mtx;
};

// The cache's public face.  Not copyable.
class ZARN_API RT_FidCache {
public:
    // max_items sizes the table (never a limit).  std::invalid_argument for
    // a null name.
    RT_FidCache(const char* name, unsigned max_items);
    // Waits for a record bound to the cache on another thread to go.
    ~RT_FidCache();
    RT_FidCache(const RT_FidCache&) = delete;
    RT_FidCache& operator=(const RT_FidCache&) = delete;

    // Updates the image of m's key; without one, creates it when do_insert
    // (else RT_E_NOT_FOUND).  do_expand lets fields outside the image's list
    // in.  RT_E_LIMIT, nothing changed, for an image that would pass 65535
    // bytes.
    rt_errno apply(const RT_Message& m, bool do_insert, bool do_expand);
    // Empty when the key is not cached; otherwise a record bound to its
    // image, which keeps the cache locked until the record goes.  The
    // non-const form counts the look-up as an update of the image.
    std::unique_ptr<RT_Record> find(const char* key, int key_size) { return m_find(key, key_size); }
    std::unique_ptr<RT_Record> find(const std::string& key) { return m_find(key.data(), int(key.size())); }
    std::unique_ptr<RT_Record> find(const char* key, int key_size) const { return m_find(key, key_size); }
    std::unique_ptr<RT_Record> find(const std::string& key) const { return m_find(key.data(), int(key.size())); }
    // RT_E_NOT_FOUND when the key is not cached.
    rt_errno erase(const char* key, int key_size);
    rt_errno erase(const std::string& key) { return erase(key.data(), int(key.size())); }
    // Re-keys the image, rebuilt through a message; the old one goes only
    // once the new one stands.  A new key that is cached already leaves two
    // images of that key, the re-keyed one found first.  RT_E_NOT_FOUND,
    // or RT_E_LIMIT when the new key does not fit the image.
    rt_errno rename(const char* key, int key_size, const char* new_key, int new_size);
    rt_errno rename(const std::string& key, const std::string& new_key)
    {
        return rename(key.data(), int(key.size()), new_key.data(), int(new_key.size()));
    }
    // Clears msg, then fills it from the image, or gives it the key and the
    // error RT_E_NOT_FOUND "Symbol not found".  A null msg is ignored.
    void to_message(const char* key, int key_size, RT_Message* msg);
    void to_message(const std::string& key, RT_Message* msg) { to_message(key.data(), int(key.size()), msg); }
    unsigned size() const;
    unsigned capacity() const;

private:
    friend struct RT_FidCacheTestAccess;
    friend ZARN_API std::ostream& operator<<(std::ostream& os, const RT_FidCache& cache);
    std::unique_ptr<RT_Record> m_find(const char* key, int key_size);
    std::unique_ptr<RT_Record> m_find(const char* key, int key_size) const;

    RT_FidCacheImpl* impl;
};

// The statistics block, then "H[bucket] " and the text of each image.
ZARN_API std::ostream& operator<<(std::ostream& os, const RT_FidCache& cache);

}  // namespace WOX

#endif
