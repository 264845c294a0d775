/*
 * Matches dotted subjects against wildcard patterns, converts numbers to and from decimal text,
 * and encodes and decodes Base64 and URL texts. The number readers do plain digit arithmetic on
 * short input and hand longer input to the C library, which needs a terminated copy. The URL
 * splitters cut the raw text at its separators first and percent-decode parts afterwards, so an
 * encoded separator never splits anything. The only shared data are constant tables, and results
 * go into strings or buffers supplied by the caller or are returned.
 */
#include <zarn/utils/string.h>

#include <zarn/Logger.h>
#include <zarn/private/ascii_space.h>
#include <zarn/private/url_authority.h>

#include <strings.h>

#include <array>

#include <cstdlib>
#include <cstring>

namespace WOX {

// Divisor of a fraction by its number of digits.
const double _denom[10] = {1.0, 10.0, 100.0, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

namespace {

// A token runs up to the next '.' or the end of its range.
struct Token {
    // Both pointers look into the caller's text, which has to outlive the token.
    const char* begin;
    const char* end;   // one past the last byte of the token
    bool last;         // no '.' follows
};

// At the end of the range this yields an empty last token, which is how a trailing dot shows up.
Token token_at(const char* pos, const char* text_end)
{
    const char* dot = static_cast<const char*>(std::memchr(pos, '.', text_end - pos));
    return dot ? Token{pos, dot, false} : Token{pos, text_end, true};
}

bool same_token(const Token& a, const Token& b)
{
    size_t len = a.end - a.begin;
    return len == static_cast<size_t>(b.end - b.begin) && std::memcmp(a.begin, b.begin, len) == 0;
}

// Only the first character counts, so a pattern token such as "*x" acts as a plain "*". The
// emptiness test comes first because begin may be the end of the range.
bool starts_with(const Token& t, char c)
{
    return t.begin != t.end && *t.begin == c;
}

// Walks subject s and pattern p token by token. "*" stands for one token, while "+" and ">" accept
// everything from their position on. "a.b.c" against "a.*.c" passes "a" as equal and "b" through
// the star, then compares the last tokens.
bool subject_matches(const char* s, const char* s_end, const char* p, const char* p_end)
{
    for (;;) {
        if (s == s_end && p == p_end) return true;
        Token st = token_at(s, s_end);
        Token pt = token_at(p, p_end);
        if (!st.last) {
            // The subject has more tokens but the pattern is at its last, so only a wildcard for
            // the rest can still match.
            if (pt.last) return starts_with(pt, '+') || starts_with(pt, '>');
            if (starts_with(pt, '+') || starts_with(pt, '>')) return true;
            if (!starts_with(pt, '*') && !same_token(st, pt)) return false;
            s = st.end + 1;
            p = pt.end + 1;
            continue;
        }
        // The subject ends first. The one longer pattern accepted has a "+" token next, so "a"
        // matches "a.+" but not "a.>".
        if (!pt.last) {
            Token next = token_at(pt.end + 1, p_end);
            if (!starts_with(next, '+')) return false;
            return starts_with(pt, '*') || same_token(pt, st);
        }
        if (starts_with(pt, '*') || starts_with(pt, '+') || starts_with(pt, '>')) return true;
        return same_token(pt, st);
    }
}

// Reads n > 0 characters as digits by place value, without validation, in
// the width of T (wrapping).
template <typename T>
T place_value_sum(const char* c, size_t n)
{
    // Callers pass unsigned types, for which overflow and the negative terms of non-digits wrap in
    // a defined way.
    T result = 0;
    for (size_t i = 0; i < n; ++i)
        result = result * 10 + static_cast<T>(static_cast<int>(static_cast<signed char>(c[i])) - 48);
    return result;
}

// Skips leading blanks and '0's; returns the count that remains.
size_t skip_blanks_and_zeros(const char*& c, size_t size)
{
    // Blanks and zeros may be mixed, so " 007" leaves "7". The pointer is a reference and moves
    // with the size; a result of 0 means nothing but blanks and zeros was there.
    while (size > 0 && (*c == '0' || is_ascii_space(*c))) {
        ++c;
        --size;
    }
    return size;
}

// Characters left once the leading blanks and zeros are skipped: what
// decides between plain arithmetic and the C library.
size_t significant_length(const char* c, size_t size)
{
    // c is a copy here, so the caller's pointer stays where it was.
    return skip_blanks_and_zeros(c, size);
}

// strtoul/strtoull of an unterminated text.  Only the first N - 1 characters
// are copied: an unsigned number that needs more has overflowed already, and
// the conversion stops at the same place as it would on the whole text.
template <typename T, size_t N, typename Conv>
T convert_long_unsigned(const char* c, size_t n, Conv conv)
{
    char buf[N];
    size_t len = n < N - 1 ? n : N - 1;
    std::memcpy(buf, c, len);
    buf[len] = '\0';
    // The cast keeps the low bits of the result: where unsigned long has 64 bits, "4294967297"
    // read as uint32_t gives 1.
    return static_cast<T>(conv(buf, nullptr, 10));
}

// strtod of an unterminated text of any length.
double convert_double(const char* ptr, size_t size)
{
    char buf[256];
    // Strictly less, to leave room for the terminating zero.
    if (size < sizeof buf) {
        std::memcpy(buf, ptr, size);
        buf[size] = '\0';
        return std::strtod(buf, nullptr);
    }
    // Rare: a digit string this long still has to keep its magnitude.
    std::string copy(ptr, size);
    return std::strtod(copy.c_str(), nullptr);
}

// Integer digits that fast_atoui32 turns into an exact value by arithmetic.
constexpr size_t kMaxFastDigits = 9;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The form prices and sizes come in, an optional sign, digits and maybe a
// point and more digits (at most nine of each, leading zeros aside), read
// in one pass to the value fast_atof's general reading gives.  False for
// any other text.
bool read_plain_number(const char* p, const char* end, double& value)
{
    const bool negative = p != end && *p == '-';
    if (p != end && (*p == '-' || *p == '+')) ++p;
    while (p != end && *p == '0') ++p;
    // Digits are counted from here, after the leading zeros, so "000123456789" still qualifies.
    const char* digits = p;
    uint32_t integer = 0;
    // The sum may wrap on a long run of digits, which is harmless because the length test that
    // follows rejects such a text.
    for (; p != end && is_digit(*p); ++p) integer = integer * 10 + static_cast<uint32_t>(*p - '0');
    if (static_cast<size_t>(p - digits) > kMaxFastDigits) return false;
    if (p == end) {
        // As the general reading: a signed 32-bit value, so "-0" is plain 0.
        const int32_t whole = static_cast<int32_t>(integer);
        value = static_cast<double>(negative ? -whole : whole);
        return true;
    }
    if (*p != '.') return false;
    const char* point = p++;
    uint32_t fraction = 0;
    for (; p != end && is_digit(*p); ++p) fraction = fraction * 10 + static_cast<uint32_t>(*p - '0');
    const size_t fraction_digits = static_cast<size_t>(p - point - 1);
    if (p != end || fraction_digits > kMaxFastDigits) return false;
    // At most nine fraction digits keep the index inside _denom. For "-12.50" the fraction is 50 /
    // 100 = 0.5 and the value -12 - 0.5 = -12.5; the sign has to apply to both parts.
    const double part = static_cast<double>(fraction) / _denom[fraction_digits];
    value = negative ? -static_cast<double>(integer) - part : part + static_cast<double>(integer);
    return true;
}

}  // namespace

// The first argument is a concrete subject, the second may hold wildcards; swapping them changes
// the result. A null on either side is no match.
bool subjcmp(const char* actual_subj, const char* register_subj)
{
    if (!actual_subj || !register_subj) return false;
    return subject_matches(actual_subj, actual_subj + std::strlen(actual_subj), register_subj,
                           register_subj + std::strlen(register_subj));
}

// The patterns are separated by '|' and tried from left to right until one matches. Each piece is
// passed as a range, so the list is neither copied nor modified.
bool multisubjcmp(const char* actual_subj, const char* registered_subjects)
{
    if (!actual_subj || !registered_subjects) return false;
    const char* s_end = actual_subj + std::strlen(actual_subj);
    const char* piece = registered_subjects;
    for (;;) {
        const char* bar = std::strchr(piece, '|');
        const char* piece_end = bar ? bar : piece + std::strlen(piece);
        if (subject_matches(actual_subj, s_end, piece, piece_end)) return true;
        if (!bar) return false;
        piece = bar + 1;
    }
}

int strcasecmp(const char* s1, const char* s2)
{
    // The leading :: is essential: without it the call would resolve to this very function and
    // recurse without end. The next two wrappers depend on it as well.
    return ::strcasecmp(s1, s2);
}

int strncasecmp(const char* s1, const char* s2, size_t n)
{
    return ::strncasecmp(s1, s2, n);
}

// Positions count from 1, so 8 gives 4, and 0 means that no bit is set.
int ffs(int i)
{
    return ::ffs(i);
}

// The result points into path, or to a literal for null, and must not be freed. Leading dots are
// dropped first, so "../src/a.cpp" gives "a.cpp" and ".rc" gives "rc"; a path that ends in a
// separator gives an empty name.
const char* get_basename(const char* path)
{
    if (!path) return "(null)";
    while (*path == '.') ++path;
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == ':' || *p == '\\') base = p + 1;
    return base;
}

// Appends to what dest already holds; the delimiter goes only between tokens, never before the
// first or after the last.
void join(std::string* dest, const std::vector<std::string>& tokens, char delim)
{
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (i > 0) dest->push_back(delim);
        dest->append(tokens[i]);
    }
}

std::string join(const std::vector<std::string>& tokens, char delim)
{
    std::string result;
    join(&result, tokens, delim);
    return result;
}

uint32_t fast_atoui32(const char* c, size_t size)
{
    size_t n = skip_blanks_and_zeros(c, size);
    if (n == 0) return 0;
    if (n <= kMaxFastDigits) return place_value_sum<uint32_t>(c, n);
    return convert_long_unsigned<uint32_t, 32>(c, n, std::strtoul);
}

uint64_t fast_atoui64(const char* c, size_t size)
{
    size_t n = skip_blanks_and_zeros(c, size);
    if (n == 0) return 0;
    // Thirteen digits stay far below the 64-bit limit, so the sum cannot overflow.
    if (n <= 13) return place_value_sum<uint64_t>(c, n);
    return convert_long_unsigned<uint64_t, 64>(c, n, std::strtoull);
}

// Tries the one-pass reading first. What it rejects, such as leading blanks or long digit strings,
// is read again from the start, split at the first point if there is one.
double fast_atof(const char* ptr, size_t size)
{
    if (size == 0) return 0.0;
    double plain;
    if (read_plain_number(ptr, ptr + size, plain)) return plain;
    const char* dot = static_cast<const char*>(std::memchr(ptr, '.', size));
    if (dot) {
        size_t i = dot - ptr;
        size_t f = size - i - 1;
        bool sign = ptr[0] == '-' || ptr[0] == '+';
        const char* int_begin = sign ? ptr + 1 : ptr;
        // The sign is taken off the integer part because fast_atoui32 would count it as a digit.
        size_t int_len = sign ? i - 1 : i;
        // Integer parts beyond 32-bit arithmetic take the exact general path.
        if (f > 9 || significant_length(int_begin, int_len) > kMaxFastDigits) return convert_double(ptr, size);
        double fraction = static_cast<double>(fast_atoui32(dot + 1, f)) / _denom[f];
        double integer = static_cast<double>(fast_atoui32(int_begin, int_len));
        // The sign comes from the text and not from the integer, which is 0 in a number like
        // "-0.5" and could not carry it.
        if (ptr[0] == '-') return -integer - fraction;
        return fraction + integer;
    }
    const char* p = ptr;
    const char* end = ptr + size;
    while (p != end && is_ascii_space(*p)) ++p;
    if (p == end) return 0.0;
    bool negative = *p == '-';
    const char* digits = (*p == '-' || *p == '+') ? p + 1 : p;
    size_t digits_len = end - digits;
    const char* first = digits;
    size_t rest = skip_blanks_and_zeros(first, digits_len);
    if (rest > kMaxFastDigits) {
        // first is already past the sign, so strtod sees the bare magnitude and the sign is put
        // back afterwards.
        double big = convert_double(first, rest);
        return negative ? -big : big;
    }
    // Up to nine digits this is the signed 32-bit value of the text, and a
    // negated zero stays a plain zero.
    uint32_t value = fast_atoui32(digits, digits_len);
    // Negation is done modulo 2^32: 5 becomes 4294967291, which the signed cast below turns into
    // -5.
    if (negative) value = 0u - value;
    return static_cast<double>(static_cast<int32_t>(value));
}

// dest needs room for the digits and a terminating zero, up to 11 bytes for 32-bit and 21 for
// 64-bit values; the returned length leaves out the zero. Numbers below 1000 are written directly,
// front to back.
template <typename T>
static size_t format_decimal(char* dest, T num)
{
    if (num < 10) {
        dest[0] = static_cast<char>('0' + num);
        dest[1] = '\0';
        return 1;
    }
    if (num < 100) {
        dest[0] = static_cast<char>('0' + num / 10);
        dest[1] = static_cast<char>('0' + num % 10);
        dest[2] = '\0';
        return 2;
    }
    if (num < 1000) {
        dest[0] = static_cast<char>('0' + num / 100);
        dest[1] = static_cast<char>('0' + num / 10 % 10);
        dest[2] = static_cast<char>('0' + num % 10);
        dest[3] = '\0';
        return 3;
    }
    size_t n = 0;
    // Digits come out lowest first, so 1234 is stored as "4321" and then reversed. Zero never gets
    // here; it would yield no digits and make n - 1 wrap.
    while (num != 0) {
        dest[n++] = static_cast<char>('0' + num % 10);
        num /= 10;
    }
    for (size_t a = 0, b = n - 1; a < b; ++a, --b) {
        char t = dest[a];
        dest[a] = dest[b];
        dest[b] = t;
    }
    dest[n] = '\0';
    return n;
}

size_t itoa(char* dest, uint32_t num)
{
    return format_decimal(dest, num);
}

size_t itoa(char* dest, uint64_t num)
{
    return format_decimal(dest, num);
}

template <>
ZARN_API bool from_string<bool>(const std::string& val)
{
    const char* s = val.c_str();
    if (::strcasecmp(s, "false") == 0 || ::strcasecmp(s, "no") == 0) return false;
    if (::strcasecmp(s, "true") == 0 || ::strcasecmp(s, "yes") == 0) return true;
    // Other text counts as a number read up to its first non-digit: "2" is true, while "0" and an
    // unknown word such as "on" are false.
    return static_cast<uint32_t>(std::strtol(s, nullptr, 10)) != 0;
}

// --- Base64

namespace {

constexpr char b64charset[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// These lie above 63 so that they cannot be confused with the six-bit values in the same table.
// END_SRC is never stored there; revchar returns it when the input runs out.
enum : unsigned char { EQL_CH = 100, END_SRC = 101, IGNORE = 102 };

constexpr std::array<unsigned char, 256> make_b64revcharset()
{
    std::array<unsigned char, 256> t{};
    // Bytes outside the alphabet, line breaks among them, are marked to be skipped, not rejected.
    for (auto& v : t) v = IGNORE;
    for (unsigned char i = 0; i < 64; ++i) t[static_cast<unsigned char>(b64charset[i])] = i;
    t['='] = EQL_CH;
    return t;
}
constexpr std::array<unsigned char, 256> b64revcharset = make_b64revcharset();

// Base64 characters per output line when line breaks are asked for.
constexpr size_t kB64LineChars = 76;

// The table value of the next byte that is not skipped, or END_SRC; idx is
// advanced past every byte read.
unsigned char revchar(const unsigned char* src, size_t& idx, size_t size)
{
    while (idx < size) {
        unsigned char v = b64revcharset[src[idx++]];
        if (v != IGNORE) return v;
    }
    return END_SRC;
}

// Returns 0, the decoder's failure result, so a caller can log and give up in one statement.
size_t decode_warning(const char* text)
{
    Logger::log_p(ZARN_LOG_WARN, __FILE__, __LINE__, text, std::strlen(text));
    return 0;
}

const char kEarlyEquals[] = "failing early on '='\n";
const char kEarlyLength[] = "failing early on length\n";
const char kOnePad[] = "there should be two '=' at end, not one\n";

}  // namespace

// Gives exactly what base64_encode writes for the same arguments, with no terminating zero
// counted.
size_t base64_encode_size(size_t src_len, bool insertNewLines)
{
    const size_t s = 4 * ((src_len + 2) / 3);
    if (!insertNewLines) return s;
    // Without this, s - 1 would wrap for empty input.
    if (src_len == 0) return 0;
    // Each break is two bytes and none follows the last line: 57 bytes give 76 characters and no
    // break, 58 give 80 and one break, so 82.
    return s + 2 * ((s - 1) / kB64LineChars);
}

// Writes no terminating zero; dest must hold base64_encode_size bytes for the same arguments.
size_t base64_encode(void* dest, const void* src, size_t size, bool insertNewLines)
{
    const unsigned char* in = static_cast<const unsigned char*>(src);
    char* out = static_cast<char*>(dest);
    size_t o = 0;
    size_t line = 0;
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
        out[o++] = b64charset[b0 >> 2];
        out[o++] = b64charset[((b0 & 3) << 4) | (b1 >> 4)];
        out[o++] = b64charset[((b1 & 15) << 2) | (b2 >> 6)];
        out[o++] = b64charset[b2 & 63];
        line += 4;
        // The last condition holds back the break when no input is left, in step with the size
        // computed above.
        if (insertNewLines && line == kB64LineChars && i + 3 < size) {
            out[o++] = '\r';
            out[o++] = '\n';
            line = 0;
        }
    }
    const size_t rest = size - i;
    // One byte left over becomes two characters and two pads: "M" (77) gives 19 and 16, so "TQ==".
    // Two bytes become three characters and one pad: "Ma" gives "TWE=".
    if (rest == 1) {
        const unsigned b0 = in[i];
        out[o++] = b64charset[b0 >> 2];
        out[o++] = b64charset[(b0 << 4) & 0x30];
        out[o++] = '=';
        out[o++] = '=';
    } else if (rest == 2) {
        const unsigned b0 = in[i], b1 = in[i + 1];
        out[o++] = b64charset[b0 >> 2];
        out[o++] = b64charset[((b0 & 3) << 4) | (b1 >> 4)];
        out[o++] = b64charset[(b1 & 15) << 2];
        out[o++] = '=';
    }
    return o;
}

// Reads groups of four characters and stops at the first padding, ignoring whatever follows it.
// Returns the decoded length, or 0 on failure, when dest may already hold bytes of earlier groups.
// An empty text also gives 0, but without a warning.
size_t base64_decode(void* dest, const void* src, size_t size)
{
    const unsigned char* in = static_cast<const unsigned char*>(src);
    unsigned char* out = static_cast<unsigned char*>(dest);
    size_t count = 0;
    size_t idx = 0;
    while (idx < size) {
        const unsigned c1 = revchar(in, idx, size);
        if (c1 == EQL_CH) return decode_warning(kEarlyEquals);
        // A complete text may end with line breaks or other skipped bytes.
        if (c1 == END_SRC && count > 0) return count;
        if (c1 == END_SRC || idx == size) return decode_warning(kEarlyLength);

        const unsigned c2 = revchar(in, idx, size);
        if (c2 == EQL_CH) return decode_warning(kEarlyEquals);
        if (c2 == END_SRC || idx == size) return decode_warning(kEarlyLength);
        // The cast drops the bits that belong to the previous byte. For "TWE=" the values 19, 22
        // and 4 give 76 | 1 = 77 here and, below, (352 | 1) cut to 97.
        out[count] = static_cast<unsigned char>((c1 << 2) | (c2 >> 4));

        const unsigned c3 = revchar(in, idx, size);
        if (c3 == EQL_CH) {
            if (idx == size) return decode_warning(kEarlyLength);
            // A missing second '=' is only logged; the byte already decoded still counts. A lone
            // '=' at the very end of the input fails above instead.
            if (revchar(in, idx, size) != EQL_CH) decode_warning(kOnePad);
            return count + 1;
        }
        if (c3 == END_SRC || idx == size) return decode_warning(kEarlyLength);
        out[count + 1] = static_cast<unsigned char>((c2 << 4) | (c3 >> 2));

        const unsigned c4 = revchar(in, idx, size);
        if (c4 == EQL_CH) return count + 2;
        if (c4 == END_SRC) return decode_warning(kEarlyLength);
        out[count + 2] = static_cast<unsigned char>((c3 << 6) | c4);
        count += 3;
    }
    return count;
}

// --- URL texts

namespace {

constexpr std::array<bool, 256> make_unreserved_chars()
{
    std::array<bool, 256> t{};
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (unsigned char c : {'!', '(', ')', '*', '-', '.', '_', '`', '~'}) t[c] = true;
    return t;
}
constexpr std::array<bool, 256> unreserved_chars = make_unreserved_chars();

const char hex_digits[] = "0123456789ABCDEF";

bool unreserved(char c)
{
    // char may be signed, and the cast keeps bytes from 0x80 up from giving a negative index.
    return unreserved_chars[static_cast<unsigned char>(c)];
}

// Two hex characters to a byte, without validation.
unsigned char hextoint(char h1, char h2)
{
    auto value = [](char h) {
        const int u = std::toupper(static_cast<unsigned char>(h));
        // 'A' is 65, so subtracting 55 gives 10: "2f" becomes 2 * 16 + 15 = 47, which is '/'.
        return static_cast<signed char>(u) >= 'A' ? u - 55 : u - 48;
    };
    return static_cast<unsigned char>(value(h1) * 16 + value(h2));
}

// Decodes len bytes at s over themselves; returns the decoded length.
size_t unescape_in_place(char* s, size_t len)
{
    // The write position never passes the read position, which is what makes decoding in place
    // possible.
    size_t w = 0;
    for (size_t r = 0; r < len; ++r) {
        if (s[r] == '+') {
            s[w++] = ' ';
        } else if (s[r] == '%' && len - r > 2) {
            s[w++] = static_cast<char>(hextoint(s[r + 1], s[r + 2]));
            r += 2;
        } else {
            s[w++] = s[r];
        }
    }
    return w;
}

// A null dest means that the caller does not want this part, here and in the two helpers that
// follow.
void assign_decoded(std::string* dest, const char* begin, const char* end)
{
    if (!dest) return;
    dest->assign(begin, end);
    unescape_url(*dest);
}

void assign_plain(std::string* dest, const char* begin, const char* end)
{
    if (dest) dest->assign(begin, end);
}

void clear_part(std::string* dest)
{
    if (dest) dest->clear();
}

// user[:pwd]@host_port, or host_port alone, each part percent-decoded.
void split_hostname(const char* host_s, const char* host_e, std::string* host_port, std::string* user,
                    std::string* pwd)
{
    // The split works on the raw text, so an encoded '@' or ':' inside a user name or password is
    // not taken for a separator.
    const AuthorityParts parts = split_authority(host_s, static_cast<size_t>(host_e - host_s));
    assign_decoded(host_port, host_s + parts.host_begin, host_e);
    if (!parts.has_user_info) {
        clear_part(user);
        clear_part(pwd);
        return;
    }
    assign_decoded(user, host_s, host_s + parts.user_end);
    if (parts.has_password)
        assign_decoded(pwd, host_s + parts.password_begin, host_s + parts.at);
    else
        clear_part(pwd);
}

// Scheme and authority; returns where the path begins.
const char* split_scheme_and_authority(const char* url, std::string* protocol, std::string* host_port,
                                       std::string* user, std::string* passwd)
{
    const char* p = url;
    const char* colon = std::strchr(url, ':');
    // A colon ends a scheme only if no slash comes before it; "/a:b" therefore has none and is all
    // path.
    if (colon && std::memchr(url, '/', colon - url) == nullptr) {
        assign_decoded(protocol, url, colon);
        p = colon + 1;
    } else {
        clear_part(protocol);
    }
    if (p[0] == '/' && p[1] == '/') {
        const char* host_s = p + 2;
        // Stops at the terminating zero too, so an authority without a path returns a pointer to
        // an empty rest.
        const char* host_e = host_s + std::strcspn(host_s, "/?#");
        split_hostname(host_s, host_e, host_port, user, passwd);
        return host_e;
    }
    // Without "//" there is no authority; its outputs are emptied so that they keep nothing from
    // an earlier call.
    clear_part(host_port);
    clear_part(user);
    clear_part(passwd);
    return p;
}

}  // namespace

// Changes url in place and returns it. '/' and '%' are escaped too, so this suits single
// components, and a second call escapes again: "a b" becomes "a%20b", then "a%2520b".
std::string& escape_url(std::string& url)
{
    size_t first = 0;
    while (first < url.size() && unreserved(url[first])) ++first;
    if (first == url.size()) return url;
    // The rest is copied out first because url is overwritten while it is read; the reserve allows
    // for three characters per byte.
    const std::string tail = url.substr(first);
    url.resize(first);
    url.reserve(first + 3 * tail.size());
    for (char c : tail) {
        if (unreserved(c)) {
            url.push_back(c);
        } else {
            const unsigned char b = static_cast<unsigned char>(c);
            url.push_back('%');
            url.push_back(hex_digits[b >> 4]);
            url.push_back(hex_digits[b & 15]);
        }
    }
    return url;
}

size_t unescape_url(std::string& str)
{
    str.resize(unescape_in_place(&str[0], str.size()));
    return str.size();
}

// False means upper case, not unchanged. The parameter hides the function to_lower, hence the
// qualified call.
size_t unescape_url(std::string& str, bool to_lower)
{
    unescape_url(str);
    if (to_lower)
        WOX::to_lower(str);
    else
        WOX::to_upper(str);
    return str.size();
}

size_t unescape_url(char* str)
{
    const size_t n = unescape_in_place(str, std::strlen(str));
    // The decoded text is never longer, so the new terminator fits. A "%00" leaves a zero inside
    // the text that the returned length includes.
    str[n] = '\0';
    return n;
}

// Path and query stay encoded, since they may be split further, whereas the fragment is decoded.
// Outputs may be null, and absent parts are cleared. url must not point into an output string,
// because the outputs are written while it is still being read.
void split_url(const char* url, std::string* protocol, std::string* host_port, std::string* user,
               std::string* passwd, std::string* path, std::string* query, std::string* fragment)
{
    const char* p = split_scheme_and_authority(url, protocol, host_port, user, passwd);
    const char* path_e = p + std::strcspn(p, "?#");
    assign_plain(path, p, path_e);
    const char* q = path_e;
    // Only a '?' ahead of any '#' starts a query; a later one belongs to the fragment.
    if (*q == '?') {
        const char* query_e = q + 1 + std::strcspn(q + 1, "#");
        assign_plain(query, q + 1, query_e);
        q = query_e;
    } else {
        clear_part(query);
    }
    if (*q == '#')
        assign_decoded(fragment, q + 1, q + 1 + std::strlen(q + 1));
    else
        clear_part(fragment);
}

// Here path takes everything after the authority, query and fragment included, without decoding.
void split_uri(const char* url, std::string* protocol, std::string* host_port, std::string* user,
               std::string* passwd, std::string* path)
{
    const char* p = split_scheme_and_authority(url, protocol, host_port, user, passwd);
    assign_plain(path, p, p + std::strlen(p));
}

// Call it repeatedly with the returned pointer until it gives null. For "a/b" it yields "a", then
// "b", then null; a trailing slash adds no empty segment.
const char* parse_path_variable(const char* ptr, std::string* dest)
{
    if (*ptr == '\0') return nullptr;
    const char* end = ptr + std::strcspn(ptr, "/");
    assign_decoded(dest, ptr, end);
    return *end == '/' ? end + 1 : end;
}

// Splits off one name and value per call, as raw ranges into the input; continue from the returned
// pointer until null. "a=1&b" gives "a" with "1", then "b" with an empty value, then null.
const char* parse_query_variable(const char* start, const char* end, const char** name_beg, const char** name_end,
                                 const char** val_beg, const char** val_end)
{
    if (!(start < end)) {
        *name_beg = *name_end = *val_beg = *val_end = start;
        return nullptr;
    }
    const char* amp = static_cast<const char*>(std::memchr(start, '&', end - start));
    const char* pair_end = amp ? amp : end;
    // The search ends at the pair's own end, so in "a&b=1" the '=' is not credited to "a". The
    // first '=' divides: "a=b=c" has the value "b=c".
    const char* eq = static_cast<const char*>(std::memchr(start, '=', pair_end - start));
    *name_beg = start;
    if (eq) {
        *name_end = eq;
        *val_beg = eq + 1;
    } else {
        *name_end = pair_end;
        *val_beg = pair_end;
    }
    *val_end = pair_end;
    return amp ? amp + 1 : end;
}

}  // namespace WOX
