// Record images on the dispatch path: applying a 10-field update to an image
// of 50 fields (reported per field), building an image from a 50-field first
// message, and the memory an image takes next to the bytes of its values.
#include <zarn/private/RT_RecordInternal.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace WOX;

namespace {

// Spread like real field lists, with values of 8 to 16 bytes.
int fid_at(int i) { return 2 + (i * 37) % 1500; }
std::string value_for(int i) { return std::string("1234.5678901234").substr(0, 8 + i % 9); }

RT_Message first_message(int n)
{
    RT_Message m;
    m.set_key("IBM.N").set_response_flag(true);
    for (int i = 0; i < n; ++i) m.append(fid_at(i), value_for(i).c_str());
    return m;
}

// Every fifth field of the image, with values of the same lengths as before
// but other bytes: the usual update, written in place.
RT_Message update_message(int n)
{
    RT_Message m;
    m.set_key("IBM.N");
    for (int i = 0; i < n; ++i) {
        std::string value = value_for(i * 5);
        value[0] = '9';
        m.append(fid_at(i * 5), value.c_str());
    }
    return m;
}

void BM_Apply_update(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    RT_RecordInternal rec(first_message(50));
    const RT_Message update = update_message(n);
    for (auto _ : state) benchmark::DoNotOptimize(rec.apply(update, true));
    // Shown as time per field.
    state.counters["per_field"] =
        benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Apply_update)->Arg(10);

void BM_Build_from_first_message(benchmark::State& state)
{
    const RT_Message first = first_message(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        RT_RecordInternal rec(first);
        benchmark::DoNotOptimize(rec.data);
    }
}
BENCHMARK(BM_Build_from_first_message)->Arg(50);

// Not a timing: bytes the image holds (object, offsets, block) against the
// value bytes of its fields, after the image was built and after a round of
// updates that grow every value by a few bytes.
void BM_Image_memory(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const RT_Message first = first_message(n);
    double value_bytes = 0;
    for (int i = 0; i < n; ++i) value_bytes += static_cast<double>(value_for(i).size());
    unsigned built = 0, grown = 0;
    for (auto _ : state) {
        RT_RecordInternal rec(first);
        built = rec.bytes_allocated();
        for (int i = 0; i < n; ++i) {
            const std::string longer = value_for(i) + "123";
            rec.set(fid_at(i), longer.data(), static_cast<int>(longer.size()));
        }
        grown = rec.bytes_allocated();
    }
    state.counters["value_bytes"] = value_bytes;
    state.counters["image_bytes"] = built;
    state.counters["ratio"] = built / value_bytes;
    state.counters["ratio_after_growth"] = grown / (value_bytes + 3.0 * n);
}
BENCHMARK(BM_Image_memory)->Arg(10)->Arg(50);

}  // namespace
