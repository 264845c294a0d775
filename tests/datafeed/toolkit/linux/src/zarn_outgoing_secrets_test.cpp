/*
 * Checks that masking finds secret bytes at their place in the outgoing buffer. Spans start as
 * offsets in a framed message; chunked moves them behind the queued bytes and chunk headers,
 * written shifts them down as bytes leave, and mask overwrites what falls inside the given range.
 * The order framed, chunked, written matters, since a span masks nothing until it has been
 * chunked.
 */
#include <zarn/private/outgoing_secrets.h>
#include <zarn/private/transport_chunks.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace WOX;

namespace {

// The first n bytes of a buffer of 'x' as the dump would show them.
std::string shown(const OutgoingSecrets& s, size_t n, size_t* masked)
{
    std::string bytes(n, 'x');
    *masked = s.mask(reinterpret_cast<unsigned char*>(&bytes[0]), n);
    return bytes;
}

TEST(ChunkedOffset, StreamBytesLandBehindTheirChunkHeaders)
{
    // Each chunk holds 2047 stream bytes behind a two-byte header. Offset 2047 opens the second
    // chunk, so it moves by two headers to 2051.
    EXPECT_EQ(chunked_offset(0), 2u);
    EXPECT_EQ(chunked_offset(2046), 2048u);
    EXPECT_EQ(chunked_offset(2047), 2051u);
    EXPECT_EQ(chunked_offset(4094), 4100u);
    // Checked against the chunker itself.
    std::vector<unsigned char> stream(5000);
    for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<unsigned char>(i * 7 + 1);
    DynBuffer out(16);
    chunk_stream(stream.data(), stream.size(), out);
    for (size_t i = 0; i < stream.size(); ++i) ASSERT_EQ(out.data()[chunked_offset(i)], stream[i]) << i;
}

TEST(OutgoingSecrets, SpansFollowTheBytesThroughChunksAndWrites)
{
    OutgoingSecrets s;
    size_t masked = 0;
    s.framed({ByteSpan{3, 4}});
    EXPECT_EQ(shown(s, 20, &masked), std::string(20, 'x')) << "not in sock_out_buff yet";
    s.chunked(10);  // behind 10 bytes already queued and a chunk header
    // 10 queued bytes, a 2-byte header and offset 3 put the span at 15..18. After 16 bytes are
    // written, what remains of it lies at 0..2.
    EXPECT_EQ(shown(s, 20, &masked), "xxxxxxxxxxxxxxx****x");
    EXPECT_EQ(masked, 4u);
    EXPECT_EQ(shown(s, 17, &masked), "xxxxxxxxxxxxxxx**");
    EXPECT_EQ(masked, 2u);
    s.written(16);  // half of the span went out
    EXPECT_EQ(shown(s, 4, &masked), "***x");
    EXPECT_EQ(masked, 3u);
    s.written(3);
    EXPECT_EQ(shown(s, 4, &masked), "xxxx");
    EXPECT_EQ(masked, 0u);
}

TEST(OutgoingSecrets, ASpanOverAChunkBoundarySkipsTheHeader)
{
    OutgoingSecrets s;
    // Stream bytes 2045 and 2046 land at 2047 and 2048, and the next two at 2051 and 2052, behind
    // the second header.
    s.framed({ByteSpan{2045, 4}});
    s.chunked(0);
    size_t masked = 0;
    const std::string bytes = shown(s, 2053, &masked);
    EXPECT_EQ(masked, 4u);
    EXPECT_EQ(bytes.substr(2045, 8), "xx**xx**");  // payload 2045..2046, header, payload 0..1
}

TEST(OutgoingSecrets, ClearForgetsEverySpan)
{
    OutgoingSecrets s;
    s.framed({ByteSpan{0, 2}});
    s.chunked(0);
    // This span is framed but not chunked when clear runs, so both stages must be emptied; the
    // later chunked call would otherwise bring it back.
    s.framed({ByteSpan{0, 2}});
    s.clear();
    s.chunked(0);
    size_t masked = 0;
    EXPECT_EQ(shown(s, 8, &masked), std::string(8, 'x'));
    EXPECT_EQ(masked, 0u);
}

}  // namespace
