#ifndef ZARN_PRIVATE_RT_RECORDINTERNAL_H
#define ZARN_PRIVATE_RT_RECORDINTERNAL_H

#include <zarn/detail/RT_Message.h>
#include <zarn/detail/rt_errno.h>
#include <zarn/private/Schema.h>

#include <atomic>
#include <cstdint>
#include <ostream>

// The image of one record: its key and the latest value of each of its
// fields, kept current by applying the record's messages.
//
// Layout: one malloc'd block holds the slot offsets (num_fids() + 1 of
// them), then, at `data`, the key (not terminated) and one slot per FID of
// the interned schema, in the schema's order.  A slot is a length byte, the
// value and slack: slots keep their size when a value shrinks, so a field
// settles into a slot large enough for its values and later updates are
// written in place.  offsets[i] is where slot i starts, counted from `data`;
// offsets[num_fids()] == used.  A field is found through the schema's index,
// so an update costs O(1) per field, and an image touches its object and
// one block.
//
// Offsets are 16 bits: an image never passes 65535 bytes of key and slots.
// A message, value or key that would take it past that is refused with
// RT_E_LIMIT (and an error line), leaving the image as it was.
//
// Ownership and threads: an image owns its block, offsets, texts and one
// reference to its schema; building, copying, growing and destroying it take
// the schema store's lock, after any lock of the record cache (Schema.h).
// It has no lock: one thread uses it at a time (a standalone record's owner,
// or whoever holds the lock of the record cache the image sits in).  next,
// prev and hash belong to that cache.  The process-wide counters are atomic
// and may be read at any time.
namespace WOX {

class RT_RecordInternal {
public:
    // Builds the image of the message's key, texts and fields (repeated
    // FIDs once, at most 255 FIDs).  Throws std::length_error when the key
    // and values would pass 65535 bytes (fits() tells beforehand), the
    // schema store's std::runtime_error when it is closed, std::bad_alloc.
    explicit RT_RecordInternal(const RT_Message& msg);
    // Deep copy sharing the schema; not linked into any cache.
    RT_RecordInternal(const RT_RecordInternal& other);
    // Copy, then swap; links (next, prev, hash) stay as they were.
    RT_RecordInternal& operator=(const RT_RecordInternal& other);
    ~RT_RecordInternal();

    // RT_NO_ERROR when an image of the message would fit its 16-bit
    // offsets, else RT_E_LIMIT after an error line.
    static rt_errno fits(const RT_Message& msg);

    // Exchanges the contents; next, prev and hash stay with each object.
    void swap(RT_RecordInternal& other);

    // The value and its length; absent (FID not in the schema): null and 0.
    // A field that never received a value is present and empty.  Every
    // out-parameter of the getters may be null.
    const char* get(int fid, int* value_size) const
    {
        const int i = schema->find(fid);
        const unsigned char* slot = i < 0 ? nullptr : data + offsets[i];
        if (value_size) *value_size = slot ? slot[0] : 0;
        return slot ? reinterpret_cast<const char*>(slot + 1) : nullptr;
    }
    // The idx-th field in schema order; out of range: null, FID 0, length 0.
    const char* get_by_idx(int idx, int* fid, int* val_size) const;
    // The key bytes (not terminated); key_sz receives the length.
    const char* get_key(int* key_sz) const
    {
        if (key_sz) *key_sz = key_size;
        return reinterpret_cast<const char*>(data);
    }
    // Stores the value of a FID of the schema, growing its slot when it is
    // too small.  RT_E_NOT_FOUND for a FID outside the schema, RT_E_INVAL
    // for a size outside 0..255 or a null value with a size (nothing is
    // read), RT_E_LIMIT when the image would pass 65535 bytes.
    rt_errno set(int fid, const char* value, int value_size);
    // As set, but writes nothing when the same bytes are stored: 1 then,
    // 0 after storing, -1 for a FID outside the schema, RT_E_INVAL or
    // RT_E_LIMIT as set.
    int check_and_set(int fid, const char* value, int value_size);
    bool exists(int fid) const { return schema->find(fid) >= 0; }
    unsigned num_fids() const { return schema->num_fids; }

    // Text blocks: a length byte (the text's length modulo 256), then that
    // many leading bytes of the text.  Getters give null and 0 when unset.
    bool is_stale() const { return stale_descr != nullptr; }
    const char* get_stale_reason(int* size) const { return text_of(stale_descr, size); }
    // Drops the reason; stores the new one when is_stale.
    void set_stale(bool is_stale, const char* stale_reason, int size);
    bool is_permissioned() const { return permissions != nullptr; }
    const char* get_permissions(int* size) const { return text_of(permissions, size); }
    // A null perms leaves none.
    void set_permissions(const char* perms, int size);

    // Brings the image up to date: the stale text follows the message
    // (error description, stale reason, or none for an ordinary update),
    // then every field is stored.  A FID outside the schema grows the
    // schema once when do_expand (expand(msg) then stores every value);
    // fields that still do not fit the schema are dropped.  RT_NO_ERROR, or
    // RT_E_LIMIT with the image unchanged when it would pass 65535 bytes.
    rt_errno apply(const RT_Message& msg, bool do_expand);
    // Grows the schema to the union with the message's FIDs and stores all
    // of the message's values.  false, with the image unchanged, when the
    // union would reach 255 FIDs (a warning) or the image 65535 bytes (an
    // error line).
    bool expand(const RT_Message& msg);
    // Appends key, permissions, stale text (as a stale reason) and every
    // field (at most the message's 254) to msg, then marks it complete and
    // initial.
    void to_message(RT_Message* msg) const;

    unsigned bytes_used() const { return footprint() + used; }
    unsigned bytes_allocated() const { return footprint() + cap; }

    RT_RecordInternal* next;  // bucket chain of the owning cache
    RT_RecordInternal* prev;  // null for a bucket's head
    const SchemaEntry* schema;
    uint32_t cap;   // bytes of key and slots the block has room for
    uint32_t used;  // key and slots, slack included; == offsets[num_fids()]
    uint32_t hash;  // of the key, set by the owning cache
    uint32_t num_apply_upds;
    uint16_t key_size;
    uint16_t flags;
    uint16_t* offsets;  // num_fids() + 1 entries; the start of the block
    unsigned char* data;  // in the block, behind the offsets
    unsigned char* stale_descr;  // length byte and text, or null
    unsigned char* permissions;  // length byte and text, or null

    // Process-wide, for statistics; reset by the record cache.
    static std::atomic<uint32_t> num_schema_expansions;     // attempted by apply
    static std::atomic<uint32_t> num_field_expansions;      // slots grown by set
    static std::atomic<uint32_t> num_capacity_expansions;   // blocks grown by set
    static std::atomic<uint32_t> size_field_expansions;     // bytes added to slots
    static std::atomic<uint32_t> size_capacity_expansions;  // bytes added to blocks
    static std::atomic<uint32_t> num_copy_constructions;

private:
    enum class Growth { DONE, TOO_MANY_FIDS, TOO_LARGE };
    struct Copy {};
    RT_RecordInternal(const RT_RecordInternal& other, Copy);

    void free_all();
    unsigned char* block() const { return reinterpret_cast<unsigned char*>(offsets); }
    // Points offsets and data into a block laid out for num_fids().
    void adopt_block(unsigned char* block);
    static const char* text_of(const unsigned char* block, int* size);
    unsigned footprint() const { return static_cast<unsigned>(sizeof(RT_RecordInternal) + 2u * num_fids()); }
    // set without the argument checks; value lies outside data.
    rt_errno store(int i, const char* value, int value_size);
    rt_errno apply_fields(const RT_Message& msg, bool do_expand);
    // apply for a message that could take the image past 65535 bytes.  Out
    // of line: apply itself then needs no registers saved.
    __attribute__((noinline)) rt_errno apply_near_limit(const RT_Message& msg, bool do_expand);
    // Field k of msg when apply's usual path does not take it (a FID the
    // index probe does not name, a value of 32 bytes or more, a slot too
    // small): found by the schema's full look-up and stored, growing its
    // slot, or outside the schema, which grows once while *do_expand
    // (cleared when it cannot).
    // false when apply is over, with *result what it returns.  Out of line:
    // the usual path keeps its registers.
    __attribute__((noinline)) bool apply_rare_field(const RT_Message& msg, int k, bool* do_expand,
                                                    rt_errno* result);
    Growth grow_schema(const RT_Message& msg);
    void take_stale_text(const RT_Message& msg);
};

// "R: key(N): KEY upds: U num_fids: F schema:ID/REFS used: USED/CAP", then
// one line per field: its name, "[FID] Val=", the value, " Size=", length.
std::ostream& operator<<(std::ostream& os, const RT_RecordInternal& rec);

}  // namespace WOX

#endif
