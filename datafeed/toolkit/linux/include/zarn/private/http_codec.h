#ifndef ZARN_PRIVATE_HTTP_CODEC_H
#define ZARN_PRIVATE_HTTP_CODEC_H

#include <zarn/DynBuffer.h>
#include <zarn/HttpHeader2.h>
#include <zarn/detail/http_constants.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

// Scanning, writing and logging steps shared by the HTTP message codecs; not
// part of the library's interface.  Scanners work on [p, end) and never read
// at or past end; none keeps state.
namespace WOX {
namespace http_codec {

// The CR of the first CR LF in [p, end), or null.
const char* find_crlf(const char* p, const char* end);
// The first byte of the first "\r\n\r\n" in [p, end), or null.
const char* find_header_end(const char* p, const char* end);
// Bytes from p to found, the delimiter found in [p, end); when it was not
// found (null), the fewest there will be once it comes: the bytes up to end
// less those at the end that may begin it.  Limits checked on this hold the
// same however the input was cut.
size_t length_before(const char* p, const char* end, const char* found, const char* delim, size_t delim_len);
// White space as isspace sees it, for any byte value.
inline bool is_space(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
// The first byte in [p, end) that is not white space (isspace), or end.
const char* skip_space(const char* p, const char* end);
// The first white space or NUL byte in [p, end), or end.
const char* token_end(const char* p, const char* end);
// The version whose name the n bytes at p match, where n = min(9, bytes up to
// the end of the text) and a NUL ends each name as its ninth character: a
// prefix of a name matches it, trailing text does not.  HTTPVERSION_UNDEFINED
// when neither matches.
HttpVersion match_version(const char* p, const char* end);
// A request's Content-Length: a decimal number read as strtol reads it, at
// most 2147483647; 0 only when written "0".  False for anything else.
bool parse_content_length(const std::string& text, int32_t* value);
// True when the text holds a CR or LF.
bool has_line_break(const std::string& text);

// Where the start line and header block of a message lie in its input.
struct Head {
    const char* start;       // first byte after leading white space
    const char* line_end;    // CR of the start line
    const char* fields;      // first byte after the start line's CR LF
    const char* block_end;   // first byte after the "\r\n\r\n"
    size_t hlen;             // bytes from start to the "\r\n\r\n"
};
enum class HeadScan {
    incomplete,  // no "\r\n\r\n" yet, and it may still come within the limit
    too_large,   // no "\r\n\r\n", and the block already exceeds max_len bytes
    too_long,    // the block before "\r\n\r\n" exceeds max_len bytes
    found,
};
// Leading white space is skipped and not counted against max_len.  head->start
// is set in every case, the other fields when found.
HeadScan locate_head(const char* src, size_t len, size_t max_len, Head* head);

// The "Content-Length" field (read as an unsigned decimal, 0 when no number)
// equals size; true when there is no such field.
bool content_length_matches(const HttpHeader2& header, size_t size, unsigned long* field_value);
// The failure text of content_length_matches, after "Cannot serialize X. ".
std::string content_length_mismatch(unsigned long field_value, size_t size);

// Appends to content what src[0, len) holds of a body of `length` bytes;
// *consumed = the bytes taken.  Returns the bytes still missing, at most
// 2147483647 (0 when complete).
int take_sized_body(DynBuffer& content, size_t length, const char* src, size_t len, size_t* consumed);

// Copies and returns the position after the copy.
inline char* put(char* dest, const char* s, size_t n)
{
    std::memcpy(dest, s, n);
    return dest + n;
}
inline char* put(char* dest, const std::string& s)
{
    return put(dest, s.data(), s.size());
}
// Decimal digits, no leading zeros.
char* put_decimal(char* dest, uint64_t value);
inline char* put_crlf(char* dest)
{
    return put(dest, LINE_DELIM, sizeof LINE_DELIM - 1);
}
// "Content-Length: " value CR LF.
char* put_content_length(char* dest, uint64_t value);
// Every field as name ": " value CR LF, unchecked: the caller has made sure
// that no field holds a line break (HttpHeader2::has_line_break).
char* put_fields(char* dest, const HttpHeader2& header);

// Names for the printers: any number outside the enumeration gives
// "NO METHOD" or "NO VERSION".
const char* method_text(int method);
const char* version_text(int version);

// One error line "text\n" through the logger, naming file and line.
void log_error(const char* file, int line, const std::string& text);
// The same with a dump of the bytes at dump between text and line feed; the
// values of credential fields in them are masked.
void log_error(const char* file, int line, const std::string& text, const void* dump, size_t dump_size);
// Writes a dump of a message body with its secrets masked, as the message
// printers show it.
std::ostream& print_body(std::ostream& os, const void* body, size_t size);

}  // namespace http_codec
}  // namespace WOX

#endif
