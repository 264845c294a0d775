#include <zarn/rt_api.h>

#include <benchmark/benchmark.h>

#include <string>

using namespace WOX;

// One property read among a hundred, after the store exists: the lock, one
// look-up and the copy into the caller's buffer.
static void BM_get_property(benchmark::State& state)
{
    for (int i = 0; i < 100; ++i) KZO::set_property(("NAME_" + std::to_string(i)).c_str(), "value of some length");
    char buf[KZO::MAX_PROPERTY_SIZE];
    for (auto _ : state) benchmark::DoNotOptimize(KZO::get_property("NAME_57", buf, ""));
}
BENCHMARK(BM_get_property);

static void BM_get_property_missing(benchmark::State& state)
{
    char buf[KZO::MAX_PROPERTY_SIZE];
    for (auto _ : state) benchmark::DoNotOptimize(KZO::get_property("NEVER_SET", buf, "default"));
}
BENCHMARK(BM_get_property_missing);
