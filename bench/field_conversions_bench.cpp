// Field value conversions on the texts a feed carries most: prices with a
// few decimals and volumes of up to ten digits, some of them signed.
#include <zarn/detail/RT_Field.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace WOX;

namespace {

const std::vector<std::string> kPrices = {"12.5", "101.25", "0.0001", "-3.75", "4567.890", "19.99"};
const std::vector<std::string> kVolumes = {"100", "2500", "1234567", "  42", "-17", "9876543210"};

template <typename Conv>
void run(benchmark::State& state, const std::vector<std::string>& texts, Conv conv)
{
    for (auto _ : state)
        for (const std::string& t : texts) benchmark::DoNotOptimize(conv(t.data(), static_cast<int>(t.size())));
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}

}  // namespace

static void BM_str_to_double_prices(benchmark::State& state)
{
    run(state, kPrices, str_to_double);
}
BENCHMARK(BM_str_to_double_prices);

static void BM_str_to_int_volumes(benchmark::State& state)
{
    run(state, kVolumes, str_to_int);
}
BENCHMARK(BM_str_to_int_volumes);

static void BM_str_to_int64_volumes(benchmark::State& state)
{
    run(state, kVolumes, str_to_int64);
}
BENCHMARK(BM_str_to_int64_volumes);
