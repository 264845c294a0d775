#ifndef FEEDSIM_WIRE_WRITER_H
#define FEEDSIM_WIRE_WRITER_H

// The server's write path of one connection: each write of message-stream
// bytes becomes chunks, plain or compressed through the connection's one
// deflate stream (sync-flushed per write).  Compression may be switched
// between writes; the deflate stream carries on where it was.  Used by one
// thread at a time.

#include "chunk_codec.h"
#include "deflate_stream.h"

#include <string>

namespace feedsim {

class WireWriter {
public:
    // Appends the chunks of `stream` to `wire`, payloads of at most
    // `chunk_limit` bytes.  False when compression failed.
    bool write(const std::string& stream, bool compress, size_t chunk_limit, std::string& wire);

private:
    DeflateStream m_deflate;
    std::string m_packed;
};

// The wire bytes a simulated server sends for `count` updates of generated
// records (`records` records of `fields` fields, updated round robin),
// `per_write` updates to a write: a recorded stream for benchmarks of the
// receive path, with no socket involved.
std::string recorded_updates(size_t count, size_t per_write, bool compress, size_t records = 100,
                             size_t fields = 10);

}  // namespace feedsim

#endif
