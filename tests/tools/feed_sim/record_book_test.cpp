/*
 * Checks how RecordBook reads, stores and sends records. Definitions come from text lines, files,
 * generate() or add(); image() returns a record's current values as messages, and append_update()
 * writes frames to a byte stream that take_frame() and deserialize() read back. An update also
 * changes the stored values, so the order of updates and images matters: an image taken later
 * shows what the last update left.
 */
#include "record_book.h"

#include "frame_codec.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

using namespace feedsim;
using WOX::RT_Message;

namespace {

TEST(RecordBook, ParsesRecordLines)
{
    struct Case {
        std::string line;
        bool ok;
        size_t fields;
    };
    // The refused rows include values just past a limit: 65536 does not fit in 16 bits, and a
    // value of 256 characters is one more than a byte can count.
    const Case cases[] = {
        {"EQ IBM 22=101.5 25=101.75 3=IBM", true, 3},
        {"EQ IBM", true, 0},
        {"EQ IBM 22=", true, 1},  // an empty value
        {"EQ", false, 0},
        {"EQ IBM 22", false, 0},
        {"EQ IBM =5", false, 0},
        {"EQ IBM x=5", false, 0},
        {"EQ IBM 65536=5", false, 0},
        {"EQ IBM 22=" + std::string(256, 'v'), false, 0},
    };
    RecordBook book;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        // A fresh definition per line keeps the field count from carrying over.
        RecordDefinition definition;
        std::string error;
        EXPECT_EQ(k.ok, book.parse_line(k.line, &definition, &error)) << error;
        if (k.ok)
            EXPECT_EQ(k.fields, definition.fields.size());
        else
            EXPECT_FALSE(error.empty());
    }
}

TEST(RecordBook, LoadsAFileAndNamesTheBadLine)
{
    const std::string path = std::string(ZARN_TEST_BINARY_DIR) + "/record_book_test.records";
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // load() opens the file.
    std::ofstream(path) << "# records\n\nEQ IBM 22=101.5\nFX EUR= 22=1.1\n";
    RecordBook book;
    std::string error;
    ASSERT_TRUE(book.load(path, &error)) << error;
    EXPECT_EQ(2u, book.size());
    EXPECT_EQ((std::vector<std::string>{"EQ", "FX"}), book.services());
    ASSERT_NE(RecordBook::NO_RECORD, book.find("FX", "EUR="));

    std::ofstream(path) << "EQ MSFT 22=1\nEQ BAD 22\n";
    EXPECT_FALSE(book.load(path, &error));
    // The error must give the line number between colons.
    EXPECT_NE(std::string::npos, error.find(":2: ")) << error;
    EXPECT_FALSE(book.load(path + ".missing", &error));
    std::remove(path.c_str());
}

TEST(RecordBook, ImagesAndUpdatesCarryEveryField)
{
    RecordBook book;
    book.generate("SIM", 2, 10);
    ASSERT_EQ(2u, book.size());
    // Generated keys count from 0, so two records are SYM00000 and SYM00001, and SYM00002 is not
    // found.
    const size_t r = book.find("SIM", "SYM00001");
    ASSERT_EQ(1u, r);
    EXPECT_EQ(RecordBook::NO_RECORD, book.find("SIM", "SYM00002"));
    ASSERT_EQ(1u, book.image(r, 4, false).size());
    const RT_Message image = book.image(r, 4, false).front();
    EXPECT_EQ(4, image.get_tag());
    EXPECT_EQ(10, image.count());
    // An image of one message is both the first and the last, so it carries both flags.
    EXPECT_EQ(RT_Message::MSG_INITIAL | RT_Message::MSG_COMPLETE, image.flags);

    // A cycle and one more: the first and the last update are alike.
    std::string stream;
    // Makes UPDATE_CYCLE + 1 updates. The growing tag lets the loop below check that they come out
    // in the order they were made.
    for (uint64_t i = 0; i <= RecordBook::UPDATE_CYCLE; ++i) book.append_update(stream, r, int(i) + 7);
    std::vector<RT_Message> updates;
    Frame f;
    // take_frame() removes a frame from the stream and returns false once no complete one is left.
    while (take_frame(stream, &f)) {
        updates.emplace_back();
        ASSERT_EQ(0, updates.back().deserialize(f.body.data(), unsigned(f.body.size())));
    }
    ASSERT_EQ(RecordBook::UPDATE_CYCLE + 1, updates.size());
    for (size_t i = 0; i < updates.size(); ++i) {
        EXPECT_EQ(int(i) + 7, updates[i].get_tag());
        EXPECT_EQ(0, updates[i].flags);
        EXPECT_EQ(10, updates[i].count());
        EXPECT_STREQ("SYM00001", updates[i].get_key());
    }
    const WOX::RT_Field first = updates.front().get(22), second = updates[1].get(22),
                        last = updates.back().get(22);
    // The last update falls on the same step of the cycle as the first, so their values are equal,
    // while the second is one step on and differs.
    EXPECT_EQ(std::string(first.ptr, first.size), std::string(last.ptr, last.size));
    EXPECT_NE(std::string(first.ptr, first.size), std::string(second.ptr, second.size));
}

// A client that subscribes again after updates gets the values they left.
TEST(RecordBook, AnImageCarriesTheLastUpdatesValues)
{
    RecordBook book;
    book.generate("SIM", 1, 10);
    const auto text = [](const RT_Message& m, int fid) {
        const WOX::RT_Field v = m.get(fid);
        return std::string(v.ptr, v.size);
    };
    EXPECT_EQ("11.01", text(book.image(0, 1, false).at(0), 22));  // the generated value

    std::string stream;
    for (int i = 0; i < 3; ++i) book.append_update(stream, 0, 1);
    Frame f;
    // Decoded into again for each frame, so after the loop it holds the third update.
    RT_Message last;
    while (take_frame(stream, &f)) ASSERT_EQ(0, last.deserialize(f.body.data(), unsigned(f.body.size())));
    const RT_Message after = book.image(0, 2, false).at(0);
    ASSERT_EQ(last.count(), after.count());
    // Fields are compared by position, so the image must keep the update's order as well as its
    // values.
    for (int i = 0; i < last.count(); ++i) {
        int fid = 0, n = 0, image_fid = 0, image_n = 0;
        const char* v = last.get_by_idx(i, &fid, &n);
        const char* image_v = after.get_by_idx(i, &image_fid, &image_n);
        EXPECT_EQ(fid, image_fid);
        EXPECT_EQ(std::string(v, size_t(n)), std::string(image_v, size_t(image_n))) << "FID " << fid;
    }
    // Step 3 moves the last digit by 3 - 10 = -7, and 11.01 less 0.07 is 10.94.
    EXPECT_EQ("10.94", text(after, 22));  // 11.01 moved to step 3
}

// A level 2 image is one message per entry, complete only at the last;
// updates take the entries in turn.
TEST(RecordBook, Level2RecordsSendOneEntryPerMessage)
{
    RecordBook book;
    RecordDefinition definition;
    definition.service = "L2";
    definition.key = "ABC-XLON:L2";
    // Two entries of three fields each, which is why the image has two messages with three fields
    // apiece.
    definition.entries = {{{520, "B1"}, {100, "10.5"}, {104, "300"}}, {{520, "A1"}, {200, "10.7"}, {204, "200"}}};
    book.add(definition);
    const std::vector<RT_Message> image = book.image(0, 3, false);
    ASSERT_EQ(2u, image.size());
    EXPECT_EQ(RT_Message::MSG_INITIAL, image[0].flags);
    EXPECT_EQ(RT_Message::MSG_INITIAL | RT_Message::MSG_COMPLETE, image[1].flags);
    for (const RT_Message& m : image) {
        EXPECT_EQ(3, m.get_tag());
        EXPECT_STREQ("ABC-XLON:L2", m.get_key());
        EXPECT_EQ(3, m.count());
    }
    EXPECT_EQ("A1", std::string(image[1].get(520).ptr, image[1].get(520).size));
    // With the last argument true, the final message of the image also marks the record as closed.
    EXPECT_TRUE(book.image(0, 3, true).back().is_closed());

    std::string stream;
    for (int i = 0; i < 2; ++i) book.append_update(stream, 0, 3);
    Frame f;
    std::vector<std::string> codes;
    while (take_frame(stream, &f)) {
        RT_Message m;
        ASSERT_EQ(0, m.deserialize(f.body.data(), unsigned(f.body.size())));
        codes.emplace_back(m.get(520).ptr, m.get(520).size);
    }
    // The first update takes the second entry, and the next one goes round to the first.
    EXPECT_EQ((std::vector<std::string>{"A1", "B1"}), codes);
}

TEST(RecordBook, MovesNumbersAndKeepsTexts)
{
    // The number moves by the step minus 10 in its last digit: step 1 takes 9 hundredths off
    // 101.50, step 10 leaves it alone, and step 0 takes 10 off 500. Text that is not a number
    // comes back unchanged, as does an empty value.
    EXPECT_EQ("101.41", moved_value("101.50", 1));
    EXPECT_EQ("101.50", moved_value("101.50", 10));
    EXPECT_EQ("490", moved_value("500", 0));
    EXPECT_EQ("IBM", moved_value("IBM", 3));
    EXPECT_EQ("", moved_value("", 3));
}

}  // namespace
