#include <zarn/utils/string.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace WOX {

// Divisor of a fraction by its number of digits.
const double _denom[10] = {1.0, 10.0, 100.0, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};

namespace {

// A token runs up to the next '.' or the end of its range.
struct Token {
    const char* begin;
    const char* end;   // one past the last byte of the token
    bool last;         // no '.' follows
};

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

bool starts_with(const Token& t, char c)
{
    return t.begin != t.end && *t.begin == c;
}

bool subject_matches(const char* s, const char* s_end, const char* p, const char* p_end)
{
    for (;;) {
        if (s == s_end && p == p_end) return true;
        Token st = token_at(s, s_end);
        Token pt = token_at(p, p_end);
        if (!st.last) {
            if (pt.last) return starts_with(pt, '+') || starts_with(pt, '>');
            if (starts_with(pt, '+') || starts_with(pt, '>')) return true;
            if (!starts_with(pt, '*') && !same_token(st, pt)) return false;
            s = st.end + 1;
            p = pt.end + 1;
            continue;
        }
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
    T result = 0;
    for (size_t i = 0; i < n; ++i)
        result = result * 10 + static_cast<T>(static_cast<int>(static_cast<signed char>(c[i])) - 48);
    return result;
}

// Skips leading blanks and '0's; returns the count that remains.
size_t skip_blanks_and_zeros(const char*& c, size_t size)
{
    while (size > 0 && (*c == '0' || std::isspace(static_cast<unsigned char>(*c)))) {
        ++c;
        --size;
    }
    return size;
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
    return static_cast<T>(conv(buf, nullptr, 10));
}

// strtod of an unterminated text of any length.
double convert_double(const char* ptr, size_t size)
{
    char buf[256];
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

}  // namespace

bool subjcmp(const char* actual_subj, const char* register_subj)
{
    if (!actual_subj || !register_subj) return false;
    return subject_matches(actual_subj, actual_subj + std::strlen(actual_subj), register_subj,
                           register_subj + std::strlen(register_subj));
}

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
    return ::strcasecmp(s1, s2);
}

int strncasecmp(const char* s1, const char* s2, size_t n)
{
    return ::strncasecmp(s1, s2, n);
}

int ffs(int i)
{
    return ::ffs(i);
}

const char* get_basename(const char* path)
{
    if (!path) return "(null)";
    while (*path == '.') ++path;
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == ':' || *p == '\\') base = p + 1;
    return base;
}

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
    if (n <= 13) return place_value_sum<uint64_t>(c, n);
    return convert_long_unsigned<uint64_t, 64>(c, n, std::strtoull);
}

double fast_atof(const char* ptr, size_t size)
{
    if (size == 0) return 0.0;
    const char* dot = static_cast<const char*>(std::memchr(ptr, '.', size));
    if (dot) {
        size_t i = dot - ptr;
        size_t f = size - i - 1;
        bool sign = ptr[0] == '-' || ptr[0] == '+';
        size_t int_len = sign ? i - 1 : i;
        // Integer parts beyond 32-bit arithmetic take the exact general path.
        if (f > 9 || int_len > kMaxFastDigits) return convert_double(ptr, size);
        double fraction = static_cast<double>(fast_atoui32(dot + 1, f)) / _denom[f];
        double integer = static_cast<double>(fast_atoui32(sign ? ptr + 1 : ptr, int_len));
        if (ptr[0] == '-') return -integer - fraction;
        return fraction + integer;
    }
    const char* p = ptr;
    const char* end = ptr + size;
    while (p != end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p == end) return 0.0;
    bool negative = *p == '-';
    const char* digits = (*p == '-' || *p == '+') ? p + 1 : p;
    if (static_cast<size_t>(end - digits) > kMaxFastDigits) return convert_double(p, end - p);
    double value = static_cast<double>(fast_atoui32(digits, end - digits));
    return negative ? -value : value;
}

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
bool from_string<bool>(const std::string& val)
{
    const char* s = val.c_str();
    if (::strcasecmp(s, "false") == 0 || ::strcasecmp(s, "no") == 0) return false;
    if (::strcasecmp(s, "true") == 0 || ::strcasecmp(s, "yes") == 0) return true;
    return static_cast<uint32_t>(std::strtol(s, nullptr, 10)) != 0;
}

}  // namespace WOX
