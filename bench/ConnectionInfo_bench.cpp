#include <zarn/private/ConnectionInfo.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

using namespace WOX;

// One passcode: hex-decoding the key, HMAC-SHA-512 and the hex encoding.
static void BM_generate_otp(benchmark::State& state)
{
    ConnectionInfo info;
    for (int i = 0; i < 64; ++i) info.key += "a5";
    int64_t counter = 0;
    for (auto _ : state) benchmark::DoNotOptimize(info.generate_otp(counter, counter));
}
BENCHMARK(BM_generate_otp);
