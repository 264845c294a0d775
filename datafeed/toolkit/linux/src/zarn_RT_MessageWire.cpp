// The wire body of a message:
//
//   tag (4, big-endian) | flags (1) | 0x66 | K (2) | key
//   [error code (2) | D (2) | description]   when MSG_ERROR
//   [S (2) | stale reason]                   when MSG_STALE
//   [P (2) | permissions]                    when MSG_PERMISSIONS_SET
//   L (2) | N (1) | N FIDs (2 each, machine order) | N x (length byte | value)
//
// L counts the bytes after it.  Text lengths travel modulo 65536.
#include <zarn/Logger.h>
#include <zarn/detail/RT_Message.h>
#include <zarn/private/message_frames.h>
#include <zarn/private/short_copy.h>
#include <zarn/private/wire_body.h>
#include <zarn/utils/byteorder.h>

#include <sys/time.h>

#include <cstring>
#include <memory>

namespace WOX {

namespace {

const unsigned char WIRE_MARK = 0x66;  // written, never read back

// Room a received message keeps for one field more, of up to 10 bytes: the
// position a level 2 filter writes into each of its messages then costs no
// second block and copy of the body.
const int kSpareFids = 1;
const uint32_t kSpareBytes = 1 + 10;

struct Text {
    const unsigned char* p = nullptr;
    uint16_t size = 0;
};

// What a body says, pointing into the input; offsets of the values are
// relative to `values`.
struct Body {
    uint32_t tag = 0;
    uint8_t flags = 0;
    int16_t error = 0;
    Text key, err_desc, stale_reason, perms;
    int num_fids = 0;
    const unsigned char* fids = nullptr;
    const unsigned char* values = nullptr;
    uint16_t values_size = 0;
    uint16_t offsets[MAX_FIDS_PER_MSG + 1];
    size_t consumed = 0;  // end of the field block, or what an overrun needed
};

enum class Parse {
    ok,
    overrun,          // a length runs past the input
    no_fid_list,      // L is 0, or the FIDs do not fit in L
    too_many_fids,    // N is 255 and its FIDs fit in L
    values_mismatch,  // the values do not fill the field block exactly
    trailing_bytes,   // bytes follow the field block
};

class Reader {
public:
    Reader(const unsigned char* src, size_t len) : m_src(src), m_len(len) {}

    // False, with the size the input would need in `need`, when n bytes
    // are not there.
    bool has(size_t n, size_t* need) const
    {
        if (n <= m_len - m_pos) return true;
        *need = m_pos + n;
        return false;
    }
    const unsigned char* take(size_t n)
    {
        const unsigned char* p = m_src + m_pos;
        m_pos += n;
        return p;
    }
    // A 16-bit length and its bytes.
    bool text(Text* t, size_t* need)
    {
        if (!has(2, need)) return false;
        t->size = get_be16(take(2));
        if (!has(t->size, need)) return false;
        t->p = take(t->size);
        return true;
    }
    size_t pos() const { return m_pos; }

private:
    const unsigned char* m_src;
    size_t m_len;
    size_t m_pos = 0;
};

// Reads no byte outside [src, src + len).  The values are located, not yet
// walked: a decoder walks them where it keeps them.  Inlined into both
// decoders: the call and the Body filled through memory cost more than the
// reading.
__attribute__((always_inline)) inline Parse parse(const unsigned char* src, size_t len, Body* b)
{
    Reader in(src, len);
    size_t* need = &b->consumed;
    if (!in.has(8, need)) return Parse::overrun;
    const unsigned char* head = in.take(6);
    b->tag = get_be32(head);
    b->flags = head[4];
    if (!in.text(&b->key, need)) return Parse::overrun;
    if (b->flags & RT_Message::MSG_ERROR) {
        if (!in.has(2, need)) return Parse::overrun;
        b->error = static_cast<int16_t>(get_be16(in.take(2)));
        if (!in.text(&b->err_desc, need)) return Parse::overrun;
    }
    if ((b->flags & RT_Message::MSG_STALE) && !in.text(&b->stale_reason, need)) return Parse::overrun;
    if ((b->flags & RT_Message::MSG_PERMISSIONS_SET) && !in.text(&b->perms, need)) return Parse::overrun;

    if (!in.has(2, need)) return Parse::overrun;
    const uint16_t block = get_be16(in.take(2));
    if (block == 0) return Parse::no_fid_list;
    if (!in.has(block, need)) return Parse::overrun;
    const unsigned char* p = in.take(block);
    b->consumed = in.pos();
    b->num_fids = p[0];
    if (1 + 2 * b->num_fids > block) return Parse::no_fid_list;
    if (b->num_fids > MAX_FIDS_PER_MSG) return Parse::too_many_fids;
    b->fids = p + 1;
    b->values = b->fids + 2 * b->num_fids;
    b->values_size = static_cast<uint16_t>(block - 1 - 2 * b->num_fids);
    return b->consumed == len ? Parse::ok : Parse::trailing_bytes;
}

__attribute__((noinline)) void replace_text(std::string* s, const Text& t)
{
    const char* const text = reinterpret_cast<const char*>(t.p);
    // A new message's texts are empty: appending skips the checks for an
    // overlapping replacement.
    if (s->empty())
        s->append(text, t.size);
    else if (t.size)
        s->assign(text, t.size);
    else
        s->clear();
}

// Inlined: the usual text has the length it replaces (both empty, or the
// key of a reused message's last body) and is overwritten in place, no
// capacity check, no call.
__attribute__((always_inline)) inline void assign(std::string* s, const Text& t)
{
    if (t.size != s->size())
        replace_text(s, t);
    else if (t.size)
        copy_short(reinterpret_cast<unsigned char*>(&(*s)[0]), t.p, t.size);
}

std::string counts(const char* what, size_t consumed, const char* relation, size_t len)
{
    return what + std::to_string(consumed) + relation + std::to_string(len) + " Buf: ";
}

// The values without slack: runs of slots that have none are copied at once.
unsigned char* put_values(unsigned char* p, const RT_MessageRep& rep)
{
    const unsigned char* data = rep.data.data();
    if (rep.data_size == rep.data.size()) {
        std::memcpy(p, data, rep.data.size());
        return p + rep.data.size();
    }
    unsigned run = 0;
    for (int i = 0; i < rep.num_fids; ++i) {
        const unsigned used_end = rep.offsets[i] + 1u + data[rep.offsets[i]];
        if (used_end == rep.offsets[i + 1]) continue;
        std::memcpy(p, data + run, used_end - run);
        p += used_end - run;
        run = rep.offsets[i + 1];
    }
    std::memcpy(p, data + run, rep.offsets[rep.num_fids] - run);
    return p + (rep.offsets[rep.num_fids] - run);
}

}  // namespace

unsigned int RT_Message::size() const
{
    const RT_MessageRep& r = *mb_rep;
    const RT_MessageRep::RareTexts& texts = r.rare();
    size_t n = 11 + r.key.size() + r.data_size + 2u * static_cast<unsigned>(r.num_fids);
    if (flags & MSG_PERMISSIONS_SET) n += 2 + texts.perms.size();
    if (flags & MSG_ERROR) n += 4 + texts.err_desc.size();
    if (flags & MSG_STALE) n += 2 + texts.stale_reason.size();
    return static_cast<unsigned int>(n);
}

rt_errno RT_Message::serialize(void* dest, unsigned int* bytes_written) const
{
    const RT_MessageRep& r = *mb_rep;
    const RT_MessageRep::RareTexts& texts = r.rare();
    unsigned char* const start = static_cast<unsigned char*>(dest);
    put_be32(start, static_cast<uint32_t>(tag));
    start[4] = flags;
    start[5] = WIRE_MARK;
    unsigned char* p = put_text16(start + 6, r.key);
    if (flags & MSG_ERROR) {
        put_be16(p, static_cast<uint16_t>(error));
        p = put_text16(p + 2, texts.err_desc);
    }
    if (flags & MSG_STALE) p = put_text16(p, texts.stale_reason);
    if (flags & MSG_PERMISSIONS_SET) p = put_text16(p, texts.perms);

    unsigned char* const block = p;
    p[2] = static_cast<unsigned char>(r.num_fids);
    std::memcpy(p + 3, r.fids, 2u * static_cast<unsigned>(r.num_fids));
    p = put_values(p + 3 + 2 * r.num_fids, r);
    put_be16(block, static_cast<uint16_t>(p - block - 2));
    if (bytes_written) *bytes_written = static_cast<unsigned int>(p - start);
    return RT_NO_ERROR;
}

uint64_t RT_Message::current_msg_time()
{
    timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return 0;
    return static_cast<uint64_t>(tv.tv_sec) << 32 | static_cast<uint32_t>(tv.tv_usec);
}

rt_errno RT_Message::deserialize(const void* src, unsigned int src_len)
{
    return deserialize(src, src_len, current_msg_time());
}

namespace {

// Logs why a body is refused; false for a body that is not.
bool refused_logged(Parse result, const Body& b, const void* src, unsigned int src_len)
{
    switch (result) {
    case Parse::overrun:
        log_refused_body(ZARN_LOG_ERROR, __FILE__, __LINE__,
                         counts("Parse overflow! ", b.consumed, " > ", src_len), src, src_len);
        return true;
    case Parse::no_fid_list:
        log_refused_body(ZARN_LOG_ERROR, __FILE__, __LINE__,
                         "msg deserialzation data_len == 0 for msg: ", src, src_len);
        return true;
    case Parse::too_many_fids:
        log_refused_body(ZARN_LOG_ERROR, __FILE__, __LINE__,
                         "msg deserialzation num_fids 255 > 254 for msg: ", src, src_len);
        return true;
    case Parse::values_mismatch:
        log_refused_body(ZARN_LOG_ERROR, __FILE__, __LINE__,
                         "msg deserialzation values do not fill data_len for msg: ", src, src_len);
        return true;
    case Parse::ok:
    case Parse::trailing_bytes:
        break;
    }
    return false;
}

__attribute__((always_inline)) inline void assign_texts(RT_MessageRep& r, const Body& b)
{
    assign(&r.key, b.key);
    if (b.err_desc.size || b.stale_reason.size || b.perms.size) {
        RT_MessageRep::RareTexts& texts = r.rare_texts();
        assign(&texts.err_desc, b.err_desc);
        assign(&texts.stale_reason, b.stale_reason);
        assign(&texts.perms, b.perms);
        texts.originator_id.clear();
    } else {
        r.clear_rare_texts();
    }
}

// Kept out of line: the decoders' usual path stays short.
__attribute__((noinline, cold)) rt_errno refuse_trailing_bytes(const Body& b, const void* src, unsigned int src_len)
{
    log_refused_body(ZARN_LOG_WARN, __FILE__, __LINE__, counts("Parse underflow! ", b.consumed, " < ", src_len),
                     src, src_len);
    return RT_E_PROTOCOL;
}

// The header of a parsed body into msg, whose texts and fields are in
// place; RT_E_PROTOCOL, logged, for a body followed by extra bytes.
inline rt_errno fill_head(RT_Message& msg, const Body& b, Parse result, const void* src, unsigned int src_len,
                          uint64_t msg_time)
{
    RT_MessageRep& r = *msg.mb_rep;
    msg.tag = static_cast<int>(b.tag);
    msg.flags = b.flags;
    msg.error = (msg.flags & RT_Message::MSG_ERROR) ? rt_errno(b.error) : rt_errno(RT_NO_ERROR);
    const bool exact = result != Parse::trailing_bytes;
    r.m_msg_time = exact ? msg_time : 0;
    return exact ? RT_NO_ERROR : refuse_trailing_bytes(b, src, src_len);
}

}  // namespace

rt_errno RT_Message::deserialize(const void* src, unsigned int src_len, uint64_t msg_time)
{
    if (!src) return RT_E_INVAL;
    Body b;
    Parse result = parse(static_cast<const unsigned char*>(src), src_len, &b);
    RT_MessageRep& r = *mb_rep;
    if (result == Parse::ok || result == Parse::trailing_bytes) {
        // What may allocate comes first: room for the fields (the content
        // stays), then the texts, so an allocation failure leaves the fields
        // as they were.
        if (!r.has_room(b.num_fids, b.values_size)) r.reserve(b.num_fids, b.values_size);
        // The value offsets are walked straight into the message, where apply
        // reads each as it was stored (a copy would read several stores at
        // once, which waits until they are written through).  The old ones
        // are kept aside and put back when the body is refused or a text
        // cannot be allocated: the fields stay as they were.  A body without
        // fields may have no block to write into.
        const bool in_place = b.num_fids > 0;
        uint16_t* const offsets = in_place ? r.offsets : b.offsets;
        const unsigned kept_bytes = 2u * static_cast<unsigned>(r.num_fids + 1);
        if (in_place)
            copy_short(reinterpret_cast<unsigned char*>(b.offsets), reinterpret_cast<const unsigned char*>(offsets),
                       kept_bytes);
        // The filter of the FIDs is made beside the walk's chain of loads.
        int64_t bloom = 0;
        const auto put_back = [&] {
            if (in_place)
                copy_short(reinterpret_cast<unsigned char*>(offsets), reinterpret_cast<const unsigned char*>(b.offsets),
                           kept_bytes);
        };
        if (!RT_MessageRep::wire_offsets(b.values, b.values_size, b.num_fids, offsets, [&](int i) {
                uint16_t fid;
                std::memcpy(&fid, b.fids + 2 * i, 2);
                RT_MessageRep::add_to_filter(&bloom, fid);
            })) {
            put_back();
            refused_logged(Parse::values_mismatch, b, src, src_len);
            return RT_E_PROTOCOL;
        }
        try {
            assign_texts(r, b);
        } catch (...) {
            put_back();
            throw;
        }
        r.assign_fields(b.num_fids, b.fids, offsets, b.values, b.values_size, bloom);
        return fill_head(*this, b, result, src, src_len, msg_time);
    }
    refused_logged(result, b, src, src_len);
    return RT_E_PROTOCOL;
}

rt_errno check_body(const void* src, unsigned int src_len)
{
    if (!src) return RT_E_INVAL;
    Body b;
    const Parse result = parse(static_cast<const unsigned char*>(src), src_len, &b);
    if (result != Parse::ok && refused_logged(result, b, src, src_len)) return RT_E_PROTOCOL;
    if (!RT_MessageRep::wire_offsets(b.values, b.values_size, b.num_fids, b.offsets, [](int) {})) {
        refused_logged(Parse::values_mismatch, b, src, src_len);
        return RT_E_PROTOCOL;
    }
    return result == Parse::trailing_bytes ? refuse_trailing_bytes(b, src, src_len) : RT_NO_ERROR;
}

RT_Message* decode_new_message(const void* src, unsigned int src_len, uint64_t msg_time, rt_errno* rc)
{
    if (!src) {
        *rc = RT_E_INVAL;
        return nullptr;
    }
    Body b;
    Parse result = parse(static_cast<const unsigned char*>(src), src_len, &b);
    *rc = RT_E_PROTOCOL;
    if (result != Parse::ok && refused_logged(result, b, src, src_len)) return nullptr;
    // Decoded where it stays: the values are walked once, in the message.
    std::unique_ptr<RT_Message> msg(
        RT_MessageRep::new_message_with_room(b.num_fids + kSpareFids, b.values_size + kSpareBytes));
    if (!msg->mb_rep->assign_wire_fields(b.num_fids, b.fids, b.values, b.values_size)) {
        refused_logged(Parse::values_mismatch, b, src, src_len);
        return nullptr;
    }
    assign_texts(*msg->mb_rep, b);
    *rc = fill_head(*msg, b, result, src, src_len, msg_time);
    return *rc == RT_NO_ERROR ? msg.release() : nullptr;
}

}  // namespace WOX
