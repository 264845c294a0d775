/*
 * Turns message-stream bytes into wire chunks, and uses the same path to build a recorded update
 * stream without a session. m_packed is only scratch space, while the deflate stream keeps its
 * state from one write to the next.
 */
#include "wire_writer.h"

#include "frame_codec.h"
#include "record_book.h"

#include <algorithm>

namespace feedsim {

bool WireWriter::write(const std::string& stream, bool compress, size_t chunk_limit, std::string& wire)
{
    if (stream.empty()) return true;
    if (!compress) {
        append_chunks(wire, stream.data(), stream.size(), false, chunk_limit);
        return true;
    }
    // Cleared first because the previous write's output is still in it.
    m_packed.clear();
    const bool ok = m_deflate.compress(stream.data(), stream.size(), m_packed);
    append_chunks(wire, m_packed.data(), m_packed.size(), true, chunk_limit);
    return ok;
}

std::string recorded_updates(size_t count, size_t per_write, bool compress, size_t records, size_t fields)
{
    records = std::max<size_t>(records, 1);
    per_write = std::max<size_t>(per_write, 1);
    RecordBook book;
    book.generate("SIM", records, fields);
    WireWriter writer;
    std::string wire, stream;
    for (size_t i = 0; i < count; ++i) {
        const size_t r = i % records;  // generated in order: index r is key "SYM" r
        book.append_update(stream, r, int(r) + 1);
        // The last update flushes a short batch: count 5 with per_write 2 writes after updates 2,
        // 4 and 5.
        if ((i + 1) % per_write == 0 || i + 1 == count) {
            writer.write(stream, compress, CHUNK_MAX_PAYLOAD, wire);
            stream.clear();
        }
    }
    return wire;
}

}  // namespace feedsim
