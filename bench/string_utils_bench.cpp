/*
 * Times subject matching and text-to-number parsing, with strtoul and strtod as yardsticks. The
 * number benchmarks build their text before the loop, so its construction is not timed, and
 * DoNotOptimize keeps the compiler from discarding unused results.
 */
#include <zarn/utils/string.h>

#include <benchmark/benchmark.h>

#include <string>

using namespace WOX;

static void BM_subjcmp(benchmark::State& state)
{
    // One iteration makes both calls, so the reported time is their sum.
    for (auto _ : state) {
        benchmark::DoNotOptimize(subjcmp("LOGGER.DEBUG.INIT", "LOGGER.*.INIT"));
        benchmark::DoNotOptimize(subjcmp("A.B.C.D.E", "A.B.>"));
    }
}
BENCHMARK(BM_subjcmp);

static void BM_multisubjcmp(benchmark::State& state)
{
    // Only the third of the four alternatives starts with SVC.IBM.
    for (auto _ : state)
        benchmark::DoNotOptimize(multisubjcmp("SVC.IBM.N", "SVC.MSFT.*|SVC.AAPL.*|SVC.IBM.>|OTHER"));
}
BENCHMARK(BM_multisubjcmp);

static void BM_fast_atoui32(benchmark::State& state)
{
    const std::string v = "123456";
    for (auto _ : state) benchmark::DoNotOptimize(fast_atoui32(v.data(), v.size()));
}
BENCHMARK(BM_fast_atoui32);

static void BM_strtoul_reference(benchmark::State& state)
{
    // Must stay equal to the text in BM_fast_atoui32, or the two times stop being comparable.
    const std::string v = "123456";
    for (auto _ : state) benchmark::DoNotOptimize(std::strtoul(v.c_str(), nullptr, 10));
}
BENCHMARK(BM_strtoul_reference);

static void BM_fast_atof(benchmark::State& state)
{
    const std::string v = "1234.5625";
    for (auto _ : state) benchmark::DoNotOptimize(fast_atof(v.data(), v.size()));
}
BENCHMARK(BM_fast_atof);

static void BM_fast_atof_long_integer(benchmark::State& state)
{
    // Above 2147483647, the signed 32-bit maximum, yet below 4294967296.
    const std::string v = "3000000000";
    for (auto _ : state) benchmark::DoNotOptimize(fast_atof(v.data(), v.size()));
}
BENCHMARK(BM_fast_atof_long_integer);

static void BM_strtod_reference(benchmark::State& state)
{
    const std::string v = "1234.5625";
    for (auto _ : state) benchmark::DoNotOptimize(std::strtod(v.c_str(), nullptr));
}
BENCHMARK(BM_strtod_reference);
