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

// The line of BM_info_line_to_file with passwords registered that it does
// not hold: the log's last mask scans it.  Registrations are kept for good,
// so this runs after every benchmark of an empty registry.
static void BM_info_line_to_file_with_passwords_registered(benchmark::State& state)
{
    for (int i = 0; i < 16; ++i) secret_registry::add_user_info_of("jdoe:Sekr3t" + std::to_string(i) + "|Zq9xWv4k@127.0.0.2:1");
    TempLog log;
    Logger::set_max_size(static_cast<size_t>(1) << 40);
    const std::string text = "connection established to 127.0.0.1:6681\n";
    for (auto _ : state) Logger::log_info_p(__FILE__, __LINE__, text.data(), text.size());
}
BENCHMARK(BM_info_line_to_file_with_passwords_registered);
