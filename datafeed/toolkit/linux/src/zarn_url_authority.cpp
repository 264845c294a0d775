/*
 * Locates user info, password and host in a URL or bare authority by searching for delimiters. It
 * also detects an '@' that lies beyond the authority because a raw '/', '?' or '#' ended it early.
 */
#include <zarn/private/url_authority.h>

#include <algorithm>
#include <cstring>

namespace WOX {

AuthorityParts split_authority(const char* authority, size_t size)
{
    AuthorityParts parts;
    const char* at = nullptr;
    // The last '@' ends the user info and the first ':' before it starts the password: "u:p:q@h"
    // gives user_end 1, password_begin 2, at 5 and host_begin 6.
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

size_t after_scheme(const std::string& url)
{
    const size_t colon = url.find(':');
    // Without a '/', find gives npos, which exceeds any colon position, so "host:80" yields 5.
    return colon != std::string::npos && url.find('/') > colon ? colon + 1 : 0;
}

bool url_authority(const std::string& url, size_t* begin, size_t* end)
{
    const size_t rest = after_scheme(url);
    if (url.compare(rest, 2, "//") != 0) return false;
    *begin = rest + 2;
    *end = std::min(url.find_first_of("/?#", *begin), url.size());
    return true;
}

size_t misread_user_info_end(const std::string& url)
{
    const size_t at = url.rfind('@');
    if (at == std::string::npos) return std::string::npos;
    size_t begin = 0;
    size_t end = 0;
    if (url_authority(url, &begin, &end) && at < end) return std::string::npos;
    return url.find(':') < at ? at : std::string::npos;
}

std::string misreading_delimiters(const std::string& entry)
{
    const size_t at = entry.rfind('@');
    if (at == std::string::npos) return std::string();
    // From the authority's start, after a leading "//" or "scheme://".
    size_t begin = 0;
    size_t end = 0;
    if (!url_authority(entry, &begin, &end)) begin = 0;
    std::string found;
    for (char delimiter : {'/', '?', '#'}) {
        // Each delimiter is listed at most once, however often it occurs before the '@'.
        if (entry.find(delimiter, begin) < at) found += delimiter;
    }
    return found;
}

}  // namespace WOX
