#include <zarn/Logger.h>
#include <zarn/private/secret_registry.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace WOX;

namespace {

// A log file in a fresh temporary directory, closed and removed at the end.
class TempLog {
public:
    TempLog()
    {
        char tmpl[] = "/tmp/zarn_bench_XXXXXX";
        if (mkdtemp(tmpl)) m_dir = tmpl;
        m_path = m_dir + "/bench.log";
        Logger::open(m_path, false);
    }
    ~TempLog()
    {
        Logger::open("stderr", false);
        std::remove(m_path.c_str());
        std::remove((m_path + ".old").c_str());
        rmdir(m_dir.c_str());
    }

private:
    std::string m_dir;
    std::string m_path;
};

}  // namespace

// What a debug call site costs while its category is off: the inline test.
static void BM_debug_site_disabled(benchmark::State& state)
{
    Logger::clear_debug();
    int built = 0;
    for (auto _ : state) {
        if (g_logDebugFlags & DEB_SOCKET_IN) {
            const std::string text = "read " + std::to_string(built) + " bytes\n";
            Logger::log_debg_p(__FILE__, __LINE__, text.data(), text.size(), DEB_SOCKET_IN, "");
            ++built;
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(built);
}
BENCHMARK(BM_debug_site_disabled);

static void BM_is_debug_disabled(benchmark::State& state)
{
    Logger::clear_debug();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Logger::is_debug(DEB_MAIN));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_is_debug_disabled);

// One information line written and flushed to a file (the size limit is
// high enough that it never rolls).
static void BM_info_line_to_file(benchmark::State& state)
{
    TempLog log;
    Logger::set_max_size(static_cast<size_t>(1) << 40);
    const std::string text = "connection established to 127.0.0.1:6681\n";
    for (auto _ : state) Logger::log_info_p(__FILE__, __LINE__, text.data(), text.size());
}
BENCHMARK(BM_info_line_to_file);

// A line that rolls the file each time: the cost of the roll itself.
static void BM_info_line_with_roll(benchmark::State& state)
{
    TempLog log;
    Logger::set_max_size(0);
    const std::string text = "x\n";
    for (auto _ : state) Logger::log_info_p(__FILE__, __LINE__, text.data(), text.size());
    Logger::set_max_size(40000000);
}
BENCHMARK(BM_info_line_with_roll);

// A line below the level: the writer's lock and level test only.
static void BM_info_line_below_level(benchmark::State& state)
{
    const LogLevel previous = Logger::log_level(ZARN_LOG_WARN);
    const std::string text = "dropped\n";
    for (auto _ : state) Logger::log_info_p(__FILE__, __LINE__, text.data(), text.size());
    Logger::log_level(previous);
}
BENCHMARK(BM_info_line_below_level);

// Registrations are kept for good, so a run with passwords registered
// takes a process of its own: --benchmark_filter=<name>/<count>/<numeric>.
// Passwords are alphanumeric ("Sekr3t42Zq9x") or six-digit numbers, the
// worst case of the byte-pair filter.
namespace {

std::string password(int i, bool numeric)
{
    return numeric ? std::to_string(100000 + i * 7919 % 900000) : "Sekr3t" + std::to_string(i) + "Zq9x";
}

// Each password once: the benchmark runs its function more than once.
void register_passwords(int count, bool numeric)
{
    static int registered[2] = {0, 0};
    for (int& i = registered[numeric]; i < count; ++i) secret_registry::add_password(password(i, numeric));
}

// A clean line (one holding no password, but digits) through the log's
// last mask alone, and written to a file.
const std::string kCleanLine = "update 127.0.0.1:6681 price 101.25 volume 48291 seq 7731 ok\n";

}  // namespace

static void BM_mask_clean_line(benchmark::State& state)
{
    register_passwords(static_cast<int>(state.range(0)), state.range(1) != 0);
    std::string masked;
    for (auto _ : state) {
        benchmark::DoNotOptimize(secret_registry::mask_text(kCleanLine.data(), kCleanLine.size(), &masked));
    }
}
BENCHMARK(BM_mask_clean_line)->Args({0, 0})->Args({100, 0})->Args({10000, 0})->Args({100, 1})->Args({10000, 1});

static void BM_clean_line_to_file(benchmark::State& state)
{
    register_passwords(static_cast<int>(state.range(0)), state.range(1) != 0);
    TempLog log;
    Logger::set_max_size(static_cast<size_t>(1) << 40);
    for (auto _ : state) Logger::log_info_p(__FILE__, __LINE__, kCleanLine.data(), kCleanLine.size());
}
BENCHMARK(BM_clean_line_to_file)->Args({0, 0})->Args({100, 0})->Args({10000, 0})->Args({100, 1})->Args({10000, 1});

// Registering range(0) new distinct passwords (as a connection string
// carries them), on top of those of the earlier iterations.
static void BM_register_distinct(benchmark::State& state)
{
    int round = 0;
    for (auto _ : state) {
        const std::string prefix = "jdoe:R" + std::to_string(round++) + "x";
        for (int i = 0; i < state.range(0); ++i)
            secret_registry::add_user_info_of(prefix + password(i, false) + "@127.0.0.2:1");
    }
}
BENCHMARK(BM_register_distinct)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

// Registering a known text again, as every exchange through a proxy does,
// with range(0) passwords registered.
static void BM_register_known(benchmark::State& state)
{
    register_passwords(static_cast<int>(state.range(0)), false);
    const std::string known = "jdoe:" + password(0, false) + "@127.0.0.2:1";
    secret_registry::add_user_info_of(known);
    for (auto _ : state) secret_registry::add_user_info_of(known);
}
BENCHMARK(BM_register_known)->Arg(100)->Arg(10000);
