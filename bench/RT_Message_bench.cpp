// Messages on the feed's main road: decode, encode, look-up by FID, edits and
// copies of 10- and 50-field messages with values of 8 to 16 bytes.  Each
// benchmark reports heap allocations per operation ("allocs"): those through
// operator new.  Messages made with new and bodies with the room they were
// made with come from the block pool and are not among them.
#include <zarn/detail/RT_Message.h>
#include <zarn/private/message_frames.h>

#include "counting_new.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace WOX;

namespace {

std::vector<int> fids_for(int n)
{
    std::vector<int> fids;
    for (int i = 0; i < n; ++i) fids.push_back(2 + (i * 37) % 1500);  // spread like real field lists
    return fids;
}

std::string value_for(int i) { return std::string("1234.5678901234").substr(0, 8 + i % 9); }

RT_Message typical(int n)
{
    RT_Message m;
    m.tag = 42;
    m.set_key("IBM.N").set_response_flag(true);
    const std::vector<int> fids = fids_for(n);
    for (int i = 0; i < n; ++i) m.append(fids[i], value_for(i).c_str());
    return m;
}

std::vector<unsigned char> encoded(int n)
{
    const RT_Message m = typical(n);
    std::vector<unsigned char> out(m.size());
    unsigned int written = 0;
    m.serialize(out.data(), &written);
    return out;
}

class AllocCounter {
public:
    explicit AllocCounter(benchmark::State& state) : m_state(state), m_start(counting_new::g_count) {}
    ~AllocCounter()
    {
        m_state.counters["allocs"] = benchmark::Counter(static_cast<double>(counting_new::g_count - m_start),
                                                        benchmark::Counter::kAvgIterations);
    }

private:
    benchmark::State& m_state;
    size_t m_start;
};

void BM_Deserialize_into_new_message(benchmark::State& state)
{
    const std::vector<unsigned char> body = encoded(static_cast<int>(state.range(0)));
    AllocCounter allocs(state);
    for (auto _ : state) {
        RT_Message m;
        benchmark::DoNotOptimize(m.deserialize(body.data(), static_cast<unsigned int>(body.size())));
    }
}
BENCHMARK(BM_Deserialize_into_new_message)->Arg(10)->Arg(50);

void BM_Deserialize_reused_message(benchmark::State& state)
{
    const std::vector<unsigned char> body = encoded(static_cast<int>(state.range(0)));
    RT_Message m;
    AllocCounter allocs(state);
    for (auto _ : state) benchmark::DoNotOptimize(m.deserialize(body.data(), static_cast<unsigned int>(body.size())));
}
BENCHMARK(BM_Deserialize_reused_message)->Arg(10)->Arg(50);

// As the receive path decodes: the time of receipt given, so the figures are
// the decode alone.
void BM_Decode_into_reused_message(benchmark::State& state)
{
    const std::vector<unsigned char> body = encoded(static_cast<int>(state.range(0)));
    RT_Message m;
    AllocCounter allocs(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(m.deserialize(body.data(), static_cast<unsigned int>(body.size()), 0));
}
BENCHMARK(BM_Decode_into_reused_message)->Arg(10)->Arg(50);

void BM_Decode_new_message(benchmark::State& state)
{
    const std::vector<unsigned char> body = encoded(static_cast<int>(state.range(0)));
    AllocCounter allocs(state);
    for (auto _ : state) {
        rt_errno rc = RT_NO_ERROR;
        delete decode_new_message(body.data(), static_cast<unsigned int>(body.size()), 0, &rc);
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(BM_Decode_new_message)->Arg(10)->Arg(50);

void BM_Serialize(benchmark::State& state)
{
    const RT_Message m = typical(static_cast<int>(state.range(0)));
    std::vector<unsigned char> out(m.size());
    AllocCounter allocs(state);
    for (auto _ : state) {
        unsigned int written = 0;
        m.serialize(out.data(), &written);
        benchmark::DoNotOptimize(written);
    }
}
BENCHMARK(BM_Serialize)->Arg(10)->Arg(50);

// One look-up per iteration, cycling over the present FIDs.
void BM_Find_by_fid(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const RT_Message m = typical(n);
    const std::vector<int> fids = fids_for(n);
    size_t i = 0;
    AllocCounter allocs(state);
    for (auto _ : state) {
        int size = 0;
        benchmark::DoNotOptimize(m.get(fids[i], &size));
        if (++i == fids.size()) i = 0;
    }
}
BENCHMARK(BM_Find_by_fid)->Arg(10)->Arg(50);

void BM_Find_absent_fid(benchmark::State& state)
{
    const RT_Message m = typical(static_cast<int>(state.range(0)));
    int fid = 3000;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.exists(fid));
        if (++fid == 4000) fid = 3000;
    }
}
BENCHMARK(BM_Find_absent_fid)->Arg(10)->Arg(50);

// Builds a whole message by appending into a cleared one.
void BM_Append_message(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<int> fids = fids_for(n);
    std::vector<std::string> values;
    for (int i = 0; i < n; ++i) values.push_back(value_for(i));
    RT_Message m;
    AllocCounter allocs(state);
    for (auto _ : state) {
        m.clear();
        for (int i = 0; i < n; ++i) m.append(fids[i], values[i].data(), static_cast<int>(values[i].size()));
        benchmark::DoNotOptimize(m.count());
    }
}
BENCHMARK(BM_Append_message)->Arg(10)->Arg(50);

// Overwrites every field with a value of the same length (in place).
void BM_Set_in_place(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    RT_Message m = typical(n);
    const std::vector<int> fids = fids_for(n);
    std::vector<std::string> values;
    for (int i = 0; i < n; ++i) values.push_back(value_for(i + 9));
    AllocCounter allocs(state);
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) m.set(fids[i], values[i].data(), static_cast<int>(values[i].size()));
        benchmark::DoNotOptimize(m.count());
    }
}
BENCHMARK(BM_Set_in_place)->Arg(10)->Arg(50);

void BM_Copy(benchmark::State& state)
{
    const RT_Message m = typical(static_cast<int>(state.range(0)));
    AllocCounter allocs(state);
    for (auto _ : state) {
        RT_Message copy(m);
        benchmark::DoNotOptimize(copy.mb_rep);
    }
}
BENCHMARK(BM_Copy)->Arg(10)->Arg(50);

}  // namespace
