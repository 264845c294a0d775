#include <zarn/Logger.h>
#include <zarn/TmpBuffer.h>
#include <zarn/detail/Lock.h>
#include <zarn/private/Schema.h>
#include <zarn/utils/hash.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

namespace WOX {

namespace {

sys_mutex_t s_default_schema_mtx = PTHREAD_MUTEX_INITIALIZER;
SchemaDBImpl* s_default_schema_db = nullptr;

// Callers hold s_default_schema_mtx.
SchemaDBImpl* get_default_schema_db()
{
    if (!s_default_schema_db) s_default_schema_db = new SchemaDBImpl();
    return s_default_schema_db;
}

void destroy_default_schema_db()
{
    delete s_default_schema_db;
    s_default_schema_db = nullptr;
}

uint32_t entry_memory(unsigned num_fids)
{
    return static_cast<uint32_t>(sizeof(SchemaEntry) + 2u * num_fids);
}

void log_text(LogLevel level, const char* file, int line, const std::string& text)
{
    Logger::log_p(level, file, line, text.data(), text.size());
}

// Working copy of a FID list: up to 512 FIDs without touching the heap.
class FidList {
public:
    void append(const unsigned short* fids, size_t n) { m_bytes.append(fids, n * sizeof *fids); }
    unsigned short* data() { return reinterpret_cast<unsigned short*>(m_bytes.data()); }
    unsigned size() const { return static_cast<unsigned>(m_bytes.size() / sizeof(unsigned short)); }

    // Sorts and drops repeats; returns the new length.
    unsigned sort_unique()
    {
        unsigned short* first = data();
        unsigned short* last = first + size();
        std::sort(first, last);
        return static_cast<unsigned>(std::unique(first, last) - first);
    }

private:
    TmpBuffer<1024> m_bytes;
};

}  // namespace

// --- SchemaEntry

SchemaEntry::SchemaEntry(uint32_t id, const uint16_t* list, unsigned n, uint32_t list_hash, SchemaEntry* chain)
    : fids(new uint16_t[n + 2]),
      num_fids(static_cast<uint16_t>(n)),
      m_schema_id(id),
      m_ref_count(1),
      hash(list_hash),
      next(chain)
{
    if (n) std::memcpy(fids, list, n * sizeof *fids);
    // Empty slots name position n, which holds the first FID: its slot is
    // not empty, so no FID that finds an empty slot equals it.  The empty
    // list has no such FID: its slot 0 names position 1, holding 1, the
    // others position 0, holding 0.
    fids[n] = n ? fids[0] : 0;
    fids[n + 1] = 1;
    std::memset(hash_idx, static_cast<int>(n), sizeof hash_idx);
    if (!n) hash_idx[0] = 1;
    for (unsigned i = 0; i < n; ++i) hash_idx[fids[i] & HASH_MASK] = static_cast<uint8_t>(i);
}

SchemaEntry::~SchemaEntry() { delete[] fids; }

int SchemaEntry::find_colliding(int fid) const
{
    const uint16_t* begin = fids;
    const uint16_t* end = fids + num_fids;
    const uint16_t* at = std::lower_bound(begin, end, fid, [](uint16_t have, int want) { return have < want; });
    return at != end && *at == fid ? static_cast<int>(at - fids) : -1;
}

std::ostream& operator<<(std::ostream& os, const SchemaEntry& se)
{
    os << "id: " << se.schema_id() << " ref:" << se.ref_count() << " [ ";
    for (unsigned i = 0; i < se.num_fids; ++i) os << se.fids[i] << ' ';
    return os << " ]\n";
}

// --- SchemaDBImpl

SchemaDBImpl::SchemaDBImpl()
    : num_items(0),
      allocations(0),
      deallocations(0),
      unreferenced_items(0),
      rereferenced_items(0),
      schema_memory(0),
      expansions(0),
      m_next_schema_id(1),
      m_closed(false),
      hash_size(DEFAULT_HASH_SIZE),
      hash_mask(DEFAULT_HASH_SIZE - 1),
      h_table(new SchemaEntry*[DEFAULT_HASH_SIZE]())
{
    schema_memory = static_cast<uint32_t>(hash_size * sizeof(SchemaEntry*) + sizeof(SchemaDBImpl));
}

SchemaDBImpl::~SchemaDBImpl()
{
    close();
    if (num_items) {
        static const char leak[] = "~SchemaDBImpl referenced Schema entries exist, leaking memory\n";
        Logger::log_p(ZARN_LOG_ERROR, __FILE__, __LINE__, leak, sizeof leak - 1);
        std::ostringstream os;
        os << "SchemaDB\n";
        print(os);
        const std::string text = os.str();
        Logger::log(text.data(), text.size());
    }
    delete[] h_table;
}

const SchemaEntry* SchemaDBImpl::get(int num_fids, const unsigned short* flds)
{
    const unsigned n = num_fids > 0 ? static_cast<unsigned>(num_fids) : 0;
    const uint32_t h = one_at_a_time_hash(flds, n * sizeof *flds);
    SchemaEntry*& head = h_table[h & hash_mask];
    for (SchemaEntry* se = head; se; se = se->next) {
        if (se->hash != h || se->num_fids != n || (n && std::memcmp(se->fids, flds, n * sizeof *flds) != 0))
            continue;
        if (se->m_ref_count.fetch_add(1, std::memory_order_relaxed) == 0) {
            --unreferenced_items;
            ++rereferenced_items;
        }
        return se;
    }
    head = new SchemaEntry(m_next_schema_id, flds, n, h, head);
    ++m_next_schema_id;
    ++num_items;
    schema_memory += entry_memory(n);
    return head;
}

const SchemaEntry* SchemaDBImpl::intern_capped(unsigned n, unsigned short* list)
{
    if (n > SchemaEntry::MAX_FIDS) {
        log_text(ZARN_LOG_ERROR, __FILE__, __LINE__,
                 "SchemaCache: NUM_FIDS > 255 " + std::to_string(n) + " capping to 255\n");
        n = SchemaEntry::MAX_FIDS;
    }
    return get(static_cast<int>(n), list);
}

const SchemaEntry* SchemaDBImpl::allocate(unsigned nfids, const unsigned short* fids)
{
    if (m_closed) throw std::runtime_error("SchemaDBImpl::allocate called on a closed DB");
    if (!fids && nfids) throw std::invalid_argument("SchemaDBImpl::allocate given no FIDs");
    FidList list;
    list.append(fids, nfids);
    ++allocations;
    return intern_capped(list.sort_unique(), list.data());
}

const SchemaEntry* SchemaDBImpl::duplicate(const SchemaEntry* se)
{
    if (!se) return se;
    ++allocations;
    const_cast<SchemaEntry*>(se)->m_ref_count.fetch_add(1, std::memory_order_relaxed);
    return se;
}

const SchemaEntry* SchemaDBImpl::expand(const SchemaEntry* old_schema, int nfids_to_add, const unsigned short* fids)
{
    if (m_closed) throw std::runtime_error("SchemaDBImpl::expand called on a closed DB");
    const size_t added = fids && nfids_to_add > 0 ? static_cast<size_t>(nfids_to_add) : 0;
    FidList list;
    if (old_schema) list.append(old_schema->fids, old_schema->num_fids);
    list.append(fids, added);
    ++expansions;
    return intern_capped(list.sort_unique(), list.data());
}

void SchemaDBImpl::release(const SchemaEntry* se)
{
    SchemaEntry* entry = const_cast<SchemaEntry*>(se);
    if (entry->ref_count() == 0) {
        static const char text[] = "Assertion Failed: se->m_ref_count > 0\n";
        Logger::log_p(ZARN_LOG_ERROR, __FILE__, __LINE__, text, sizeof text - 1);
        return;
    }
    ++deallocations;
    if (entry->m_ref_count.fetch_sub(1, std::memory_order_relaxed) == 1) ++unreferenced_items;
    if (m_closed && unreferenced_items == num_items) cleanup();
}

void SchemaDBImpl::close()
{
    m_closed = true;
    cleanup();
}

void SchemaDBImpl::free_entry(SchemaEntry* se)
{
    schema_memory -= entry_memory(se->num_fids);
    delete se;
    --num_items;
    --unreferenced_items;
}

void SchemaDBImpl::cleanup()
{
    for (uint32_t bucket = 0; bucket < hash_size; ++bucket) {
        SchemaEntry** link = &h_table[bucket];
        while (SchemaEntry* se = *link) {
            std::ostringstream os;
            os << " clean " << bucket << *se << '\n';
            const std::string text = os.str();
            Logger::log_info_p(__FILE__, __LINE__, text.data(), text.size());
            if (se->ref_count() == 0) {
                *link = se->next;
                free_entry(se);
            } else {
                link = &se->next;
            }
        }
    }
}

std::ostream& SchemaDBImpl::print_stats(std::ostream& os) const
{
    return os << "SchemaStats:\n"
              << "  NumSchemas = " << num_items << " Schema(Bytes) = " << schema_memory << '\n'
              << "  Allocs = " << allocations << " Expansions = " << expansions << " Deallocs = " << deallocations
              << '\n'
              << "  Unreferenced = " << unreferenced_items << " Rereferenced = " << rereferenced_items << '\n';
}

std::ostream& SchemaDBImpl::print(std::ostream& os) const
{
    print_stats(os);
    for (uint32_t bucket = 0; bucket < hash_size; ++bucket)
        for (const SchemaEntry* se = h_table[bucket]; se; se = se->next) os << "  bkt: " << bucket << ' ' << *se;
    return os;
}

std::ostream& operator<<(std::ostream& os, const SchemaDBImpl& db) { return db.print(os); }

// --- SchemaDB

const SchemaEntry* SchemaDB::allocate(unsigned nfids, const unsigned short* fids)
{
    ScopedLock<sys_mutex_t> guard(s_default_schema_mtx);
    return get_default_schema_db()->allocate(nfids, fids);
}

const SchemaEntry* SchemaDB::duplicate(const SchemaEntry* se)
{
    ScopedLock<sys_mutex_t> guard(s_default_schema_mtx);
    return get_default_schema_db()->duplicate(se);
}

const SchemaEntry* SchemaDB::expand(const SchemaEntry* old_schema, int nfids_to_add, const unsigned short* fids)
{
    ScopedLock<sys_mutex_t> guard(s_default_schema_mtx);
    return get_default_schema_db()->expand(old_schema, nfids_to_add, fids);
}

void SchemaDB::release(const SchemaEntry* se)
{
    ScopedLock<sys_mutex_t> guard(s_default_schema_mtx);
    SchemaDBImpl* db = get_default_schema_db();
    if (!se || se->ref_count() == 0) return;
    db->release(se);
    if (db->is_closed() && db->size() == 0) destroy_default_schema_db();
}

void SchemaDB::close()
{
    ScopedLock<sys_mutex_t> guard(s_default_schema_mtx);
    SchemaDBImpl* db = get_default_schema_db();
    db->close();
    if (db->size() == 0) destroy_default_schema_db();
}

std::ostream& SchemaDB::print(std::ostream& os)
{
    ScopedLock<sys_mutex_t> guard(s_default_schema_mtx);
    return get_default_schema_db()->print(os);
}

std::ostream& SchemaDB::print_stats(std::ostream& os)
{
    ScopedLock<sys_mutex_t> guard(s_default_schema_mtx);
    return get_default_schema_db()->print_stats(os);
}

}  // namespace WOX
