// The record cache at 100 000 records of 12 fields (values of 4 to 12
// bytes): look-up by key, update of a cached image, and the memory one
// record costs next to the bytes of its key and values.
#include <zarn/detail/RT_Message.h>
#include <zarn/private/RT_FidCache.h>

#include "counting_new.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

using namespace WOX;

namespace {

const int kRecords = 100000;
const int kFields = 12;

std::string key_for(int i) { return "SYM" + std::to_string(i) + ".N"; }

// The result runs from 5 to 11 bytes: i = 3 and f = 5 give 8 % 7 = 1, so five characters and the
// "x", "98765x".
std::string value_for(int i, int f) { return std::string("98765.4321").substr(0, 4 + (i + f) % 7) + "x"; }

// Adds the key and value lengths to *field_bytes without resetting it, so a caller can total many
// records; it must start at zero.
RT_Message record_message(int i, size_t* field_bytes)
{
    RT_Message m;
    const std::string key = key_for(i);
    m.set_key(key.data(), int(key.size()));
    *field_bytes += key.size();
    for (int f = 0; f < kFields; ++f) {
        const std::string v = value_for(i, f);
        // FIDs run 100, 103, ... 133, so every record holds the 103 and 112 that the look-up and
        // update benchmarks use.
        m.append(100 + f * 3, v.data(), int(v.size()));
        *field_bytes += v.size();
    }
    return m;
}

// A cache filled with kRecords records; built once and kept.
RT_FidCache& filled_cache()
{
    // Built on the first call and shared by the benchmarks that call this, so updates applied by
    // one stay in the images the other reads.
    static RT_FidCache* cache = [] {
        RT_FidCache* c = new RT_FidCache("bench", kRecords);
        size_t ignored = 0;
        for (int i = 0; i < kRecords; ++i) c->apply(record_message(i, &ignored), true, false);
        return c;
    }();
    return *cache;
}

void BM_FindByKey(benchmark::State& state)
{
    RT_FidCache& cache = filled_cache();
    std::vector<std::string> keys;
    // 7919 shares no factor with 100000, so the 1024 keys are distinct and scattered: i = 13 gives
    // 102947 % 100000 = 2947.
    for (int i = 0; i < 1024; ++i) keys.push_back(key_for((i * 7919) % kRecords));
    size_t n = 0;
    const size_t allocs_before = counting_new::g_count;
    for (auto _ : state) {
        // The mask wraps the index only because there are 1024 keys, a power of two. The returned
        // record is owned here and freed within the timed iteration.
        std::unique_ptr<RT_Record> r = cache.find(keys[n++ & 1023]);
        benchmark::DoNotOptimize(r->get(103).ptr);
    }
    state.counters["allocs"] =
        benchmark::Counter(double(counting_new::g_count - allocs_before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FindByKey);

void BM_ApplyUpdate(benchmark::State& state)
{
    RT_FidCache& cache = filled_cache();
    std::vector<RT_Message> updates;
    for (int i = 0; i < 256; ++i) {
        RT_Message m;
        const std::string key = key_for((i * 7919) % kRecords);
        m.set_key(key.data(), int(key.size()));
        m.append(103, "1234.5", 6);
        m.append(112, "77", 2);
        updates.push_back(m);
    }
    size_t n = 0;
    // Read after the updates are built, so their allocations stay out of the count.
    const size_t allocs_before = counting_new::g_count;
    for (auto _ : state) benchmark::DoNotOptimize(cache.apply(updates[n++ & 255], false, false));
    state.counters["allocs"] =
        benchmark::Counter(double(counting_new::g_count - allocs_before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ApplyUpdate);

// Heap bytes per record (images, table, allocator overhead) beside the
// bytes of key and values that the record carries.
void BM_MemoryPerRecord(benchmark::State& state)
{
    for (auto _ : state) {
        size_t field_bytes = 0;
        std::vector<RT_Message> messages;
        messages.reserve(kRecords);
        for (int i = 0; i < kRecords; ++i) messages.push_back(record_message(i, &field_bytes));
        // The messages already exist here and outlive the second reading, so the difference leaves
        // them out; the cache must still be alive at that reading.
        const size_t before = mallinfo2().uordblks;
        std::unique_ptr<RT_FidCache> cache(new RT_FidCache("memory", kRecords));
        for (const RT_Message& m : messages) cache->apply(m, true, false);
        const size_t after = mallinfo2().uordblks;
        state.counters["bytes_per_record"] = double(after - before) / kRecords;
        state.counters["field_bytes_per_record"] = double(field_bytes) / kRecords;
    }
}
BENCHMARK(BM_MemoryPerRecord)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
