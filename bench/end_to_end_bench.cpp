// The whole receive path as an application meets it: the feed simulator
// streams 10-field updates for 1 000 records over 127.0.0.1 to a consumer;
// the consumer's engine thread reads, inflates and decodes them, and this
// thread dispatches them to a callback that counts.
//
//   EndToEnd/compressed:0|1   messages/s through the whole path, with the
//                             bytes read as "bytes_per_second"
//   ZlibInflate               zlib inflating the same kind of compressed
//                             stream alone, in the same run: the ceiling
//                             that compression puts on the path
//   Latency                   server write to callback at 100 000 msgs/s:
//                             p50, p99 and p99.9 in microseconds
//
//   build/release/bench/end_to_end_bench
#include "chunk_codec.h"
#include "frame_codec.h"
#include "record_book.h"
#include "sim_consumer.h"
#include "wire_writer.h"

#include <benchmark/benchmark.h>
#include <zarn/Logger.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace WOX;
using namespace zarn_test;

namespace {

const size_t kRecords = 1000;
const size_t kBatch = 20000;  // updates per simulator write

// FID of the send time (steady clock, nanoseconds) in latency messages.
const int kStampFid = 5000;

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A consumer subscribed to every generated record, images received.
struct Feed {
    SimConsumer f;
    uint64_t callbacks = 0;
    std::vector<int64_t>* latencies = nullptr;

    explicit Feed(bool compressed)
    {
        Logger::log_level(ZARN_LOG_WARN);
        f.sim.generate_records("SIM", kRecords);
        f.sim.set_compression(compressed);
        if (!f.start_ok || f.connect() != 0) return;
        for (size_t i = 0; i < kRecords; ++i) {
            int tag = 0;
            f.c->request(watch("SIM", feedsim::RecordBook::generated_key(i).c_str()), on_message, this, &tag);
        }
        f.dispatch_until([this] { return callbacks >= kRecords; }, 20000);
    }
    bool ready() const { return callbacks >= kRecords; }

    static void on_message(int, const RT_Message* m, const RT_Record*, void* closure)
    {
        Feed& feed = *static_cast<Feed*>(closure);
        ++feed.callbacks;
        if (!feed.latencies) return;
        int n = 0;
        const char* stamp = m->get(kStampFid, &n);
        if (stamp) feed.latencies->push_back(now_ns() - std::strtoll(std::string(stamp, size_t(n)).c_str(), nullptr, 10));
    }

    // Dispatches until `target` callbacks in all, or 30 s.
    bool dispatch_to(uint64_t target)
    {
        return f.dispatch_until([&] { return callbacks >= target; }, 30000);
    }
};

void BM_EndToEnd(benchmark::State& state)
{
    Feed feed(state.range(0) != 0);
    if (!feed.ready()) return state.SkipWithError("no feed");
    const uint64_t bytes_before = feed.f.c->get_bytes_read_count();
    for (auto _ : state) {
        // The server makes (and deflates) the batch while its output is
        // held, outside the time: what is timed is the library's work on
        // bytes the line already brings at full speed.
        state.PauseTiming();
        const uint64_t target = feed.callbacks + kBatch;
        feed.f.sim.stall(true);
        feed.f.sim.send_updates(kBatch);
        state.ResumeTiming();
        feed.f.sim.stall(false);
        if (!feed.dispatch_to(target)) return state.SkipWithError("updates missing");
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kBatch));
    state.SetBytesProcessed(int64_t(feed.f.c->get_bytes_read_count() - bytes_before));
}
BENCHMARK(BM_EndToEnd)->Arg(0)->Arg(1)->ArgName("compressed")->UseRealTime()->Unit(benchmark::kMillisecond);

// The compressed payloads of a chunked stream, in order.
std::string compressed_payloads(const std::string& wire)
{
    std::string out;
    for (size_t at = 0; at + feedsim::CHUNK_HEADER_SIZE <= wire.size();) {
        const uint16_t h = uint16_t((uint8_t(wire[at]) << 8) | uint8_t(wire[at + 1]));
        const size_t n = h & feedsim::CHUNK_LENGTH_MASK;
        at += feedsim::CHUNK_HEADER_SIZE;
        if (at + n > wire.size()) break;
        if (h & feedsim::CHUNK_COMPRESSED) out.append(wire, at, n);
        at += n;
    }
    return out;
}

void BM_ZlibInflate(benchmark::State& state)
{
    const std::string deflated =
        compressed_payloads(feedsim::recorded_updates(kBatch, kBatch, true, kRecords, 10));
    std::vector<unsigned char> out(1 << 16);
    for (auto _ : state) {
        z_stream zs{};
        if (inflateInit(&zs) != Z_OK) return state.SkipWithError("inflateInit");
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
        zs.avail_in = uInt(deflated.size());
        int rc = Z_OK;
        while (zs.avail_in > 0 && rc == Z_OK) {
            zs.next_out = out.data();
            zs.avail_out = uInt(out.size());
            rc = inflate(&zs, Z_SYNC_FLUSH);
        }
        inflateEnd(&zs);
        if (rc != Z_OK && rc != Z_BUF_ERROR) return state.SkipWithError("inflate failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kBatch));
    state.SetBytesProcessed(int64_t(state.iterations() * deflated.size()));
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

// This thread plays the server's application: every millisecond it hands
// the simulator 100 updates stamped with the time of the write, round robin
// over the records, for two seconds; the consumer's callback measures.
void BM_Latency(benchmark::State& state)
{
    const int per_ms = 100;
    const int seconds = 2;
    Feed feed(state.range(0) != 0);
    if (!feed.ready()) return state.SkipWithError("no feed");
    // Each record's update, framed with the server tag of its subscription.
    std::vector<RT_Message> updates;
    feedsim::RecordBook book;
    book.generate("SIM", kRecords);
    unsigned srv_tag = 0;
    for (int tag = feed.f.c->get_next_tag(0, &srv_tag); tag != 0; tag = feed.f.c->get_next_tag(tag, &srv_tag)) {
        RT_Message m = book.image(size_t(tag - 1) % kRecords, int(srv_tag), false).at(0);
        m.set_response_flag(false).set_complete(false);
        updates.push_back(m);
    }
    std::vector<int64_t> latencies;
    latencies.reserve(size_t(per_ms) * 1000 * seconds);
    for (auto _ : state) {
        latencies.clear();
        feed.latencies = &latencies;
        const uint64_t target = feed.callbacks + uint64_t(per_ms) * 1000 * seconds;
        std::thread server([&] {
            auto next = std::chrono::steady_clock::now();
            size_t r = 0;
            std::string stream;
            for (int ms = 0; ms < 1000 * seconds; ++ms) {
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
                stream.clear();
                const std::string stamp = std::to_string(now_ns());
                for (int k = 0; k < per_ms; ++k) {
                    RT_Message& m = updates[r++ % updates.size()];
                    m.set(kStampFid, stamp.c_str());
                    feedsim::append_message(stream, feedsim::FRAME_DATA, m);
                }
                feed.f.sim.send_stream_bytes(stream);
            }
        });
        const bool all = feed.dispatch_to(target);
        server.join();
        feed.latencies = nullptr;
        if (!all) return state.SkipWithError("updates missing");
    }
    std::sort(latencies.begin(), latencies.end());
    const auto pct = [&](double p) { return double(latencies[size_t(p * double(latencies.size() - 1))]) / 1000.0; };
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
    state.counters["p99.9_us"] = pct(0.999);
    state.counters["msgs_per_s"] = double(per_ms) * 1000;
}
BENCHMARK(BM_Latency)->Arg(0)->Arg(1)->ArgName("compressed")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
