#include <zarn/Logger.h>
#include <zarn/detail/RT_Message.h>
#include <zarn/utils/string.h>

#include <cstring>
#include <functional>

namespace WOX {

namespace {

const char* flagged_text(bool flagged, const std::string& text, int* size)
{
    if (size) *size = flagged ? static_cast<int>(text.size()) : 0;
    return flagged ? text.c_str() : "";
}

bool valid_field(int fid, const char* value, int val_size)
{
    return fid >= 0 && fid <= MAX_FID && val_size >= 0 && val_size <= MAX_FID_VALUE_SZ && (value || val_size == 0);
}

bool inside(const DynBuffer& data, const char* value)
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
    char copy[MAX_FID_VALUE_SZ];
    if (val_size && inside(rep->data, value))
        value = static_cast<const char*>(std::memcpy(copy, value, static_cast<size_t>(val_size)));
    return (rep->*edit)(fid, value, val_size);
}

}  // namespace

RT_MessageRep::RT_MessageRep()
    : num_fids(0), data_size(0), bloom_filter(0), data(DEF_DATA_SIZE), m_msg_time(0)
{
    std::memset(fids, 0, sizeof fids);
    std::memset(offsets, 0, sizeof offsets);
    std::memset(hash_idx, 0xFF, sizeof hash_idx);
}

RT_MessageRep& RT_MessageRep::operator=(const RT_MessageRep& other)
{
    if (this == &other) return *this;
    // What may allocate comes first (room for the values, then the texts),
    // so a failure never pairs the other's offsets with our values.
    data.reserve(other.data.size());
    key = other.key;
    perms = other.perms;
    err_desc = other.err_desc;
    stale_reason = other.stale_reason;
    m_originator_id = other.m_originator_id;
    data = other.data;
    num_fids = other.num_fids;
    data_size = other.data_size;
    std::memcpy(fids, other.fids, sizeof fids);
    std::memcpy(offsets, other.offsets, sizeof offsets);
    std::memcpy(hash_idx, other.hash_idx, sizeof hash_idx);
    bloom_filter = other.bloom_filter;
    m_msg_time = other.m_msg_time;
    return *this;
}

void RT_MessageRep::clear()
{
    key.clear();
    perms.clear();
    err_desc.clear();
    stale_reason.clear();
    m_originator_id.clear();
    num_fids = 0;
    data_size = 0;
    data.clear();
    bloom_filter = 0;
}

rt_errno RT_MessageRep::append(int fid, const void* value, int val_size)
{
    if (num_fids >= MAX_FIDS_PER_MSG) return RT_E_LIMIT;
    // Grow first: an allocation failure leaves the body as it was.
    const size_t at = data.size();
    data.resize(at + 1 + static_cast<size_t>(val_size));
    data[at] = static_cast<unsigned char>(val_size);
    if (val_size) std::memcpy(&data[at + 1], value, static_cast<size_t>(val_size));

    hash_idx[fid & HASH_MASK] = static_cast<uint8_t>(num_fids);
    fids[num_fids++] = static_cast<uint16_t>(fid);
    offsets[num_fids] = static_cast<uint16_t>(data.size());
    data_size += 1 + static_cast<uint32_t>(val_size);
    bloom_filter |= bloom_hash(fid);
    return RT_NO_ERROR;
}

int RT_MessageRep::find(int fid) const
{
    const int hinted = hash_idx[fid & HASH_MASK];
    if (hinted < num_fids && fids[hinted] == fid) return hinted;
    if (!(bloom_filter & bloom_hash(fid))) return -1;
    for (int i = 0; i < num_fids; ++i)
        if (fids[i] == fid) return i;
    return -1;
}

rt_errno RT_MessageRep::set(int fid, const void* value, int val_size)
{
    const int i = find(fid);
    if (i < 0) return append(fid, value, val_size);
    if (offsets[i + 1] - offsets[i] > val_size) {
        unsigned char* slot = &data[offsets[i]];
        data_size = data_size - slot[0] + static_cast<uint32_t>(val_size);
        slot[0] = static_cast<unsigned char>(val_size);
        if (val_size) std::memmove(slot + 1, value, static_cast<size_t>(val_size));
        return RT_NO_ERROR;
    }
    // Room for the value at the end first: a failed allocation keeps the field.
    data.reserve(data.size() - (offsets[i + 1] - offsets[i]) + 1 + static_cast<size_t>(val_size));
    erase_at(i);
    return append(fid, value, val_size);
}

void RT_MessageRep::erase_at(int i)
{
    const uint16_t start = offsets[i];
    const uint16_t extent = static_cast<uint16_t>(offsets[i + 1] - start);
    data_size -= 1 + data[start];
    std::memmove(&data[start], &data[start + extent], data.size() - start - extent);
    data.resize(data.size() - extent);

    --num_fids;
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
// Bodies are created and released only through these, so a pool of bodies
// would change nothing else.
void msg_alloc(RT_MessageRep** rep) { *rep = new RT_MessageRep(); }
void msg_alloc(RT_MessageRep** rep, const RT_MessageRep& copy) { *rep = new RT_MessageRep(copy); }
void msg_dealloc(RT_MessageRep* rep) { delete rep; }
}  // namespace

RT_Message::RT_Message() : mb_rep(nullptr), tag(0), error(RT_NO_ERROR), flags(0) { msg_alloc(&mb_rep); }

RT_Message::RT_Message(const RT_Message& other)
    : mb_rep(nullptr), tag(other.tag), error(other.error), flags(other.flags)
{
    msg_alloc(&mb_rep, *other.mb_rep);
}

RT_Message& RT_Message::operator=(const RT_Message& other)
{
    if (this != &other) {
        *mb_rep = *other.mb_rep;
        tag = other.tag;
        error = other.error;
        flags = other.flags;
    }
    return *this;
}

RT_Message::~RT_Message() { msg_dealloc(mb_rep); }

RT_Message& RT_Message::set_key(const char* key_val, int key_size)
{
    assign_text(&mb_rep->key, key_val, key_size);
    return *this;
}

RT_Message& RT_Message::set_key(const char* key_val) { return set_key(key_val, text_len(key_val)); }

RT_Message& RT_Message::set_permissions(const char* per, int size)
{
    assign_text(&mb_rep->perms, per, size);
    return set_flag(MSG_PERMISSIONS_SET, !mb_rep->perms.empty());
}

RT_Message& RT_Message::set_permissions(const char* perm) { return set_permissions(perm, text_len(perm)); }

RT_Message& RT_Message::set_stale(bool is_stale, const char* rsn, int sz)
{
    if (is_stale) assign_text(&mb_rep->stale_reason, rsn, sz);
    return set_flag(MSG_STALE, is_stale);
}

RT_Message& RT_Message::set_stale(bool is_stale, const char* rsn)
{
    return set_stale(is_stale, rsn, is_stale ? text_len(rsn) : 0);
}

RT_Message& RT_Message::set_error(rt_errno e, const char* e_descr, int size)
{
    flags |= MSG_CLOSED;
    error = e;
    assign_text(&mb_rep->err_desc, e_descr, size);
    return set_flag(MSG_ERROR, e != RT_NO_ERROR);
}

RT_Message& RT_Message::set_error(rt_errno err, const char* error_descr)
{
    return set_error(err, error_descr, text_len(error_descr));
}

const char* RT_Message::get_key(int* key_size) const { return flagged_text(true, mb_rep->key, key_size); }

const char* RT_Message::get_permissions(int* perms_sz) const
{
    return flagged_text(is_permissioned(), mb_rep->perms, perms_sz);
}

const char* RT_Message::get_stale_reason(int* reason_sz) const
{
    return flagged_text(is_stale(), mb_rep->stale_reason, reason_sz);
}

const char* RT_Message::get_error_description(int* descr_sz) const
{
    return flagged_text(is_error(), mb_rep->err_desc, descr_sz);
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

rt_errno RT_Message::append(int fid, const RT_Field& fld)
{
    return fld ? append(fid, fld.ptr, fld.size) : RT_NO_ERROR;
}

rt_errno RT_Message::set(int fid, const RT_Field& fld)
{
    if (fld) return set(fid, fld.ptr, fld.size);
    erase(fid);
    return RT_NO_ERROR;
}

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

void RT_Message::reset()
{
    tag = 0;
    error = RT_NO_ERROR;
    flags = 0;
    mb_rep->key.clear();
    mb_rep->perms.clear();
    mb_rep->err_desc.clear();
    mb_rep->stale_reason.clear();
}

}  // namespace WOX
