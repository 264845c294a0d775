// The socket layer on the engine's hot paths: the wake-up byte through the
// loopback pair, a poll that finds nothing, and naming a connect attempt.
#include <zarn/sys/networking.h>

#include <benchmark/benchmark.h>

#include <poll.h>

using namespace WOX;

namespace {

struct LoopbackPair {
    LoopbackPair()
    {
        if (sys_tcp_pipe_open(&app_end, &engine_end, false) != 0) app_end = engine_end = SYS_INVALID_SOCKET;
    }
    ~LoopbackPair()
    {
        sys_close_socket(app_end);
        sys_close_socket(engine_end);
    }
    sys_socket_t app_end = SYS_INVALID_SOCKET;
    sys_socket_t engine_end = SYS_INVALID_SOCKET;
};

// One notification: a byte written on one end, waited for and read on the
// other.
void BM_pipe_notify_round_trip(benchmark::State& state)
{
    LoopbackPair pair;
    if (pair.app_end == SYS_INVALID_SOCKET) {
        state.SkipWithError("no loopback pair");
        return;
    }
    char byte = 'n';
    for (auto _ : state) {
        int n = 0;
        int ready = 0;
        sys_write_socket(pair.app_end, &byte, 1, &n);
        sys_poll1(pair.engine_end, POLLIN, &ready, 1000);
        sys_read(pair.engine_end, &byte, 1, &n);
    }
}
BENCHMARK(BM_pipe_notify_round_trip);

void BM_poll_two_idle_sockets(benchmark::State& state)
{
    LoopbackPair pair;
    sys_poll_sock_t entries[2] = {{pair.app_end, POLLIN, 0}, {pair.engine_end, POLLIN, 0}};
    for (auto _ : state) {
        int n = 0;
        sys_poll(entries, 2, &n, 0);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_poll_two_idle_sockets);

void BM_ip_port_to_string(benchmark::State& state)
{
    char text[SYS_MAX_IP_PORT_STRING];
    unsigned ip = 0xC0A80A0Bu;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sys_ip_port_to_string(ip++, 6681, text));
    }
}
BENCHMARK(BM_ip_port_to_string);

}  // namespace
