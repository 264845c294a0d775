/*
 * Keeps the positions of byte spans in outgoing data and overwrites them with '*' on request.
 * Spans enter through framed() as offsets into the payload, chunked() turns them into offsets in
 * the queued output, and written() moves those forward as bytes leave the front.
 */
#include <zarn/private/outgoing_secrets.h>
#include <zarn/private/transport_chunks.h>

#include <algorithm>

namespace WOX {

void OutgoingSecrets::framed(const std::vector<ByteSpan>& spans)
{
    m_framed.insert(m_framed.end(), spans.begin(), spans.end());
}

void OutgoingSecrets::chunked(size_t out_base)
{
    // A span that runs over a chunk boundary becomes one span per chunk, so
    // that no header byte is masked.
    for (const ByteSpan& s : m_framed) {
        for (size_t at = s.at, end = s.at + s.n; at < end;) {
            // An at exactly on a boundary yields the next boundary, so piece is never zero and the
            // loop always advances.
            const size_t chunk_end = (at / CHUNK_MAX_PAYLOAD + 1) * CHUNK_MAX_PAYLOAD;
            const size_t piece = std::min(end, chunk_end) - at;
            m_queued.push_back(ByteSpan{out_base + chunked_offset(at), piece});
            at += piece;
        }
    }
    m_framed.clear();
}

void OutgoingSecrets::written(size_t n)
{
    size_t kept = 0;
    for (const ByteSpan& s : m_queued) {
        if (s.at + s.n <= n) continue;
        // A partly written span keeps its tail: with n = 10, a span at 6 of length 8 becomes one
        // at 0 of length 4.
        const size_t at = std::max(s.at, n);
        m_queued[kept++] = ByteSpan{at - n, s.at + s.n - at};
    }
    m_queued.resize(kept);
}

void OutgoingSecrets::clear()
{
    m_framed.clear();
    m_queued.clear();
}

size_t OutgoingSecrets::mask(unsigned char* front, size_t n) const
{
    size_t masked = 0;
    for (const ByteSpan& s : m_queued) {
        if (s.at >= n) continue;
        const size_t end = std::min(s.at + s.n, n);
        std::fill(front + s.at, front + end, static_cast<unsigned char>('*'));
        masked += end - s.at;
    }
    return masked;
}

}  // namespace WOX
