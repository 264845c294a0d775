#include <zarn/TimerManager.h>

#include <benchmark/benchmark.h>

using WOX::sys_time_t;
using WOX::TimerManager;

namespace {

void count_run(uint32_t, void* closure, sys_time_t, int)
{
    ++*static_cast<long*>(closure);
}

// The owner's loop: read the next wait, dispatch one period's worth; one
// timer falls due each time among range(0) armed ones.
void BM_dispatch_one_due(benchmark::State& state)
{
    TimerManager tm;
    long runs = 0;
    unsigned id;
    const int n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i) tm.add_timer(static_cast<unsigned>(1000 + i), count_run, &runs, &id);
    for (auto _ : state) {
        tm.dispatch(static_cast<int>(tm.get_next_dispatch_time_ms()));
    }
    benchmark::DoNotOptimize(runs);
}
BENCHMARK(BM_dispatch_one_due)->Arg(1)->Arg(8)->Arg(64);

// Arming and cancelling among range(0) other timers: one list walk each.
void BM_add_remove(benchmark::State& state)
{
    TimerManager tm;
    long runs = 0;
    unsigned id;
    const int n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i) tm.add_timer(static_cast<unsigned>(100 * (i + 1)), count_run, &runs, &id);
    for (auto _ : state) {
        tm.add_timer(static_cast<unsigned>(50 * n), count_run, &runs, &id);
        tm.remove_timer(id);
    }
}
BENCHMARK(BM_add_remove)->Arg(1)->Arg(8)->Arg(64);

}  // namespace
