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
// takes a process of its own: --benchmark_filter=<name>/<count>/<kind>.
// Passwords of kind 0 are alphanumeric and begin alike ("Sekr3t42Zq9x",
// as many passwords of one pattern do), of kind 1 six-digit numbers (the
// byte-pair filter saturated), of kind 2 alphanumeric and each begins
// differently ("bqdwa5ekr3tZq9x").
namespace {

enum PasswordKind { kAlike = 0, kNumeric = 1, kApart = 2 };

std::string password(int i, int kind)
{
    if (kind == kNumeric) return std::to_string(100000 + i * 7919 % 900000);
    if (kind == kAlike) return "Sekr3t" + std::to_string(i) + "Zq9x";
    std::string head;
    for (int left = i, letters = 0; letters < 5; ++letters, left /= 26)
        head += static_cast<char>('a' + left % 26);
    return head + "5ekr3tZq9x";
}

// Each password once: the benchmark runs its function more than once.
void register_passwords(int count, int kind)
{
    static int registered[3] = {0, 0, 0};
    for (int& i = registered[kind]; i < count; ++i) secret_registry::add_password(password(i, kind));
}

// A clean line (one holding no password, but digits) through the log's
// last mask alone, and written to a file.
const std::string kCleanLine = "update 127.0.0.1:6681 price 101.25 volume 48291 seq 7731 ok\n";
// A line holding the bytes the passwords of kind 0 begin with, and no
// password.
const std::string kPrefixLine = "update 127.0.0.1:6681 price 101.25 pw Sekr3t volume 48291 ok\n";

void mask_line(benchmark::State& state, const std::string& line)
{
    register_passwords(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::string masked;
    for (auto _ : state)
        benchmark::DoNotOptimize(secret_registry::mask_text(line.data(), line.size(), &masked));
}

}  // namespace

static void BM_mask_clean_line(benchmark::State& state)
{
    mask_line(state, kCleanLine);
}
BENCHMARK(BM_mask_clean_line)
    ->Args({0, kAlike})
    ->Args({100, kAlike})
    ->Args({10000, kAlike})
    ->Args({100, kNumeric})
    ->Args({10000, kNumeric})
    ->Args({10000, kApart});

// The worst case of passwords that begin alike: a line holding what they
// share.
static void BM_mask_prefix_line(benchmark::State& state)
{
    mask_line(state, kPrefixLine);
}
BENCHMARK(BM_mask_prefix_line)
    ->Args({0, kAlike})
    ->Args({100, kAlike})
    ->Args({10000, kAlike})
    ->Args({10000, kApart});

static void BM_clean_line_to_file(benchmark::State& state)
{
    register_passwords(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    TempLog log;
    Logger::set_max_size(static_cast<size_t>(1) << 40);
    for (auto _ : state) Logger::log_info_p(__FILE__, __LINE__, kCleanLine.data(), kCleanLine.size());
}
BENCHMARK(BM_clean_line_to_file)
    ->Args({0, kAlike})
    ->Args({100, kAlike})
    ->Args({10000, kAlike})
    ->Args({100, kNumeric})
    ->Args({10000, kNumeric});

// Registering range(0) new distinct passwords (as a connection string
// carries them), on top of those of the earlier iterations.
static void BM_register_distinct(benchmark::State& state)
{
    int round = 0;
    for (auto _ : state) {
        const std::string prefix = "jdoe:R" + std::to_string(round++) + "x";
        for (int i = 0; i < state.range(0); ++i)
            secret_registry::add_user_info_of(prefix + password(i, kAlike) + "@127.0.0.2:1");
    }
}
BENCHMARK(BM_register_distinct)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

// Registering range(0) new passwords of kind range(1), on top of those of
// the earlier iterations: passwords that begin alike cost no more than
// those that do not.
static void BM_register_passwords(benchmark::State& state)
{
    int first = 1000000;
    for (auto _ : state) {
        for (int i = 0; i < state.range(0); ++i)
            secret_registry::add_password(password(first + i, static_cast<int>(state.range(1))));
        first += static_cast<int>(state.range(0));
    }
}
BENCHMARK(BM_register_passwords)
    ->Args({10000, kAlike})
    ->Args({10000, kApart})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Registering a known text again, as every exchange through a proxy does,
// with range(0) passwords registered.
static void BM_register_known(benchmark::State& state)
{
    register_passwords(static_cast<int>(state.range(0)), kAlike);
    const std::string known = "jdoe:" + password(0, kAlike) + "@127.0.0.2:1";
    secret_registry::add_user_info_of(known);
    for (auto _ : state) secret_registry::add_user_info_of(known);
}
BENCHMARK(BM_register_known)->Arg(100)->Arg(10000);
