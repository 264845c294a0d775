#include <zarn/TmpBuffer.h>

#include "counting_new.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

using namespace WOX;

namespace {

template <int N>
std::string content(const TmpBuffer<N>& b)
{
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(TmpBuffer, UsualSizesStayInlineWithoutAllocating)
{
    const size_t allocs = counting_new::g_count;
    TmpBuffer<16> b;
    EXPECT_EQ(16u, b.capacity());
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b._tmp_buff, b.data());
    b.append("0123456789abcdef", 16);
    b.reserve(16);
    EXPECT_EQ(b._tmp_buff, b.data());
    EXPECT_STREQ("0123456789abcdef", b.c_str());  // the spare byte of the inline area
    EXPECT_EQ(allocs, counting_new::g_count);
}

TEST(TmpBuffer, SpillsToTheHeapDoublingOrExactly)
{
    TmpBuffer<16> b;
    b.append("0123456789", 10);
    b.reserve(17);
    EXPECT_NE(b._tmp_buff, b.data());
    EXPECT_EQ(32u, b.capacity());
    EXPECT_EQ("0123456789", content(b));

    b.reserve(16 * 32);
    EXPECT_EQ(512u, b.capacity());
    b.resize(512);
    b.append('x');  // full heap block: doubles, the old block is released (ASan would see a leak)
    EXPECT_EQ(1024u, b.capacity());
    EXPECT_EQ(513u, b.size());
    EXPECT_EQ('x', b[512]);
    EXPECT_EQ("0123456789", content(b).substr(0, 10));
}

TEST(TmpBuffer, FailedGrowthKeepsStorageAndContent)
{
    TmpBuffer<4> b;
    b.append("abc", 3);
    counting_new::fail_next();
    EXPECT_THROW(b.reserve(100), std::bad_alloc);
    counting_new::disarm();
    EXPECT_EQ(b._tmp_buff, b.data());
    EXPECT_EQ(4u, b.capacity());
    EXPECT_EQ("abc", content(b));
}

TEST(TmpBuffer, DynBufferStyleOperationsKeepContentAtTheStart)
{
    TmpBuffer<8> b;
    unsigned char* p = b.get_data_for_writing(6);
    std::memcpy(p, "hello!", 6);
    EXPECT_EQ(6u, b.commit_write(6));
    b.erase(2);
    EXPECT_EQ("llo!", content(b));
    b.assign(b.data() + 1, 3);  // from inside itself
    EXPECT_EQ("lo!", content(b));
    const std::string big(20, 'z');
    b.assign(big.data(), big.data() + big.size());
    EXPECT_EQ(big, content(b));
    EXPECT_EQ(20u, b.capacity());
    std::memcpy(b.reserve_write(1), "!", 1);
    b.commit_write(1);
    EXPECT_EQ(big + "!", b.c_str_nc());
    b.erase(100);
    EXPECT_TRUE(b.empty());
    b.append('q');
    b.clear();
    EXPECT_EQ(0u, b.size());
}

TEST(TmpBuffer, AppendsFromItsOwnContentWhileMovingToTheHeap)
{
    TmpBuffer<8> b;
    b.append("abcdefgh", 8);
    b.append(b.data() + 2, 6);  // spills: the source is the inline area being left
    EXPECT_EQ("abcdefghcdefgh", content(b));
    b.append(b.data(), b.size());  // grows again: the source is the heap block being freed
    EXPECT_EQ("abcdefghcdefghabcdefghcdefgh", content(b));
}

TEST(TmpBuffer, RefusesASizeThatWouldWrap)
{
    TmpBuffer<8> b;
    b.append("abc", 3);
    // Read at run time, so the compiler does not warn about the sizes it
    // would otherwise see in the refused calls.
    const volatile size_t huge_source = static_cast<size_t>(-1) - 1;
    const size_t huge = huge_source;
    EXPECT_THROW(b.append(b.data(), huge), std::length_error);
    EXPECT_THROW(b.reserve_write(huge), std::length_error);
    EXPECT_EQ("abc", content(b));
}

}  // namespace
