#ifndef FEEDSIM_DEFLATE_STREAM_H
#define FEEDSIM_DEFLATE_STREAM_H

// The compressing half of one feed connection: one zlib stream (zlib
// wrapper, default window, fastest level: the simulator's sending rate
// matters more than the ratio) for the connection's whole life, flushed
// with Z_SYNC_FLUSH at the end of every write so that the peer can inflate
// each write as soon as it arrives.  Used by one thread at a time.

#include <zlib.h>

#include <cstddef>
#include <string>

namespace feedsim {

class DeflateStream {
public:
    DeflateStream();
    ~DeflateStream();
    DeflateStream(const DeflateStream&) = delete;
    DeflateStream& operator=(const DeflateStream&) = delete;

    // Compresses `n` bytes, sync-flushed, and appends the output to `out`.
    // False when zlib fails (the stream is then unusable).
    bool compress(const void* data, size_t n, std::string& out);

private:
    z_stream m_zs;
    bool m_ready = false;
};

}  // namespace feedsim

#endif
