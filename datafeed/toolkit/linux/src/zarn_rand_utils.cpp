/*
 * Seeds a random generator that does not yet report itself ready, mixing the caller's bytes with
 * the time, the process id and heap addresses. Each pass builds four pieces, feeds them to the
 * target in an order picked by the caller's bytes, and then asks for its status again, giving up
 * after SEED_PRNG_MAX_PASSES. The index i carries over from one pass to the next, so later passes
 * can read the bytes from another place. The C entry point at the end runs this on OpenSSL's
 * generator.
 */
#include <zarn/private/rand_utils.h>

#include <zarn/Logger.h>
#include <zarn/utils/string.h>

#include <openssl/rand.h>

#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace WOX {

namespace {

const unsigned MAX_SEED_SIZE = 256;

// One piece of seed material and the entropy it is credited with.
struct SeedData {
    unsigned char data[MAX_SEED_SIZE];
    size_t size = 0;
    double entropy = 0.0;

    // Only the size is reset; entropy stays until the pass assigns it again.
    void clear() { size = 0; }
    void add(const void* src, size_t sz)
    {
        // The caller must keep the total within MAX_SEED_SIZE. The largest piece, the caller's own
        // bytes, fills the array exactly when size is 256.
        std::memcpy(data + size, src, sz);
        size += sz;
    }
};

class OpenSslPrng : public PrngTarget {
public:
    int status() override { return RAND_status(); }
    void add(const void* data, int size, double entropy) override { RAND_add(data, size, entropy); }
};

void log_line(LogLevel level, const char* file, int line, const std::ostringstream& os)
{
    const std::string text = os.str();
    if (level == ZARN_LOG_INFO) {
        Logger::log_info_p(file, line, text.data(), text.size());
    } else {
        Logger::log_p(level, file, line, text.data(), text.size());
    }
}

// The number of caller bytes to use: a power of two from 2 to 256, or 0 when
// there are too few.
unsigned usable_size(unsigned n)
{
    std::ostringstream os;
    if (n < 2) {
        os << "param rand_size to seed_PRNG() must be > 1; sz: " << n << "\n";
        log_line(ZARN_LOG_ERROR, __FILE__, __LINE__, os);
        return 0;
    }
    if (n > MAX_SEED_SIZE) {
        os << "param rand_size to seed_PRNG() too large; decreasing to " << MAX_SEED_SIZE << "; sz:" << n << "\n";
        log_line(ZARN_LOG_INFO, __FILE__, __LINE__, os);
        return MAX_SEED_SIZE;
    }
    // This takes the lowest set bit, not the nearest lower power of two: 64 stays 64, but 96 (64 +
    // 32) becomes 32.
    const unsigned lowest_bit = 1u << (ffs(static_cast<int>(n)) - 1);
    if (lowest_bit != n) {
        os << "param rand_size to seed_PRNG() not a power of 2; old_sz:" << n << ", new_sz:" << lowest_bit << "\n";
        log_line(ZARN_LOG_INFO, __FILE__, __LINE__, os);
    }
    return lowest_bit;
}

// Steps between the four pieces, chosen by bits 3 and 2 of the order byte.
const int kOrderSteps[4][3] = {{-1, -1, -1}, {+1, +1, +1}, {-1, -2, +1}, {+1, +2, -1}};

}  // namespace

int seed_prng(unsigned char* rand_data, unsigned int rand_size, PrngTarget& target)
{
    // A generator that is already ready returns success before rand_data is looked at, so even a
    // null pointer is accepted then.
    if (target.status() == 1) return 0;
    static const char needs[] = "PRNG needs to be seeded\n";
    Logger::log_info_p(__FILE__, __LINE__, needs, sizeof(needs) - 1);

    if (rand_data == nullptr) {
        static const char no_data[] = "param rand_data to seed_PRNG() is null\n";
        Logger::log_p(ZARN_LOG_ERROR, __FILE__, __LINE__, no_data, sizeof(no_data) - 1);
        return -1;
    }
    const unsigned size = usable_size(rand_size);
    if (size == 0) return -1;
    // As size is a power of two, masking any byte with size - 1 gives a valid index into the used
    // bytes.
    const unsigned mask = size - 1;
    const unsigned char* b = rand_data;

    SeedData pieces[4];
    int64_t seconds = 0;
    int32_t millis = 0;
    unsigned i = 1;
    for (unsigned pass = 1; pass <= SEED_PRNG_MAX_PASSES; ++pass) {
        for (SeedData& p : pieces) p.clear();

        // 0: the caller's bytes rotated left by off.
        const unsigned off = b[i] & mask;
        // With size 8 and off 3 this adds b[3] to b[7], then b[0] to b[2]. The piece holds size
        // bytes whatever off is.
        pieces[0].add(b + off, size - off);
        pieces[0].add(b, off);
        pieces[0].entropy = size * 0.5;

        // 1: time of day, the order of its two numbers chosen by the bytes.
        timeval now;
        // If the call fails, the values of the pass before stay in use, or zeros on the first
        // pass.
        if (gettimeofday(&now, nullptr) == 0) {
            seconds = now.tv_sec;
            millis = static_cast<int32_t>(now.tv_usec / 1000);
        }
        const unsigned char t = b[b[off] & mask];
        if (t & 4) {
            pieces[1].add(&seconds, sizeof(seconds));
            pieces[1].add(&millis, sizeof(millis));
        } else {
            pieces[1].add(&millis, sizeof(millis));
            pieces[1].add(&seconds, sizeof(seconds));
        }
        pieces[1].entropy = 1.0;

        // 2: the process id.
        const int32_t pid = getpid();
        pieces[2].add(&pid, sizeof(pid));
        pieces[2].entropy = 1.0;

        // 3: addresses of one to four fresh heap blocks of 1 to 16 bytes.
        const unsigned char v = b[b[t & mask] & mask];
        // The top two bits give the count, and shifted views of the same byte give the sizes. For
        // v = 0xC5 there are four blocks, of 6, 3, 2 and 9 bytes.
        const unsigned count = (v >> 6) + 1;
        void* blocks[4];
        for (unsigned j = 0; j < count; ++j) {
            blocks[j] = std::malloc(((v >> j) & 15) + 1);
            // The pointer's value is the seed material, not what the block holds, so a failed
            // allocation merely adds a null pointer.
            pieces[3].add(&blocks[j], sizeof(blocks[j]));
        }
        // Freed only after the last allocation; freeing inside the loop above could hand out the
        // same address again.
        for (unsigned j = 0; j < count; ++j) std::free(blocks[j]);
        pieces[3].entropy = 2.0;

        // The order in which the pieces reach the generator.
        i = v & mask;
        const unsigned char w = b[i];
        const int* steps = kOrderSteps[(w >> 2) & 3];
        // Each row of kOrderSteps visits all four pieces once from any start. For w = 0x08 the
        // start is 0 and the steps are -1, -2, +1, which gives the order 0, 3, 1, 2.
        unsigned at = w & 3;
        for (int k = 0; k < 4; ++k) {
            target.add(pieces[at].data, static_cast<int>(pieces[at].size), pieces[at].entropy);
            if (k < 3) at = (at + 4 + steps[k]) & 3;
        }

        if (target.status() != 0) {
            static const char seeded[] = "PRNG has been seeded\n";
            Logger::log_info_p(__FILE__, __LINE__, seeded, sizeof(seeded) - 1);
            return 0;
        }
        if (pass % 5 == 0) {
            std::ostringstream os;
            os << "Having trouble seeding PRNG; loop_counter: " << pass << "\n";
            log_line(ZARN_LOG_ERROR, __FILE__, __LINE__, os);
        }
    }
    std::ostringstream os;
    os << "Giving up seeding PRNG after " << SEED_PRNG_MAX_PASSES << " passes\n";
    log_line(ZARN_LOG_ERROR, __FILE__, __LINE__, os);
    return -1;
}

}  // namespace WOX

extern "C" int seed_PRNG(unsigned char* rand_data, unsigned int rand_size)
{
    // The object has no state of its own; it forwards to OpenSSL's generator, so seeding outlasts
    // it.
    WOX::OpenSslPrng generator;
    return WOX::seed_prng(rand_data, rand_size, generator);
}
