#include <zarn/utils/hash.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace WOX;

namespace {

TEST(OneAtATimeHash, KnownValues)
{
    EXPECT_EQ(one_at_a_time_hash("", 0), 0u);
    EXPECT_EQ(one_at_a_time_hash("a", 1), 0xca2e9442u);
    const char* fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(one_at_a_time_hash(fox, std::strlen(fox)), 0x519e91f5u);
    // A FID list is hashed as it lies in memory, low byte first.
    const unsigned short list[] = {3, 5};
    const unsigned char bytes[] = {3, 0, 5, 0};
    EXPECT_EQ(one_at_a_time_hash(list, sizeof list), one_at_a_time_hash(bytes, sizeof bytes));
}

}  // namespace
