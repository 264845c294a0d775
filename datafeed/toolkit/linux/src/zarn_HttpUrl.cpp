/*
 * Holds a URL as separate parts and keeps the joined text in m_url_escaped in step with them. Each
 * setter stores its part as given, except that a path goes through store_path, and then calls
 * update to rebuild the whole text, so a new setter must do the same.
 */
#include <zarn/detail/HttpUrl.h>

#include <zarn/utils/string.h>

namespace WOX {

HttpUrl::HttpUrl() : m_url_escaped("/"), m_path("/") {}

HttpUrl::HttpUrl(const char* escaped_url)
{
    reset(escaped_url);
}

HttpUrl& HttpUrl::reset(const char* escaped_url)
{
    std::string path;
    // The path lands in a local first so that store_path can ensure its leading slash; the two
    // parts passed as nullptr are not kept.
    split_url(escaped_url, &m_protocol, &m_host_port, nullptr, nullptr, &path, &m_query, &m_fragment);
    store_path(path.c_str());
    update();
    return *this;
}

HttpUrl& HttpUrl::path(const char* escaped_path)
{
    store_path(escaped_path);
    update();
    return *this;
}

HttpUrl& HttpUrl::query(const char* escaped_query)
{
    m_query = escaped_query;
    update();
    return *this;
}

HttpUrl& HttpUrl::protocol(const char* unescaped_protocol)
{
    m_protocol = unescaped_protocol;
    update();
    return *this;
}

HttpUrl& HttpUrl::host(const char* unescaped_host_port)
{
    m_host_port = unescaped_host_port;
    update();
    return *this;
}

HttpUrl& HttpUrl::fragment(const char* unescaped_frag)
{
    m_fragment = unescaped_frag;
    update();
    return *this;
}

void HttpUrl::clear()
{
    m_path = "/";
    m_query.clear();
    m_protocol.clear();
    m_host_port.clear();
    m_fragment.clear();
    update();
}

void HttpUrl::update()
{
    m_url_escaped.clear();
    if (absolute()) {
        m_url_escaped += m_protocol;
        m_url_escaped += "://";
        m_url_escaped += m_host_port;
    }
    m_url_escaped += m_path;
    if (!m_query.empty()) {
        m_url_escaped += '?';
        m_url_escaped += m_query;
    }
    if (!m_fragment.empty()) {
        m_url_escaped += '#';
        m_url_escaped += m_fragment;
    }
}

void HttpUrl::store_path(const char* escaped_path)
{
    if (escaped_path[0] == '/') {
        m_path = escaped_path;
    } else {
        // An empty path becomes "/", and "a/b" becomes "/a/b".
        m_path = "/";
        m_path += escaped_path;
    }
}

}  // namespace WOX
