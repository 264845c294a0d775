#include <zarn/HttpResponse2.h>

#include <zarn/Logger.h>
#include <zarn/utils/ostream.h>

namespace WOX {

namespace {

// Status line and header end around a 3-digit status and the reason: the
// version, two blanks, the digits, two CR LFs; then a "Content-Length: "
// line with up to MAX_DIGITS digits.
constexpr size_t kStatusDigits = 3;
constexpr size_t kFixedLen = VERSION_LEN + 2 + kStatusDigits + 4 + 16 + MAX_DIGITS + 2;

// Characters of the status in decimal, sign included.
size_t status_chars(int status)
{
    size_t n = status < 0 ? 2 : 1;
    for (long v = status < 0 ? -static_cast<long>(status) : status; v >= 10; v /= 10) ++n;
    return n;
}

}  // namespace

HttpResponse2::HttpResponse2()
    : m_version(HTTPVERSION_11), m_status(HTTPSTATUS_OK), m_reason("OK"), m_header_deserialized(false)
{
}

void HttpResponse2::clear()
{
    m_version = HTTPVERSION_UNDEFINED;
    m_status = HTTPSTATUS_UNDEFINED;
    m_reason.clear();
    m_header.clear();
    m_content.clear();
    m_header_deserialized = false;
}

size_t HttpResponse2::approx_serialize_size() const
{
    // A status of other than three characters (any integer may be stored)
    // changes the length of the status line.
    const size_t status_len = status_chars(m_status);
    const size_t extra = status_len > kStatusDigits ? status_len - kStatusDigits : 0;
    return m_header.serialize_size() + m_reason.size() + m_content.size() + kFixedLen + extra;
}

std::ostream& operator<<(std::ostream& os, const HttpResponse2& response)
{
    os << version_text(response.version()) << ' ' << static_cast<int>(response.status()) << ' '
       << response.reason() << '\n'
       << response.header() << hex_dump(response.content(), response.content_size(), 0, 4294967295u);
    return os;
}

}  // namespace WOX
