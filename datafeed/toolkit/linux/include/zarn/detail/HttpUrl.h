#ifndef ZARN_DETAIL_HTTPURL_H
#define ZARN_DETAIL_HTTPURL_H

#include <zarn/detail/export.h>

#include <string>

// A URL held as its parts plus the text rebuilt from them after every change:
//     [protocol "://" host_port] path ["?" query] ["#" fragment]
// The scheme and host appear only when both are set (absolute()).  No part is
// escaped or unescaped here: setters store their texts byte for byte.  The
// path always begins with "/".
//
// A plain value; one thread uses an object at a time.  Texts passed to the
// setters must be non-null and NUL-terminated.
namespace WOX {

class ZARN_API HttpUrl {
public:
    HttpUrl();
    explicit HttpUrl(const char* escaped_url);

    // Replaces every part with those of the text (split_url); a user and
    // password before an at sign are dropped.
    HttpUrl& reset(const char* escaped_url);
    HttpUrl& path(const char* escaped_path);
    // An empty query removes the "?" part.
    HttpUrl& query(const char* escaped_query);
    HttpUrl& protocol(const char* unescaped_protocol);
    // Host, or host ":" port.
    HttpUrl& host(const char* unescaped_host_port);
    HttpUrl& fragment(const char* unescaped_frag);
    // Path "/", every other part empty (the scheme too).
    void clear();

    const std::string& to_string() const { return m_url_escaped; }
    const std::string& path() const { return m_path; }
    const std::string& query() const { return m_query; }
    const std::string& protocol() const { return m_protocol; }
    const std::string& host() const { return m_host_port; }
    const std::string& fragment() const { return m_fragment; }
    bool absolute() const { return !m_protocol.empty() && !m_host_port.empty(); }

    // Rebuilds the text from the parts.
    void update();

private:
    void store_path(const char* escaped_path);

    std::string m_url_escaped;
    std::string m_path;
    std::string m_query;
    std::string m_protocol;
    std::string m_host_port;
    std::string m_fragment;
};

}  // namespace WOX

#endif
