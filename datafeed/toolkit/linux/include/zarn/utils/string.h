#ifndef ZARN_UTILS_STRING_H
#define ZARN_UTILS_STRING_H

#include <zarn/detail/export.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

// Text primitives of the runtime: subject matching, fast number reads from
// unterminated (pointer, length) texts, integer formatting and the generic
// text conversions.  None keeps state or takes a lock; all are safe from any
// thread.
namespace WOX {

// Dot-separated subject matching.  A pattern token is a wild card by its first
// character: '*' matches one token, '>' one or more remaining tokens, '+' zero
// or more.  Other tokens match byte for byte (case matters).  A null argument
// matches nothing.
ZARN_API bool subjcmp(const char* actual_subj, const char* register_subj);
inline bool subjcmp(const std::string& actual_s, const std::string& register_s)
{
    return subjcmp(actual_s.c_str(), register_s.c_str());
}
// True when the subject matches any of the '|'-separated patterns.
ZARN_API bool multisubjcmp(const char* actual_subj, const char* registered_subjects);

ZARN_API int strcasecmp(const char* s1, const char* s2);
ZARN_API int strncasecmp(const char* s1, const char* s2, size_t n);
ZARN_API int ffs(int i);

// File name part of a path: leading dots skipped, then everything after the
// last '/', ':' or '\'.  A null path gives "(null)".
ZARN_API const char* get_basename(const char* path);

ZARN_API void join(std::string* dest, const std::vector<std::string>& tokens, char delim);
ZARN_API std::string join(const std::vector<std::string>& tokens, char delim);

// Numbers from exactly `size` bytes of text (no terminator needed).  They
// never fail: leading blanks and zeros are skipped and short texts are read
// by plain arithmetic without validation; long texts go through the C
// library.  They never read outside [c, c + size).
ZARN_API uint32_t fast_atoui32(const char* c, size_t size);
ZARN_API uint64_t fast_atoui64(const char* c, size_t size);
ZARN_API double fast_atof(const char* ptr, size_t size);

// Decimal digits and a NUL into dest (11 bytes for 32 bits, 21 for 64);
// returns the number of digits.
ZARN_API size_t itoa(char* dest, uint32_t num);
ZARN_API size_t itoa(char* dest, uint64_t num);

template <typename T>
std::string to_string(const T& val)
{
    std::ostringstream os;
    os << val;  // a null const char* fails the stream and gives ""
    return os.str();
}

// Reads one value with stream extraction; a text that does not start with a
// number gives 0.
template <typename T>
T from_string(const std::string& val)
{
    std::istringstream is(val);
    T result{};
    is >> result;
    return result;
}
template <>
inline std::string from_string<std::string>(const std::string& val)
{
    return val;
}
// "true"/"yes" and "false"/"no" in any case; otherwise a decimal number whose
// low 32 bits are not all zero.
template <>
ZARN_API bool from_string<bool>(const std::string& val);

// The text without the white space (isspace) at either end.
inline std::string trim(const std::string& s)
{
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(s[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(s[end - 1]))) --end;
    return s.substr(begin, end - begin);
}

inline std::string& to_upper(std::string& s)
{
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}
inline std::string& to_lower(std::string& s)
{
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
}
inline std::string to_upper(const std::string& s)
{
    std::string copy(s);
    return to_upper(copy);
}
inline std::string to_lower(const std::string& s)
{
    std::string copy(s);
    return to_lower(copy);
}

// --- Base64 (the standard alphabet with '+' and '/', '=' padding)

// Bytes base64_encode writes for src_len input bytes.
ZARN_API size_t base64_encode_size(size_t src_len, bool insertNewLines);
// Encodes size bytes into dest, which holds base64_encode_size(size,
// insertNewLines) bytes; returns the bytes written, without a terminator.
// With insertNewLines, lines of 76 characters are separated by CR LF and
// the text never ends with a line break.
ZARN_API size_t base64_encode(void* dest, const void* src, size_t size, bool insertNewLines);
// Decodes size bytes of Base64 text into dest, which holds 3 bytes for every
// started group of 4 significant characters.  Bytes outside the alphabet
// and '=' are skipped wherever they stand.  Returns the bytes decoded, or 0
// after a warning line when the text is cut short or misplaces a '='
// (dest may then hold part of the output).  Nothing after the first padded
// group is looked at.
ZARN_API size_t base64_decode(void* dest, const void* src, size_t size);

// --- URL texts

// Percent-escapes, in place, every byte that is not a letter, a digit or
// one of ! ( ) * - . _ ` ~ (upper-case hex digits).
ZARN_API std::string& escape_url(std::string& url);
// Percent-decodes in place ('+' becomes a blank; a '%' without two
// characters after it stays as it is); returns the new length.  Escapes are
// not validated: a pair that is not hexadecimal still gives some byte.
ZARN_API size_t unescape_url(std::string& str);
// The same, then every byte of the result in lower (to_lower) or upper case.
ZARN_API size_t unescape_url(std::string& str, bool to_lower);
// The same on a NUL-terminated text, which stays terminated.
ZARN_API size_t unescape_url(char* str);

// Splits scheme:[//[user[:passwd]@]host_port]path[?query][#fragment].  The
// scheme is the text before the first ':' unless a '/' comes before it.  The
// user information ends at the authority's last '@' (a user or password may
// hold a raw '@'), the user at its first ':'.
// Scheme, host_port, user, passwd and fragment are stored percent-decoded,
// path and query as they stand.  Any out-pointer may be null; absent parts
// are stored empty.
ZARN_API void split_url(const char* url, std::string* protocol, std::string* host_port, std::string* user,
                        std::string* passwd, std::string* path, std::string* query, std::string* fragment);
// As split_url, but the path is everything after the authority.
ZARN_API void split_uri(const char* url, std::string* protocol, std::string* host_port, std::string* user,
                        std::string* passwd, std::string* path);
// The path segment at ptr (up to the next '/' or the end), percent-decoded
// into dest (when not null).  Returns the position after that '/', or the
// terminating NUL; null when *ptr is already the NUL.
ZARN_API const char* parse_path_variable(const char* ptr, std::string* dest);
// The name=value pair at start, up to the next '&' before end.  Without '='
// the value is empty and sits at the end of the pair.  The out-pointers
// point into the caller's text; nothing is decoded.  Returns the position
// after the '&', end when the pair reached end, or null (all four set to
// start) when start is not below end.
ZARN_API const char* parse_query_variable(const char* start, const char* end, const char** name_beg,
                                          const char** name_end, const char** val_beg, const char** val_end);

// The (pointer, length) texts of the data model's setters: a null text or a
// size of 0 or less stores an empty text.
inline void assign_text(std::string* dest, const char* text, int size)
{
    if (text && size > 0)
        dest->assign(text, static_cast<size_t>(size));
    else
        dest->clear();
}

// Length of a NUL-terminated text; 0 for null.
inline int text_len(const char* text) { return text ? static_cast<int>(std::char_traits<char>::length(text)) : 0; }

}  // namespace WOX

#endif
