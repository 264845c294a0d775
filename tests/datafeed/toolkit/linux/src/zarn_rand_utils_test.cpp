#include <zarn/private/rand_utils.h>

#include <gtest/gtest.h>

#include <log_capture.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace WOX;

namespace {

using Bytes = std::vector<unsigned char>;

// Stands in for OpenSSL's generator: reports itself unseeded for the first
// `unseeded_checks` status calls and records every piece it is fed.
class Recorder : public PrngTarget {
public:
    explicit Recorder(unsigned unseeded_checks) : m_unseeded(unseeded_checks) {}

    int status() override
    {
        ++status_calls;
        return status_calls > m_unseeded ? 1 : 0;
    }
    void add(const void* data, int size, double entropy) override
    {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        added.push_back({Bytes(p, p + size), entropy});
    }

    struct Piece {
        Bytes bytes;
        double entropy;
    };
    unsigned status_calls = 0;
    std::vector<Piece> added;

private:
    unsigned m_unseeded;
};

class SeedTest : public ::testing::Test {
protected:
    std::string log_text() const { return m_stderr.text(); }
    zarn_test::StderrCapture m_stderr;

    // Which piece (0 to 3) a recorded call carries, told apart by entropy and
    // size (the caller's bytes are 8 here, so every pair differs).
    static int piece_of(const Recorder::Piece& p)
    {
        if (p.entropy == 4.0 && p.bytes.size() == 8) return 0;
        if (p.entropy == 1.0 && p.bytes.size() == 12) return 1;
        if (p.entropy == 1.0 && p.bytes.size() == 4) return 2;
        if (p.entropy == 2.0 && p.bytes.size() % 8 == 0) return 3;
        return -1;
    }
};

TEST_F(SeedTest, SeededGeneratorIsLeftAlone)
{
    Recorder gen(0);
    unsigned char bytes[32] = {};
    EXPECT_EQ(seed_prng(bytes, 32, gen), 0);
    EXPECT_TRUE(gen.added.empty());
    EXPECT_EQ(log_text(), "");
    // OpenSSL 3 seeds itself from the system.
    EXPECT_EQ(seed_PRNG(bytes, 32), 0);
    EXPECT_EQ(log_text(), "");
}

TEST_F(SeedTest, RefusesFewerThanTwoBytes)
{
    unsigned char bytes[2] = {1, 2};
    for (unsigned n : {0u, 1u}) {
        Recorder gen(1000);
        EXPECT_EQ(seed_prng(bytes, n, gen), -1);
        EXPECT_TRUE(gen.added.empty());
    }
    Recorder gen(1000);
    EXPECT_EQ(seed_prng(nullptr, 32, gen), -1);
    EXPECT_TRUE(gen.added.empty());
    const std::string log = log_text();
    EXPECT_NE(log.find("PRNG needs to be seeded\n"), std::string::npos);
    EXPECT_NE(log.find("param rand_size to seed_PRNG() must be > 1; sz: 0\n"), std::string::npos);
    EXPECT_NE(log.find("param rand_size to seed_PRNG() must be > 1; sz: 1\n"), std::string::npos);
    EXPECT_NE(log.find("param rand_data to seed_PRNG() is null\n"), std::string::npos);
}

TEST_F(SeedTest, SizeRules)
{
    struct Case {
        unsigned given;
        size_t used;
        const char* line;
    };
    const Case cases[] = {
        {300, 256, "param rand_size to seed_PRNG() too large; decreasing to 256; sz:300\n"},
        {96, 32, "param rand_size to seed_PRNG() not a power of 2; old_sz:96, new_sz:32\n"},
        {100, 4, "param rand_size to seed_PRNG() not a power of 2; old_sz:100, new_sz:4\n"},
        {48, 16, "param rand_size to seed_PRNG() not a power of 2; old_sz:48, new_sz:16\n"},
        {32, 32, nullptr},
        {2, 2, nullptr},
    };
    Bytes bytes(300);
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<unsigned char>(k);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        Recorder gen(1);
        EXPECT_EQ(seed_prng(bytes.data(), c.given, gen), 0);
        ASSERT_EQ(gen.added.size(), 4u);
        bool found = false;
        for (const Recorder::Piece& p : gen.added) {
            if (p.entropy == c.used * 0.5 && p.bytes.size() == c.used) found = true;
        }
        EXPECT_TRUE(found) << "no piece of the caller's bytes with " << c.used << " bytes";
        if (c.line) {
            EXPECT_NE(log_text().find(c.line), std::string::npos);
        }
    }
    EXPECT_EQ(log_text().find("power of 2; old_sz:32"), std::string::npos);
}

TEST_F(SeedTest, AllZeroBytesGiveTheDefaultLayout)
{
    Recorder gen(1);
    unsigned char bytes[32] = {};
    const time_t before = time(nullptr);
    EXPECT_EQ(seed_prng(bytes, 32, gen), 0);
    ASSERT_EQ(gen.added.size(), 4u);
    // Order 0, 3, 2, 1.
    EXPECT_EQ(gen.added[0].bytes, Bytes(32, 0));
    EXPECT_EQ(gen.added[0].entropy, 16.0);
    EXPECT_EQ(gen.added[1].bytes.size(), 8u);  // one heap block
    EXPECT_EQ(gen.added[1].entropy, 2.0);
    int32_t pid;
    ASSERT_EQ(gen.added[2].bytes.size(), sizeof(pid));
    std::memcpy(&pid, gen.added[2].bytes.data(), sizeof(pid));
    EXPECT_EQ(pid, getpid());
    // Milliseconds first, then seconds.
    ASSERT_EQ(gen.added[3].bytes.size(), 12u);
    int32_t millis;
    int64_t seconds;
    std::memcpy(&millis, gen.added[3].bytes.data(), sizeof(millis));
    std::memcpy(&seconds, gen.added[3].bytes.data() + 4, sizeof(seconds));
    EXPECT_LT(millis, 1000);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, time(nullptr));
    const std::string log = log_text();
    EXPECT_NE(log.find("PRNG needs to be seeded\n"), std::string::npos);
    EXPECT_NE(log.find("PRNG has been seeded\n"), std::string::npos);
}

TEST_F(SeedTest, CallerBytesChooseRotationTimeOrderBlocksAndPieceOrder)
{
    // Worked by hand from the selection rules for two passes.
    struct Pass {
        Bytes rotated;
        bool seconds_first;
        size_t blocks;
        std::vector<int> order;
    };
    const Bytes bytes = {0xA0, 0x03, 0x0D, 0x05, 0x06, 0x0C, 0xC2, 0x77};
    const Pass passes[] = {
        // off 3; t = b[5] = 0x0C; v = b[6] = 0xC2; w = b[2] = 0x0D.
        {{0x05, 0x06, 0x0C, 0xC2, 0x77, 0xA0, 0x03, 0x0D}, true, 4, {1, 2, 0, 3}},
        // i 2: off 5; t = b[4] = 0x06; v = b[2] = 0x0D; w = b[5] = 0x0C.
        {{0x0C, 0xC2, 0x77, 0xA0, 0x03, 0x0D, 0x05, 0x06}, true, 1, {0, 1, 3, 2}},
    };
    Recorder gen(2);
    Bytes copy = bytes;
    EXPECT_EQ(seed_prng(copy.data(), 8, gen), 0);
    ASSERT_EQ(gen.added.size(), 8u);
    for (size_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const Pass& want = passes[n];
        for (size_t k = 0; k < 4; ++k) {
            const Recorder::Piece& p = gen.added[n * 4 + k];
            ASSERT_EQ(piece_of(p), want.order[k]) << "call " << k;
            if (want.order[k] == 0) {
                EXPECT_EQ(p.bytes, want.rotated);
            }
            if (want.order[k] == 3) {
                EXPECT_EQ(p.bytes.size(), 8 * want.blocks);
            }
            if (want.order[k] == 1) {
                int64_t seconds;
                std::memcpy(&seconds, p.bytes.data() + (want.seconds_first ? 0 : 4), sizeof(seconds));
                EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(time(nullptr)), 5.0);
            }
        }
    }
    EXPECT_EQ(copy, bytes);  // the caller's bytes are only read
}

TEST_F(SeedTest, FourthOrderRowAndSizeCutToLowestBit)
{
    // rand_size 12 uses 4 bytes: off 0; t = b[0] = 0x08 (milliseconds first);
    // v = 0x08 (one block); w = 0x08: order 0, 3, 1, 2.
    Bytes bytes = {0x08, 0x00, 0x11, 0x22, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Recorder gen(1);
    EXPECT_EQ(seed_prng(bytes.data(), 12, gen), 0);
    ASSERT_EQ(gen.added.size(), 4u);
    EXPECT_EQ(gen.added[0].bytes, Bytes({0x08, 0x00, 0x11, 0x22}));
    EXPECT_EQ(gen.added[0].entropy, 2.0);
    EXPECT_EQ(gen.added[1].bytes.size(), 8u);
    EXPECT_EQ(gen.added[1].entropy, 2.0);
    EXPECT_EQ(gen.added[2].bytes.size(), 12u);
    int32_t millis;
    std::memcpy(&millis, gen.added[2].bytes.data(), sizeof(millis));
    EXPECT_LT(millis, 1000);
    EXPECT_EQ(gen.added[3].bytes.size(), 4u);
    EXPECT_EQ(gen.added[3].entropy, 1.0);
}

TEST_F(SeedTest, GivesUpAfterBoundedPasses)
{
    Recorder gen(1u << 30);
    unsigned char bytes[32] = {};
    EXPECT_EQ(seed_prng(bytes, 32, gen), -1);
    EXPECT_EQ(gen.added.size(), 4u * SEED_PRNG_MAX_PASSES);
    const std::string log = log_text();
    size_t trouble = 0;
    for (size_t at = log.find("Having trouble seeding PRNG; loop_counter: "); at != std::string::npos;
         at = log.find("Having trouble seeding PRNG; loop_counter: ", at + 1)) {
        ++trouble;
    }
    EXPECT_EQ(trouble, SEED_PRNG_MAX_PASSES / 5);
    EXPECT_NE(log.find("loop_counter: 5\n"), std::string::npos);
    EXPECT_EQ(log.find("loop_counter: 4\n"), std::string::npos);
    EXPECT_NE(log.find("Giving up seeding PRNG after 100 passes\n"), std::string::npos);
    EXPECT_EQ(log.find("PRNG has been seeded"), std::string::npos);
}

}  // namespace
