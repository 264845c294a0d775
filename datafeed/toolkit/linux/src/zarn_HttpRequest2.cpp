#include <zarn/HttpRequest2.h>

#include <zarn/Logger.h>
#include <zarn/utils/ostream.h>

namespace WOX {

namespace {

// Header lines serialize may add besides the fields: "Host: " host CR LF
// (the host counted apart) and "Content-Length: " digits CR LF.
constexpr size_t kAddedLines = 8 + 16 + MAX_DIGITS + 2;

}  // namespace

HttpRequest2::HttpRequest2()
    : m_method(HTTPMETHOD_UNDEFINED), m_version(HTTPVERSION_UNDEFINED), m_partial_len(BASE_LEN),
      m_header_deserialized(false), m_max_header_len(DEF_MAX_HEADER_LEN)
{
    m_url.protocol("http");
}

HttpRequest2& HttpRequest2::method(HttpMethod m)
{
    m_partial_len = m_partial_len - method_names_len[m_method] + method_names_len[m];
    m_method = m;
    return *this;
}

void HttpRequest2::clear()
{
    m_method = HTTPMETHOD_UNDEFINED;
    m_version = HTTPVERSION_UNDEFINED;
    m_url.clear();
    m_header.clear();
    m_content.clear();
    m_partial_len = BASE_LEN;
    m_header_deserialized = false;
}

size_t HttpRequest2::approx_serialize_size() const
{
    return m_url.to_string().size() + m_partial_len + m_header.serialize_size() + m_content.size() +
           m_url.host().size() + kAddedLines;
}

std::ostream& operator<<(std::ostream& os, const HttpRequest2& request)
{
    os << method_text(request.method()) << ' ' << request.url().to_string() << ' '
       << version_text(request.version()) << '\n'
       << request.header() << hex_dump(request.content(), request.content_size(), 0, 4294967295u);
    return os;
}

}  // namespace WOX
