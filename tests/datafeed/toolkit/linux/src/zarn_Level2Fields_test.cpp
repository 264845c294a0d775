#include <zarn/detail/RT_Message.h>
#include <zarn/private/Level2Fields.h>

#include "record_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace wox::datafeed;
using WOX::RT_Message;
using WOX::RT_Field;
using zarn_test::message;

namespace {

typedef std::vector<std::pair<int, std::string>> Fields;

std::string text_of(const RT_Field& field)
{
    return field ? "[" + std::string(field.ptr, static_cast<size_t>(field.size)) + "]" : "absent";
}

// The walk must give what RT_Message::get gives for every FID: the ones it
// keeps, those it passes over, empty values, and FIDs held more than once
// (the message decides which value counts), in small messages and in ones
// large enough to carry the FID index.
TEST(Level2Fields, GiveWhatTheMessageGives)
{
    Fields large;
    for (int fid = 3000; fid < 3020; ++fid) large.push_back({fid, "x"});
    large.push_back({100, "12.5"});
    large.push_back({520, "ORD"});
    large.push_back({100, "13"});
    const Fields cases[] = {
        {},
        {{520, "ORD1"}, {1, "A"}, {100, "12.5"}, {104, "500"}, {523, "MMKR"}, {2, "7"}},
        {{520, ""}, {204, "1"}, {200, "3"}, {201, "20240101"}, {202, "36000"}, {101, "1"}, {102, "2"}},
        {{100, "1"}, {100, "2"}, {1, "A"}, {1, "D"}},
        {{612, "x"}, {100, "1"}, {100 + 512, "y"}, {100, "2"}},  // FIDs that share an index entry
        large,
    };
    const int fids[] = {1, 2, 100, 101, 102, 104, 150, 200, 201, 202, 204, 250, 520, 523, 612, 3005, 0, -1, 70000};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const RT_Message msg = message("K-X:L2", cases[i]);
        const L2Fields fields(msg);
        for (const int fid : fids) EXPECT_EQ(text_of(fields.get(fid)), text_of(msg.get(fid))) << i << " " << fid;
    }
}

// Layouts kept from message to message must be refitted whenever the FID
// list differs anywhere (first FID, last FID, one in the middle, the count,
// lists longer than those kept), and used only for the same list: in turn,
// each case after the first, and each between two others.
TEST(Level2Fields, KeptLayoutFollowsEveryChangeOfTheFidList)
{
    Fields sixteen;
    for (int fid = 3000; fid < 3010; ++fid) sixteen.push_back({fid, "x"});
    for (const auto& f : Fields{{1, "A"}, {520, "ORD"}, {100, "12.5"}, {104, "500"}, {102, "3"}, {523, "M"}})
        sixteen.push_back(f);
    Fields seventeen = sixteen;
    seventeen.insert(seventeen.begin(), {204, "7"});
    Fields sixteen_last_changed = sixteen;
    sixteen_last_changed.back().first = 204;
    Fields sixteen_middle_changed = sixteen;
    sixteen_middle_changed[7].first = 200;
    const Fields cases[] = {
        {{1, "A"}, {520, "ORD1"}, {100, "12.5"}, {104, "500"}},
        {{1, "D"}, {520, "ORD2"}, {100, "13"}, {104, "1"}},     // the same list
        {{520, "ORD1"}, {1, "A"}, {100, "12.5"}, {104, "500"}},  // the same FIDs in another order
        {{1, "A"}, {520, "ORD1"}, {100, "12.5"}, {204, "500"}},  // the last one differs
        {{2, "A"}, {520, "ORD1"}, {100, "12.5"}, {204, "500"}},  // the first one differs
        {{1, "A"}, {520, "ORD1"}, {100, "12.5"}},                // one fewer
        {{1, "A"}, {1, "D"}, {100, "12.5"}},                     // a FID twice
        {},
        sixteen,
        sixteen_last_changed,
        sixteen_middle_changed,
        seventeen,
        seventeen,
        sixteen,
        {{1, "A"}, {520, "ORD1"}, {100, "12.5"}, {104, "500"}},
    };
    const int fids[] = {1, 2, 100, 102, 104, 200, 204, 520, 523, 3005};
    const size_t count = sizeof cases / sizeof cases[0];
    std::vector<size_t> order;
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < count; ++i) order.push_back(i);
    for (size_t i = 1; i < count; ++i) order.insert(order.end(), {0, i});
    for (size_t i = 2; i < count; ++i) order.insert(order.end(), {i - 2, i - 1, i});
    L2KeptLayouts kept;
    for (size_t step = 0; step < order.size(); ++step) {
        const RT_Message msg = message("K-X:L2", cases[order[step]]);
        const L2Fields fields(msg, kept);
        for (const int fid : fids)
            EXPECT_EQ(text_of(fields.get(fid)), text_of(msg.get(fid))) << step << " " << order[step] << " " << fid;
    }
}

}  // namespace
