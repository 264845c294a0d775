#include <zarn/private/url_authority.h>

#include <algorithm>
#include <cstring>

namespace WOX {

namespace {

// The authority from `begin` to the first '/', '?' or '#' after it.
bool authority_from(const std::string& text, size_t begin_at, size_t* begin, size_t* end)
{
    *begin = begin_at;
    *end = std::min(text.find_first_of("/?#", begin_at), text.size());
    return true;
}

}  // namespace

AuthorityParts split_authority(const char* authority, size_t size)
{
    AuthorityParts parts;
    const char* at = nullptr;
    for (const char* p = authority + size; p != authority; --p) {
        if (p[-1] == '@') {
            at = p - 1;
            break;
        }
    }
    if (at == nullptr) return parts;
    parts.has_user_info = true;
    parts.at = static_cast<size_t>(at - authority);
    parts.host_begin = parts.at + 1;
    const void* colon = std::memchr(authority, ':', parts.at);
    if (colon == nullptr) {
        parts.user_end = parts.at;
        parts.password_begin = parts.at;
        return parts;
    }
    parts.has_password = true;
    parts.user_end = static_cast<size_t>(static_cast<const char*>(colon) - authority);
    parts.password_begin = parts.user_end + 1;
    return parts;
}

bool url_authority(const std::string& url, size_t* begin, size_t* end)
{
    const size_t colon = url.find(':');
    const size_t after_scheme = colon != std::string::npos && url.find('/') > colon ? colon + 1 : 0;
    if (url.compare(after_scheme, 2, "//") != 0) return false;
    return authority_from(url, after_scheme + 2, begin, end);
}

bool entry_authority(const std::string& entry, size_t* begin, size_t* end)
{
    if (entry.compare(0, 2, "//") == 0) return authority_from(entry, 2, begin, end);
    if (!entry.empty() && entry[0] == '/') return false;
    return authority_from(entry, 0, begin, end);
}

}  // namespace WOX
