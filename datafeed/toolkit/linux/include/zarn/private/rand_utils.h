#ifndef ZARN_PRIVATE_RAND_UTILS_H
#define ZARN_PRIVATE_RAND_UTILS_H

#include <zarn/detail/export.h>

// Makes sure OpenSSL's random generator reports itself seeded before key
// material is made.  0 when it does (at once, or after seeding); -1 when
// seeding was needed but rand_data is null or rand_size below 2, or when the
// generator is still unseeded after SEED_PRNG_MAX_PASSES passes.  Reads at
// most the first 256 bytes, and of those only as many as the lowest set bit
// of rand_size.  No state and no lock of its own: any thread may call it.
extern "C" ZARN_API int seed_PRNG(unsigned char* rand_data, unsigned int rand_size);

namespace WOX {

// Each pass feeds the generator four pieces: the caller's bytes rotated, the
// time of day, the process id and fresh heap addresses.
const unsigned SEED_PRNG_MAX_PASSES = 100;

// The generator seed_PRNG feeds: OpenSSL's in the library, a recorder in
// tests.
class PrngTarget {
public:
    virtual int status() = 0;
    virtual void add(const void* data, int size, double entropy) = 0;

protected:
    ~PrngTarget() = default;
};

int seed_prng(unsigned char* rand_data, unsigned int rand_size, PrngTarget& target);

}  // namespace WOX

#endif
