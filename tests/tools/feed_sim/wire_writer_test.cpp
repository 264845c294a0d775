/*
 * Checks written bytes by feeding them back through ChunkReader and comparing the stream that
 * comes out. One test switches compression on and off within a single writer; the other decodes
 * the frames that recorded_updates() made and counts them.
 */
#include "wire_writer.h"

#include "chunk_codec.h"
#include "frame_codec.h"

#include <gtest/gtest.h>

#include <string>

using namespace feedsim;

namespace {

TEST(WireWriter, SwitchesCompressionBetweenWrites)
{
    WireWriter w;
    std::string wire;
    ASSERT_TRUE(w.write("plain", false, 2047, wire));
    // Compressed between two plain writes, so the reader has to follow the change in both
    // directions.
    ASSERT_TRUE(w.write(std::string(3000, 'z'), true, 100, wire));
    ASSERT_TRUE(w.write("plain again", false, 2047, wire));
    ChunkReader r;
    std::string stream;
    ASSERT_EQ(ChunkReader::OK, r.feed(wire.data(), wire.size(), stream));
    EXPECT_EQ("plain" + std::string(3000, 'z') + "plain again", stream);
    EXPECT_GE(r.compressed_chunks_read(), 1u);
    // The two plain writes take one chunk each, and the rest are compressed.
    EXPECT_EQ(r.chunks_read(), r.compressed_chunks_read() + 2);
}

TEST(RecordedUpdates, HoldsTheUpdatesAskedFor)
{
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        const std::string wire = recorded_updates(250, 16, compress, 7, 10);
        ChunkReader r;
        std::string stream;
        ASSERT_EQ(ChunkReader::OK, r.feed(wire.data(), wire.size(), stream));
        EXPECT_EQ(compress ? r.chunks_read() : 0u, r.compressed_chunks_read());
        Frame f;
        int n = 0;
        while (take_frame(stream, &f)) {
            WOX::RT_Message m;
            ASSERT_EQ(0, m.deserialize(f.body.data(), unsigned(f.body.size())));
            EXPECT_EQ('R', f.type);
            EXPECT_EQ(10, m.count());
            // Tags run from 1 to 7 and start over: update 6 has tag 7 and update 7 has tag 1
            // again.
            EXPECT_EQ(n % 7 + 1, m.get_tag());
            ++n;
        }
        EXPECT_EQ(250, n);
        // Nothing may remain, so the recording ends on a frame boundary.
        EXPECT_TRUE(stream.empty());
    }
}

}  // namespace
