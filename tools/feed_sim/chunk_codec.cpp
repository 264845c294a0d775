/*
 * Cuts bytes into length-prefixed chunks and joins arriving chunks back into one continuous
 * stream. Between calls the reader keeps the bytes of an unfinished chunk and a single inflate
 * state, so compressed chunks must be fed in the order they were made. The first inflate error is
 * kept and ends all further reading.
 */
#include "chunk_codec.h"

#include <zarn/utils/byteorder.h>

#include <algorithm>
#include <cstring>

namespace feedsim {

void append_chunks(std::string& out, const void* data, size_t n, bool compressed, size_t max_payload)
{
    // A limit of 0 would loop forever on empty chunks, and a length of 2048 (0x0800) would read as
    // the compressed bit with length 0.
    max_payload = std::min(std::max<size_t>(max_payload, 1), CHUNK_MAX_PAYLOAD);
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const size_t len = std::min(n, max_payload);
        unsigned char header[CHUNK_HEADER_SIZE];
        WOX::put_be16(header, static_cast<uint16_t>(len | (compressed ? CHUNK_COMPRESSED : 0)));
        out.append(reinterpret_cast<const char*>(header), sizeof header);
        out.append(p, len);
        p += len;
        n -= len;
    }
}

ChunkReader::ChunkReader()
{
    std::memset(&m_zs, 0, sizeof m_zs);
    m_zs_ready = inflateInit(&m_zs) == Z_OK;
    if (!m_zs_ready) m_inflate_error = Z_MEM_ERROR;
}

ChunkReader::~ChunkReader()
{
    if (m_zs_ready) inflateEnd(&m_zs);
}

ChunkReader::Status ChunkReader::feed(const void* data, size_t n, std::string& stream)
{
    if (m_inflate_error != Z_OK) return INFLATE_FAILED;
    m_pending.append(static_cast<const char*>(data), n);
    const unsigned char* base = reinterpret_cast<const unsigned char*>(m_pending.data());
    size_t pos = 0;
    while (m_pending.size() - pos >= CHUNK_HEADER_SIZE) {
        const uint16_t header = WOX::get_be16(base + pos);
        const size_t len = header & CHUNK_LENGTH_MASK;
        // If the header says 5 bytes and 3 have come, pos stays on the header and the next call
        // reads it again.
        if (m_pending.size() - pos - CHUNK_HEADER_SIZE < len) break;
        const unsigned char* payload = base + pos + CHUNK_HEADER_SIZE;
        if (header & CHUNK_COMPRESSED) {
            ++m_compressed_chunks;
            if (!inflate_payload(payload, len, stream)) return INFLATE_FAILED;
        } else {
            stream.append(reinterpret_cast<const char*>(payload), len);
        }
        ++m_chunks;
        pos += CHUNK_HEADER_SIZE + len;
    }
    // Erased once, after the loop, because base points into m_pending.
    m_pending.erase(0, pos);
    return OK;
}

bool ChunkReader::inflate_payload(const unsigned char* p, size_t n, std::string& stream)
{
    m_zs.next_in = const_cast<Bytef*>(p);
    m_zs.avail_in = static_cast<uInt>(n);
    unsigned char out[16384];
    for (;;) {
        m_zs.next_out = out;
        m_zs.avail_out = sizeof out;
        const int r = inflate(&m_zs, Z_SYNC_FLUSH);
        stream.append(reinterpret_cast<const char*>(out), sizeof out - m_zs.avail_out);
        // The stream never ends on a live connection: its end is a fault too.
        if (r != Z_OK && !(r == Z_BUF_ERROR && m_zs.avail_in == 0)) {
            m_inflate_error = r == Z_STREAM_END ? Z_DATA_ERROR : r;
            return false;
        }
        // Room left in out means the input is used up. A full buffer may hide more output, so
        // inflate runs again; Z_BUF_ERROR with no input left then only means there was none.
        if (m_zs.avail_out != 0) return true;
    }
}

}  // namespace feedsim
