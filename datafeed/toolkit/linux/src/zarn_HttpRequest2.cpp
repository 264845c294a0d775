/*
 * Turns a request object into HTTP/1.x bytes and back. Writing checks method, version, host, body
 * length and line breaks first, then puts out request line, fields and body in one pass. Reading
 * has two stages kept apart by m_header_deserialized: the head is parsed once it is complete, and
 * later calls only add body bytes. A request must therefore be cleared before it reads another
 * message. m_partial_len follows the method so that the size estimate stays right.
 */
#include <zarn/HttpRequest2.h>

#include <zarn/private/http_codec.h>

#include <algorithm>
#include <climits>

namespace WOX {

namespace {

// Header lines serialize may add besides the fields: "Host: " host CR LF
// (the host counted apart) and "Content-Length: " digits CR LF.
constexpr size_t kAddedLines = 8 + 16 + MAX_DIGITS + 2;

using namespace http_codec;

const char kSerialize[] = "Cannot serialize HttpRequest2. ";
const char kDeserialize[] = "Cannot deserialize HttpRequest2. ";

bool url_has_line_break(const HttpUrl& url)
{
    return has_line_break(url.protocol()) || has_line_break(url.host()) || has_line_break(url.path()) ||
           has_line_break(url.query()) || has_line_break(url.fragment());
}

// The method whose name is exactly [p, end), or HTTPMETHOD_UNDEFINED.
HttpMethod match_method(const char* p, const char* end)
{
    // Comparing lengths first keeps a prefix from matching and memcmp within the token. Case
    // counts, so "get" is not GET.
    const size_t n = static_cast<size_t>(end - p);
    for (int m = HTTPMETHOD_GET; m <= HTTPMETHOD_TRACE; ++m)
        if (n == method_names_len[m] && std::memcmp(p, method_names[m], n) == 0) return static_cast<HttpMethod>(m);
    return HTTPMETHOD_UNDEFINED;
}

// The body length that the "Content-Length" field gives, 0 without one;
// false when the field holds no valid length.
bool body_length(const HttpHeader2& header, int32_t* length)
{
    *length = 0;
    std::string text;
    // A missing field is valid and leaves the length 0; the parser runs only when there is text.
    return !header.get_helper("Content-Length", text) || parse_content_length(text, length);
}

}  // namespace

HttpRequest2::HttpRequest2()
    : m_method(HTTPMETHOD_UNDEFINED), m_version(HTTPVERSION_UNDEFINED), m_partial_len(BASE_LEN),
      m_header_deserialized(false), m_max_header_len(DEF_MAX_HEADER_LEN)
{
    m_url.protocol("http");
}

HttpRequest2& HttpRequest2::method(HttpMethod m)
{
    // The result is used as an index into the name tables, so the value goes through known_method
    // first.
    m = known_method(m);
    // Swaps the old name's length for the new one's; GET to POST adds 1.
    m_partial_len = m_partial_len - method_names_len[m_method] + method_names_len[m];
    m_method = m;
    return *this;
}

// Also returns deserialize to its first stage. The header size limit is a setting and stays.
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

// Meant for sizing the buffer that serialize fills, which is given no size itself. The host is
// counted once more than in the URL because a Host line may repeat it.
size_t HttpRequest2::approx_serialize_size() const
{
    return m_url.to_string().size() + m_partial_len + m_header.serialize_size() + m_content.size() +
           m_url.host().size() + kAddedLines;
}

// All refusals come before the first write, so on -1 dest is untouched and *nwritten is 0. The
// closing NUL is not counted and needs a byte of its own.
int HttpRequest2::serialize(void* dest, size_t* nwritten, bool for_proxy) const
{
    *nwritten = 0;
    if (m_method == HTTPMETHOD_UNDEFINED) {
        log_error(__FILE__, __LINE__, std::string(kSerialize) + "Method has not been set.");
        return -1;
    }
    // A proxy learns the target server from the request line, so the protocol and host must be
    // known.
    if (for_proxy && !m_url.absolute()) {
        log_error(__FILE__, __LINE__, "Cannot serialize HttpRequest2 for proxy. Full url not given");
        return -1;
    }
    if (m_version == HTTPVERSION_UNDEFINED) {
        log_error(__FILE__, __LINE__, std::string(kSerialize) + "Version has not been set.");
        return -1;
    }
    // HTTP/1.1 requires a Host field; one set by the caller is kept and no second one is added.
    const bool add_host = m_version == HTTPVERSION_11 && !m_header.exists("Host");
    if (add_host && m_url.host().empty()) {
        log_error(__FILE__, __LINE__, std::string(kSerialize) + "No host info provided.");
        return -1;
    }
    // The receiver finds the end of the body by this field, so a value that disagrees with the
    // content is refused.
    unsigned long field_length;
    if (!content_length_matches(m_header, m_content.size(), &field_length)) {
        log_error(__FILE__, __LINE__, kSerialize + content_length_mismatch(field_length, m_content.size()));
        return -1;
    }
    // A CR or LF would end the request line or a field early and let the
    // rest pass as lines of the caller's text.
    if (url_has_line_break(m_url) || m_header.has_line_break()) {
        log_error(__FILE__, __LINE__, std::string(kSerialize) + "Line break in the URL or a header field.");
        return -1;
    }
    // With the caller's own Content-Length, even 0, the query stays in the URL. Otherwise an empty
    // POST to /a?x=1 asks for /a and sends "x=1" with length 3.
    const bool add_length = !m_header.exists("Content-Length");
    // A POST without a body sends its query as a form body.
    const bool move_query =
        add_length && m_method == HTTPMETHOD_POST && m_content.size() == 0 && !m_url.query().empty();

    char* const out = static_cast<char*>(dest);
    char* p = put(out, method_names[m_method], method_names_len[m_method]);
    *p++ = ' ';
    if (for_proxy) {
        p = put(p, m_url.protocol());
        p = put(p, "://", 3);
        p = put(p, m_url.host());
    }
    p = put(p, m_url.path());
    if (!move_query && !m_url.query().empty()) {
        *p++ = '?';
        p = put(p, m_url.query());
    }
    if (!m_url.fragment().empty()) {
        *p++ = '#';
        p = put(p, m_url.fragment());
    }
    *p++ = ' ';
    p = put_crlf(put(p, version_names[m_version], VERSION_LEN));
    // The fields were checked for line breaks above.
    p = put_fields(p, m_header);
    if (add_host) {
        static const char kHost[] = "Host: ";
        p = put_crlf(put(put(p, kHost, sizeof kHost - 1), m_url.host()));
    }
    // Written for an empty body too, and it must give the size of whichever text goes out below.
    if (add_length) p = put_content_length(p, move_query ? m_url.query().size() : m_content.size());
    p = put_crlf(p);
    if (move_query)
        p = put(p, m_url.query());
    else
        p = put(p, reinterpret_cast<const char*>(m_content.data()), m_content.size());
    *p = '\0';
    *nwritten = static_cast<size_t>(p - out);
    return 0;
}

// Returns 1 with nothing consumed while the head is incomplete, so the caller must pass the same
// bytes again with more behind them. Once the head is read, src must start at the first body byte
// not yet consumed.
int HttpRequest2::deserialize(const char* src, size_t len, size_t* consumed)
{
    *consumed = 0;
    if (m_header_deserialized) {
        int32_t length;
        if (!body_length(m_header, &length)) length = 0;
        return take_body(src, len, length, consumed);
    }
    Head head;
    switch (locate_head(src, len, m_max_header_len, &head)) {
    case HeadScan::incomplete:
        return 1;
    case HeadScan::too_large:
        log_error(__FILE__, __LINE__, std::string(kDeserialize) + "Header is too large.", head.start,
                  m_max_header_len);
        return -1;
    case HeadScan::too_long:
        log_error(__FILE__, __LINE__, std::string(kDeserialize) + "Header is too long.", head.start,
                  m_max_header_len);
        return -1;
    case HeadScan::found:
        break;
    }
    const char* const line = head.start;
    const size_t line_len = static_cast<size_t>(head.line_end - line);

    // Method, URL and version stay in locals until the whole head has passed, so a refused head
    // does not change those members.
    const char* method_end = token_end(line, head.line_end);
    const HttpMethod method = match_method(line, method_end);
    if (method == HTTPMETHOD_UNDEFINED) {
        log_error(__FILE__, __LINE__, std::string(kDeserialize) + "Method not recognized.", line, line_len);
        return -1;
    }
    const char* url = skip_space(method_end, head.line_end);
    const char* url_end = token_end(url, head.line_end);
    if (url == url_end) {
        log_error(__FILE__, __LINE__, std::string(kDeserialize) + "No URL found.", line, line_len);
        return -1;
    }
    const HttpVersion version = match_version(skip_space(url_end, head.line_end), head.line_end);
    if (version == HTTPVERSION_UNDEFINED) {
        log_error(__FILE__, __LINE__, std::string(kDeserialize) + "Version not recognized.", line, line_len);
        return -1;
    }
    size_t block_consumed;
    // The block's end is already located, so running out of input (1) is as much an error here as
    // a malformed line.
    if (m_header.deserialize(head.fields, static_cast<size_t>(head.block_end - head.fields), &block_consumed) != 0) {
        log_error(__FILE__, __LINE__, std::string(kDeserialize) + "Bad Header.", line, head.hlen);
        return -1;
    }
    int32_t length;
    if (!body_length(m_header, &length)) {
        log_error(__FILE__, __LINE__, std::string(kDeserialize) + "Bad Content-Length.", line, head.hlen);
        // Left in place, these fields would be joined by commas with those of the next attempt.
        m_header.clear();
        return -1;
    }
    m_header_deserialized = true;
    // The local variable hides the setter, hence this->; going through the setter keeps
    // m_partial_len right.
    this->method(method);
    m_version = version;
    m_url.reset(std::string(url, url_end).c_str());

    // Measured from src, not head.start, so bytes ahead of the request line count as consumed.
    const size_t body_offset = static_cast<size_t>(head.block_end - src);
    const int result = take_body(head.block_end, len - body_offset, length, consumed);
    *consumed += body_offset;
    return result;
}

// The length is that of the whole body on every call, not of what is still to come.
int HttpRequest2::take_body(const char* src, size_t len, int32_t length, size_t* consumed)
{
    return take_sized_body(m_content, length > 0 ? static_cast<size_t>(length) : 0, src, len, consumed);
}

// A form for reading, not for sending: lines end in LF, and the header's own operator decides how
// field values are shown.
std::ostream& operator<<(std::ostream& os, const HttpRequest2& request)
{
    os << method_text(request.method()) << ' ' << request.url().to_string() << ' '
       << version_text(request.version()) << '\n'
       << request.header();
    return print_body(os, request.content(), request.content_size());
}

}  // namespace WOX
