#include <zarn/private/transport_chunks.h>

#include "bytes.h"
#include "feed_wire.h"
#include "log_capture.h"

#include <gtest/gtest.h>

using namespace WOX;
using namespace zarn_test;

namespace {

Bytes contents(const DynBuffer& b) { return Bytes(b.begin(), b.end()); }

// Feeds raw bytes in the given pieces; what reached the stream and what
// stayed buffered.
struct Dechunked {
    int rc = 0;
    Bytes stream;
    size_t left = 0;
};

Dechunked dechunk_in_pieces(const Bytes& raw, const std::vector<size_t>& cuts, InflateStream& z)
{
    DynBuffer in(16), out(16);
    Dechunked r;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(raw.size());
    for (size_t to : ends) {
        in.append(raw.data() + from, to - from);
        from = to;
        r.rc = dechunk(in, z, out);
        if (r.rc != 0) break;
    }
    r.stream = contents(out);
    r.left = in.size();
    return r;
}

// Text that deflates to several chunks: lines with numbers from a fixed
// pseudo-random sequence, so they repeat only in part.
Bytes ticker_text(size_t lines)
{
    std::string t;
    uint32_t x = 12345;
    for (size_t i = 0; i < lines; ++i) {
        x = x * 1103515245u + 12345u;
        t += "SYM" + std::to_string(x % 97) + " px " + std::to_string(x >> 12) + " vol " + std::to_string(x % 7919) + "\n";
    }
    return text(t);
}

size_t chunk_count(const Bytes& raw)
{
    size_t n = 0;
    for (size_t off = 0; off + 2 <= raw.size(); ++n) off += 2 + ((raw[off] << 8 | raw[off + 1]) & 0x7FF);
    return n;
}

}  // namespace

TEST(TransportChunks, PlainChunksFromByteVectors)
{
    struct Case {
        const char* name;
        Bytes raw;
        std::vector<size_t> cuts;
        Bytes stream;
        size_t left;
    } cases[] = {
        {"one chunk", Bytes{0x00, 0x03} + text("abc"), {}, text("abc"), 0},
        {"header split between reads", Bytes{0x00, 0x03} + text("abc"), {1}, text("abc"), 0},
        {"two chunks and half a third", Bytes{0x00, 0x01} + text("a") + Bytes{0x00, 0x02} + text("bc") +
                                            Bytes{0x00, 0x04} + text("de"),
         {}, text("abc"), 4},
        {"top four bits ignored", Bytes{0xF0, 0x02} + text("xy"), {}, text("xy"), 0},
        {"zero length chunk", Bytes{0x00, 0x00, 0x00, 0x01} + text("z"), {}, text("z"), 0},
        {"only a first header byte", Bytes{0x00}, {}, Bytes{}, 1},
        {"largest chunk", Bytes{0x07, 0xFF} + Bytes(2047, 'q'), {1000}, Bytes(2047, 'q'), 0},
    };
    for (const Case& c : cases) {
        InflateStream z;
        const Dechunked r = dechunk_in_pieces(c.raw, c.cuts, z);
        EXPECT_EQ(0, r.rc) << c.name;
        EXPECT_EQ(c.stream, r.stream) << c.name;
        EXPECT_EQ(c.left, r.left) << c.name;
    }
}

TEST(TransportChunks, CompressedChunksOfOneStreamInflateInAnyPieces)
{
    Deflater d;
    const Bytes first = text(std::string(3000, 'A') + "first");
    const Bytes second = text("second message, after a sync flush");
    const Bytes z1 = d.chunks(first);  // in stream order
    const Bytes z2 = d.chunks(second);
    const Bytes raw = z1 + plain_chunk(text("|plain|")) + z2;
    for (size_t cut : {size_t(1), size_t(2), size_t(7), raw.size() / 2, raw.size() - 1}) {
        InflateStream z;
        ASSERT_EQ(Z_OK, z.begin());
        const Dechunked r = dechunk_in_pieces(raw, {cut}, z);
        EXPECT_EQ(0, r.rc);
        EXPECT_EQ(first + text("|plain|") + second, r.stream) << "cut at " << cut;
        EXPECT_EQ(0u, r.left);
    }
}

// Complete compressed chunks that follow one another are inflated in one
// call; the output must not depend on how the bytes arrive.
TEST(TransportChunks, RunsOfCompressedChunksInflateWhateverTheirCuts)
{
    Deflater d;
    const Bytes first = ticker_text(2000), second = ticker_text(300);
    const Bytes z1 = d.chunks(first);  // in stream order
    const Bytes z2 = d.chunks(second);
    ASSERT_GE(chunk_count(z1), 4u);
    const Bytes raw = z1 + plain_chunk(text("|plain|")) + z2;
    const std::vector<std::vector<size_t>> cuts = {
        {}, {2049}, {1, 2, 3}, {z1.size() - 1}, {z1.size() + 3}, {raw.size() / 3, 2 * raw.size() / 3}};
    for (const std::vector<size_t>& c : cuts) {
        InflateStream z;
        ASSERT_EQ(Z_OK, z.begin());
        const Dechunked r = dechunk_in_pieces(raw, c, z);
        EXPECT_EQ(0, r.rc);
        EXPECT_TRUE(first + text("|plain|") + second == r.stream) << "cuts " << c.size();
        EXPECT_EQ(0u, r.left);
    }
}

TEST(TransportChunks, AChunkThatInflatesFarBeyondEightTimesComesWhole)
{
    Deflater d;
    const Bytes big(200000, 'x');
    const Bytes raw = d.chunks(big);
    ASSERT_LT(raw.size(), 2049u);  // one chunk
    InflateStream z;
    z.begin();
    EXPECT_EQ(big, dechunk_in_pieces(raw, {}, z).stream);
}

// A stream that inflates a thousandfold is taken a budget at a time: each
// call stops between chunks once its output reached the budget, leaves the
// rest in place, and the calls together give the whole stream.
TEST(TransportChunks, TheOutputBudgetStopsBetweenChunksAndTheRestFollows)
{
    Deflater d;
    Bytes bomb;  // 64 compressed chunks of about 100 bytes, 64 KB of one letter each
    Bytes whole;
    for (int i = 0; i < 64; ++i) {
        const Bytes same(64 * 1024, static_cast<unsigned char>('a' + i % 26));
        const Bytes z = d.chunks(same);
        bomb.insert(bomb.end(), z.begin(), z.end());
        whole.insert(whole.end(), same.begin(), same.end());
    }
    ASSERT_EQ(64u, chunk_count(bomb));
    Bytes plain, plain_whole;
    for (int i = 0; i < 10; ++i) {
        const Bytes payload(2047, static_cast<unsigned char>(i));
        const Bytes chunk = plain_chunk(payload);
        plain.insert(plain.end(), chunk.begin(), chunk.end());
        plain_whole.insert(plain_whole.end(), payload.begin(), payload.end());
    }

    struct Case {
        const char* name;
        Bytes raw;
        Bytes stream;
        size_t budget;
        size_t most_per_call;  // the budget and at most one chunk's output
        size_t calls;
    } cases[] = {
        {"compressed, a joined run over the budget", bomb, whole, 256 * 1024, 256 * 1024 + 64 * 1024, 16},
        {"plain", plain, plain_whole, 5000, 5000 + 2047, 4},
        {"one chunk above the budget is taken whole", bomb, whole, 1000, 64 * 1024, 64},
        {"no budget", bomb, whole, DECHUNK_NO_BUDGET, whole.size(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InflateStream z;
        ASSERT_EQ(Z_OK, z.begin());
        DynBuffer in(16), out(16);
        in.append(c.raw.data(), c.raw.size());
        size_t calls = 0;
        for (size_t before = 0; has_complete_chunk(in) && calls < 1000; ++calls) {
            before = out.size();
            ASSERT_EQ(0, dechunk(in, z, out, c.budget));
            EXPECT_LE(out.size() - before, c.most_per_call);
        }
        EXPECT_EQ(c.calls, calls);
        EXPECT_EQ(0u, in.size());
        EXPECT_TRUE(c.stream == contents(out));
    }
}

TEST(TransportChunks, InflateFailuresAreReturnedAndEarlierChunksKept)
{
    {
        // The end of the compressed stream counts as a failure.
        Deflater d;
        InflateStream z;
        z.begin();
        Bytes raw = plain_chunk(text("ok"));
        const Bytes last = d.chunks(text("last"), true);
        raw.insert(raw.end(), last.begin(), last.end());
        const Dechunked r = dechunk_in_pieces(raw, {}, z);
        EXPECT_EQ(Z_STREAM_END, r.rc);
        EXPECT_EQ(text("ok"), r.stream);
    }
    {
        InflateStream z;
        z.begin();
        const Bytes garbage = text("\x08\x04\xDE\xAD\xBE\xEF");
        const Dechunked r = dechunk_in_pieces(garbage, {}, z);
        EXPECT_EQ(Z_DATA_ERROR, r.rc);
    }
    {
        // A compressed chunk on a stream that never began.
        InflateStream z;
        Deflater d;
        EXPECT_EQ(Z_STREAM_ERROR, dechunk_in_pieces(d.chunks(text("x")), {}, z).rc);
    }
}

// The stream's checksum is not computed (the line's stream never ends), so
// refusing bad data rests on inflate's own checks of the deflate blocks.
TEST(TransportChunks, ACorruptedChunkMidStreamIsRefusedAndLogged)
{
    struct Case {
        const char* name;
        Bytes block;  // a deflate block begun where the last sync flush left off
        const char* desc;
    } cases[] = {
        {"reserved block type", Bytes{0x06}, "invalid block type"},
        {"stored block lengths that disagree", Bytes{0x00, 0x05, 0x00, 0x00, 0x00}, "invalid stored block lengths"},
    };
    // The good part before the bad chunk in one chunk, and in several that
    // are inflated together with the bad one at first.
    for (const Bytes& good_text : {text("good"), ticker_text(1500)})
        for (const Case& c : cases) {
            Deflater d;
            InflateStream z;
            ASSERT_EQ(Z_OK, z.begin());
            const Bytes bad = Bytes{0x08, static_cast<unsigned char>(c.block.size())} + c.block;
            StderrCapture cap;
            const Bytes good = d.chunks(good_text);  // in stream order
            const Bytes later = d.chunks(text("never"));
            const Dechunked r = dechunk_in_pieces(good + bad + later, {}, z);
            EXPECT_EQ(Z_DATA_ERROR, r.rc) << c.name;
            EXPECT_TRUE(good_text == r.stream) << c.name;
            EXPECT_EQ(bad.size() + later.size(), r.left) << c.name;
            const std::string log = cap.text();
            EXPECT_EQ(1u, count_of(log, std::string("inflate failed; e: -3, desc: ") + c.desc + "\n")) << c.name << log;
            EXPECT_EQ(1u, count_of(log, "zlib_inflate failed; e: -3\n")) << c.name << log;
        }
}

TEST(TransportChunks, InflateStreamEndsOnceAndIsSafeUnbegun)
{
    InflateStream never;
    EXPECT_FALSE(never.active());
    EXPECT_EQ(Z_STREAM_ERROR, never.end());
    InflateStream z;
    EXPECT_EQ(Z_OK, z.begin());
    EXPECT_EQ(Z_OK, z.begin());  // begins afresh
    EXPECT_EQ(Z_OK, z.end());
    EXPECT_EQ(Z_STREAM_ERROR, z.end());
}

TEST(TransportChunks, OutgoingStreamIsCutInto2047ByteChunks)
{
    struct Case {
        size_t n;
        std::vector<Bytes> headers;
    } cases[] = {
        {0, {}},
        {300, {Bytes{0x01, 0x2C}}},
        {2047, {Bytes{0x07, 0xFF}}},
        {2048, {Bytes{0x07, 0xFF}, Bytes{0x00, 0x01}}},
        {4094, {Bytes{0x07, 0xFF}, Bytes{0x07, 0xFF}}},
    };
    for (const Case& c : cases) {
        Bytes stream(c.n);
        for (size_t i = 0; i < c.n; ++i) stream[i] = static_cast<unsigned char>(i * 7);
        DynBuffer out(16);
        chunk_stream(stream.data(), stream.size(), out);
        Bytes expected;
        size_t off = 0;
        for (const Bytes& h : c.headers) {
            const size_t len = static_cast<size_t>(h[0]) << 8 | h[1];
            expected = expected + h + Bytes(stream.begin() + off, stream.begin() + off + len);
            off += len;
        }
        EXPECT_EQ(expected, contents(out)) << c.n;
        EXPECT_EQ(out.size(), chunked_size(c.n)) << c.n;
    }
}
