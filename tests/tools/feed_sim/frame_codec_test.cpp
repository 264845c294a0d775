/*
 * Checks the frame layer: a type byte, a 3-byte big-endian length and the body, with an extra
 * 4-byte word after the header for type "V". Writing is compared byte by byte with expected wire
 * data. Reading is tested in both forms of take_frame, one that removes the frame from the stream
 * and one that moves a position along it. Both must leave an incomplete frame untouched for a
 * later call.
 */
#include "frame_codec.h"

#include <bytes.h>

#include <gtest/gtest.h>

#include <string>

using namespace feedsim;
using zarn_test::Bytes;
using zarn_test::operator+;

namespace {

std::string str(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

TEST(FrameWriting, HeadersByType)
{
    struct Case {
        char type;
        std::string body;
        Bytes wire;
    };
    const std::string big(300, 'x');
    const Case cases[] = {
        {'R', "abc", Bytes{0x52, 0x00, 0x00, 0x03} + std::string("abc")},
        {'C', "", Bytes{0x43, 0x00, 0x00, 0x00}},
        {'Q', big, Bytes{0x51, 0x00, 0x01, 0x2C} + big},
        // "V": the word 1 follows the header and is not counted.
        {'V', "xy", Bytes{0x56, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01} + std::string("xy")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.type);
        std::string out;
        ASSERT_TRUE(append_frame(out, k.type, k.body.data(), k.body.size()));
        EXPECT_EQ(str(k.wire), out);
    }
}

TEST(FrameWriting, RefusesABodyTheLengthCannotHold)
{
    // 2^24 bytes, one more than three length bytes can express. The refused frame must leave out
    // as it was, while one byte less fits as FF FF FF.
    const std::string body(size_t(1) << 24, 'b');
    std::string out = "kept";
    EXPECT_FALSE(append_frame(out, 'R', body.data(), body.size()));
    EXPECT_EQ("kept", out);
    EXPECT_TRUE(append_frame(out, 'R', body.data(), body.size() - 1));
    EXPECT_EQ(std::string("\x52\xFF\xFF\xFF", 4), out.substr(4, 4));
}

TEST(FrameReading, TakesCompleteFramesOnly)
{
    const std::string wire = str(Bytes{0x52, 0x00, 0x00, 0x02} + std::string("hi") +
                                 Bytes{0x56, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x07} + std::string("v") +
                                 Bytes{0x43, 0x00, 0x01, 0x00});
    std::string stream;
    Frame f;
    // The first frame is 4 + 2 = 6 bytes, so the calls see 0 to 5 of them and must all refuse.
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_FALSE(take_frame(stream, &f));
        stream += wire[i];
    }
    ASSERT_TRUE(take_frame(stream, &f));
    EXPECT_EQ('R', f.type);
    EXPECT_EQ("hi", f.body);
    stream += wire.substr(6);
    ASSERT_TRUE(take_frame(stream, &f));
    EXPECT_EQ('V', f.type);
    EXPECT_EQ(7u, f.multi_word);
    EXPECT_EQ("v", f.body);
    // A header announcing 256 bytes waits for them.
    EXPECT_FALSE(take_frame(stream, &f));
    // Only the header is left. It was not consumed, so the frame can still be taken when its body
    // arrives.
    EXPECT_EQ(4u, stream.size());
}

TEST(FrameReading, WalksAStreamByPosition)
{
    const std::string stream = str(Bytes{0x52, 0x00, 0x00, 0x01} + std::string("a") +
                                   Bytes{0x43, 0x00, 0x00, 0x00} + Bytes{0x52, 0x00, 0x00, 0x09});
    size_t pos = 0;
    Frame f;
    ASSERT_TRUE(take_frame(stream, &pos, &f));
    EXPECT_EQ("a", f.body);
    ASSERT_TRUE(take_frame(stream, &pos, &f));
    EXPECT_EQ('C', f.type);
    // 5 bytes for the first frame and 4 for the empty one. The failed call below must not move
    // past this.
    EXPECT_EQ(9u, pos);
    EXPECT_FALSE(take_frame(stream, &pos, &f));
    EXPECT_EQ(9u, pos);
}

}  // namespace
