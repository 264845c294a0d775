/*
 * Provides the shared steps for reading and writing HTTP messages: finding the head in a buffer,
 * collecting a body of known length, writing header lines and logging with secrets masked. The
 * readers work on a range from p to end and do not rely on a terminator. locate_head ties the
 * search helpers together and fills a Head with pointers into the caller's buffer, so that buffer
 * must outlive it. The put functions return the position after what they wrote and take no end
 * pointer, so the caller must provide enough room.
 */
#include <zarn/private/http_codec.h>

#include <zarn/private/secret_mask.h>

#include <zarn/Logger.h>
#include <zarn/utils/ostream.h>
#include <zarn/utils/string.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace WOX {
namespace http_codec {

const char* find_crlf(const char* p, const char* end)
{
    while (p < end) {
        const char* cr = static_cast<const char*>(std::memchr(p, '\r', end - p));
        // A CR as the last byte is no match yet, since its LF may still arrive.
        if (!cr || cr + 1 >= end) return nullptr;
        if (cr[1] == '\n') return cr;
        p = cr + 1;
    }
    return nullptr;
}

const char* find_header_end(const char* p, const char* end)
{
    const size_t delim_len = sizeof HEADER_DELIM - 1;
    if (end - p < static_cast<ptrdiff_t>(delim_len)) return nullptr;
    return static_cast<const char*>(memmem(p, end - p, HEADER_DELIM, delim_len));
}

// Counts the bytes ahead of the delimiter, leaving out a partial one at the end. For "ABC\r\n" and
// a delimiter of two CRLFs, the last two bytes may be its first half, so the result is 3.
size_t length_before(const char* p, const char* end, const char* found, const char* delim, size_t delim_len)
{
    if (found) return static_cast<size_t>(found - p);
    const size_t avail = static_cast<size_t>(end - p);
    for (size_t k = std::min(delim_len - 1, avail); k > 0; --k)
        if (std::memcmp(end - k, delim, k) == 0) return avail - k;
    return avail;
}

const char* skip_space(const char* p, const char* end)
{
    while (p < end && is_space(*p)) ++p;
    return p;
}

const char* token_end(const char* p, const char* end)
{
    while (p < end && *p != '\0' && !is_space(*p)) ++p;
    return p;
}

HttpVersion match_version(const char* p, const char* end)
{
    // One byte beyond the name is compared when available, so "HTTP/1.10" does not pass as
    // "HTTP/1.1".
    const size_t n = std::min<size_t>(VERSION_LEN + 1, end - p);
    for (HttpVersion v : {HTTPVERSION_10, HTTPVERSION_11}) {
        // The name's terminator takes part as its ninth character.
        if (std::memcmp(p, version_names[v], n) == 0) return v;
    }
    return HTTPVERSION_UNDEFINED;
}

HeadScan locate_head(const char* src, size_t len, size_t max_len, Head* head)
{
    const char* const end = src + len;
    const char* start = skip_space(src, end);
    head->start = start;
    const char* delim = find_header_end(start, end);
    const size_t block = length_before(start, end, delim, HEADER_DELIM, sizeof HEADER_DELIM - 1);
    // The limit applies before the head is complete, so endless input without a delimiter is
    // stopped. Leading white space is not counted.
    if (!delim) return block > max_len ? HeadScan::too_large : HeadScan::incomplete;
    head->hlen = block;
    if (head->hlen > max_len) return HeadScan::too_long;
    // The search range includes the delimiter's first CRLF, which ends the start line when there
    // are no fields. In that case line_end equals delim and fields points at the closing CRLF.
    head->line_end = find_crlf(start, delim + 2);
    head->fields = head->line_end + 2;
    head->block_end = delim + 4;
    return HeadScan::found;
}

bool content_length_matches(const HttpHeader2& header, size_t size, unsigned long* field_value)
{
    *field_value = 0;
    // A header from which no Content-Length can be read counts as matching.
    if (!header.get<unsigned long>("Content-Length", field_value)) return true;
    return *field_value == size;
}

std::string content_length_mismatch(unsigned long field_value, size_t size)
{
    return "Content-Length does not equal given content size. Content-Length = " + std::to_string(field_value) +
           ", given content size = " + std::to_string(size);
}

// Appends no more than the body still lacks and returns how much is missing afterwards, 0 when
// complete. With length 10, 4 bytes held and 3 offered, it takes 3 and returns 3. Bytes beyond the
// body are left to the caller through consumed.
int take_sized_body(DynBuffer& content, size_t length, const char* src, size_t len, size_t* consumed)
{
    const size_t missing = length > content.size() ? length - content.size() : 0;
    const size_t take = std::min(missing, len);
    content.append(src, take);
    *consumed = take;
    return static_cast<int>(std::min<size_t>(missing - take, INT_MAX));
}

bool parse_content_length(const std::string& text, int32_t* value)
{
    // strtoll sets errno only on failure, so an old ERANGE would otherwise reject a good number.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || v < 0 || v > INT32_MAX) return false;
    // strtoll also gives 0 for text without a number, so zero is accepted only when spelled "0".
    if (v == 0 && text != "0") return false;
    *value = static_cast<int32_t>(v);
    return true;
}

bool has_line_break(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

char* put_decimal(char* dest, uint64_t value)
{
    char digits[MAX_DIGITS + 1];
    return put(dest, digits, itoa(digits, value));
}

char* put_content_length(char* dest, uint64_t value)
{
    static const char kName[] = "Content-Length: ";
    dest = put(dest, kName, sizeof kName - 1);
    return put_crlf(put_decimal(dest, value));
}

// Writes the fields in the header's own order; the blank line that ends the head is not added.
char* put_fields(char* dest, const HttpHeader2& header)
{
    for (const HttpHeader2::Field& f : header) {
        dest = put(dest, f.first);
        dest = put(dest, FIELD_SEPARATOR, sizeof FIELD_SEPARATOR - 1);
        dest = put(dest, f.second);
        dest = put_crlf(dest);
    }
    return dest;
}

const char* method_text(int method)
{
    // The range check keeps an arbitrary int from indexing outside the table.
    return method > HTTPMETHOD_UNDEFINED && method <= HTTPMETHOD_TRACE ? method_names[method] : "NO METHOD";
}

const char* version_text(int version)
{
    return version == HTTPVERSION_10 || version == HTTPVERSION_11 ? version_names[version] : "NO VERSION";
}

void log_error(const char* file, int line, const std::string& text)
{
    const std::string with_end = text + '\n';
    Logger::log_p(ZARN_LOG_ERROR, file, line, with_end.data(), with_end.size());
}

void log_error(const char* file, int line, const std::string& text, const void* dump, size_t dump_size)
{
    std::ostringstream os;
    // Header blocks and start lines are dumped: their credentials are not.
    const std::string shown = secret_mask::printable_header_block(dump, dump_size);
    os << text << hex_dump(shown.data(), shown.size(), 0, 4294967295u) << '\n';
    const std::string s = os.str();
    Logger::log_p(ZARN_LOG_ERROR, file, line, s.data(), s.size());
}

std::ostream& print_body(std::ostream& os, const void* body, size_t size)
{
    // Masking comes before the dump, because secrets could no longer be recognised as text in hex
    // form.
    const std::string shown = secret_mask::printable_body(body, size);
    return os << hex_dump(shown.data(), shown.size(), 0, 4294967295u);
}

}  // namespace http_codec
}  // namespace WOX
