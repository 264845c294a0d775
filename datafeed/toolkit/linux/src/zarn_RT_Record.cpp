/*
 * Gives one interface over two ways of holding a record: a plain message (msg) or an image (rec),
 * with at most one of them set and neither for an empty record. Reads ask the message first, then
 * the image, then fall back to an empty answer. The first apply turns a held message into an
 * image, and later ones update that image. When cache is set, rec belongs to the cache: it is
 * unlocked instead of deleted, and changes to it run inside an InPlaceChange.
 */
#include <zarn/detail/RT_Record.h>
#include <zarn/private/RT_FidCache.h>
#include <zarn/private/RT_RecordInternal.h>

#include <memory>

namespace WOX {

namespace {

// An empty record's key is this pointer with length 0, while its other texts are null.
const char kNoKey[] = "";

template <typename T>
T* or_dummy(T* out, T& dummy)
{
    // Lets the getters write through the pointer without a null test. The dummy lives in the
    // caller's frame, so the result must not outlive that call.
    return out ? out : &dummy;
}

// A text of the message or the image, whichever the record holds; `none`
// with length 0 for an empty record.
template <typename MessageGetter, typename ImageGetter>
const char* text_of(const RT_Message* msg, const RT_RecordInternal* rec, int* size, MessageGetter from_msg,
                    ImageGetter from_rec, const char* none)
{
    int dummy;
    size = or_dummy(size, dummy);
    if (msg) return (msg->*from_msg)(size);
    if (rec) return (rec->*from_rec)(size);
    *size = 0;
    return none;
}

// The (pointer, length) view that a getter gives.
template <typename Getter>
RT_Field view_of(Getter get)
{
    int size = 0;
    const char* p = get(&size);
    return RT_Field(p, size);
}

}  // namespace

// A message too large for an image makes this throw, where apply returns an error code.
RT_Record::RT_Record(const RT_Message& apply_msg) : cache(nullptr), rec(new RT_RecordInternal(apply_msg)), msg(nullptr)
{
}

// The copy owns its image and is tied to no cache, even when other is a cached entry.
RT_Record::RT_Record(const RT_Record& other) : cache(nullptr), rec(image_of(other)), msg(nullptr) {}

// The caller owns the result, which is null for an empty record. A held message is copied as an
// image, so this can throw for an oversized one.
RT_RecordInternal* RT_Record::image_of(const RT_Record& other)
{
    if (other.msg) return new RT_RecordInternal(*other.msg);
    if (other.rec) return new RT_RecordInternal(*other.rec);
    return nullptr;
}

RT_Record& RT_Record::operator=(const RT_Record& other)
{
    if (this == &other) return *this;
    // The copy is made before anything is given up, so an exception here leaves this record as it
    // was.
    std::unique_ptr<RT_RecordInternal> fresh(image_of(other));
    if (!fresh) {
        release();
        return *this;
    }
    if (cache) {
        // The entry is filed under the key of what it now holds.
        cache->unlink(rec);
        // swap trades the contents but not the list links, so the entry keeps its address in the
        // cache and the old contents are freed with fresh.
        rec->swap(*fresh);
        cache->link(rec);
        return *this;
    }
    delete rec;
    delete msg;
    msg = nullptr;
    rec = fresh.release();
    return *this;
}

RT_Record::~RT_Record()
{
    release();
}

// Ends with all three pointers null, so a second call has nothing left to free or unlock.
void RT_Record::release()
{
    if (cache)
        cache->unlock();
    else {
        delete rec;
        delete msg;
    }
    cache = nullptr;
    rec = nullptr;
    msg = nullptr;
}

void RT_Record::clear()
{
    release();
}

// With a cache this is a look-up: a hit moves the record to that entry, a miss leaves it empty and
// detached from the cache. Without one it starts a bare message under the key and returns true.
bool RT_Record::reset(const char* key, int key_sz)
{
    if (cache) {
        if (RT_RecordInternal* found = cache->find(key, key_sz)) {
            rec = found;
            return true;
        }
        release();
        return false;
    }
    if (msg) {
        msg->clear();
    } else {
        // Allocated before rec is deleted, so a failed allocation loses nothing.
        std::unique_ptr<RT_Message> bare(new RT_Message);
        delete rec;
        rec = nullptr;
        msg = bare.release();
    }
    msg->set_key(key, key_sz);
    return true;
}

// For an image the pointer leads into its block, which a later set or apply may move.
const char* RT_Record::get(int fid, int* value_size) const
{
    int dummy;
    value_size = or_dummy(value_size, dummy);
    if (msg) return msg->get(fid, value_size);
    if (rec) return rec->get(fid, value_size);
    *value_size = 0;
    return nullptr;
}

RT_Field RT_Record::get(int fid) const
{
    return view_of([this, fid](int* size) { return get(fid, size); });
}

bool RT_Record::exists(int fid) const
{
    if (msg) return msg->exists(fid);
    return rec && rec->exists(fid);
}

int RT_Record::count() const
{
    if (msg) return msg->count();
    return rec ? static_cast<int>(rec->num_fids()) : 0;
}

bool RT_Record::empty() const
{
    return count() == 0;
}

const char* RT_Record::get_by_idx(int idx, int* fid, int* val_size) const
{
    int dummy_fid, dummy_size;
    fid = or_dummy(fid, dummy_fid);
    val_size = or_dummy(val_size, dummy_size);
    if (msg) return msg->get_by_idx(idx, fid, val_size);
    if (rec) return rec->get_by_idx(idx, fid, val_size);
    *fid = 0;
    *val_size = 0;
    return nullptr;
}

RT_FidField RT_Record::get_by_idx(int idx) const
{
    int fid = 0, size = 0;
    const char* value = get_by_idx(idx, &fid, &size);
    return RT_FidField(fid, RT_Field(value, size));
}

const char* RT_Record::get_key(int* key_size) const
{
    return text_of(msg, rec, key_size, &RT_Message::get_key, &RT_RecordInternal::get_key, kNoKey);
}

RT_Field RT_Record::get_key() const
{
    return view_of([this](int* size) { return get_key(size); });
}

rt_errno RT_Record::set(int fid, const char* value, int value_size)
{
    if (msg) return msg->set(fid, value, value_size);
    if (!rec) return RT_E_NOT_FOUND;
    // Lives until the return value has been computed, so it spans the whole write. cache is null
    // for an uncached record.
    RT_FidCacheImpl::InPlaceChange change(cache, rec);
    return rec->set(fid, value, value_size);
}

rt_errno RT_Record::set(int fid, const RT_Field& f)
{
    // A missing field is skipped without an error: set(5, other.get(5)) changes nothing when other
    // has no FID 5.
    if (!f.ptr) return RT_NO_ERROR;
    return set(fid, f.ptr, f.size);
}

// An image answers 1 when the value is already there, -1 when it lacks the FID, and otherwise the
// code of set. A message is written without the comparison.
int RT_Record::check_and_set(int fid, const char* value, int value_size)
{
    if (msg) return msg->set(fid, value, value_size);
    if (!rec) return -1;
    RT_FidCacheImpl::InPlaceChange change(cache, rec);
    return rec->check_and_set(fid, value, value_size);
}

rt_errno RT_Record::apply(const RT_Message& apply_msg, bool expand_record)
{
    if (!rec && !msg) {
        // The first message defines the image whole, so expand_record plays no part here. The size
        // is tested first to return a code where the constructor would throw.
        if (rt_errno rc = RT_RecordInternal::fits(apply_msg)) return rc;
        rec = new RT_RecordInternal(apply_msg);
        return RT_NO_ERROR;
    }
    if (msg) {
        if (rt_errno rc = RT_RecordInternal::fits(*msg)) return rc;
        // The message is deleted only once the image exists; if building it throws, the record
        // still holds the message.
        rec = new RT_RecordInternal(*msg);
        delete msg;
        msg = nullptr;
    }
    RT_FidCacheImpl::InPlaceChange change(cache, rec);
    return rec->apply(apply_msg, expand_record);
}

bool RT_Record::is_stale() const
{
    if (msg) return msg->is_stale();
    return rec && rec->is_stale();
}

const char* RT_Record::get_stale_reason(int* value_size) const
{
    return text_of(msg, rec, value_size, &RT_Message::get_stale_reason, &RT_RecordInternal::get_stale_reason,
                   nullptr);
}

RT_Field RT_Record::get_stale_reason() const
{
    return view_of([this](int* size) { return get_stale_reason(size); });
}

void RT_Record::set_stale(bool is_stale, const char* stale_rsn, int rsn_sz)
{
    if (msg) {
        msg->set_stale(is_stale, stale_rsn, rsn_sz);
    } else if (rec) {
        RT_FidCacheImpl::InPlaceChange change(cache, rec);
        rec->set_stale(is_stale, stale_rsn, rsn_sz);
    }
}

bool RT_Record::is_permissioned() const
{
    if (msg) return msg->is_permissioned();
    return rec && rec->is_permissioned();
}

const char* RT_Record::get_permissions(int* value_size) const
{
    return text_of(msg, rec, value_size, &RT_Message::get_permissions, &RT_RecordInternal::get_permissions,
                   nullptr);
}

RT_Field RT_Record::get_permissions() const
{
    return view_of([this](int* size) { return get_permissions(size); });
}

std::ostream& operator<<(std::ostream& os, const RT_Record& r)
{
    int key_size = 0;
    const char* key = r.get_key(&key_size);
    os << "Key: ";
    os.write(key, key_size);
    os << " (NumFids = " << r.count() << ")\n";
    for (RT_Record::const_iterator it = r.begin(); it != r.end(); ++it) os << "     " << *it << "\n";
    return os;
}

}  // namespace WOX
