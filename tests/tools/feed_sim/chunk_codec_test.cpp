/*
 * Checks both directions of the chunk layer, which wraps a byte stream in pieces with a 2-byte
 * header. The low 11 bits of the header hold the payload length and bit 0x0800 marks a compressed
 * payload. Writing is tested by parsing the output by hand, so a mistake shared by writer and
 * reader cannot hide. Reading is tested with input cut at awkward places, and with compressed
 * chunks that form one zlib stream for the whole connection.
 */
#include "chunk_codec.h"

#include <bytes.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

using namespace feedsim;
using zarn_test::Bytes;
using zarn_test::operator+;

namespace {

Bytes bytes_of(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// zlib's own compress of the whole text: a complete zlib stream.
std::string zlib_compress(const std::string& plain)
{
    // compressBound gives the worst-case size. compress takes n as the room available and sets it
    // to the bytes used, so the string is cut to n afterwards.
    uLongf n = compressBound(uLong(plain.size()));
    std::string out(n, '\0');
    EXPECT_EQ(Z_OK, compress(reinterpret_cast<Bytef*>(&out[0]), &n,
                             reinterpret_cast<const Bytef*>(plain.data()), uLong(plain.size())));
    out.resize(n);
    return out;
}

TEST(ChunkWriting, HeadersAndCuts)
{
    struct Case {
        size_t size;
        bool compressed;
        size_t max_payload;
        Bytes headers;  // every chunk's header, in order
    };
    // 300 is 0x012C, and the compressed bit turns it into 0x092C. 2048 is one over the limit and
    // splits into 2047 and 1. An empty payload writes no chunk at all.
    const Case cases[] = {
        {300, false, 2047, {0x01, 0x2C}},
        {300, true, 2047, {0x09, 0x2C}},
        {2047, false, 2047, {0x07, 0xFF}},
        {2048, false, 2047, {0x07, 0xFF, 0x00, 0x01}},
        {4094, false, 2047, {0x07, 0xFF, 0x07, 0xFF}},
        {7, false, 3, {0x00, 0x03, 0x00, 0x03, 0x00, 0x01}},
        {5000, false, 9999, {0x07, 0xFF, 0x07, 0xFF, 0x03, 0x8A}},  // limit clamped to 2047
        {0, false, 2047, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.size);
        std::string payload;
        for (size_t i = 0; i < k.size; ++i) payload += char('a' + i % 26);
        std::string out;
        append_chunks(out, payload.data(), payload.size(), k.compressed, k.max_payload);
        Bytes headers;
        std::string rejoined;
        size_t pos = 0;
        while (pos < out.size()) {
            // The mask drops the compressed bit and the bits above it: 0x09 0x2C gives 0x012C, 300
            // bytes.
            const size_t len = (size_t(uint8_t(out[pos])) << 8 | uint8_t(out[pos + 1])) & 0x07FF;
            headers.push_back(uint8_t(out[pos]));
            headers.push_back(uint8_t(out[pos + 1]));
            rejoined += out.substr(pos + 2, len);
            pos += 2 + len;
        }
        EXPECT_EQ(k.headers, headers);
        EXPECT_EQ(payload, rejoined);
    }
}

TEST(ChunkReading, TakesChunksInAnyFragments)
{
    // Two plain chunks, one with the unused high bits set, and a chunk of 0.
    const Bytes wire = Bytes{0x00, 0x03} + std::string("abc") + Bytes{0xF0, 0x02} + std::string("de") +
                       Bytes{0x00, 0x00} + Bytes{0x00, 0x01} + std::string("f");
    // Both ends are included, so one of the two feeds is empty at the first and last cut. The
    // other cuts fall inside headers and payloads.
    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        SCOPED_TRACE(cut);
        ChunkReader r;
        std::string stream;
        ASSERT_EQ(ChunkReader::OK, r.feed(wire.data(), cut, stream));
        ASSERT_EQ(ChunkReader::OK, r.feed(wire.data() + cut, wire.size() - cut, stream));
        EXPECT_EQ("abcdef", stream);
        EXPECT_EQ(0u, r.buffered());
        EXPECT_EQ(4u, r.chunks_read());
    }
}

TEST(ChunkReading, KeepsAnIncompleteChunkForLater)
{
    ChunkReader r;
    std::string stream;
    const Bytes first = Bytes{0x00, 0x02} + std::string("ab") + Bytes{0x00, 0x04} + std::string("cd");
    ASSERT_EQ(ChunkReader::OK, r.feed(first.data(), first.size(), stream));
    EXPECT_EQ("ab", stream);
    // The second chunk's 2 header bytes and the 2 payload bytes that have arrived. None of it
    // reaches the stream until all 4 payload bytes are there.
    EXPECT_EQ(4u, r.buffered());
    const Bytes rest = bytes_of("ef");
    ASSERT_EQ(ChunkReader::OK, r.feed(rest.data(), rest.size(), stream));
    EXPECT_EQ("abcdef", stream);
}

TEST(ChunkReading, InflatesOneStreamAcrossChunks)
{
    std::string plain;
    for (int i = 0; i < 400; ++i) plain += "R\0\0\x10 update " + std::to_string(i) + ";";
    const std::string packed = zlib_compress(plain);
    // zlib's whole stream ends with its end mark, which a live connection
    // never sends: feed all but the last chunk, cut at 100 bytes.
    std::string wire;
    append_chunks(wire, packed.data(), packed.size(), true, 100);
    // Takes off the last chunk, its payload and 2 header bytes. With 250 packed bytes that is 50 +
    // 2. With 300 the remainder is 0, so the last chunk is a full 100 + 2.
    const size_t last = wire.size() - (packed.size() % 100 ? packed.size() % 100 : 100) - 2;
    ChunkReader r;
    std::string stream;
    ASSERT_EQ(ChunkReader::OK, r.feed(wire.data(), last, stream));
    EXPECT_EQ(plain.substr(0, stream.size()), stream);
    EXPECT_GT(stream.size(), 0u);
    // The end of the compressed stream counts as a failure.
    EXPECT_EQ(ChunkReader::INFLATE_FAILED, r.feed(wire.data() + last, wire.size() - last, stream));
    EXPECT_EQ(plain, stream);
}

TEST(ChunkReading, RefusesACompressedChunkThatIsNoZlib)
{
    ChunkReader r;
    std::string stream;
    const Bytes wire = Bytes{0x08, 0x04, 0xDE, 0xAD, 0xBE, 0xEF} + Bytes{0x00, 0x01} + std::string("x");
    EXPECT_EQ(ChunkReader::INFLATE_FAILED, r.feed(wire.data(), wire.size(), stream));
    EXPECT_EQ(Z_DATA_ERROR, r.inflate_error());
    // Even a well-formed plain chunk is refused now: the failure sticks to the reader.
    EXPECT_EQ(ChunkReader::INFLATE_FAILED, r.feed("\x00\x01y", 3, stream));
    EXPECT_EQ("", stream);
}

}  // namespace
