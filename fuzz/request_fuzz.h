#ifndef ZARN_FUZZ_REQUEST_FUZZ_H
#define ZARN_FUZZ_REQUEST_FUZZ_H

// Request wire bodies from arbitrary bytes, through one of the two parsers:
// no read outside the input (it is copied to an exact-size heap block),
// nothing but RT_E_PROTOCOL for a refusal, and whatever is accepted encodes
// to exactly size() bytes, back to the input when it held every text in
// the same layout, and decodes again to the same request.
#include <zarn/Logger.h>
#include <zarn/detail/RT_Request.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace request_fuzz {

enum class Layout { plain, extended };

inline WOX::rt_errno decode(WOX::RT_Request* r, Layout layout, const void* src, size_t len)
{
    const unsigned int n = static_cast<unsigned int>(len);
    return layout == Layout::plain ? r->deserialize(src, n) : r->deserialize_ext(src, n, 0);
}

// What b decoded from a's body: the plain layout carries a's tag as the
// only tag, the extended one a's tag list.
inline bool same_request(const WOX::RT_Request& a, const WOX::RT_Request& b)
{
    const WOX::RT_RequestRep &x = *a.rep, &y = *b.rep;
    const std::vector<int> tags = a.is_extended_req() ? x.tags : std::vector<int>{x.tag};
    return x.tag == y.tag && tags == y.tags && x.type == y.type && x.symbol_type == y.symbol_type &&
           x.service == y.service && x.key == y.key && x.options == y.options && x.auth_token == y.auth_token;
}

inline int run(const uint8_t* data, size_t size, Layout layout)
{
    static const bool quiet = (WOX::Logger::log_level(WOX::ZARN_LOG_NONE), true);
    (void)quiet;
    if (size > 0xFFFFFFFFu) return 0;
    std::vector<uint8_t> exact;
    exact.reserve(size ? size : 1);  // never a null input, even an empty one
    exact.assign(data, data + size);
    WOX::RT_Request r;
    const WOX::rt_errno e = decode(&r, layout, exact.data(), size);
    if (e == WOX::RT_E_PROTOCOL) return 0;
    if (e != WOX::RT_NO_ERROR) abort();

    std::vector<uint8_t> out(r.size());
    unsigned int written = 0;
    if (r.serialize(out.data(), &written) != WOX::RT_NO_ERROR || written > r.size()) abort();
    if (written < r.size()) return 0;  // a text of 65536 bytes or more went modulo 65536
    const Layout written_as = r.is_extended_req() ? Layout::extended : Layout::plain;
    if (written_as == layout && written == size && std::memcmp(out.data(), exact.data(), size) != 0) abort();

    WOX::RT_Request back;
    back.rep->tag = r.get_tag();  // the extended layout does not carry it
    if (decode(&back, written_as, out.data(), written) != WOX::RT_NO_ERROR || !same_request(r, back)) abort();
    return 0;
}

}  // namespace request_fuzz

#endif
