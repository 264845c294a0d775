#ifndef ZARN_UTILS_OSTREAM_H
#define ZARN_UTILS_OSTREAM_H

#include <zarn/detail/export.h>
#include <zarn/sys/time.h>

#include <cstddef>
#include <cstdio>
#include <ostream>
#include <string>

// Formatting aids for log and error texts.  None takes a lock or keeps state;
// each may be used from any thread on a stream that thread owns.  Every one
// exists for narrow and wide streams with the same output.  A null text or
// buffer prints "(null)".
namespace WOX {

// Address, hexadecimal and character dump of a byte range, 16 bytes a row:
//     os << hex_dump(buf, size, 0, 4294967295);
// A begin_addr of 0 starts the dump on a new line; at most max_size bytes
// are dumped.  Hex digits follow the stream's uppercase flag; the stream's
// format state is left as it was.  The record only points at the bytes.
// The bytes of every secret the library was handed show as '*' (2a), and a
// note " (N bytes of secrets shown as '*')" ends the line the dump starts
// on (a line of its own for a dump with its own first address), so a
// masked byte can be told from a real '*'.
struct hex_dump {
    hex_dump(const void* buff_, size_t size_, size_t begin_addr_, size_t max_size_)
        : buff(buff_), size(size_), begin_addr(begin_addr_), max_size(max_size_)
    {
    }
    const void* buff;
    size_t size;
    size_t begin_addr;
    size_t max_size;
};
ZARN_API std::ostream& operator<<(std::ostream& os, const hex_dump& val);
ZARN_API std::wostream& operator<<(std::wostream& os, const hex_dump& val);

// The same rows through stdio, addresses from start, no leading newline
// (the note of masked bytes, when there is one, on a line before them);
// nothing for a size of 0 or less.  fp is flushed in every case.
ZARN_API void hexdump_file(const void* buff, int size, int start, FILE* fp);

// Local date and time "MM/DD/YY hh:mm:ss", with ".mmm" when m >= 0.
struct print_time {
    explicit print_time(sys_time_t t_, int m_ = -1) : t(t_), m(m_) {}
    sys_time_t t;
    int m;  // milliseconds; negative for none
};
ZARN_API std::ostream& operator<<(std::ostream& os, const print_time& val);
ZARN_API std::wostream& operator<<(std::wostream& os, const print_time& val);

// A program's arguments: " argc:2 { {prog}, {-v} }".
struct args_dump {
    args_dump(int argc_, char** argv_) : argc(argc_), argv(argv_) {}
    int argc;
    char** argv;
};
ZARN_API std::ostream& operator<<(std::ostream& os, const args_dump& val);
ZARN_API std::wostream& operator<<(std::wostream& os, const args_dump& val);

// val with a backslash before each of ( ) [ \ ] { | }, so that it can stand
// inside a bracketed list.  The wide form widens through the stream's locale.
ZARN_API std::ostream& escape_container_string(std::ostream& os, const std::string& val);
ZARN_API std::wostream& escape_container_string(std::wostream& os, const std::string& val);

namespace Detail {
// Wide text into narrow log texts, converted by the global locale; a
// character it cannot encode is dropped, a null text writes nothing.  Bring
// into scope with
//     using namespace WOX::Detail::ZarnOStream;
namespace ZarnOStream {
ZARN_API std::ostream& operator<<(std::ostream& stream, const std::wstring& x);
ZARN_API std::ostream& operator<<(std::ostream& stream, const wchar_t* x);
ZARN_API std::ostream& operator<<(std::ostream& stream, wchar_t ch);
}  // namespace ZarnOStream
}  // namespace Detail

}  // namespace WOX

#endif
