/*
 * Compares the FIDS constants with literal numbers, then writes message fields by name and reads
 * them back by number.
 */
#include <zarn/detail/RT_Message.h>

#include <gtest/gtest.h>

#include <string>

using namespace WOX;

// The servers fix these numbers; a wrong one reads or writes the wrong field.
TEST(Fids, NamedIdentifiersCarryTheServersNumbersIntoMessages)
{
    const struct {
        int named;
        int number;
    } cases[] = {
        {FIDS::MSG_TYPE, 1},          {FIDS::SEQUENCE, 2},          {FIDS::UNCHANGED_FIELDS, 95},
        {FIDS::BID_1, 100},           {FIDS::BID_DATE_1, 101},      {FIDS::BID_TIME_1, 102},
        {FIDS::BID_VOL_1, 104},       {FIDS::BID_INDEX_1, 150},     {FIDS::ASK_1, 200},
        {FIDS::ASK_DATE_1, 201},      {FIDS::ASK_TIME_1, 202},      {FIDS::ASK_VOL_1, 204},
        {FIDS::ASK_INDEX_1, 250},     {FIDS::ORDER_CODE, 520},      {FIDS::MARKET_MAKER_ID, 523},
        {FIDS::SERVICE_NAME, 9000},   {FIDS::DEFAULT_SERVICE, 9010},
    };
    RT_Message msg;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(c.named, c.number);
        ASSERT_EQ(msg.set(c.named, std::to_string(c.number).c_str()), RT_NO_ERROR);
    }
    // Each field holds its own number as text, for example "100" under BID_1. Reading starts only
    // after all fields are set, so a later set that disturbed an earlier field shows up here.
    for (const auto& c : cases) EXPECT_EQ(msg.get(c.number).to_int(), c.number);
}
