#include <zarn/private/conn_log.h>
#include <zarn/private/transport_chunks.h>

#include <cstring>
#include <string>
#include <vector>

namespace WOX {

InflateStream::InflateStream() : m_active(false), m_saved_active(false)
{
    std::memset(&m_strm, 0, sizeof m_strm);  // null allocators, no input, no state
    std::memset(&m_saved, 0, sizeof m_saved);
}

InflateStream::~InflateStream()
{
    drop_saved();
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
    drop_saved();
    m_active = false;
    return inflateEnd(&m_strm);
}

bool InflateStream::save()
{
    drop_saved();
    m_saved_active = m_active && inflateCopy(&m_saved, &m_strm) == Z_OK;
    return m_saved_active;
}

bool InflateStream::restore()
{
    if (!m_saved_active) return false;
    inflateEnd(&m_strm);
    m_active = inflateCopy(&m_strm, &m_saved) == Z_OK;
    drop_saved();
    return m_active;
}

void InflateStream::drop_saved()
{
    if (m_saved_active) inflateEnd(&m_saved);
    m_saved_active = false;
}

namespace {

void log_inflate_failed(int rc, const char* desc)
{
    ZARN_CONN_LOG(ZARN_LOG_ERROR, "inflate failed; e: " + std::to_string(rc) + ", desc: " + desc + "\n");
}

// What inflate_all gives when its output reached the cap with input left.
constexpr int OVER_CAP = -100;  // below every zlib code

// Inflates like zlib_inflate; logs a failure only when asked.  Stops with
// OVER_CAP once more than cap bytes came out and input is still left.
int inflate_all(z_stream* strm, const void* data, unsigned int size, DynBuffer& out, bool log,
                size_t cap = DECHUNK_NO_BUDGET)
{
    strm->next_in = static_cast<Bytef*>(const_cast<void*>(data));
    strm->avail_in = size;
    // Output is reserved in steps of eight times the input; a payload that
    // expands further simply takes several steps.
    const unsigned int step = size > 0 && size <= 0x1FFFFFFFu ? size * 8 : 4096;
    const size_t start = out.size();
    for (;;) {
        strm->next_out = out.reserve_write(step);
        strm->avail_out = step;
        const int rc = inflate(strm, Z_SYNC_FLUSH);
        if (rc == Z_OK) {
            const unsigned int produced = step - strm->avail_out;
            out.commit_write(produced);
            if (strm->avail_out != 0) return 0;  // all input consumed, nothing pending
            if (out.size() - start > cap) return OVER_CAP;
            continue;
        }
        if (rc == Z_BUF_ERROR && strm->avail_in == 0 && strm->avail_out == step) return 0;
        if (log) log_inflate_failed(rc, strm->msg ? strm->msg : "");
        return rc;
    }
}

// The complete chunk at the front of p[0..n): its header in *header and its
// whole size in *size; false when it is not all there.
bool complete_chunk(const unsigned char* p, size_t n, unsigned* header, size_t* size)
{
    if (n < CHUNK_HEADER_SIZE) return false;
    *header = static_cast<unsigned>(p[0]) << 8 | p[1];
    *size = CHUNK_HEADER_SIZE + (*header & CHUNK_LENGTH_MASK);
    return *size <= n;
}

// Inflates the compressed chunks of p[0..n), all complete, one call each,
// and stops before a chunk once out has grown by budget bytes; *taken is how
// far the chunks inflated reach.
int inflate_each(const unsigned char* p, size_t n, z_stream* strm, DynBuffer& out, size_t budget, size_t* taken)
{
    unsigned header = 0;
    size_t size = 0;
    const size_t start = out.size();
    for (*taken = 0; complete_chunk(p + *taken, n - *taken, &header, &size); *taken += size) {
        if (out.size() - start >= budget) return 0;
        const int rc = inflate_all(strm, p + *taken + CHUNK_HEADER_SIZE, static_cast<unsigned>(size - CHUNK_HEADER_SIZE),
                                   out, true);
        if (rc != 0) return rc;
    }
    return 0;
}

// Inflates a run of complete compressed chunks p[0..n), in the limits of
// dechunk's budget.  Several are joined and inflated in one call: within one
// call inflate copies repeated strings straight from the output it has
// written, across calls only through its window, which makes chunk-sized
// calls about a third slower.  A joined run that fails, or that expands past
// the budget, starts again from a copy of the stream taken before it, a
// chunk at a time: the output and the failing chunk are then exactly those
// of single calls, and the budget is checked between chunks.
int inflate_run(const unsigned char* p, size_t n, InflateStream& strm, DynBuffer& out, size_t budget, size_t* taken)
{
    unsigned header = 0;
    size_t size = 0;
    complete_chunk(p, n, &header, &size);
    if (size == n || !strm.save()) return inflate_each(p, n, strm.get(), out, budget, taken);
    std::vector<unsigned char>& joined = strm.joined();
    joined.clear();
    for (size_t at = 0; complete_chunk(p + at, n - at, &header, &size); at += size)
        joined.insert(joined.end(), p + at + CHUNK_HEADER_SIZE, p + at + size);
    const size_t before = out.size();
    if (inflate_all(strm.get(), joined.data(), static_cast<unsigned>(joined.size()), out, false, budget) == 0) {
        strm.drop_saved();
        *taken = n;
        return 0;
    }
    out.resize(before);
    if (!strm.restore()) {
        *taken = 0;
        log_inflate_failed(Z_MEM_ERROR, "");
        return Z_MEM_ERROR;
    }
    return inflate_each(p, n, strm.get(), out, budget, taken);
}

}  // namespace

int zlib_inflate(z_stream* strm, const void* data, unsigned int size, DynBuffer& out)
{
    return inflate_all(strm, data, size, out, true);
}

int dechunk(DynBuffer& in, InflateStream& strm, DynBuffer& out, size_t budget)
{
    const unsigned char* p = in.data();
    const size_t n = in.size();
    const size_t start = out.size();
    size_t off = 0;
    int rc = 0;
    unsigned header = 0;
    size_t size = 0;
    while (out.size() - start < budget && complete_chunk(p + off, n - off, &header, &size)) {
        if (!(header & CHUNK_COMPRESSED)) {
            out.append(p + off + CHUNK_HEADER_SIZE, size - CHUNK_HEADER_SIZE);
            off += size;
            continue;
        }
        // A compressed chunk on a line whose stream failed to begin is
        // refused like any other inflate failure.
        if (!strm.active()) {
            rc = Z_STREAM_ERROR;
        } else {
            size_t run = size;
            while (complete_chunk(p + off + run, n - off - run, &header, &size) && (header & CHUNK_COMPRESSED))
                run += size;
            size_t taken = 0;
            rc = inflate_run(p + off, run, strm, out, budget - (out.size() - start), &taken);
            off += taken;
        }
        if (rc != 0) {
            ZARN_CONN_LOG(ZARN_LOG_ERROR, "zlib_inflate failed; e: " + std::to_string(rc) + "\n");
            break;
        }
    }
    in.erase(off);
    return rc;
}

bool has_complete_chunk(const DynBuffer& in)
{
    unsigned header = 0;
    size_t size = 0;
    return complete_chunk(in.data(), in.size(), &header, &size);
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
