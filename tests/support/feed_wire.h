#ifndef ZARN_TESTS_FEED_WIRE_H
#define ZARN_TESTS_FEED_WIRE_H

// The server's side of the feed wire for tests, written from the wire format
// itself and zlib's own deflate, not from the library's encoder: frames
// (type byte, 24-bit big-endian length, body), plain chunks (16-bit
// big-endian header, 11-bit length) and compressed chunks (bit 0x0800) of
// one deflate stream sync-flushed per chunk.  Also the reverse, to read what
// the library wrote.

#include "bytes.h"

#include <zarn/detail/RT_Message.h>

#include <zlib.h>

#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarn_test {

// header bytes then body, built without temporaries (gcc 12 misreads those)
inline Bytes joined(std::initializer_list<unsigned> header, const unsigned char* body, size_t n)
{
    Bytes out;
    out.reserve(header.size() + n);
    for (unsigned b : header) out.push_back(static_cast<unsigned char>(b));
    out.insert(out.end(), body, body + n);
    return out;
}

inline Bytes frame(char type, const Bytes& body)
{
    const unsigned n = static_cast<unsigned>(body.size());
    return joined({static_cast<unsigned char>(type), (n >> 16) & 0xFFu, (n >> 8) & 0xFFu, n & 0xFFu}, body.data(), n);
}

// A tag-0 control message with key and, when given, error code and text.
inline WOX::RT_Message control(const std::string& key, int error = 0, const std::string& text = "")
{
    WOX::RT_Message m;
    m.set_tag(0);
    m.set_key(key.c_str(), static_cast<int>(key.size()));
    if (error != 0 || !text.empty()) m.set_error(error, text.c_str(), static_cast<int>(text.size()));
    return m;
}

// A data message with the tag, key and fields 100.. holding "1".."n".
inline WOX::RT_Message data_message(int tag, const std::string& key, int n_fields)
{
    WOX::RT_Message m;
    m.set_tag(tag);
    m.set_key(key.c_str());
    for (int i = 0; i < n_fields; ++i) m.set(100 + i, std::to_string(i + 1).c_str());
    return m;
}

inline Bytes plain_chunk(const Bytes& payload, unsigned top_bits = 0)
{
    if (payload.size() > 2047) throw std::logic_error("chunk payload over 2047 bytes");
    const unsigned h = top_bits << 12 | static_cast<unsigned>(payload.size());
    return joined({h >> 8, h & 0xFFu}, payload.data(), payload.size());
}

// The stream cut into plain chunks of at most `size` bytes.
inline Bytes plain_chunks(const Bytes& stream, size_t size = 2047)
{
    Bytes out;
    for (size_t off = 0; off < stream.size(); off += size)
        out = out + plain_chunk(Bytes(stream.begin() + off, stream.begin() + std::min(stream.size(), off + size)));
    return out;
}

// One connection's compressed stream: every call deflates its input with a
// sync flush and wraps the output in compressed chunks.
class Deflater {
public:
    Deflater()
    {
        std::memset(&m_z, 0, sizeof m_z);
        if (deflateInit(&m_z, Z_DEFAULT_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit");
    }
    ~Deflater() { deflateEnd(&m_z); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The compressed bytes of stream, sync-flushed (finish: ends the stream).
    Bytes deflate_bytes(const Bytes& stream, bool finish = false)
    {
        Bytes out;
        m_z.next_in = const_cast<Bytef*>(stream.data());
        m_z.avail_in = static_cast<uInt>(stream.size());
        unsigned char buf[4096];
        do {
            m_z.next_out = buf;
            m_z.avail_out = sizeof buf;
            ::deflate(&m_z, finish ? Z_FINISH : Z_SYNC_FLUSH);
            out.insert(out.end(), buf, buf + (sizeof buf - m_z.avail_out));
        } while (m_z.avail_out == 0);
        return out;
    }
    // The same in compressed chunks of at most 2047 payload bytes.
    Bytes chunks(const Bytes& stream, bool finish = false)
    {
        const Bytes z = deflate_bytes(stream, finish);
        Bytes out;
        for (size_t off = 0; off < z.size(); off += 2047) {
            const unsigned n = static_cast<unsigned>(std::min<size_t>(2047, z.size() - off));
            const Bytes chunk = joined({0x08u | n >> 8, n & 0xFFu}, z.data() + off, n);
            out.insert(out.end(), chunk.begin(), chunk.end());
        }
        return out;
    }

private:
    z_stream m_z;
};

// What the library wrote, taken apart: chunks (never compressed) into a
// stream, the stream into frames.
struct WrittenFrame {
    char type;
    Bytes body;
};

inline std::vector<WrittenFrame> written_frames(const Bytes& wire, size_t* leftover = nullptr)
{
    Bytes stream;
    size_t off = 0;
    while (wire.size() - off >= 2) {
        const unsigned h = static_cast<unsigned>(wire[off]) << 8 | wire[off + 1];
        EXPECT_EQ(0u, h & 0xF800u) << "outgoing chunks carry only a length";
        const size_t n = h & 0x7FF;
        if (wire.size() - off - 2 < n) break;
        stream.insert(stream.end(), wire.begin() + off + 2, wire.begin() + off + 2 + n);
        off += 2 + n;
    }
    std::vector<WrittenFrame> out;
    size_t s = 0;
    while (stream.size() - s >= 4) {
        const size_t n = static_cast<size_t>(stream[s + 1]) << 16 | static_cast<size_t>(stream[s + 2]) << 8 | stream[s + 3];
        const size_t head = stream[s] == 'V' ? 8 : 4;
        if (stream.size() - s < head + n) break;
        out.push_back({static_cast<char>(stream[s]), Bytes(stream.begin() + s + head, stream.begin() + s + head + n)});
        s += head + n;
    }
    if (leftover) *leftover = stream.size() - s + (wire.size() - off);
    return out;
}

inline WOX::RT_Message decoded(const Bytes& body)
{
    WOX::RT_Message m;
    EXPECT_EQ(0, m.deserialize(body.data(), static_cast<unsigned>(body.size())));
    return m;
}

inline std::string key_of(const WOX::RT_Message& m)
{
    int len = 0;
    const char* k = m.get_key(&len);
    return std::string(k, static_cast<size_t>(len));
}

}  // namespace zarn_test

#endif
