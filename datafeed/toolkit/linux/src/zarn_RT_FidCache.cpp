/*
 * Keeps records by key in a chained hash table whose size is fixed at construction, with running
 * totals of items and memory. RT_FidCache takes the lock and forwards to RT_FidCacheImpl, whose
 * table methods rely on it being held; find_and_bind takes it itself and leaves it with the record
 * it returns. A message enters through apply, which changes an existing image in place or links a
 * new one. Sizes are added on linking, adjusted by InPlaceChange and subtracted on unlinking, so
 * the totals hold only if a linked record changes size within such a scope.
 */
#include <zarn/Logger.h>
#include <zarn/detail/Lock.h>
#include <zarn/private/RT_FidCache.h>
#include <zarn/private/RT_RecordInternal.h>
#include <zarn/private/Schema.h>
#include <zarn/utils/hash.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <sstream>
#include <stdexcept>

namespace WOX {

namespace {

// An array rather than a pointer, so that sizeof gives its length: 17 with the terminator.
const char kNotFound[] = "Symbol not found";

// A key the caller could not have meant: no bytes behind a length, or a
// negative length.
bool bad_key(const char* key, int key_size)
{
    // A null key of length 0 is accepted as the empty key; (null, 3) and ("A", -1) are not.
    return key_size < 0 || (key == nullptr && key_size > 0);
}

void log_created(const std::string& name, uint32_t max_items, uint32_t hash_size)
{
    std::ostringstream os;
    os << "Cache: " << name << " created(" << max_items << "," << hash_size << ")\n";
    const std::string text = os.str();
    Logger::log_info_p(__FILE__, __LINE__, text.data(), text.size());
}

// Runs before the body is built, whose constructor uses the name straight away.
const char* required_name(const char* name)
{
    if (!name) throw std::invalid_argument("RT_FidCache needs a name");
    return name;
}

uint32_t capped_max_items(const char* name, unsigned requested)
{
    if (requested <= RT_FidCacheImpl::MAX_ITEMS) return requested;
    std::ostringstream os;
    os << "Cache: " << name << " size " << requested << " capped to " << uint32_t(RT_FidCacheImpl::MAX_ITEMS)
       << "\n";
    const std::string text = os.str();
    Logger::log_p(ZARN_LOG_WARN, __FILE__, __LINE__, text.data(), text.size());
    return RT_FidCacheImpl::MAX_ITEMS;
}

}  // namespace

// Gives the smallest power of two above max_items, at least 2, so that hash_size - 1 works as a
// bit mask: 0 gives 2, 1000 gives 1024 and 1024 gives 2048.
uint32_t cache_hash_size(uint32_t max_items)
{
    // Without the cap, a value of 2^31 or more would shift size to 0 and the loop would never end.
    if (max_items > RT_FidCacheImpl::MAX_ITEMS) max_items = RT_FidCacheImpl::MAX_ITEMS;
    uint32_t size = 2;
    while (size <= max_items) size <<= 1;
    return size;
}

// max_items, hash_size and hash_mask are each computed from the one before, so they must stay
// declared in this order.
RT_FidCacheImpl::RT_FidCacheImpl(const char* name, unsigned maxitems)
    : StatsClient(name, true),
      h_table(nullptr),
      cache_name(name),
      max_items(capped_max_items(name, maxitems)),
      hash_size(cache_hash_size(max_items)),
      hash_mask(hash_size - 1),
      num_items(0),
      mem_allocated(0),
      mem_used(0)
{
    sys_mutex_init(&mtx, 0);
    log_created(cache_name, max_items, hash_size);
    // calloc: a large table costs address space, not memory, until used.
    h_table = static_cast<RT_RecordInternal**>(std::calloc(hash_size, sizeof(RT_RecordInternal*)));
    if (!h_table) {
        // The destructor does not run when a constructor throws, so the mutex has to be destroyed
        // by hand.
        pthread_mutex_destroy(&mtx);
        throw std::bad_alloc();
    }
    on_clear_stats(std::time(nullptr));
    HoldReports::release();
}

RT_FidCacheImpl::~RT_FidCacheImpl()
{
    // Out of the registry before anything a report reads goes away.
    stats_unsubscribe();
    {
        // The inner block ends the lock region before the mutex is destroyed below.
        auto region = make_lock_region(*this);
        for (uint32_t b = 0; b < hash_size; ++b) {
            RT_RecordInternal* rec = h_table[b];
            while (rec) {
                // The link is read first, as it goes away with the record.
                RT_RecordInternal* next = rec->next;
                delete rec;
                rec = next;
            }
        }
        std::free(h_table);
        h_table = nullptr;
    }
    pthread_mutex_destroy(&mtx);
}

// Reads the cache's totals as relaxed atomics, so it needs no lock for them, but figures printed
// together may come from slightly different moments.
void RT_FidCacheImpl::on_print_stats(std::ostream& os, sys_time_t, int)
{
    os << "Items:" << num_items.load(std::memory_order_relaxed) << "/" << max_items
       << " Memory: " << mem_used.load(std::memory_order_relaxed) << "/"
       << mem_allocated.load(std::memory_order_relaxed) << "\n"
       << "SchemaExps = " << RT_RecordInternal::num_schema_expansions.load(std::memory_order_relaxed)
       << " FieldExps = " << RT_RecordInternal::num_field_expansions.load(std::memory_order_relaxed)
       << " CapacityExps = " << RT_RecordInternal::num_capacity_expansions.load(std::memory_order_relaxed)
       << "\nField_expansion(bytes) = " << RT_RecordInternal::size_field_expansions.load(std::memory_order_relaxed)
       << " CapacityExpansions(bytes) = "
       << RT_RecordInternal::size_capacity_expansions.load(std::memory_order_relaxed)
       << " CopyConstructs = " << RT_RecordInternal::num_copy_constructions.load(std::memory_order_relaxed)
       << "\n";
    SchemaDB::print_stats(os);
}

// These counters are static members of RT_RecordInternal, so clearing them through one cache, or
// constructing another, resets them for all caches. The item and memory totals stay, because they
// describe what the table holds now.
void RT_FidCacheImpl::on_clear_stats(sys_time_t)
{
    RT_RecordInternal::num_schema_expansions = 0;
    RT_RecordInternal::num_field_expansions = 0;
    RT_RecordInternal::num_capacity_expansions = 0;
    RT_RecordInternal::size_field_expansions = 0;
    RT_RecordInternal::size_capacity_expansions = 0;
    RT_RecordInternal::num_copy_constructions = 0;
}

RT_RecordInternal* RT_FidCacheImpl::find(const char* key, int key_size) const
{
    // Must come before the cast below, which would turn a negative length into a huge one.
    if (bad_key(key, key_size)) return nullptr;
    return find_hashed(key, key_size, one_at_a_time_hash(key, static_cast<size_t>(key_size)));
}

// h must be the hash of this key. The stored full hash is compared first, which rules out most
// other records in the bucket before any key bytes are read. memcmp is skipped for an empty key,
// whose pointer may be null.
RT_RecordInternal* RT_FidCacheImpl::find_hashed(const char* key, int key_size, uint32_t h) const
{
    for (RT_RecordInternal* rec = h_table[h & hash_mask]; rec; rec = rec->next) {
        if (rec->hash == h && rec->key_size == key_size &&
            (key_size == 0 || std::memcmp(rec->data, key, static_cast<size_t>(key_size)) == 0))
            return rec;
    }
    return nullptr;
}

void RT_FidCacheImpl::link(RT_RecordInternal* rec)
{
    link_hashed(rec, one_at_a_time_hash(rec->data, rec->key_size));
}

// h must be the hash of the record's own key, or find will look in another bucket. With 1024
// buckets the mask is 1023, so hash 5000 goes to bucket 904. The record becomes the head of its
// chain; nothing here looks for an existing one with the same key.
void RT_FidCacheImpl::link_hashed(RT_RecordInternal* rec, uint32_t h)
{
    rec->hash = h;
    RT_RecordInternal*& head = h_table[rec->hash & hash_mask];
    rec->prev = nullptr;
    rec->next = head;
    if (head) head->prev = rec;
    head = rec;
    num_items.fetch_add(1, std::memory_order_relaxed);
    count(rec);
}

void RT_FidCacheImpl::unlink(RT_RecordInternal* rec)
{
    if (rec->next) rec->next->prev = rec->prev;
    // A record without a predecessor is the head of its chain, so the bucket itself has to move on
    // to the next one.
    if (rec->prev)
        rec->prev->next = rec->next;
    else
        h_table[rec->hash & hash_mask] = rec->next;
    rec->next = rec->prev = nullptr;
    num_items.fetch_sub(1, std::memory_order_relaxed);
    // Subtracts the sizes as they are now, so they must equal what was counted while the record
    // was linked. The record is not freed; that is left to the caller.
    uncount(rec);
}

void RT_FidCacheImpl::uncount(const RT_RecordInternal* rec)
{
    mem_allocated.fetch_sub(rec->bytes_allocated(), std::memory_order_relaxed);
    mem_used.fetch_sub(rec->bytes_used(), std::memory_order_relaxed);
}

void RT_FidCacheImpl::count(const RT_RecordInternal* rec)
{
    mem_allocated.fetch_add(rec->bytes_allocated(), std::memory_order_relaxed);
    mem_used.fetch_add(rec->bytes_used(), std::memory_order_relaxed);
}

// Notes the record's sizes before a change so that the destructor can add the difference. The
// record must outlive this object. With a null cache the record is not read and nothing is
// counted.
RT_FidCacheImpl::InPlaceChange::InPlaceChange(RT_FidCacheImpl* cache, const RT_RecordInternal* rec)
    : m_cache(cache),
      m_rec(rec),
      m_allocated(cache ? rec->bytes_allocated() : 0),
      m_used(cache ? rec->bytes_used() : 0)
{
}

// Most changes leave the sizes as they were and touch no counter; the
// differences wrap modulo 2^32 like the sums.
RT_FidCacheImpl::InPlaceChange::~InPlaceChange()
{
    if (!m_cache) return;
    const uint32_t allocated = m_rec->bytes_allocated();
    const uint32_t used = m_rec->bytes_used();
    // A shrinking record works too: going from 200 to 180 adds 4294967276, which takes a total of
    // 1000 to 980.
    if (allocated != m_allocated)
        m_cache->mem_allocated.fetch_add(allocated - m_allocated, std::memory_order_relaxed);
    if (used != m_used) m_cache->mem_used.fetch_add(used - m_used, std::memory_order_relaxed);
}

rt_errno RT_FidCacheImpl::apply(const RT_Message& m, bool do_insert, bool do_expand)
{
    int key_size = 0;
    const char* key = m.get_key(&key_size);
    // The key's hash serves the look-up and, for a new image, its link.
    const uint32_t h = one_at_a_time_hash(key, static_cast<size_t>(key_size));
    if (RT_RecordInternal* rec = find_hashed(key, key_size, h)) {
        // Its destructor runs after rec->apply has finished, so growth is counted even when apply
        // returns an error.
        InPlaceChange change(this, rec);
        return rec->apply(m, do_expand);
    }
    if (!do_insert) return RT_E_NOT_FOUND;
    // A message that does not fit is turned down before anything is allocated or linked.
    if (rt_errno rc = RT_RecordInternal::fits(m)) return rc;
    link_hashed(new RT_RecordInternal(m), h);
    return RT_NO_ERROR;
}

rt_errno RT_FidCacheImpl::erase(const char* key, int key_size)
{
    RT_RecordInternal* rec = find(key, key_size);
    if (!rec) return RT_E_NOT_FOUND;
    // Unlinking reads the record's links, hash and sizes, so it has to come before the delete.
    unlink(rec);
    delete rec;
    return RT_NO_ERROR;
}

// Rebuilds the image through a message, because the key lies at the front of the record's data and
// its hash decides the bucket. Pointers to the old record are invalid after success; on an error
// the old image stays as it was.
rt_errno RT_FidCacheImpl::rename(const char* key, int key_size, const char* new_key, int new_size)
{
    RT_RecordInternal* old = find(key, key_size);
    if (!old) return RT_E_NOT_FOUND;
    if (bad_key(new_key, new_size)) return RT_E_INVAL;
    RT_Message m;
    old->to_message(&m);
    m.set_key(new_key, new_size);
    if (rt_errno rc = RT_RecordInternal::fits(m)) return rc;
    // The old image stays linked until its successor exists.
    RT_RecordInternal* renamed = new RT_RecordInternal(m);
    unlink(old);
    link(renamed);
    delete old;
    return RT_NO_ERROR;
}

// Always leaves a usable message: the image if there is one, otherwise the requested key with an
// RT_E_NOT_FOUND error.
void RT_FidCacheImpl::to_message(const char* key, int key_size, RT_Message* msg) const
{
    msg->clear();
    if (const RT_RecordInternal* rec = find(key, key_size)) {
        rec->to_message(msg);
        return;
    }
    msg->set_key(key, key_size);
    // The length leaves out the terminator: 17 - 1 = 16.
    msg->set_error(RT_E_NOT_FOUND, kNotFound, int(sizeof kNotFound - 1));
}

// On success the lock is still held on return and passes to the record, so other threads wait for
// the cache until that record gives it up. On a miss the region releases it.
RT_Record* RT_FidCacheImpl::find_and_bind(const char* key, int key_size, bool count_lookup)
{
    ScopedLock<RT_FidCacheImpl> region(*this);
    RT_RecordInternal* rec = find(key, key_size);
    if (!rec) return nullptr;
    if (count_lookup) ++rec->num_apply_upds;
    // If this allocation throws, the region has not yet been dismissed and still unlocks.
    RT_Record* bound = new RT_Record(this, rec);
    // The record carries the lock from here on.
    region.dismiss();
    return bound;
}

// Walks every bucket, so the caller must hold the lock, as operator<< does.
void RT_FidCacheImpl::print(std::ostream& os)
{
    on_print_stats(os, std::time(nullptr), 1);
    for (uint32_t b = 0; b < hash_size; ++b)
        for (const RT_RecordInternal* rec = h_table[b]; rec; rec = rec->next)
            os << "H[" << b << "] " << *rec << "\n" << std::flush;
}

RT_FidCache::RT_FidCache(const char* name, unsigned max_items)
    : impl(new RT_FidCacheImpl(required_name(name), max_items))
{
}

// The body is deleted only after the region has ended, because its destructor takes the same lock
// and then destroys the mutex. Waiting for the lock first lets an operation in progress finish.
RT_FidCache::~RT_FidCache()
{
    RT_FidCacheImpl* body;
    {
        auto region = make_lock_region(*impl);
        body = impl;
        impl = nullptr;
    }
    delete body;
}

rt_errno RT_FidCache::apply(const RT_Message& m, bool do_insert, bool do_expand)
{
    auto region = make_lock_region(*impl);
    return impl->apply(m, do_insert, do_expand);
}

// A non-null result holds the cache lock, so keep it only briefly. This overload also counts the
// look-up in the record's num_apply_upds.
std::unique_ptr<RT_Record> RT_FidCache::m_find(const char* key, int key_size)
{
    return std::unique_ptr<RT_Record>(impl->find_and_bind(key, key_size, true));
}

// Leaves num_apply_upds alone, but holds the lock in the same way.
std::unique_ptr<RT_Record> RT_FidCache::m_find(const char* key, int key_size) const
{
    return std::unique_ptr<RT_Record>(impl->find_and_bind(key, key_size, false));
}

rt_errno RT_FidCache::erase(const char* key, int key_size)
{
    auto region = make_lock_region(*impl);
    return impl->erase(key, key_size);
}

rt_errno RT_FidCache::rename(const char* key, int key_size, const char* new_key, int new_size)
{
    auto region = make_lock_region(*impl);
    return impl->rename(key, key_size, new_key, new_size);
}

void RT_FidCache::to_message(const char* key, int key_size, RT_Message* msg)
{
    if (!msg) return;
    auto region = make_lock_region(*impl);
    impl->to_message(key, key_size, msg);
}

unsigned RT_FidCache::size() const
{
    auto region = make_lock_region(*impl);
    return impl->size();
}

unsigned RT_FidCache::capacity() const
{
    // Takes no lock, unlike size.
    return impl->capacity();
}

std::ostream& operator<<(std::ostream& os, const RT_FidCache& cache)
{
    // The lock is held for the whole output, so a slow stream keeps other users of the cache
    // waiting.
    auto region = make_lock_region(*cache.impl);
    cache.impl->print(os);
    return os;
}

}  // namespace WOX
