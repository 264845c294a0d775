#ifndef ZARN_PRIVATE_TRANSPORT_CHUNKS_H
#define ZARN_PRIVATE_TRANSPORT_CHUNKS_H

#include <zarn/DynBuffer.h>

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The chunk layer of the feed connection, apart from the socket.  On the
// wire each direction is a stream of chunks: a 16-bit big-endian header (low
// 11 bits the payload length, bit 0x0800 set for a compressed payload, the
// top four bits ignored) and the payload.  The compressed payloads of one
// connection, in order, form one zlib stream.  The library never compresses.
//
// Everything here works on buffers handed in; no socket, thread or clock.
// Not thread-safe: the connection's lock guards the buffers and the stream.
namespace WOX {

constexpr size_t CHUNK_HEADER_SIZE = 2;
constexpr unsigned CHUNK_LENGTH_MASK = 0x07FF;
constexpr unsigned CHUNK_COMPRESSED = 0x0800;
constexpr size_t CHUNK_MAX_PAYLOAD = 2047;

// One connection's inflate stream.  Constructed fully zeroed and not begun,
// so ending or destroying a stream that never began is safe.
class InflateStream {
public:
    InflateStream();
    ~InflateStream();
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    // A fresh stream (zlib wrapper, default window), ending a running one
    // first; 0 or zlib's code.
    int begin();
    // Ends the stream; zlib's code, Z_STREAM_ERROR when none is running.
    int end();
    bool active() const { return m_active; }
    z_stream* get() { return &m_strm; }

    // A copy of the running stream to go back to: save() takes it (false
    // when there is no stream or no memory), restore() makes it the stream
    // again (false, with no stream left running, when that fails), and
    // drop_saved() lets it go.
    bool save();
    bool restore();
    void drop_saved();
    // Room to join chunk payloads in, kept between calls.
    std::vector<unsigned char>& joined() { return m_joined; }

private:
    z_stream m_strm;
    z_stream m_saved;
    bool m_active;
    bool m_saved_active;
    std::vector<unsigned char> m_joined;
};

// Inflates size bytes through strm with sync flushes and appends all output
// to out, however far it expands.  0, or zlib's code of the failing step
// (the end of the stream counts as a failure), logged with zlib's text.
int zlib_inflate(z_stream* strm, const void* data, unsigned int size, DynBuffer& out);

constexpr size_t DECHUNK_NO_BUDGET = static_cast<size_t>(-1);

// Takes complete chunks from the front of in: plain payloads are appended to
// out, compressed ones inflated into it through strm (runs of them in one
// call).  An incomplete chunk stays in in for the next call.  Once out has
// grown by budget bytes no further chunk is taken: the rest stays in in, so
// that a hostile stream that inflates a thousandfold cannot make one call
// swell out without bound (a single chunk may still pass the budget by its
// own output, at most about 2 MB).  0, or the code of a failed inflate
// (logged); chunks before the failing one stay taken, and out holds exactly
// their output.
int dechunk(DynBuffer& in, InflateStream& strm, DynBuffer& out, size_t budget = DECHUNK_NO_BUDGET);

// True when a whole chunk waits at the front of in.
bool has_complete_chunk(const DynBuffer& in);

// Appends n bytes of outgoing stream to out as plain chunks of at most
// CHUNK_MAX_PAYLOAD bytes each.
void chunk_stream(const unsigned char* data, size_t n, DynBuffer& out);
// What chunk_stream appends for n bytes of stream: the bytes and a header
// for each chunk.
constexpr size_t chunked_size(size_t n)
{
    return n + CHUNK_HEADER_SIZE * ((n + CHUNK_MAX_PAYLOAD - 1) / CHUNK_MAX_PAYLOAD);
}
// Where chunk_stream puts the stream's byte at stream_offset, counted from
// the first byte it appends.
inline size_t chunked_offset(size_t stream_offset)
{
    return stream_offset / CHUNK_MAX_PAYLOAD * (CHUNK_HEADER_SIZE + CHUNK_MAX_PAYLOAD) + CHUNK_HEADER_SIZE +
           stream_offset % CHUNK_MAX_PAYLOAD;
}

}  // namespace WOX

#endif
