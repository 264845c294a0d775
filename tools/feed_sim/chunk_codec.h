#ifndef FEEDSIM_CHUNK_CODEC_H
#define FEEDSIM_CHUNK_CODEC_H

// The chunk layer of the feed socket, written for the simulator on its own
// so that it checks the client's side instead of sharing its code.
//
// A chunk is a 16-bit big-endian header and a payload: bits 0-10 the payload
// length (0 to 2047), bit 11 set when the payload is part of the
// connection's one zlib stream, bits 12-15 unused.  Chunk boundaries have
// nothing to do with message boundaries.
//
// Pure functions over bytes plus a reader that owns one inflate stream; no
// sockets, threads or clocks.  A ChunkReader is used by one thread at a time.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace feedsim {

constexpr size_t CHUNK_MAX_PAYLOAD = 2047;
constexpr uint16_t CHUNK_LENGTH_MASK = 0x07FF;
constexpr uint16_t CHUNK_COMPRESSED = 0x0800;
constexpr size_t CHUNK_HEADER_SIZE = 2;

// Appends `n` payload bytes cut into chunks of at most `max_payload` bytes
// (clamped to 1..2047), each behind its header; `compressed` sets bit 11 on
// every header.  Nothing is appended for n == 0.
void append_chunks(std::string& out, const void* data, size_t n, bool compressed,
                   size_t max_payload = CHUNK_MAX_PAYLOAD);

// Takes chunks apart as bytes arrive, in any fragments.  Plain payloads go
// to the stream as they are; compressed ones through the reader's inflate
// stream (zlib wrapper, default window), which lives as long as the reader.
class ChunkReader {
public:
    enum Status { OK, INFLATE_FAILED };

    ChunkReader();
    ~ChunkReader();
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    // Buffers the bytes, then moves every complete chunk's content to the
    // end of `stream`.  An incomplete chunk waits for the next call.  After
    // INFLATE_FAILED the reader refuses everything that follows.
    Status feed(const void* data, size_t n, std::string& stream);

    size_t buffered() const { return m_pending.size(); }
    size_t chunks_read() const { return m_chunks; }
    size_t compressed_chunks_read() const { return m_compressed_chunks; }
    // zlib's code and text of the failure, for the record.
    int inflate_error() const { return m_inflate_error; }

private:
    bool inflate_payload(const unsigned char* p, size_t n, std::string& stream);

    z_stream m_zs;
    bool m_zs_ready = false;
    std::string m_pending;
    size_t m_chunks = 0;
    size_t m_compressed_chunks = 0;
    int m_inflate_error = Z_OK;
};

}  // namespace feedsim

#endif
