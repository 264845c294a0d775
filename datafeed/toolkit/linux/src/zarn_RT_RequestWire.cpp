// The two wire bodies of a request (layouts in RT_Request.h).  Parsing is a
// pure pass over the input that points into it; the request changes only
// once the whole body has been accepted.
#include <zarn/detail/RT_Request.h>
#include <zarn/private/wire_body.h>
#include <zarn/utils/byteorder.h>

#include <cstring>
#include <utility>

namespace WOX {

namespace {

// Below this neither layout can hold its fixed part.
const unsigned int MIN_BODY = 14;

struct Text {
    const char* p = nullptr;  // null: the body does not hold this text
    size_t size = 0;
};

// What a body says, pointing into the input.
struct Body {
    const unsigned char* start = nullptr;
    uint32_t tag = 0;
    const unsigned char* tags = nullptr;  // num_tags big-endian tags (extended)
    uint32_t num_tags = 0;
    uint8_t type = 0;
    uint8_t symbol_type = 0;
    Text service, key, options, auth;
    // How much of the input a log may show: the authentication text and
    // what follows it are withheld, as is everything past the fixed part of
    // a body refused before its texts were found.
    size_t shown = 0;
};

enum class Parse {
    ok,
    too_short,       // shorter than MIN_BODY
    no_tags,         // a tag count of 0 or less
    tags_past_end,   // the tag list and the two type bytes do not fit
    trailing_bytes,  // the texts do not end exactly at the end of the input
};

// Reads texts at p.  A text whose length or bytes are not all there is not
// read: p stays and the next text is tried at the same place, so a body may
// end after any complete text and stray bytes show as a position short of
// the end.
class Cursor {
public:
    Cursor(const unsigned char* p, const unsigned char* end) : m_p(p), m_end(end) {}

    void text16(Text* t)
    {
        if (left() < 2) return;
        take(t, 2, get_be16(m_p));
    }
    void text32(Text* t)
    {
        if (left() < 4) return;
        take(t, 4, get_be32(m_p));
    }
    bool at_end() const { return m_p == m_end; }
    const unsigned char* pos() const { return m_p; }

private:
    size_t left() const { return static_cast<size_t>(m_end - m_p); }
    // Compared in 64 bits: a 32-bit length near 2^32 must not wrap.
    void take(Text* t, size_t length_bytes, uint64_t len)
    {
        if (len + length_bytes > left()) return;
        t->p = reinterpret_cast<const char*>(m_p + length_bytes);
        t->size = static_cast<size_t>(len);
        m_p += length_bytes + len;
    }

    const unsigned char* m_p;
    const unsigned char* m_end;
};

// The type bytes at p, then the four texts up to end; only the key's length
// field differs between the layouts.
Parse parse_rest(const unsigned char* p, const unsigned char* end, bool long_key, Body* b)
{
    b->type = p[0];
    b->symbol_type = p[1];
    Cursor in(p + 2, end);
    in.text16(&b->service);
    if (long_key)
        in.text32(&b->key);
    else
        in.text16(&b->key);
    in.text16(&b->options);
    b->shown = static_cast<size_t>(in.pos() - b->start);
    in.text16(&b->auth);
    return in.at_end() ? Parse::ok : Parse::trailing_bytes;
}

// Both parsers read no byte outside [src, src + len).
Parse parse_plain(const unsigned char* src, size_t len, Body* b)
{
    b->start = src;
    b->shown = len < MIN_BODY ? len : MIN_BODY;
    if (len < MIN_BODY) return Parse::too_short;
    b->tag = get_be32(src);
    return parse_rest(src + 4, src + len, false, b);
}

Parse parse_extended(const unsigned char* src, size_t len, Body* b)
{
    b->start = src;
    b->shown = len < MIN_BODY ? len : MIN_BODY;
    if (len < MIN_BODY) return Parse::too_short;
    const int32_t count = static_cast<int32_t>(get_be32(src));
    if (count <= 0) return Parse::no_tags;
    b->num_tags = static_cast<uint32_t>(count);
    // The count, the tags and the two type bytes must be there before
    // anything is sized from the count.
    if (4 + 4 * uint64_t(b->num_tags) + 2 > len) return Parse::tags_past_end;
    b->tags = src + 4;
    return parse_rest(b->tags + 4 * size_t(b->num_tags), src + len, true, b);
}

// The reason a body was refused, or null for an accepted one.
std::string reason(Parse result, const Body& b, unsigned int src_len)
{
    switch (result) {
    case Parse::ok:
        break;
    case Parse::too_short:
        return "RT_Request. Body of " + std::to_string(src_len) + " bytes is shorter than " +
               std::to_string(MIN_BODY);
    case Parse::no_tags:
        return "Number of tags contained in the extended request should not be less than or equal to zero";
    case Parse::tags_past_end:
        return "RT_Request. " + std::to_string(b.num_tags) + " tags do not fit in an extended request of " +
               std::to_string(src_len) + " bytes";
    case Parse::trailing_bytes:
        return "RT_Request. Protocol error!!";
    }
    return std::string();
}

// Logs a refused body with a dump of what it may show; RT_E_PROTOCOL, or 0
// for an accepted one.
rt_errno refusal(Parse result, const Body& b, const void* src, unsigned int src_len)
{
    if (result == Parse::ok) return RT_NO_ERROR;
    log_refused_body(ZARN_LOG_ERROR, __FILE__, __LINE__, reason(result, b, src_len), src, b.shown,
                     src_len - b.shown);
    return RT_E_PROTOCOL;
}

// A text the body does not hold keeps its value.
std::string text_or(const Text& t, const std::string& current)
{
    return t.p ? std::string(t.p, t.size) : current;
}

// The texts are copied before the request changes, so an allocation failure
// leaves it as it was.
void commit(const Body& b, std::vector<int> tags, RT_RequestRep* rep)
{
    std::string service = text_or(b.service, rep->service);
    std::string key = text_or(b.key, rep->key);
    std::string options = text_or(b.options, rep->options);
    std::string auth = text_or(b.auth, rep->auth_token);
    rep->tags = std::move(tags);
    rep->type = static_cast<RT_Request::ReqType>(b.type);
    rep->symbol_type = static_cast<RT_Request::SymbolType>(b.symbol_type);
    rep->service = std::move(service);
    rep->key = std::move(key);
    rep->options = std::move(options);
    rep->auth_token = std::move(auth);
}

unsigned char* put_text32(unsigned char* p, const std::string& s)
{
    put_be32(p, static_cast<uint32_t>(s.size()));
    std::memcpy(p + 4, s.data(), s.size());
    return p + 4 + s.size();
}

ByteSpan span_of(const Text& t, const unsigned char* start)
{
    if (t.p == nullptr) return ByteSpan{0, 0};
    return ByteSpan{static_cast<size_t>(reinterpret_cast<const unsigned char*>(t.p) - start), t.size};
}

}  // namespace

bool request_secret_spans(const void* body, size_t len, bool extended, ByteSpan* key, ByteSpan* auth)
{
    const unsigned char* src = static_cast<const unsigned char*>(body);
    Body b;
    const Parse result = extended ? parse_extended(src, len, &b) : parse_plain(src, len, &b);
    if (result != Parse::ok) return false;
    *key = span_of(b.key, src);
    *auth = span_of(b.auth, src);
    return true;
}

unsigned int RT_RequestRep::size() const
{
    size_t n = service.size() + key.size() + options.size() + auth_token.size();
    n += is_extended_req() ? 16 + 4 * tags.size() : 14;
    return static_cast<unsigned int>(n);
}

rt_errno RT_RequestRep::serialize(void* dest, unsigned int* bytes_written) const
{
    unsigned char* const start = static_cast<unsigned char*>(dest);
    unsigned char* p = start;
    const bool extended = is_extended_req();
    if (extended) {
        put_be32(p, static_cast<uint32_t>(tags.size()));
        p += 4;
        for (int t : tags) {
            put_be32(p, static_cast<uint32_t>(t));
            p += 4;
        }
    } else {
        put_be32(p, static_cast<uint32_t>(tag));
        p += 4;
    }
    p[0] = static_cast<unsigned char>(type);
    p[1] = static_cast<unsigned char>(symbol_type);
    p = put_text16(p + 2, service);
    p = extended ? put_text32(p, key) : put_text16(p, key);
    p = put_text16(p, options);
    p = put_text16(p, auth_token);
    if (bytes_written) *bytes_written = static_cast<unsigned int>(p - start);
    return RT_NO_ERROR;
}

rt_errno RT_RequestRep::deserialize(const void* src, unsigned int src_len)
{
    if (!src) return RT_E_INVAL;
    Body b;
    const rt_errno result =
        refusal(parse_plain(static_cast<const unsigned char*>(src), src_len, &b), b, src, src_len);
    if (result != RT_NO_ERROR) return result;
    commit(b, std::vector<int>(1, static_cast<int>(b.tag)), this);
    tag = static_cast<int>(b.tag);
    return RT_NO_ERROR;
}

rt_errno RT_RequestRep::deserialize_ext(const void* src, unsigned int src_len, int)
{
    if (!src) return RT_E_INVAL;
    Body b;
    const rt_errno result =
        refusal(parse_extended(static_cast<const unsigned char*>(src), src_len, &b), b, src, src_len);
    if (result != RT_NO_ERROR) return result;
    std::vector<int> list(b.num_tags);
    for (uint32_t i = 0; i < b.num_tags; ++i) list[i] = static_cast<int>(get_be32(b.tags + 4 * size_t(i)));
    commit(b, std::move(list), this);
    return RT_NO_ERROR;
}

}  // namespace WOX
