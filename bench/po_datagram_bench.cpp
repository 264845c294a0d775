#include <zarn/private/po_datagram.h>

#include <benchmark/benchmark.h>

using WOX::po::Message;

namespace {

Message control_message()
{
    Message m;
    m.dest_app = "feedclient";
    m.dest_pid = "12345";
    m.src_app = "logtool";
    m.src_pid = "678";
    m.subject = "LOGGER.DEBUG";
    m.body = "SOCKET_IN 12|14";
    return m;
}

}  // namespace

// A post costs one encode into the sender's stack buffer.
static void BM_EncodeControlMessage(benchmark::State& state)
{
    const Message m = control_message();
    unsigned char buf[Message::MAX_SIZE];
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.encode(buf, sizeof(buf), &n));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EncodeControlMessage);

// The reader decodes every datagram on the bus, for this process or not.
static void BM_DecodeControlMessage(benchmark::State& state)
{
    unsigned char buf[Message::MAX_SIZE];
    int n = 0;
    control_message().encode(buf, sizeof(buf), &n);
    Message m;
    for (auto _ : state) benchmark::DoNotOptimize(m.decode(buf, n));
}
BENCHMARK(BM_DecodeControlMessage);
