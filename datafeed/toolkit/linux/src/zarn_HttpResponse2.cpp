#include <zarn/HttpResponse2.h>

#include <zarn/private/http_codec.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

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

using namespace http_codec;

const char kSerialize[] = "Cannot serialize HttpResponse2. ";
const char kDeserialize[] = "Cannot deserialize HttpResponse2. ";

// Largest chunk: its data and CR LF are held whole until taken, and their
// count must stay within a 32-bit signed result.
constexpr int64_t kMaxChunkSize = INT32_MAX - 2;

// A status code read as strtol reads it, but only within [p, end): white
// space, a sign and decimal digits.  0 without digits; saturates.
long parse_status(const char* p, const char* end)
{
    p = skip_space(p, end);
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    long value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) value = std::min<long>(value * 10 + (*p - '0'), INT_MAX);
    return negative ? -value : value;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The size at the start of a chunk-size line [p, end): white space, an
// optional '+', at least one hex digit; what follows (extensions after ';')
// is ignored.  -1 when there is no digit or the size exceeds kMaxChunkSize.
int64_t parse_chunk_size(const char* p, const char* end)
{
    p = skip_space(p, end);
    if (p < end && *p == '+') ++p;
    int64_t size = -1;
    for (int d; p < end && (d = hex_value(*p)) >= 0; ++p) {
        size = (size < 0 ? 0 : size) * 16 + d;
        if (size > kMaxChunkSize) return -1;
    }
    return size;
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

int HttpResponse2::serialize(void* dest, size_t* nwritten) const
{
    *nwritten = 0;
    if (m_version == HTTPVERSION_UNDEFINED) {
        log_error(__FILE__, __LINE__, std::string(kSerialize) + "Version has not been set.");
        return -1;
    }
    if (m_status == HTTPSTATUS_UNDEFINED) {
        log_error(__FILE__, __LINE__, std::string(kSerialize) + "Status has not been set.");
        return -1;
    }
    if (m_reason.empty()) {
        log_error(__FILE__, __LINE__, std::string(kSerialize) + "Reason has not been set.");
        return -1;
    }
    unsigned long field_length;
    if (!content_length_matches(m_header, m_content.size(), &field_length)) {
        log_error(__FILE__, __LINE__, kSerialize + content_length_mismatch(field_length, m_content.size()));
        return -1;
    }
    // A CR or LF would end the status line or a field early and let the
    // rest pass as lines of the caller's text.
    if (has_line_break(m_reason) || m_header.has_line_break()) {
        log_error(__FILE__, __LINE__, std::string(kSerialize) + "Line break in the reason or a header field.");
        return -1;
    }
    const bool add_length = !m_header.exists("Content-Length") && m_header.get<std::string>("Connection") != "close";

    char* const out = static_cast<char*>(dest);
    char* p = put(out, version_names[m_version], VERSION_LEN);
    *p++ = ' ';
    const int64_t status = m_status;
    if (status < 0) *p++ = '-';
    p = put_decimal(p, static_cast<uint64_t>(status < 0 ? -status : status));
    *p++ = ' ';
    p = put_crlf(put(p, m_reason));
    // The fields were checked for line breaks above.
    p = put_fields(p, m_header);
    if (add_length) p = put_content_length(p, m_content.size());
    p = put_crlf(p);
    p = put(p, reinterpret_cast<const char*>(m_content.data()), m_content.size());
    *p = '\0';
    *nwritten = static_cast<size_t>(p - out);
    return 0;
}

int HttpResponse2::deserialize(const char* src, size_t len, size_t* consumed, bool parse_body)
{
    *consumed = 0;
    if (m_header_deserialized) return take_body(src, len, consumed);

    Head head;
    switch (locate_head(src, len, MAX_HEADER_LEN, &head)) {
    case HeadScan::incomplete:
        return 1;
    case HeadScan::too_large:
    case HeadScan::too_long:
        log_error(__FILE__, __LINE__, std::string(kDeserialize) + "Header is too long.", head.start,
                  MAX_HEADER_LEN);
        return -1;
    case HeadScan::found:
        break;
    }
    const char* const line = head.start;
    const size_t line_len = static_cast<size_t>(head.line_end - line);

    const char* version_end = token_end(line, head.line_end);
    const HttpVersion version = version_end == line ? HTTPVERSION_UNDEFINED : match_version(line, version_end);
    if (version == HTTPVERSION_UNDEFINED) {
        log_error(__FILE__, __LINE__, std::string(kDeserialize) + "Version not recognized.", line, line_len);
        return -1;
    }
    const long status = parse_status(version_end, head.line_end);
    if (status < 100 || status > 999) {
        log_error(__FILE__, __LINE__, std::string(kDeserialize) + "Bad Status code.", line, line_len);
        return -1;
    }
    // The reason follows the three status digits; without one the previous
    // reason stays.
    const char* digits = skip_space(version_end, head.line_end);
    const char* reason = skip_space(digits + std::min<ptrdiff_t>(3, head.line_end - digits), head.line_end);
    size_t block_consumed;
    if (m_header.deserialize(head.fields, static_cast<size_t>(head.block_end - head.fields), &block_consumed) != 0) {
        log_error(__FILE__, __LINE__, std::string(kDeserialize) + "Bad Header.", line, head.hlen);
        return -1;
    }
    if (reason < head.line_end) m_reason.assign(reason, head.line_end);
    m_header_deserialized = true;
    m_status = static_cast<HttpStatus>(status);
    m_version = version;

    const size_t body_offset = static_cast<size_t>(head.block_end - src);
    *consumed = body_offset;
    if (!parse_body || status == HTTPSTATUS_CONTINUE || status == HTTPSTATUS_SWITCHING_PROTOCOLS ||
        status == HTTPSTATUS_NO_CONTENT || status == HTTPSTATUS_NOT_MODIFIED)
        return 0;
    size_t body_consumed;
    const int result = take_body(head.block_end, len - body_offset, &body_consumed);
    *consumed += body_consumed;
    return result;
}

int HttpResponse2::take_body(const char* src, size_t len, size_t* consumed)
{
    if (m_header.get<std::string>("Transfer-Encoding") == "chunked") return take_chunks(src, len, consumed);
    unsigned long length;
    if (m_header.get<unsigned long>("Content-Length", &length))
        return take_sized_body(m_content, length, src, len, consumed);
    // Without framing the body ends when the peer closes.
    m_content.append(src, len);
    *consumed = len;
    return 1;
}

int HttpResponse2::take_chunks(const char* src, size_t len, size_t* consumed)
{
    *consumed = 0;
    const char* const end = src + len;
    const char* line = src;
    while (line < end) {
        // Limits hold whether or not the line end has arrived, so that the
        // outcome does not depend on how the input was cut.
        const char* cr = find_crlf(line, end);
        if (length_before(line, end, cr, LINE_DELIM, sizeof LINE_DELIM - 1) > MAX_HEADER_LEN) {
            log_error(__FILE__, __LINE__, std::string(kDeserialize) + "Chunk size line is too long.", line,
                      MAX_HEADER_LEN);
            return -1;
        }
        if (!cr) return 1;
        const int64_t size = parse_chunk_size(line, cr);
        if (size < 0) {
            log_error(__FILE__, __LINE__, std::string(kDeserialize) + "Bad chunk size.", line,
                      static_cast<size_t>(cr - line));
            return -1;
        }
        if (size == 0) {
            // The last chunk; trailer fields are skipped unread.
            const char* trailer_end = find_header_end(line, end);
            if (length_before(line, end, trailer_end, HEADER_DELIM, sizeof HEADER_DELIM - 1) > MAX_HEADER_LEN) {
                log_error(__FILE__, __LINE__, std::string(kDeserialize) + "Chunk trailer is too long.", line,
                          MAX_HEADER_LEN);
                return -1;
            }
            if (!trailer_end) return 1;
            *consumed += static_cast<size_t>(trailer_end + 4 - line);
            return 0;
        }
        const char* data = cr + 2;
        const int64_t present = end - data;
        // Data and its CR LF are taken together; until then the size line is
        // read again on the next call.
        if (present < size) return static_cast<int>(size - present);
        if (present < size + 2) {
            if (present > size && data[size] != '\r') return chunk_end_error(line, cr);
            return static_cast<int>(size + 2 - present);
        }
        if (data[size] != '\r' || data[size + 1] != '\n') return chunk_end_error(line, cr);
        m_content.append(data, static_cast<size_t>(size));
        *consumed += static_cast<size_t>(data + size + 2 - line);
        line = data + size + 2;
    }
    return 1;
}

int HttpResponse2::chunk_end_error(const char* line, const char* cr)
{
    log_error(__FILE__, __LINE__, std::string(kDeserialize) + "Chunk data not followed by CR LF.", line,
              static_cast<size_t>(cr - line));
    return -1;
}

std::ostream& operator<<(std::ostream& os, const HttpResponse2& response)
{
    os << version_text(response.version()) << ' ' << static_cast<int>(response.status()) << ' '
       << response.reason() << '\n'
       << response.header();
    return print_body(os, response.content(), response.content_size());
}

}  // namespace WOX
