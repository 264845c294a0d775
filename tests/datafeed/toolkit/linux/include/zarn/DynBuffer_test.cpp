/*
 * Pins down how DynBuffer grows, compacts, moves and fails, by comparing pointers, capacities and
 * allocation counts as well as content. Each test builds its own buffers; what they share is the
 * allocation hook in counting_new, whose count is sampled before a step and compared after it, and
 * whose failure is armed right before the call meant to hit it. Pointer checks tell a compaction
 * inside the same block, with data() back at its first address, from a change of block.
 */
#include <zarn/DynBuffer.h>

#include "counting_new.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

using namespace WOX;

namespace {

std::string content(const DynBuffer& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

std::string pattern(size_t n)
{
    std::string s(n, '\0');
    // The letters repeat every 26 bytes, so content shifted by a few bytes does not compare equal.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

TEST(DynBuffer, ZeroCapacityHoldsATerminatorAndGrowsToExactlyTheFirstAppend)
{
    DynBuffer b(0);
    EXPECT_EQ(0u, b.capacity());
    EXPECT_STREQ("", b.c_str());
    b.append("abcde", 5);
    // Twice zero is still zero, so the size needed decides: 5, not some minimum.
    EXPECT_EQ(5u, b.capacity());
    EXPECT_STREQ("abcde", b.c_str());
}

// One append to a buffer of capacity 512 that already holds some bytes, with the capacity expected
// afterwards.
struct GrowthCase {
    size_t held;
    size_t appended;
    size_t capacity_after;
};

TEST(DynBuffer, AppendGrowsToTwiceOrToWhatIsNeeded)
{
    // Doubling 512 gives 1024, enough for 600 bytes but not for 1500, which get exactly 1500. 500
    // + 12 fills the block to the last byte without growth; 500 + 13 is one byte over and doubles
    // it.
    const GrowthCase cases[] = {{0, 10, 512}, {0, 600, 1024}, {0, 1500, 1500}, {500, 12, 512}, {500, 13, 1024}};
    for (const GrowthCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.held) + " + " + std::to_string(c.appended));
        DynBuffer b(512);
        const std::string before = pattern(c.held), added = pattern(c.appended);
        b.append(before.data(), before.size());
        EXPECT_EQ(c.appended, b.append(added.data(), added.size()));
        EXPECT_EQ(c.capacity_after, b.capacity());
        EXPECT_EQ(before + added, content(b));
    }
}

TEST(DynBuffer, ConsumedFrontIsReusedByCompactionBeforeAnyAllocation)
{
    DynBuffer b(512);
    const std::string bytes = pattern(400);
    b.append(bytes.data(), bytes.size());
    const unsigned char* start = b.data();
    // Leaves 300 bytes at offset 100, so 512 - 100 = 412 bytes lie from the start of the content
    // to the end of the block, while capacity() still reports all 512.
    b.erase(100);
    EXPECT_EQ(start + 100, b.data());
    EXPECT_EQ(512u, b.capacity());

    b.reserve(412);  // fits behind the current start: nothing moves
    EXPECT_EQ(start + 100, b.data());

    const std::string more = pattern(150);
    // Sampled only after the string is built, since that can allocate as well.
    const size_t allocs = counting_new::g_count;
    b.append(more.data(), more.size());  // 450 > 412 but fits in 512
    EXPECT_EQ(allocs, counting_new::g_count);
    EXPECT_EQ(start, b.data());
    EXPECT_EQ(512u, b.capacity());
    EXPECT_EQ(bytes.substr(100) + more, content(b));
}

TEST(DynBuffer, EraseOfAllOrMoreResetsTheStartAndKeepsCapacity)
{
    for (size_t n : {size_t(10), size_t(11)}) {
        DynBuffer b(64);
        b.append("0123456789", 10);
        const unsigned char* start = b.data();
        b.erase(3);
        // Seven bytes are left here, and n - 3 is 7 or 8: exactly the rest, or one byte more than
        // there is.
        b.erase(n - 3);
        EXPECT_TRUE(b.empty());
        EXPECT_EQ(start, b.data());
        EXPECT_EQ(64u, b.capacity());
    }
}

TEST(DynBuffer, AssignPutsContentAtTheFrontAlsoFromItself)
{
    DynBuffer b(16);
    b.append("0123456789", 10);
    b.erase(2);
    // The erase moved the start by 2, so this is the first byte of the block, where assign must
    // put the new content.
    const unsigned char* front = b.data() - 2;
    b.assign(b.data() + 3, 5);  // "56789", overlapping source inside the buffer
    EXPECT_EQ("56789", content(b));
    EXPECT_EQ(front, b.data());
    EXPECT_EQ(16u, b.capacity());

    const std::string big = pattern(40);
    b.assign(big.data(), big.data() + big.size());  // range form; grows to max(40, 32)
    EXPECT_EQ(big, content(b));
    EXPECT_EQ(40u, b.capacity());
}

TEST(DynBuffer, CStrOnAFullBufferUsesTheSpareByte)
{
    DynBuffer b(4);
    b.append("abcd", 4);
    const unsigned char* start = b.data();
    const size_t allocs = counting_new::g_count;
    // With 4 of 4 bytes used the terminator has to go behind the capacity; the unchanged pointer
    // and count show that a const call neither moved nor grew the storage.
    EXPECT_STREQ("abcd", static_cast<const DynBuffer&>(b).c_str());
    EXPECT_EQ(start, b.data());
    EXPECT_EQ(allocs, counting_new::g_count);
}

TEST(DynBuffer, CopyOfAConsumedBufferHasItsDataAtTheFrontAndFullRoom)
{
    DynBuffer b(32);
    b.append("0123456789", 10);
    b.erase(4);
    DynBuffer copy(b);
    EXPECT_EQ("456789", content(copy));
    // The copy takes over the capacity of 32, not just room for the 6 bytes left. Had it kept the
    // 4 consumed bytes in front as well, the reserve below would have to move the content.
    EXPECT_EQ(32u, copy.capacity());
    const unsigned char* start = copy.data();
    copy.reserve(32);  // room for the whole capacity from the start: no move
    EXPECT_EQ(start, copy.data());
    EXPECT_NE(b.data(), copy.data());

    DynBuffer assigned(2);
    assigned = b;
    EXPECT_EQ("456789", content(assigned));
    const DynBuffer& same = assigned;
    // Self-assignment, by way of a reference: the content must survive it.
    assigned = same;
    EXPECT_EQ("456789", content(assigned));
}

TEST(DynBuffer, SwapExchangesStorageWithoutCopying)
{
    DynBuffer a(8), b(100);
    a.append("aa", 2);
    b.append("bbb", 3);
    const unsigned char *pa = a.data(), *pb = b.data();
    a.swap(b);
    EXPECT_EQ(pb, a.data());
    EXPECT_EQ(pa, b.data());
    EXPECT_EQ("bbb", content(a));
    EXPECT_EQ(100u, a.capacity());
    EXPECT_EQ(8u, b.capacity());
}

TEST(DynBuffer, WriteReservationThenCommitThenConsume)
{
    DynBuffer b(4);
    unsigned char* p = b.get_data_for_writing(10);
    EXPECT_GE(b.capacity(), 10u);
    // Reserving room does not change the size; only commit_write does, and it returns the new
    // total.
    EXPECT_EQ(0u, b.size());
    std::memcpy(p, "hello", 5);
    EXPECT_EQ(5u, b.commit_write(5));
    // The pointer is taken anew because a reservation may move the storage. It points behind the 5
    // committed bytes, and committing 2 of the 3 reserved is allowed.
    p = b.reserve_write(3);
    std::memcpy(p, "!!", 2);
    EXPECT_EQ(7u, b.commit_write(2));
    EXPECT_STREQ("hello!!", b.c_str());
    b.erase(5);
    EXPECT_EQ("!!", content(b));
    b.resize(1);
    EXPECT_EQ('!', b[0]);
}

TEST(DynBuffer, FailedAllocationLeavesTheBufferAsItWas)
{
    DynBuffer b(8);
    b.append("01234567", 8);
    b.erase(2);
    const unsigned char* start = b.data();

    counting_new::fail_next();
    EXPECT_THROW(b.reserve(100), std::bad_alloc);
    // Built while no failure is armed, as this string allocates too and would use up the failure
    // meant for the buffer.
    const std::string big = pattern(100);
    counting_new::fail_next();
    EXPECT_THROW(b.append(big.data(), big.size()), std::bad_alloc);
    counting_new::fail_next();
    EXPECT_THROW(b.assign(big.data(), 50), std::bad_alloc);
    counting_new::disarm();
    // No failure is armed here: the size alone makes reserve throw bad_alloc, whereas an append
    // whose total would wrap throws length_error.
    EXPECT_THROW(b.reserve(static_cast<size_t>(-1)), std::bad_alloc);

    EXPECT_EQ(start, b.data());
    EXPECT_EQ("234567", content(b));
    EXPECT_EQ(8u, b.capacity());
    b.reserve(8);  // still knows it has 2 consumed bytes in front: compacts
    EXPECT_EQ(start - 2, b.data());
}

TEST(DynBuffer, AppendsFromItsOwnContentWhenItGrowsOrCompacts)
{
    DynBuffer b(8);
    b.append("abcdefgh", 8);
    b.append(b.data() + 2, 6);  // new block: the source is the block being freed
    EXPECT_EQ("abcdefghcdefgh", content(b));

    DynBuffer c(16);
    c.append("0123456789abcdef", 16);
    c.erase(6);
    // 10 bytes held plus 4 make 14, which fits the block of 16 but not the 10 bytes from offset 6
    // on, hence the compaction.
    c.append(c.data(), 4);  // compaction moves the source down
    EXPECT_EQ("6789abcdef6789", content(c));
}

TEST(DynBuffer, RefusesASizeThatWouldWrap)
{
    DynBuffer b(8);
    b.append("abc", 3);
    // Added to the 3 bytes held this wraps around to 1, which would seem to fit; the check must
    // come before the source is read.
    const size_t huge = static_cast<size_t>(-1) - 1;
    EXPECT_THROW(b.append(b.data(), huge), std::length_error);
    EXPECT_THROW(b.get_data_for_writing(huge), std::length_error);
    EXPECT_EQ("abc", content(b));
    EXPECT_EQ(8u, b.capacity());
}

TEST(DynBuffer, MaximumSizeStopsGrowthButNotCompaction)
{
    DynBuffer b(4, 10);
    EXPECT_EQ(10u, b.max_size());
    b.append("01234", 5);
    EXPECT_EQ(8u, b.capacity());
    b.append("56", 2);
    b.append("7", 1);
    b.append("8", 1);  // doubling would give 16: held to the maximum
    EXPECT_EQ(10u, b.capacity());
    // 9 + 3 = 12 exceeds the maximum of 10, as do the 9 + 2 and the 11 below; each refusal must
    // leave the 9 bytes in place.
    EXPECT_THROW(b.append("9ab", 3), std::length_error);
    EXPECT_THROW(b.get_data_for_writing(2), std::length_error);
    EXPECT_THROW(b.assign(pattern(11).data(), 11), std::length_error);
    EXPECT_EQ("012345678", content(b));
    // Only held bytes count against the maximum: 5 remain, and 5 + 3 = 8 is within 10.
    b.erase(4);
    b.append("9ab", 3);  // the consumed front makes room
    EXPECT_EQ("45678" "9ab", content(b));

    DynBuffer unbounded(4);
    EXPECT_EQ(DynBuffer::NO_MAX_SIZE, unbounded.max_size());
    unbounded.set_max_size(6);
    EXPECT_THROW(unbounded.resize(7), std::length_error);
    // Doubling 4 would give 8, so the new maximum of 6 caps the capacity.
    unbounded.resize(6);
    EXPECT_EQ(6u, unbounded.capacity());
}

TEST(DynBuffer, MoveTakesStorageAndMaximumAndLeavesTheSourceEmpty)
{
    DynBuffer a(16, 100);
    a.append("payload", 7);
    const unsigned char* storage = a.data();

    DynBuffer b(std::move(a));
    EXPECT_EQ(storage, b.data());
    EXPECT_EQ("payload", content(b));
    EXPECT_EQ(100u, b.max_size());
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is part of the contract
    EXPECT_STREQ("", a.c_str());
    a.append("again", 5);
    EXPECT_EQ("again", content(a));

    DynBuffer c(4);
    c.append("old", 3);
    // The old content of c must not turn up in b, and the maximum of 100 travels from a through b
    // to c.
    c = std::move(b);
    EXPECT_EQ(storage, c.data());
    EXPECT_EQ("payload", content(c));
    EXPECT_EQ(100u, c.max_size());
    EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
    static_assert(std::is_nothrow_move_assignable<DynBuffer>::value, "move assignment swaps storage");
}

}  // namespace
