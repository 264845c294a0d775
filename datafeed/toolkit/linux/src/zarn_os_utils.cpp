#include <zarn/utils/ostream.h>

#include <zarn/private/secret_mask.h>
#include <zarn/private/secret_registry.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <locale>
#include <vector>

namespace WOX {

namespace {

void put_text(std::ostream& os, const char* s, size_t n)
{
    os.write(s, static_cast<std::streamsize>(n));
}

void put_text(std::wostream& os, const char* s, size_t n)
{
    for (size_t i = 0; i < n; ++i) os.put(os.widen(s[i]));
}

template <typename Stream>
void put_text(Stream& os, const std::string& s)
{
    put_text(os, s.data(), s.size());
}

enum { ROW_BYTES = 16, ROW_MAX = 96 };

// One dump row of n (1 to 16) bytes, newline included:
// "addr    xx xx xx xx xx xx xx xx  xx ... xx   |chars...........|".
// A short row is padded so that its character column lines up.
size_t format_row(char* out, uint32_t addr, const unsigned char* bytes, size_t n, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int len = std::snprintf(out, ROW_MAX, upper ? "%04X    " : "%04x    ", addr);
    char* p = out + len;
    for (size_t i = 0; i < ROW_BYTES; ++i) {
        if (i < n) {
            *p++ = digits[bytes[i] >> 4];
            *p++ = digits[bytes[i] & 0xf];
            *p++ = ' ';
        } else {
            p = std::copy_n("   ", 3, p);
        }
        if (i == 7) *p++ = ' ';
    }
    p = std::copy_n("  |", 3, p);
    for (size_t i = 0; i < ROW_BYTES; ++i)
        *p++ = i >= n ? ' ' : std::isprint(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
    p = std::copy_n("|\n", 2, p);
    return static_cast<size_t>(p - out);
}

// Calls sink(text, length) for the end of the line the dump starts on
// (with new_line, or when there is a note), then for each row of the n
// bytes at buff.  A registered password is masked in the bytes before any
// row is made: a dump shows it in two columns and may split it over rows,
// where no mask of the finished text could find it.  A masked byte shows
// as a '*' would, so a note on that first line says how many there are.
template <typename Sink>
void for_each_row(const void* buff, size_t n, size_t first_addr, bool upper, bool new_line, Sink sink)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(buff);
    std::vector<unsigned char> masked;
    if (!secret_registry::empty()) {
        masked.assign(bytes, bytes + n);
        const size_t count = secret_registry::mask_bytes(masked.data(), n);
        if (count != 0) {
            bytes = masked.data();
            const std::string note = secret_mask::hidden_bytes_note(count) + "\n";
            sink(note.data(), note.size());
            new_line = false;
        }
    }
    if (new_line) sink("\n", 1);
    char row[ROW_MAX];
    for (size_t off = 0; off < n; off += ROW_BYTES) {
        const size_t count = std::min<size_t>(ROW_BYTES, n - off);
        sink(row, format_row(row, static_cast<uint32_t>(first_addr + off), bytes + off, count, upper));
    }
}

template <typename Stream>
Stream& write_hex_dump(Stream& os, const hex_dump& val)
{
    const size_t n = std::min(val.size, val.max_size);
    if (!val.buff && n > 0) {
        if (val.begin_addr == 0) put_text(os, "\n", 1);
        put_text(os, "(null)", 6);
    } else {
        const bool upper = (os.flags() & std::ios_base::uppercase) != 0;
        for_each_row(val.buff, n, val.begin_addr, upper, val.begin_addr == 0,
                     [&os](const char* text, size_t len) { put_text(os, text, len); });
    }
    os.flush();
    return os;
}

template <typename Stream>
Stream& write_print_time(Stream& os, const print_time& val)
{
    struct tm parts {};
    time_t t = val.t;
    localtime_r(&t, &parts);
    char buf[64];
    int len = std::snprintf(buf, sizeof(buf), "%02d/%02d/%02d %02d:%02d:%02d", parts.tm_mon + 1, parts.tm_mday,
                            parts.tm_year % 100, parts.tm_hour, parts.tm_min, parts.tm_sec);
    if (val.m >= 0) len += std::snprintf(buf + len, sizeof(buf) - len, ".%03d", val.m);
    put_text(os, buf, static_cast<size_t>(len));
    return os;
}

template <typename Stream>
Stream& write_args_dump(Stream& os, const args_dump& val)
{
    std::string out = " argc:" + std::to_string(val.argc) + " { ";
    for (int i = 0; i < val.argc; ++i) {
        const char* arg = val.argv ? val.argv[i] : nullptr;
        out += i == 0 ? "{" : ", {";
        out += arg ? arg : "(null)";
        out += "}";
    }
    out += " }";
    put_text(os, out);
    return os;
}

template <typename Stream>
Stream& write_escaped(Stream& os, const std::string& val)
{
    static const char kSpecial[] = "()[\\]{|}";
    for (char c : val) {
        if (c != '\0' && std::strchr(kSpecial, c)) put_text(os, "\\", 1);
        put_text(os, &c, 1);
    }
    return os;
}

// Converts through the global locale in pieces of at most 256 bytes; a
// character the locale cannot encode is skipped.
void write_narrowed(std::ostream& stream, const wchar_t* x, size_t len)
{
    if (!x || len == 0) return;
    using Facet = std::codecvt<wchar_t, char, std::mbstate_t>;
    const Facet& facet = std::use_facet<Facet>(std::locale());
    std::mbstate_t state{};
    char buf[256];
    const wchar_t* from = x;
    const wchar_t* const end = x + len;
    while (from < end) {
        const wchar_t* from_next = from;
        char* to_next = buf;
        const auto result = facet.out(state, from, end, from_next, buf, buf + sizeof(buf), to_next);
        if (to_next > buf) stream.write(buf, to_next - buf);
        if (result == Facet::error) {
            from = from_next + 1;
            state = std::mbstate_t{};
            continue;
        }
        if (result == Facet::noconv || (from_next == from && to_next == buf)) break;
        from = from_next;
    }
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const hex_dump& val)
{
    return write_hex_dump(os, val);
}

std::wostream& operator<<(std::wostream& os, const hex_dump& val)
{
    return write_hex_dump(os, val);
}

void hexdump_file(const void* buff, int size, int start, FILE* fp)
{
    if (!fp) return;
    if (size > 0) {
        if (buff)
            for_each_row(buff, static_cast<size_t>(size), static_cast<uint32_t>(start), false, false,
                         [fp](const char* text, size_t len) { std::fwrite(text, 1, len, fp); });
        else
            std::fputs("(null)", fp);
    }
    std::fflush(fp);
}

std::ostream& operator<<(std::ostream& os, const print_time& val)
{
    return write_print_time(os, val);
}

std::wostream& operator<<(std::wostream& os, const print_time& val)
{
    return write_print_time(os, val);
}

std::ostream& operator<<(std::ostream& os, const args_dump& val)
{
    return write_args_dump(os, val);
}

std::wostream& operator<<(std::wostream& os, const args_dump& val)
{
    return write_args_dump(os, val);
}

std::ostream& escape_container_string(std::ostream& os, const std::string& val)
{
    return write_escaped(os, val);
}

std::wostream& escape_container_string(std::wostream& os, const std::string& val)
{
    return write_escaped(os, val);
}

namespace Detail {
namespace ZarnOStream {

std::ostream& operator<<(std::ostream& stream, const std::wstring& x)
{
    write_narrowed(stream, x.data(), x.size());
    return stream;
}

std::ostream& operator<<(std::ostream& stream, const wchar_t* x)
{
    if (x) write_narrowed(stream, x, std::wcslen(x));
    return stream;
}

std::ostream& operator<<(std::ostream& stream, wchar_t ch)
{
    write_narrowed(stream, &ch, 1);
    return stream;
}

}  // namespace ZarnOStream
}  // namespace Detail

}  // namespace WOX
