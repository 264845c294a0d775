#ifndef ZARN_PRIVATE_WIRE_BODY_H
#define ZARN_PRIVATE_WIRE_BODY_H

#include <zarn/Logger.h>
#include <zarn/utils/byteorder.h>

#include <cstddef>
#include <cstring>
#include <string>

// Pieces shared by the wire bodies of messages and requests.  Pure
// functions; the logging one goes through Logger and may run on any thread.
namespace WOX {

// A 16-bit big-endian length and the text's bytes.  The length travels
// modulo 65536 and only that many bytes follow, so a reader never loses its
// place; the caller sized dest for the full text.  Returns the end.
inline unsigned char* put_text16(unsigned char* p, const std::string& s)
{
    const uint16_t n = static_cast<uint16_t>(s.size());
    put_be16(p, n);
    std::memcpy(p + 2, s.data(), n);
    return p + 2 + n;
}

// n bytes at offset `at` of some buffer.
struct ByteSpan {
    size_t at;
    size_t n;
};

// Where the key and the authentication text of a request body lie (the
// login request's secrets: its key-agreement value and its token), as the
// body's parser reads them, offsets into the body.  A text the body does not
// hold is an empty span; false for a body the parser refuses.
bool request_secret_spans(const void* body, size_t len, bool extended, ByteSpan* key, ByteSpan* auth);

// A refused body: the error line `what` at `level`, then a dump of the len
// bytes at src and a newline, as one log line.  When `withheld` bytes that
// follow were kept out of the dump (secrets), a last line says how many, so
// that the error line itself stays as callers grep for it.
void log_refused_body(LogLevel level, const char* file, int line, const std::string& what, const void* src,
                      size_t len, size_t withheld = 0);

}  // namespace WOX

#endif
