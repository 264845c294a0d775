// The connection's receive path alone, without the socket: raw bytes as the
// communication thread reads them (at most 64 KiB a read) through chunks, inflate and
// frames to checked bodies on the message queue (the application's thread
// decodes them).  A stream of 10-field
// updates (two kinds, below), plain and compressed; next to it zlib's own inflate of
// the same compressed bytes, so the engine's share can be read off.  Every
// benchmark counts items as messages.
#include <zarn/Logger.h>
#include <zarn/private/ConsumerConnection.h>
#include <zarn/private/block_pool.h>

#include "connection_access.h"
#include "market_ticks.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstring>
#include <string>

using namespace WOX;

namespace {

typedef std::vector<unsigned char> Bytes;

const int kMessages = 20000;
const size_t kReadSize = ConsumerConnectionTestAccess::READ_ROOM;

// 10-field updates of 500 symbols, frames back to back, each message with
// its key as a feed sends them; in two kinds:
//   stream:0  market ticks: values move from update to update as a live
//             feed's do, so zlib works on them as on a recorded feed
//   stream:1  repeated values (prefixes of one text): deflated to about 6
//             bytes an update, which zlib inflates several times faster
enum StreamKind { MARKET_TICKS = 0, REPEATED_VALUES = 1 };
const int kSymbols = 500;

void append_frame(Bytes& stream, const RT_Message& m)
{
    DynBuffer fr(256);
    frame_message(FRAME_DATA, m, fr);
    stream.insert(stream.end(), fr.begin(), fr.end());
}

Bytes recorded_stream(StreamKind kind)
{
    Bytes stream;
    feedsim::MarketTicks ticks(kSymbols);
    for (int i = 0; i < kMessages; ++i) {
        RT_Message m;
        if (kind == MARKET_TICKS) {
            const int s = static_cast<int>(ticks.next(m));
            m.set_tag(1 + s);
            m.set_key(("SYM" + std::to_string(s) + ".N").c_str());
        } else {
            m.set_tag(1 + i % kSymbols);
            m.set_key(("SYM" + std::to_string(i % kSymbols) + ".N").c_str());
            for (int f = 0; f < 10; ++f)
                m.set(2 + (f * 37) % 1500, std::string("1234.5678901234").substr(0, 8 + (i + f) % 9).c_str());
        }
        append_frame(stream, m);
    }
    return stream;
}

Bytes plain_chunks(const Bytes& stream)
{
    DynBuffer out(stream.size() + stream.size() / 1000 + 16);
    chunk_stream(stream.data(), stream.size(), out);
    return Bytes(out.begin(), out.end());
}

// The server's compressed output: one stream, sync-flushed every 8 KiB
// write, cut into compressed chunks.
Bytes compressed(const Bytes& stream)
{
    z_stream z;
    std::memset(&z, 0, sizeof z);
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    Bytes out;
    unsigned char buf[CHUNK_MAX_PAYLOAD];
    for (size_t off = 0; off < stream.size(); off += 8192) {
        z.next_in = const_cast<Bytef*>(stream.data() + off);
        z.avail_in = static_cast<uInt>(std::min<size_t>(8192, stream.size() - off));
        do {
            z.next_out = buf;
            z.avail_out = sizeof buf;
            deflate(&z, Z_SYNC_FLUSH);
            const size_t n = sizeof buf - z.avail_out;
            out.push_back(static_cast<unsigned char>((CHUNK_COMPRESSED | n) >> 8));
            out.push_back(static_cast<unsigned char>(n));
            out.insert(out.end(), buf, buf + n);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

void both_streams(benchmark::internal::Benchmark* b) { b->Arg(MARKET_TICKS)->Arg(REPEATED_VALUES)->ArgName("stream"); }

const Bytes& stream_bytes(int64_t kind)
{
    static const Bytes ticks = recorded_stream(MARKET_TICKS);
    static const Bytes repeated = recorded_stream(REPEATED_VALUES);
    return kind == MARKET_TICKS ? ticks : repeated;
}

void quiet() { Logger::log_level(ZARN_LOG_NONE); }

void receive_stream(ConsumerConnection& conn, const Bytes& raw)
{
    for (size_t off = 0; off < raw.size(); off += kReadSize)
        ConsumerConnectionTestAccess::receive(conn, raw.data() + off, std::min(kReadSize, raw.size() - off));
}

void receive_all(benchmark::State& state, const Bytes& raw)
{
    quiet();
    ConsumerConnection conn;
    for (auto _ : state) {
        state.PauseTiming();
        QueuedMsgs_t taken;
        conn.get_messages(taken);
        taken.clear();
        ConsumerConnectionTestAccess::begin_stream(conn);
        state.ResumeTiming();
        receive_stream(conn, raw);
    }
    if (conn.get_num_messages() != static_cast<size_t>(kMessages)) state.SkipWithError("messages lost");
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(raw.size()));
}

void BM_ReceivePlain(benchmark::State& state)
{
    receive_all(state, plain_chunks(stream_bytes(state.range(0))));
}

// Heap holding live objects: in use by malloc, less the free blocks the
// block pool keeps for reuse.
double live_heap() { return static_cast<double>(mallinfo2().uordblks) - static_cast<double>(block_pool::cached_bytes()); }

// What the queue holds per received 10-field update: the live heap with the
// whole stream queued, less the live heap before, per message.  The stream
// goes through once before, so that the connection's read buffers, which
// do not grow with the queue, have their size.
void BM_QueuedHeapPerMessage(benchmark::State& state)
{
    quiet();
    const Bytes raw = plain_chunks(stream_bytes(state.range(0)));
    double per_message = 0;
    for (auto _ : state) {
        ConsumerConnection conn;
        ConsumerConnectionTestAccess::begin_stream(conn);
        receive_stream(conn, raw);
        QueuedMsgs_t warm;
        conn.get_messages(warm);
        warm.clear();
        const double before = live_heap();
        receive_stream(conn, raw);
        per_message = (live_heap() - before) / kMessages;
        if (conn.get_num_messages() != static_cast<size_t>(kMessages)) state.SkipWithError("messages lost");
    }
    state.counters["heap_bytes_per_msg"] = per_message;
}
BENCHMARK(BM_QueuedHeapPerMessage)->Iterations(1)->Apply(both_streams)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceivePlain)->Apply(both_streams)->Unit(benchmark::kMillisecond);

void BM_ReceiveCompressed(benchmark::State& state)
{
    receive_all(state, compressed(stream_bytes(state.range(0))));
}
BENCHMARK(BM_ReceiveCompressed)->Apply(both_streams)->Unit(benchmark::kMillisecond);

// The decode alone (a new message per frame, as the engine makes them) on
// the de-chunked stream: what the receive path costs beyond it is the
// engine's own share.
void BM_DecodeOnly(benchmark::State& state)
{
    const Bytes& stream = stream_bytes(state.range(0));
    std::vector<RT_Message*> made;
    made.reserve(kMessages);
    for (auto _ : state) {
        size_t off = 0;
        Frame f;
        while (peek_frame(stream.data() + off, stream.size() - off, &f)) {
            rt_errno rc = RT_NO_ERROR;
            made.push_back(decode_new_message(f.body, f.body_len, 0, &rc));
            off += f.size;
        }
        state.PauseTiming();
        for (RT_Message* m : made) delete m;
        made.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_DecodeOnly)->Apply(both_streams)->Unit(benchmark::kMillisecond);

// zlib alone on the same compressed bytes, at its fastest: the chunk
// payloads joined and inflated in calls of 64 KiB of output into one reused
// buffer; with the stream checksum off, as the connection runs it, or
// zlib's default.
void zlib_inflate_chunks(benchmark::State& state, bool checksum)
{
    const Bytes raw = compressed(stream_bytes(state.range(0)));
    Bytes joined;
    for (size_t off = 0; off + 2 <= raw.size();) {
        const size_t n = (static_cast<size_t>(raw[off]) << 8 | raw[off + 1]) & 0x7FF;
        joined.insert(joined.end(), raw.begin() + static_cast<long>(off + 2), raw.begin() + static_cast<long>(off + 2 + n));
        off += 2 + n;
    }
    std::vector<unsigned char> out(64 * 1024);
    size_t total = 0;
    for (auto _ : state) {
        z_stream z;
        std::memset(&z, 0, sizeof z);
        inflateInit(&z);
        if (!checksum) inflateValidate(&z, 0);
        z.next_in = joined.data();
        z.avail_in = static_cast<uInt>(joined.size());
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            inflate(&z, Z_SYNC_FLUSH);
            total += out.size() - z.avail_out;
        } while (z.avail_out == 0 || z.avail_in > 0);
        inflateEnd(&z);
    }
    if (total != state.iterations() * stream_bytes(state.range(0)).size()) state.SkipWithError("inflate lost bytes");
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(raw.size()));
}
void BM_ZlibInflateOnly(benchmark::State& state) { zlib_inflate_chunks(state, false); }
BENCHMARK(BM_ZlibInflateOnly)->Apply(both_streams)->Unit(benchmark::kMillisecond);

void BM_ZlibInflateChecked(benchmark::State& state) { zlib_inflate_chunks(state, true); }
BENCHMARK(BM_ZlibInflateChecked)->Apply(both_streams)->Unit(benchmark::kMillisecond);

}  // namespace
