#ifndef ZARN_DETAIL_RT_RECORD_H
#define ZARN_DETAIL_RT_RECORD_H

#include <zarn/detail/RT_FidField.h>
#include <zarn/detail/RT_Field.h>
#include <zarn/detail/RT_Message.h>
#include <zarn/detail/export.h>
#include <zarn/detail/field_iterator.h>
#include <zarn/detail/rt_errno.h>

#include <ostream>

// The current picture of one record (key, status texts and the latest value
// of every field), as the consumer hands it to the application beside each
// message.
//
// A record is in one of four states:
//   empty    holds nothing; field operations answer as for a record without
//            fields (nothing found, RT_E_NOT_FOUND from set);
//   image    owns a record image, built from its first message and brought
//            up to date by apply;
//   message  owns a bare message that names the key until the next apply
//            turns it into an image (made by reset);
//   bound    refers to an image inside a record cache and holds that
//            cache's lock until it is destroyed, cleared, or reset to a key
//            the cache does not hold (made by RT_FidCache::find).
// Copies are always unbound images.
//
// A record has no lock of its own: one thread uses it at a time.  A bound
// record must end on the thread that got it, and that thread calls no other
// operation of the same cache meanwhile.  Pointers returned by the getters
// point into the record and stay valid until it changes.
namespace WOX {

class RT_RecordInternal;
class RT_FidCacheImpl;

class ZARN_API RT_Record {
public:
    class const_iterator;

    RT_Record() : cache(nullptr), rec(nullptr), msg(nullptr) {}
    // An image built from the message.
    explicit RT_Record(const RT_Message& apply_msg);
    // An unbound image: built from other's message or copied from its
    // image; empty when other is empty.
    RT_Record(const RT_Record& other);
    // Takes other's content; an empty other empties this record (a bound
    // one gives its cache back).  A bound record keeps its binding and its
    // cache entry takes the new content, filed under the new content's key.
    RT_Record& operator=(const RT_Record& other);
    // A bound record only gives its cache's lock back.
    ~RT_Record();

    // Empty state; a bound record gives its cache's lock back.
    void clear();
    // Bound: moves to the cache's entry for key and returns true, or, when
    // the cache holds no such key, gives the lock back, becomes empty and
    // returns false.  Otherwise: holds a bare message with the key; true.
    bool reset(const char* key, int key_sz);

    // Fields.  For an image, every FID of its field list exists (a field
    // that never got a value is empty), in ascending FID order.
    const char* get(int fid, int* value_size) const;
    RT_Field get(int fid) const;
    bool exists(int fid) const;
    int count() const;
    // No image or message, or no field.
    bool empty() const;
    // Out of range: null, FID 0, size 0.
    const char* get_by_idx(int idx, int* fid, int* val_size) const;
    RT_FidField get_by_idx(int idx) const;
    // Message state: NUL-terminated; image: not terminated.  Empty record:
    // "" and 0.
    const char* get_key(int* key_size) const;
    RT_Field get_key() const;
    // Image: RT_E_NOT_FOUND for a FID outside its field list, RT_E_INVAL or
    // RT_E_LIMIT for a value it cannot take; a longer value grows the image.
    // Message state: the message's own result.
    rt_errno set(int fid, const char* value, int value_size);
    // A view without a pointer changes nothing and gives RT_NO_ERROR.
    rt_errno set(int fid, const RT_Field& f);
    rt_errno set(const RT_FidField& f) { return set(f.fid, f.data); }
    // Image: 1 when the same bytes are stored (nothing written), 0 after
    // storing, -1 for a FID outside the field list.  Message state: 0, or
    // the message's error.
    int check_and_set(int fid, const char* value, int value_size);
    // Brings the record up to date (see the states above); fields outside
    // an image's list are taken in only when expand_record.  RT_NO_ERROR,
    // or RT_E_LIMIT (nothing changed) when the image would grow past 65535
    // bytes.
    rt_errno apply(const RT_Message& apply_msg, bool expand_record);

    // Status texts: an image keeps at most 255 bytes of each.
    bool is_stale() const;
    const char* get_stale_reason(int* value_size) const;
    RT_Field get_stale_reason() const;
    void set_stale(bool is_stale, const char* stale_rsn, int rsn_sz);
    bool is_permissioned() const;
    const char* get_permissions(int* value_size) const;
    RT_Field get_permissions() const;

    const_iterator begin() const;
    const_iterator end() const;

    // A hint: starts loading the record's content into the cache for a
    // reader that comes to it shortly; reads nothing, changes nothing.
    void prefetch() const { __builtin_prefetch(rec ? static_cast<const void*>(rec) : msg); }

private:
    friend class RT_FidCacheImpl;
    RT_Record(RT_FidCacheImpl* bound_cache, RT_RecordInternal* image)
        : cache(bound_cache), rec(image), msg(nullptr)
    {
    }
    // Builds the image of msg, or copies other's image: the content another
    // record gives away (null when it is empty).
    static RT_RecordInternal* image_of(const RT_Record& other);
    void release();

    RT_FidCacheImpl* cache;  // set while bound; the record then holds its lock
    RT_RecordInternal* rec;  // owned unless bound
    RT_Message* msg;         // owned; stands in for the image before the first apply
};

// Walks a record's fields by position.  Iterators compare by position only.
class RT_Record::const_iterator : public Detail::FieldIteratorOps<RT_Record::const_iterator> {
public:
    const_iterator() = default;
    const_iterator(const RT_Record* r, int i) : rec(r), idx(i) { fetch(); }

    void fetch() { field = rec->get_by_idx(idx); }

    const RT_Record* rec = nullptr;
    RT_FidField field;  // FID 0 and the absent view past the end
    int idx = 255;
};

inline RT_Record::const_iterator RT_Record::begin() const { return const_iterator(this, 0); }
inline RT_Record::const_iterator RT_Record::end() const { return const_iterator(this, count()); }

// "Key: KEY (NumFids = N)" and a line feed, then per field five blanks, the
// field's text and a line feed.
ZARN_API std::ostream& operator<<(std::ostream& os, const RT_Record& r);

}  // namespace WOX

#endif
