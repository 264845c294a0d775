/*
 * Compresses successive buffers as one zlib stream, flushed after each so the receiver can decode
 * all it has been given; later output may refer back to earlier data, so order matters.
 */
#include "deflate_stream.h"

#include <cstring>

namespace feedsim {

DeflateStream::DeflateStream()
{
    std::memset(&m_zs, 0, sizeof m_zs);
    m_ready = deflateInit(&m_zs, Z_BEST_SPEED) == Z_OK;
}

DeflateStream::~DeflateStream()
{
    if (m_ready) deflateEnd(&m_zs);
}

bool DeflateStream::compress(const void* data, size_t n, std::string& out)
{
    if (!m_ready) return false;
    m_zs.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    m_zs.avail_in = static_cast<uInt>(n);
    unsigned char buf[16384];
    // Z_SYNC_FLUSH is done once deflate leaves output room unused.
    do {
        m_zs.next_out = buf;
        m_zs.avail_out = sizeof buf;
        const int r = deflate(&m_zs, Z_SYNC_FLUSH);
        // If the flush exactly filled buf, the extra round yields Z_BUF_ERROR and no bytes, which
        // ends the loop normally.
        if (r != Z_OK && r != Z_BUF_ERROR) {
            m_ready = false;
            return false;
        }
        out.append(reinterpret_cast<const char*>(buf), sizeof buf - m_zs.avail_out);
    } while (m_zs.avail_out == 0);
    return true;
}

}  // namespace feedsim
