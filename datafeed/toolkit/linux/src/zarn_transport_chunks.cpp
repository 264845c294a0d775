#include <zarn/private/conn_log.h>
#include <zarn/private/transport_chunks.h>

#include <cstring>
#include <string>

namespace WOX {

InflateStream::InflateStream() : m_active(false)
{
    std::memset(&m_strm, 0, sizeof m_strm);  // null allocators, no input, no state
}

InflateStream::~InflateStream()
{
    if (m_active) inflateEnd(&m_strm);
}

int InflateStream::begin()
{
    if (m_active) end();
    std::memset(&m_strm, 0, sizeof m_strm);
    const int rc = inflateInit(&m_strm);
    m_active = rc == Z_OK;
    // The line's stream never reaches its end, so its adler32 would never be
    // checked: skip computing it. Bad deflate data is still refused.
    if (m_active) (void)inflateValidate(&m_strm, 0);
    return rc;
}

int InflateStream::end()
{
    if (!m_active) return Z_STREAM_ERROR;  // zlib's own answer for a stream never begun
    m_active = false;
    return inflateEnd(&m_strm);
}

int zlib_inflate(z_stream* strm, const void* data, unsigned int size, DynBuffer& out)
{
    strm->next_in = static_cast<Bytef*>(const_cast<void*>(data));
    strm->avail_in = size;
    // Output is reserved in steps of eight times the input; a payload that
    // expands further simply takes several steps.
    const unsigned int step = size > 0 && size <= 0x1FFFFFFFu ? size * 8 : 4096;
    for (;;) {
        strm->next_out = out.reserve_write(step);
        strm->avail_out = step;
        const int rc = inflate(strm, Z_SYNC_FLUSH);
        if (rc == Z_OK) {
            const unsigned int produced = step - strm->avail_out;
            out.commit_write(produced);
            if (strm->avail_out != 0) return 0;  // all input consumed, nothing pending
            continue;
        }
        if (rc == Z_BUF_ERROR && strm->avail_in == 0 && strm->avail_out == step) return 0;
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "inflate failed; e: " + std::to_string(rc) +
                                          ", desc: " + (strm->msg ? strm->msg : "") + "\n");
        return rc;
    }
}

int dechunk(DynBuffer& in, InflateStream& strm, DynBuffer& out)
{
    const unsigned char* p = in.data();
    const size_t n = in.size();
    size_t off = 0;
    int rc = 0;
    while (n - off >= CHUNK_HEADER_SIZE) {
        const unsigned header = static_cast<unsigned>(p[off]) << 8 | p[off + 1];
        const size_t len = header & CHUNK_LENGTH_MASK;
        if (n - off - CHUNK_HEADER_SIZE < len) break;  // incomplete chunk waits for more bytes
        const unsigned char* payload = p + off + CHUNK_HEADER_SIZE;
        if (header & CHUNK_COMPRESSED) {
            // A compressed chunk on a line whose stream failed to begin is
            // refused like any other inflate failure.
            rc = strm.active() ? zlib_inflate(strm.get(), payload, static_cast<unsigned>(len), out) : Z_STREAM_ERROR;
            if (rc != 0) {
                ZARN_CONN_LOG(ZARN_LOG_ERROR, "zlib_inflate failed; e: " + std::to_string(rc) + "\n");
                break;
            }
        } else {
            out.append(payload, len);
        }
        off += CHUNK_HEADER_SIZE + len;
    }
    in.erase(off);
    return rc;
}

void chunk_stream(const unsigned char* data, size_t n, DynBuffer& out)
{
    while (n > 0) {
        const size_t len = n < CHUNK_MAX_PAYLOAD ? n : CHUNK_MAX_PAYLOAD;
        const unsigned char header[CHUNK_HEADER_SIZE] = {static_cast<unsigned char>(len >> 8),
                                                         static_cast<unsigned char>(len & 0xFF)};
        out.append(header, sizeof header);
        out.append(data, len);
        data += len;
        n -= len;
    }
}

}  // namespace WOX
