/*
 * Holds a message's fields in a body with three parallel parts: FIDs, offsets, and a value area
 * where each value is one length byte followed by its bytes. RT_Message checks arguments and keeps
 * the flags, while RT_MessageRep does the storing, finding and erasing. offsets[i] is where field
 * i starts and offsets[num_fids] is where the values end, so each edit has to keep that closing
 * entry right. Lookups go through a bloom filter, then the FID index if there is one, then a scan.
 * Room is reserved before fields are written, and pointers handed out by the getters last only
 * until the next edit.
 */
#include <zarn/Logger.h>
#include <zarn/detail/RT_Message.h>
#include <zarn/private/block_pool.h>
#include <zarn/private/message_short_set.h>
#include <zarn/private/short_copy.h>
#include <zarn/utils/string.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <functional>

namespace WOX {

namespace {

// Gives an empty string and size 0 when the flag is off, even if text still holds something, so
// callers never get null. The pointer refers to the string itself and lasts until that string
// changes.
const char* flagged_text(bool flagged, const std::string& text, int* size)
{
    if (size) *size = flagged ? static_cast<int>(text.size()) : 0;
    return flagged ? text.c_str() : "";
}

// A null value passes only with size 0. The size limit matters because the length is later stored
// in a single byte.
bool valid_field(int fid, const char* value, int val_size)
{
    return fid >= 0 && fid <= MAX_FID && val_size >= 0 && val_size <= MAX_FID_VALUE_SZ && (value || val_size == 0);
}

// Tests the half-open range from begin to end. std::less_equal is used because the built-in
// comparison of pointers into unrelated arrays has no specified result.
bool inside(const RT_MessageValues& data, const char* value)
{
    const std::less_equal<const void*> le;
    return le(data.begin(), value) && !le(data.end(), value);
}

// Checks the arguments of append and set, then runs the edit.  An edit may
// move the value area, so a value taken from it is copied out first.
rt_errno edit_field(RT_MessageRep* rep, rt_errno (RT_MessageRep::*edit)(int, const void*, int), int fid,
                    const char* value, int val_size)
{
    if (!valid_field(fid, value, val_size)) return RT_E_INVAL;
    // The copy lives on the stack until the edit returns. Without it, a set that grows or shifts
    // the value area would read the value from freed or overwritten bytes.
    char copy[MAX_FID_VALUE_SZ];
    if (val_size && inside(rep->data, value))
        value = static_cast<const char*>(std::memcpy(copy, value, static_cast<size_t>(val_size)));
    return (rep->*edit)(fid, value, val_size);
}

}  // namespace

namespace {

// FIDs, offsets[0] and values of a body without a block, so that no
// pointer of a body is null; never written.
const uint16_t kNoOffsets[1] = {0};
const unsigned char kNoValues[1] = {0};

// Bytes of a block's FIDs and offsets, ahead of its values.
size_t index_bytes(int fid_cap) { return RT_MessageRep::block_bytes(fid_cap, 0); }

// Points the FID index entry of each of the n FIDs at its position; of
// FIDs that share an entry, the later one keeps it.
void index_fields(uint8_t* index, const uint16_t* fids, int n)
{
    // Entries that none of the n FIDs map to keep their old content; find() checks each hint
    // against the FID list, so leftovers do no harm.
    for (int i = 0; i < n; ++i) index[fids[i] & RT_MessageRep::HASH_MASK] = static_cast<uint8_t>(i);
}

}  // namespace

// Starts without a block and with no capacity, so the first append has to reserve before it
// writes. The shared constants let reserve() copy offsets[0] without a special case.
RT_MessageRep::RT_MessageRep()
    : num_fids(0),
      data_size(0),
      fids(const_cast<uint16_t*>(kNoOffsets)),
      offsets(const_cast<uint16_t*>(kNoOffsets)),
      hash_idx(nullptr),
      bloom_filter(0),
      m_msg_time(0),
      m_block(nullptr),
      m_fid_cap(0),
      m_own_block(false),
      m_rare(nullptr)
{
    data.m_p = const_cast<unsigned char*>(kNoValues);
}

// Uses room supplied by the caller, which the body does not own: the destructor leaves it alone,
// and it must live as long as the body uses it.
RT_MessageRep::RT_MessageRep(unsigned char* block, int fid_cap, uint32_t value_cap)
    : num_fids(0), data_size(0), hash_idx(nullptr), bloom_filter(0), m_msg_time(0), m_own_block(false), m_rare(nullptr)
{
    place_block(block, fid_cap, value_cap);
    offsets[0] = 0;
}

// Delegating first gives the assignment a valid empty body to work on. It also means the
// destructor runs if the assignment throws.
RT_MessageRep::RT_MessageRep(const RT_MessageRep& other) : RT_MessageRep() { *this = other; }

RT_MessageRep::~RT_MessageRep()
{
    if (m_own_block) delete[] m_block;
    delete[] hash_idx;
    delete m_rare;
}

const RT_MessageRep::RareTexts& RT_MessageRep::no_rare_texts()
{
    static const RareTexts none;
    return none;
}

// Created on first use, so a body that never carries such a text pays only for a null pointer.
RT_MessageRep::RareTexts& RT_MessageRep::rare_texts()
{
    if (!m_rare) m_rare = new RareTexts();
    return *m_rare;
}

void RT_MessageRep::clear_rare_texts(bool originator_too)
{
    if (!m_rare) return;
    m_rare->perms.clear();
    m_rare->err_desc.clear();
    m_rare->stale_reason.clear();
    if (originator_too) m_rare->originator_id.clear();
}

RT_MessageRep& RT_MessageRep::operator=(const RT_MessageRep& other)
{
    if (this == &other) return *this;
    // What may allocate comes first (room for the fields, then the texts),
    // so a failure never pairs the other's offsets with our values.
    reserve(other.num_fids, other.data.size());
    if (other.hash_idx) ensure_index();
    key = other.key;
    if (other.m_rare)
        rare_texts() = *other.m_rare;
    else
        clear_rare_texts();
    assign_fields(other.num_fids, reinterpret_cast<const unsigned char*>(other.fids), other.offsets,
                  other.data.data(), static_cast<uint32_t>(other.data.size()), other.bloom_filter);
    data_size = other.data_size;  // the values may hold slack
    // Copied byte for byte over what assign_fields() set, so find() picks the same field among
    // duplicates in the copy as in the source, also after erasures.
    if (other.hash_idx) std::memcpy(hash_idx, other.hash_idx, HASH_SIZE);
    m_msg_time = other.m_msg_time;
    return *this;
}

// Grows to exactly what is asked and never shrinks; growing ahead of need is left to append().
// Existing fields move along, so pointers into the old block become stale.
void RT_MessageRep::reserve(int n_fids, size_t n_bytes)
{
    if (n_fids > INDEX_FROM) ensure_index();
    if (n_fids <= m_fid_cap && n_bytes <= data.m_cap) return;
    const int fid_cap = std::max(n_fids, m_fid_cap);
    const uint32_t value_cap = static_cast<uint32_t>(std::max<size_t>(n_bytes, data.m_cap));
    unsigned char* block = new unsigned char[block_bytes(fid_cap, value_cap)];
    uint16_t* new_fids = reinterpret_cast<uint16_t*>(block);
    uint16_t* new_offsets = new_fids + fid_cap;
    if (num_fids) std::memcpy(new_fids, fids, 2u * static_cast<size_t>(num_fids));
    // One more offset than there are fields: the closing entry must come along, even for an empty
    // body, where it is the 0 that the next append starts from.
    std::memcpy(new_offsets, offsets, 2u * (static_cast<size_t>(num_fids) + 1u));
    if (data.m_size) std::memcpy(block + index_bytes(fid_cap), data.m_p, data.m_size);
    // A block supplied from outside is simply left unused here, since it is part of a larger
    // allocation that is released with the body.
    if (m_own_block) delete[] m_block;
    place_block(block, fid_cap, value_cap);
    m_own_block = true;
}

// Only sets pointers and capacities. Callers copy the contents beforehand and keep m_own_block in
// step themselves.
void RT_MessageRep::place_block(unsigned char* block, int fid_cap, uint32_t value_cap)
{
    m_block = block;
    m_fid_cap = fid_cap;
    fids = reinterpret_cast<uint16_t*>(block);
    offsets = fids + fid_cap;
    data.m_p = block + index_bytes(fid_cap);
    data.m_cap = value_cap;
}

void RT_MessageRep::ensure_index()
{
    if (hash_idx) return;
    hash_idx = new uint8_t[HASH_SIZE];
    // An unused entry reads as position 255, which find() drops unless a field at that position
    // really holds the FID.
    std::memset(hash_idx, 0xFF, HASH_SIZE);
    index_fields(hash_idx, fids, num_fids);
}

// Replaces the fields without checking capacity, so reserve() must have been called for n and
// values_size. With n of 0 the offsets stay untouched, as offsets[0] is already 0.
void RT_MessageRep::assign_fields(int n, const unsigned char* wire_fids, const uint16_t* value_offsets,
                                  const unsigned char* values, uint32_t values_size, int64_t bloom)
{
    num_fids = n;
    data_size = values_size;
    data.m_size = values_size;
    if (n) {
        copy_short(reinterpret_cast<unsigned char*>(fids), wire_fids, 2u * static_cast<unsigned>(n));
        // Offsets that were already written into this body's own array need no copy.
        if (value_offsets != offsets)
            copy_short(reinterpret_cast<unsigned char*>(offsets),
                       reinterpret_cast<const unsigned char*>(value_offsets), 2u * static_cast<unsigned>(n + 1));
    }
    if (values_size) std::memcpy(data.m_p, values, values_size);
    bloom_filter = bloom;
    if (hash_idx) index_fields(hash_idx, fids, n);
}

// Needs room reserved for n fields and values_size bytes. The key and the rare texts are not
// touched, whatever the result.
bool RT_MessageRep::assign_wire_fields(int n, const unsigned char* wire_fids, const unsigned char* values,
                                       uint32_t values_size)
{
    if (n > INDEX_FROM) ensure_index();
    // One pass over the input (a load from the fresh copy would wait for the
    // copy's stores), the FIDs taken on the way.
    int64_t bloom = 0;
    const bool filled = wire_offsets(values, values_size, n, offsets, [&](int i) {
        uint16_t fid;
        // Copied as bytes because the input need not be aligned for a 16-bit load.
        std::memcpy(&fid, wire_fids + 2 * i, 2);
        fids[i] = fid;
        add_to_filter(&bloom, fid);
    });
    if (!filled) {
        // The old FIDs and offsets may be partly overwritten by now, so the body is made empty
        // rather than left with a mix of old and new fields.
        num_fids = 0;
        data_size = data.m_size = 0;
        offsets[0] = 0;
        bloom_filter = 0;
        return false;
    }
    if (hash_idx) index_fields(hash_idx, fids, n);
    num_fids = n;
    data_size = data.m_size = values_size;
    if (values_size) std::memcpy(data.m_p, values, values_size);
    bloom_filter = bloom;
    return true;
}

// Keeps the block and the index for reuse. Old index entries do not matter, because find() accepts
// only positions below num_fids whose FID matches.
void RT_MessageRep::clear()
{
    key.clear();
    clear_rare_texts();
    num_fids = 0;
    data_size = 0;
    data.m_size = 0;
    bloom_filter = 0;
}

// Does not look for an existing field, so the same FID can occur more than once. The arguments
// must already be valid, as they are not checked here.
rt_errno RT_MessageRep::append(int fid, const void* value, int val_size)
{
    if (num_fids >= MAX_FIDS_PER_MSG) return RT_E_LIMIT;
    // Grow first: an allocation failure leaves the body as it was.
    const size_t at = data.m_size;
    const size_t need = at + 1 + static_cast<size_t>(val_size);
    // Capacities at least double, within the FID limit. For example, a 3-byte value added to a
    // body without a block needs 4 bytes and reserves 8 fields and 64 value bytes; afterwards
    // data[0] is 3 and offsets[1] is 4.
    if (num_fids == m_fid_cap || need > data.m_cap)
        reserve(num_fids < m_fid_cap ? m_fid_cap : std::min<int>(MAX_FIDS_PER_MSG, std::max(8, 2 * m_fid_cap)),
                need <= data.m_cap ? data.m_cap : std::max<size_t>({need, 2u * data.m_cap, 64}));
    data.m_size = static_cast<uint32_t>(need);
    data[at] = static_cast<unsigned char>(val_size);
    if (val_size) std::memcpy(&data[at + 1], value, static_cast<size_t>(val_size));

    if (hash_idx) hash_idx[fid & HASH_MASK] = static_cast<uint8_t>(num_fids);
    fids[num_fids++] = static_cast<uint16_t>(fid);
    offsets[num_fids] = static_cast<uint16_t>(need);
    data_size += 1 + static_cast<uint32_t>(val_size);
    bloom_filter |= bloom_hash(fid);
    return RT_NO_ERROR;
}

int RT_MessageRep::find(int fid) const
{
    // Erasing leaves filter bits set, so a hit may be false, but a missing bit proves that the FID
    // is absent.
    if (!(bloom_filter & bloom_hash(fid))) return -1;
    if (hash_idx) {
        const int hinted = hash_idx[fid & HASH_MASK];
        if (hinted < num_fids && fids[hinted] == fid) return hinted;
    } else {
        // Without the index: the newest field of fid's entry is what it would name.
        for (int i = num_fids - 1; i >= 0; --i)
            if (((fids[i] ^ fid) & HASH_MASK) == 0) {
                if (fids[i] == fid) return i;
                // The newest field of this entry has another FID, so the hint would have failed
                // too; going on to the forward scan keeps both paths in agreement.
                break;
            }
    }
    // Returns the oldest match here. With FIDs 5, 5 and then another that shares the entry of 5,
    // find(5) gives position 0, whereas without that third field it gives position 1.
    for (int i = 0; i < num_fids; ++i)
        if (fids[i] == fid) return i;
    return -1;
}

rt_errno RT_MessageRep::set(int fid, const void* value, int val_size)
{
    const int i = find(fid);
    if (i < 0) return append(fid, value, val_size);
    // The extent includes the length byte, so a slot of 5 bytes takes values of up to 4. Writing 2
    // bytes there leaves the offsets alone and 2 bytes of slack, which a later 4-byte value can
    // use again; only data_size drops.
    if (offsets[i + 1] - offsets[i] > val_size) {
        unsigned char* slot = &data[offsets[i]];
        data_size = data_size - slot[0] + static_cast<uint32_t>(val_size);
        slot[0] = static_cast<unsigned char>(val_size);
        if (val_size) std::memmove(slot + 1, value, static_cast<size_t>(val_size));
        return RT_NO_ERROR;
    }
    // Room for the value at the end and the index first: a failed
    // allocation keeps the field.
    reserve(num_fids, data.size() - (offsets[i + 1] - offsets[i]) + 1 + static_cast<size_t>(val_size));
    ensure_index();
    // The room reserved is the size after the swap, and erasing frees a FID position, so this
    // append neither allocates nor hits the field limit. The field moves to the end, which changes
    // the positions of those after it.
    erase_at(i);
    return append(fid, value, val_size);
}

void RT_MessageRep::erase_at(int i)
{
    // Once a field is gone the newest field of an entry may no longer be the
    // one the index names, so the index is kept from here on.
    ensure_index();
    const uint16_t start = offsets[i];
    const uint16_t extent = static_cast<uint16_t>(offsets[i + 1] - start);
    // The length byte must be read before the move below overwrites it. Slack was never counted in
    // data_size, so the value's length is subtracted here, not the extent.
    data_size -= 1 + data[start];
    std::memmove(&data[start], &data[start + extent], data.size() - start - extent);
    data.m_size -= extent;

    --num_fids;
    // Later fields move down one position and their offsets drop by the extent. Erasing field 1
    // from offsets 0, 3, 7, 9 has an extent of 4 and leaves 0, 3, 5.
    for (int j = i; j < num_fids; ++j) {
        offsets[j] = static_cast<uint16_t>(offsets[j + 1] - extent);
        fids[j] = fids[j + 1];
        hash_idx[fids[j] & HASH_MASK] = static_cast<uint8_t>(j);
    }
    offsets[num_fids] = static_cast<uint16_t>(offsets[num_fids + 1] - extent);
}

size_t RT_MessageRep::rep_freelist_total_size(bool)
{
    static const char text[] = "RT_MessageRep free list is not maintained on this platform\n";
    Logger::log_p(ZARN_LOG_WARN, __FILE__, __LINE__, text, sizeof text - 1);
    return 0;
}

namespace {
// Bodies apart from their message are created and released only through
// these: each in one pool block that also holds the room for the fields
// asked for, so a copied message costs one block for its body.
void msg_dealloc(RT_MessageRep* rep)
{
    rep->~RT_MessageRep();
    block_pool::release(rep);
}

// Body and field room share one pool block, with the fields right behind the body. Without a
// request for room, the body starts on the shared constants.
RT_MessageRep* msg_alloc(int n_fids = 0, size_t n_bytes = 0)
{
    const size_t tail = n_fids || n_bytes ? RT_MessageRep::block_bytes(n_fids, n_bytes) : 0;
    unsigned char* raw = static_cast<unsigned char*>(block_pool::allocate(sizeof(RT_MessageRep) + tail));
    if (!tail) return new (raw) RT_MessageRep();
    return new (raw) RT_MessageRep(raw + sizeof(RT_MessageRep), n_fids, static_cast<uint32_t>(n_bytes));
}

RT_MessageRep* msg_alloc(const RT_MessageRep& copy)
{
    RT_MessageRep* rep = msg_alloc(copy.num_fids, copy.data.size());
    try {
        *rep = copy;
    } catch (...) {
        // The body was built by placement new, so nothing else would destroy it or give its block
        // back if the copy throws.
        msg_dealloc(rep);
        throw;
    }
    return rep;
}
}  // namespace

RT_Message::RT_Message() : mb_rep(msg_alloc()), tag(0), error(RT_NO_ERROR), flags(0) {}

RT_Message::RT_Message(const RT_Message& other)
    : mb_rep(msg_alloc(*other.mb_rep)), tag(other.tag), error(other.error), flags(other.flags)
{
}

void* RT_Message::operator new(size_t bytes) { return block_pool::allocate(bytes); }

void RT_Message::operator delete(void* p) noexcept { block_pool::release(p); }

// Puts message, body and field room in one pool block, in that order. The message sits at the
// start, so deleting it hands the pool the address it gave out.
RT_Message* RT_MessageRep::new_message_with_room(int n_fids, size_t n_bytes)
{
    static_assert(sizeof(RT_Message) % alignof(RT_MessageRep) == 0, "the body follows the message");
    const size_t head = sizeof(RT_Message) + sizeof(RT_MessageRep);
    unsigned char* raw = static_cast<unsigned char*>(block_pool::allocate_in_run(head + block_bytes(n_fids, n_bytes)));
    RT_MessageRep* rep =
        new (raw + sizeof(RT_Message)) RT_MessageRep(raw + head, n_fids, static_cast<uint32_t>(n_bytes));
    // The global form is needed because the class's own operator new hides placement new.
    return ::new (raw) RT_Message(rep, true);
}

RT_Message& RT_Message::operator=(const RT_Message& other)
{
    // The body is copied into the existing one, so where this message's body lives, and how it is
    // released, stays the same.
    if (this != &other) {
        *mb_rep = *other.mb_rep;
        tag = other.tag;
        error = other.error;
        flags = other.flags;
    }
    return *this;
}

RT_Message::~RT_Message()
{
    // A body inside the message's block is only destroyed here; its memory goes when the message's
    // own block is released.
    if (m_body_with_message)
        mb_rep->~RT_MessageRep();
    else
        msg_dealloc(mb_rep);
}

RT_Message& RT_Message::set_key(const char* key_val, int key_size)
{
    assign_text(&mb_rep->key, key_val, key_size);
    return *this;
}

RT_Message& RT_Message::set_key(const char* key_val) { return set_key(key_val, text_len(key_val)); }

// The flag follows the stored text, so setting an empty text takes the permissions flag away.
RT_Message& RT_Message::set_permissions(const char* per, int size)
{
    std::string& perms = mb_rep->rare_texts().perms;
    assign_text(&perms, per, size);
    return set_flag(MSG_PERMISSIONS_SET, !perms.empty());
}

RT_Message& RT_Message::set_permissions(const char* perm) { return set_permissions(perm, text_len(perm)); }

// Clearing the state leaves the old reason stored, but get_stale_reason() hides it while the
// message is not stale.
RT_Message& RT_Message::set_stale(bool is_stale, const char* rsn, int sz)
{
    if (is_stale) assign_text(&mb_rep->rare_texts().stale_reason, rsn, sz);
    return set_flag(MSG_STALE, is_stale);
}

RT_Message& RT_Message::set_stale(bool is_stale, const char* rsn)
{
    return set_stale(is_stale, rsn, is_stale ? text_len(rsn) : 0);
}

// Marks the message closed even when e is RT_NO_ERROR; only the error flag depends on the code.
RT_Message& RT_Message::set_error(rt_errno e, const char* e_descr, int size)
{
    flags |= MSG_CLOSED;
    error = e;
    assign_text(&mb_rep->rare_texts().err_desc, e_descr, size);
    return set_flag(MSG_ERROR, e != RT_NO_ERROR);
}

RT_Message& RT_Message::set_error(rt_errno err, const char* error_descr)
{
    return set_error(err, error_descr, text_len(error_descr));
}

const char* RT_Message::get_key(int* key_size) const { return flagged_text(true, mb_rep->key, key_size); }

const char* RT_Message::get_permissions(int* perms_sz) const
{
    return flagged_text(is_permissioned(), mb_rep->rare().perms, perms_sz);
}

const char* RT_Message::get_stale_reason(int* reason_sz) const
{
    return flagged_text(is_stale(), mb_rep->rare().stale_reason, reason_sz);
}

const char* RT_Message::get_error_description(int* descr_sz) const
{
    return flagged_text(is_error(), mb_rep->rare().err_desc, descr_sz);
}

rt_errno RT_Message::append(int fid, const char* value, int val_size)
{
    return edit_field(mb_rep, &RT_MessageRep::append, fid, value, val_size);
}

rt_errno RT_Message::append(int fid, const char* value) { return append(fid, value, text_len(value)); }

rt_errno RT_Message::set(int fid, const char* value, int val_size)
{
    return edit_field(mb_rep, &RT_MessageRep::set, fid, value, val_size);
}

rt_errno RT_Message::set(int fid, const char* value) { return set(fid, value, text_len(value)); }

// find() names the last field when it holds fid: without the index a
// backward scan stops there first, with it the index must name it.
rt_errno set_short_field(RT_Message& msg, int fid, const char* value, int val_size)
{
    RT_MessageRep& rep = *msg.mb_rep;
    if (!valid_field(fid, value, val_size) || (val_size && inside(rep.data, value)))
        return msg.set(fid, value, val_size);
    // A missing filter bit rules out an existing field, so the search is skipped.
    if (!(rep.bloom_filter & RT_MessageRep::bloom_hash(fid))) return rep.append(fid, value, val_size);
    const int last = rep.num_fids - 1;
    if (last < 0 || rep.fids[last] != fid || (rep.hash_idx && rep.hash_idx[fid & RT_MessageRep::HASH_MASK] != last) ||
        rep.offsets[last + 1] - rep.offsets[last] <= val_size)
        return msg.set(fid, value, val_size);
    unsigned char* slot = &rep.data[rep.offsets[last]];
    rep.data_size = rep.data_size - slot[0] + static_cast<uint32_t>(val_size);
    slot[0] = static_cast<unsigned char>(val_size);
    // The value was found to lie outside the value area above, so a plain copy without overlap
    // handling is enough.
    if (val_size) copy_short(slot + 1, reinterpret_cast<const unsigned char*>(value), static_cast<uint32_t>(val_size));
    return RT_NO_ERROR;
}

rt_errno RT_Message::append(int fid, const RT_Field& fld)
{
    return fld ? append(fid, fld.ptr, fld.size) : RT_NO_ERROR;
}

// An empty RT_Field erases the FID and reports success even if it was not there, whereas append()
// ignores such a field.
rt_errno RT_Message::set(int fid, const RT_Field& fld)
{
    if (fld) return set(fid, fld.ptr, fld.size);
    erase(fid);
    return RT_NO_ERROR;
}

// A missing FID gives null and size 0, while a stored empty value gives a non-null pointer and
// size 0. Values carry no terminator, so callers must use the size.
const char* RT_Message::get(int fid, int* value_size) const
{
    const int i = mb_rep->find(fid);
    return get_by_idx(i, nullptr, value_size);
}

RT_Field RT_Message::get(int fid) const
{
    int size = 0;
    const char* p = get(fid, &size);
    return RT_Field(p, size);
}

bool RT_Message::exists(int fid) const { return mb_rep->find(fid) >= 0; }

void RT_Message::erase(int fid)
{
    const int i = mb_rep->find(fid);
    if (i >= 0) mb_rep->erase_at(i);
}

const char* RT_Message::get_by_idx(int idx, int* fid, int* val_size) const
{
    const bool in_range = idx >= 0 && idx < mb_rep->num_fids;
    const unsigned char* slot = in_range ? &mb_rep->data[mb_rep->offsets[idx]] : nullptr;
    if (fid) *fid = in_range ? mb_rep->fids[idx] : 0;
    if (val_size) *val_size = in_range ? slot[0] : 0;
    return in_range ? reinterpret_cast<const char*>(slot + 1) : nullptr;
}

RT_FidField RT_Message::get_by_idx(int idx) const
{
    int fid = 0, size = 0;
    const char* p = get_by_idx(idx, &fid, &size);
    return RT_FidField(fid, RT_Field(p, size));
}

void RT_Message::clear()
{
    reset();
    mb_rep->clear();
}

// Unlike clear(), keeps the fields and the originator_id.
void RT_Message::reset()
{
    tag = 0;
    error = RT_NO_ERROR;
    flags = 0;
    mb_rep->key.clear();
    mb_rep->clear_rare_texts(false);
}

}  // namespace WOX
