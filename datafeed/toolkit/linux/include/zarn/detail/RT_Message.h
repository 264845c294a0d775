#ifndef ZARN_DETAIL_RT_MESSAGE_H
#define ZARN_DETAIL_RT_MESSAGE_H

#include <zarn/detail/RT_FidField.h>
#include <zarn/detail/RT_Field.h>
#include <zarn/detail/export.h>
#include <zarn/detail/fids.h>
#include <zarn/detail/field_iterator.h>
#include <zarn/detail/rt_errno.h>

#include <cstdint>
#include <ostream>
#include <string>

// One message of the feed: a header (tag, error code, flags byte) and an owned
// body holding the record key, three optional texts and up to 254 fields, each
// a 16-bit FID with a value of 0 to 255 bytes.
//
// Values live packed in one block, each behind a one-byte length; a 64-bit
// filter of seen FIDs and, for large bodies, a 512-entry index on the low
// nine FID bits make most look-ups one probe, without any allocation per field.
//
// RT_Message is a value class: copies and assignment copy the body.  Not
// thread-safe: one thread uses a message at a time (the connection's queue
// lock hands messages over); read-only operations may run concurrently on a
// message nobody modifies.  Pointers returned by the getters point into the
// message and stay valid until it changes.
// Loads written as asm statements on x86-64, but not where a sanitizer
// checks loads: it sees none inside an asm statement.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer) && !__has_feature(memory_sanitizer)
#define ZARN_DETAIL_ASM_LOADS 1
#endif
#else
#define ZARN_DETAIL_ASM_LOADS 1
#endif
#endif
#ifndef ZARN_DETAIL_ASM_LOADS
#define ZARN_DETAIL_ASM_LOADS 0
#endif

namespace WOX {

enum : int {
    MAX_FIDS_PER_MSG = 254,  // 255 is the empty mark of the FID index
    MAX_FID_VALUE_SZ = 255,  // the length is one byte
    MAX_FID = 65535,
};

class RT_Message;

// The value bytes of a body: a view into the body's block, which the body
// alone sizes and moves.
class RT_MessageValues {
public:
    unsigned char* data() { return m_p; }
    const unsigned char* data() const { return m_p; }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_cap; }
    unsigned char& operator[](size_t i) { return m_p[i]; }
    const unsigned char& operator[](size_t i) const { return m_p[i]; }
    const unsigned char* begin() const { return m_p; }
    const unsigned char* end() const { return m_p + m_size; }

private:
    friend class RT_MessageRep;
    unsigned char* m_p = nullptr;
    uint32_t m_size = 0;
    uint32_t m_cap = 0;
};

// The body of a message, owned by exactly one RT_Message.  Not for
// applications; it is declared here, and exported, because RT_Message's
// inline getters read it.
//
// FIDs, value offsets and values share one block sized to what the message
// holds, so a queued update costs little more than its bytes.  A new body
// has no block.  The 512-entry FID index exists only for bodies that held
// more than INDEX_FROM fields or lost one by erase: below that a backward
// scan for the newest field of the same index entry finds what the index
// would name.
class ZARN_API RT_MessageRep {
public:
    enum : int { HASH_SIZE = 512, HASH_MASK = 511, INDEX_FROM = 16 };

    RT_MessageRep();
    // A body whose block is the given one, of block_bytes(fid_cap, value_cap)
    // bytes, which the body does not free (the message's allocator places
    // it in the body's own allocation).
    RT_MessageRep(unsigned char* block, int fid_cap, uint32_t value_cap);
    RT_MessageRep(const RT_MessageRep& other);
    // Reuses this body's allocations; after std::bad_alloc the texts may be
    // partly replaced, the fields not.
    RT_MessageRep& operator=(const RT_MessageRep& other);
    ~RT_MessageRep();

    // Empties texts, originator and fields; the block keeps its capacity.
    void clear();
    bool empty() const { return num_fids == 0; }
    int count() const { return num_fids; }
    // Adds the field at the end without a duplicate check; RT_E_LIMIT when
    // full.  The callers of append and set pass 0 <= fid <= MAX_FID and a
    // value of 0 <= val_size <= MAX_FID_VALUE_SZ bytes outside `data`.
    rt_errno append(int fid, const void* value, int val_size);
    // Overwrites the field in place when the value fits its slot (leaving
    // slack), else erases it and appends it anew; appends when absent.
    rt_errno set(int fid, const void* value, int val_size);
    // Removes field i (0 <= i < num_fids); later fields move down.
    void erase_at(int i);
    // Position of the FID (the indexed occurrence, else the first), or -1.
    int find(int fid) const;
    static int64_t bloom_hash(int fid) { return static_cast<int64_t>(uint64_t(1) << (fid & 63)); }
    // filter |= bloom_hash(fid): on x86-64 one bit-set instruction, where the
    // compiler makes three of it (a step of the decoders' walk per value).
    static void add_to_filter(int64_t* filter, uint16_t fid)
    {
#if defined(__x86_64__)
        uint64_t bits = static_cast<uint64_t>(*filter);
        __asm__("btsq %1, %0" : "+r"(bits) : "r"(static_cast<uint64_t>(fid)) : "cc");
        *filter = static_cast<int64_t>(bits);
#else
        *filter |= bloom_hash(fid);
#endif
    }
    // A new message (delete it) whose body holds the room for n_fids fields
    // and n_bytes value bytes, message, body and room in one block: for a
    // decoder that knows the sizes before it fills the message.
    static RT_Message* new_message_with_room(int n_fids, size_t n_bytes);
    // Bytes of a block for fid_cap fields and value_cap value bytes.
    static size_t block_bytes(int fid_cap, size_t value_cap)
    {
        return 2u * (2u * static_cast<size_t>(fid_cap) + 1u) + value_cap;
    }
    // Makes room for n_fids fields and n_bytes value bytes in all (and the
    // FID index past INDEX_FROM fields); the content stays.  std::bad_alloc
    // leaves the fields as they were.
    void reserve(int n_fids, size_t n_bytes);
    // Whether reserve(n_fids, n_bytes) has nothing to do: a decoder asks
    // first and saves the call.
    bool has_room(int n_fids, size_t n_bytes) const
    {
        return n_fids <= m_fid_cap && n_bytes <= data.capacity() && (n_fids <= INDEX_FROM || hash_idx);
    }
    // Replaces the fields by n FIDs (machine order, unaligned), their value
    // offsets (n + 1 of them; they may be this body's own offsets, already
    // written) and values_size value bytes; bloom becomes the filter, which
    // the caller has at hand (a bloom_hash of each FID at least).  Room must
    // have been reserved.
    void assign_fields(int n, const unsigned char* wire_fids, const uint16_t* value_offsets,
                       const unsigned char* values, uint32_t values_size, int64_t bloom);
    // The same from the values as the wire holds them (each a length byte
    // and its bytes), read once: false, and no fields, unless exactly n
    // values fill values_size.  Room must have been reserved.
    bool assign_wire_fields(int n, const unsigned char* wire_fids, const unsigned char* values,
                            uint32_t values_size);
    // The n + 1 offsets of n wire values that fill values_size exactly, else
    // false; each(i) runs for value i on the way.  The steps form a chain of
    // dependent loads: value i + 1's length byte lies 1 + len bytes past
    // value i's, len being value i's length.  That load takes value i's
    // place and len as its address, so a step waits for the load before it
    // alone; the place moves on beside the chain.
    template <class Each>
    static bool wire_offsets(const unsigned char* values, uint32_t values_size, int n, uint16_t* offsets, Each each)
    {
        size_t at = 0;  // value i's length byte
        int i = 0;
        if (n > 0 && values_size > 0) {
            size_t len = values[0];
            for (;;) {
                offsets[i] = static_cast<uint16_t>(at);
                each(i);
                const size_t next = at + 1 + len;
                if (++i == n || next >= values_size) {
                    at = next;
                    break;
                }
                len = byte_after(values + at, len);
                at = next;
            }
        }
        offsets[i] = static_cast<uint16_t>(at);
        return i == n && at == values_size;
    }

    // Statistics of a free list of bodies this build does not keep (bodies
    // come from the library's block pool): 0, and the total also logs a
    // warning saying so.
    static size_t rep_freelist_size() { return 0; }
    static size_t rep_freelist_total_size(bool);

    // The texts few messages carry.  They live apart, made when one is
    // first set, so that the body of a plain update stays small.
    struct RareTexts {
        std::string perms;          // reported only with MSG_PERMISSIONS_SET
        std::string err_desc;       // reported only with MSG_ERROR
        std::string stale_reason;   // reported only with MSG_STALE
        std::string originator_id;  // feature that produced the message; never on the wire
    };
    // All empty while none was set.
    const RareTexts& rare() const { return m_rare ? *m_rare : no_rare_texts(); }
    // Makes them when needed (std::bad_alloc).
    RareTexts& rare_texts();
    // Empties them (the originator only when asked); once made they stay,
    // for the body's reuse.
    void clear_rare_texts(bool originator_too = true);

    std::string key;
    int32_t num_fids;
    uint32_t data_size;  // sum of 1 + value length: the value bytes without slack
    uint16_t* fids;      // num_fids FIDs, in the block
    // Slot of field i is [offsets[i], offsets[i+1]): length byte, value, then
    // slack left by an in-place overwrite with a shorter value.  offsets[0]
    // is 0, also without a block.
    uint16_t* offsets;
    // Null, or HASH_SIZE hints: entry (fid & HASH_MASK) names a position
    // holding such a FID, or 255.  Always verified before use.
    uint8_t* hash_idx;
    int64_t bloom_filter;  // bit (fid & 63) of every FID appended since clear()
    RT_MessageValues data;
    uint64_t m_msg_time;  // receipt: (seconds << 32) | microseconds; 0 if not decoded

private:
    // p[1 + len], loaded from the address p + len + 1 as such: the compiler
    // would add len to p first when the sum is needed anyway, and the walk's
    // chain of loads would wait for that add at each step.
    static size_t byte_after(const unsigned char* p, size_t len)
    {
#if ZARN_DETAIL_ASM_LOADS
        size_t b;
        __asm__("movzbl 1(%1,%2,1), %k0" : "=r"(b) : "r"(p), "r"(len), "m"(*p));
        return b;
#else
        return p[1 + len];
#endif
    }
    // Builds the FID index from the fields when there is none.
    void ensure_index();
    // Points fids, offsets and data into block.
    void place_block(unsigned char* block, int fid_cap, uint32_t value_cap);
    static const RareTexts& no_rare_texts();

    unsigned char* m_block;  // fids, offsets, then values; null until needed
    int m_fid_cap;
    bool m_own_block;  // false for none and for one placed with the body
    RareTexts* m_rare;  // owned; null until a rare text is set
};

class ZARN_API RT_Message {
public:
    enum MessageFlags : uint8_t {
        MSG_ERROR = 0x80,
        MSG_CLOSED = 0x40,
        MSG_COMPLETE = 0x20,
        MSG_STALE = 0x10,
        MSG_PERMISSIONS_SET = 0x08,
        MSG_NON_AGGREGATABLE = 0x04,
        MSG_INITIAL = 0x02,  // a response; without it an update
        MSG_AGGREGATED = 0x01,
    };

    class const_iterator;

    RT_Message();
    RT_Message(const RT_Message& other);
    // A message made with new comes from the library's block pool, so it
    // may be deleted on another thread than the one that made it cheaply.
    static void* operator new(size_t bytes);
    static void operator delete(void* p) noexcept;
    RT_Message& operator=(const RT_Message& other);
    ~RT_Message();

    // Texts are (pointer, length) and need no terminator; a null text or a
    // negative length stores an empty text.  Setters return the message.
    RT_Message& set_key(const char* key_val, int key_size);
    RT_Message& set_key(const char* key_val);
    // MSG_PERMISSIONS_SET exactly when the text is not empty.
    RT_Message& set_permissions(const char* per, int size);
    RT_Message& set_permissions(const char* perm);
    // false only clears MSG_STALE (the reason is kept but not reported).
    RT_Message& set_stale(bool is_stale, const char* rsn, int sz);
    RT_Message& set_stale(bool is_stale, const char* rsn);
    // Always sets MSG_CLOSED; MSG_ERROR exactly when e is not 0.
    RT_Message& set_error(rt_errno e, const char* e_descr, int size);
    RT_Message& set_error(rt_errno err, const char* error_descr);
    RT_Message& set_aggregatable(bool b) { return set_flag(MSG_NON_AGGREGATABLE, !b); }
    RT_Message& set_aggregated(bool b) { return set_flag(MSG_AGGREGATED, b); }
    RT_Message& set_complete(bool b) { return set_flag(MSG_COMPLETE, b); }
    RT_Message& set_response_flag(bool b) { return set_flag(MSG_INITIAL, b); }
    RT_Message& set_close(bool b) { return set_flag(MSG_CLOSED, b); }
    // Also on a read-only message: the consumer shows a callback its own tag.
    const RT_Message& set_tag(int new_tag) const
    {
        tag = new_tag;
        return *this;
    }

    int get_tag() const { return tag; }
    rt_errno get_error() const { return error; }
    // Never null and NUL-terminated; the length goes to key_size when given.
    const char* get_key(int* key_size = nullptr) const;
    // The text while its flag is set, else "" and 0.
    const char* get_permissions(int* perms_sz = nullptr) const;
    const char* get_stale_reason(int* reason_sz = nullptr) const;
    const char* get_error_description(int* descr_sz = nullptr) const;

    bool is_error() const { return flags & MSG_ERROR; }
    bool is_closed() const { return flags & MSG_CLOSED; }
    bool is_complete() const { return flags & MSG_COMPLETE; }
    bool is_stale() const { return flags & MSG_STALE; }
    bool is_permissioned() const { return flags & MSG_PERMISSIONS_SET; }
    bool is_aggregated() const { return flags & MSG_AGGREGATED; }
    bool is_response() const { return flags & MSG_INITIAL; }
    bool is_aggregatable() const { return !(flags & MSG_NON_AGGREGATABLE); }
    bool is_update() const { return !is_response(); }
    uint64_t get_msg_time() const { return mb_rep->m_msg_time; }

    // Fields.  A value is val_size bytes (0 to 255, no terminator needed);
    // RT_E_INVAL, with nothing changed, for a FID outside 0..MAX_FID, a size
    // outside 0..255 or a null value with a non-zero size.
    // append: adds at the end, duplicates allowed; RT_E_LIMIT when 254 held.
    rt_errno append(int fid, const char* value, int val_size);
    rt_errno append(int fid, const char* value);
    // set: overwrites in place when the value fits the field's slot, else
    // moves the field to the end; adds it when absent.
    rt_errno set(int fid, const char* value, int val_size);
    rt_errno set(int fid, const char* value);
    // Views: one with a pointer is appended or set as above; one without
    // (an absent field) appends nothing, and set erases the FID.  Both 0.
    rt_errno append(int fid, const RT_Field& fld);
    rt_errno append(const RT_FidField& fld) { return append(fld.fid, fld.data); }
    rt_errno set(int fid, const RT_Field& fld);
    rt_errno set(const RT_FidField& fld) { return set(fld.fid, fld.data); }
    // The value bytes (not terminated) and their length; absent: null and 0.
    const char* get(int fid, int* value_size) const;
    RT_Field get(int fid) const;
    bool exists(int fid) const;
    void erase(int fid);
    // The idx-th field in stored order; out of range: null, FID 0, length 0.
    const char* get_by_idx(int idx, int* fid, int* val_size) const;
    RT_FidField get_by_idx(int idx) const;
    int count() const { return mb_rep->num_fids; }
    bool empty() const { return mb_rep->num_fids == 0; }
    // reset() and drops every field and the originator (capacity stays).
    void clear();
    // Tag, error and flags to 0, texts emptied; the fields stay.
    void reset();
    // Fields in stored order; an edit of the message invalidates the
    // iterators' current views.
    const_iterator begin() const;
    const_iterator end() const;

    // Wire body.  size() is what serialize writes (an upper bound when a text
    // is 65536 bytes or longer: its length travels modulo 65536).
    unsigned int size() const;
    rt_errno serialize(void* dest, unsigned int* bytes_written) const;
    // RT_E_INVAL for a null src, RT_E_PROTOCOL for a body that does not parse
    // (logged with a dump of the input).  A refused body leaves the message as
    // it was; only a body followed by extra bytes is decoded (and refused).
    // After std::bad_alloc the texts may be partly replaced, the fields not.
    rt_errno deserialize(const void* src, unsigned int src_len);
    // The same, stamping the message with msg_time (in get_msg_time's form)
    // instead of reading the clock: a reader that decodes many messages from
    // one socket read takes the time once and hands it to each.
    rt_errno deserialize(const void* src, unsigned int src_len, uint64_t msg_time);
    // The time of day in get_msg_time's form; 0 when the clock cannot be read.
    static uint64_t current_msg_time();

    RT_MessageRep* mb_rep;  // owned, never null
    mutable int tag;        // server tag on receipt, client tag in callbacks, 0 for control
    rt_errno error;
    uint8_t flags;  // MessageFlags

private:
    friend class RT_MessageRep;
    // Takes ownership of a body made by the message's allocator; with_message
    // says it lives in the message's own block (destroyed, never freed apart).
    RT_Message(RT_MessageRep* rep, bool with_message)
        : mb_rep(rep), tag(0), error(RT_NO_ERROR), flags(0), m_body_with_message(with_message)
    {
    }
    RT_Message& set_flag(uint8_t bit, bool on)
    {
        flags = static_cast<uint8_t>(on ? flags | bit : flags & ~bit);
        return *this;
    }

    bool m_body_with_message = false;
};

// Walks a message's fields by position.  Iterators compare by position only;
// a default one (position 255) equals no end().
class RT_Message::const_iterator : public Detail::FieldIteratorOps<RT_Message::const_iterator> {
public:
    const_iterator() = default;
    const_iterator(const RT_Message* m, int i) : msg(m), idx(i) { fetch(); }

    void fetch() { field = msg->get_by_idx(idx); }

    const RT_Message* msg = nullptr;
    RT_FidField field;  // FID 0 and the absent view past the end
    int idx = 255;
};

inline RT_Message::const_iterator RT_Message::begin() const { return const_iterator(this, 0); }
inline RT_Message::const_iterator RT_Message::end() const { return const_iterator(this, count()); }

// The form of log and debug lines, every line ending in a newline:
//     "  T:7 K:IBM E:0 Flags:RSP:AGB"
//     ["  error desc-> ..."] ["  stale reas-> ..."] ["  permissions-> ..."]
//     "  NumFids = 1 Size = 21"
//     "     BID[22] Val = 12.5 Size=4"   one line per field, in stored order
// The texts end at their first zero byte; field names come from the default
// field map as for RT_FidField (read without a lock).
ZARN_API std::ostream& operator<<(std::ostream& os, const RT_Message& msg);

}  // namespace WOX

#endif
