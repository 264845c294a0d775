// The connection's receive path alone, without the socket: raw bytes as the
// socket delivers them (at most 2049 per read) through chunks, inflate and
// frames to decoded RT_Messages on the message queue.  A recorded stream of
// 10-field updates, plain and compressed; next to it zlib's own inflate of
// the same compressed bytes, so the engine's share can be read off.  Every
// benchmark counts items as messages.
#include <zarn/Logger.h>
#include <zarn/private/ConsumerConnection.h>
#include <zarn/private/block_pool.h>

#include "connection_access.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstring>
#include <string>

using namespace WOX;

namespace {

typedef std::vector<unsigned char> Bytes;

const int kMessages = 20000;
const size_t kReadSize = 2049;

// Updates as a feed sends them: a 10-field message per symbol tick, values
// of 8 to 16 bytes, frames back to back.
Bytes recorded_stream()
{
    Bytes stream;
    for (int i = 0; i < kMessages; ++i) {
        RT_Message m;
        m.set_tag(1 + i % 500);
        m.set_key(("SYM" + std::to_string(i % 500) + ".N").c_str());
        for (int f = 0; f < 10; ++f)
            m.set(2 + (f * 37) % 1500, std::string("1234.5678901234").substr(0, 8 + (i + f) % 9).c_str());
        DynBuffer fr(256);
        frame_message(FRAME_DATA, m, fr);
        stream.insert(stream.end(), fr.begin(), fr.end());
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

const Bytes& stream_bytes()
{
    static const Bytes s = recorded_stream();
    return s;
}

void quiet() { Logger::log_level(ZARN_LOG_NONE); }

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
        for (size_t off = 0; off < raw.size(); off += kReadSize)
            ConsumerConnectionTestAccess::receive(conn, raw.data() + off, std::min(kReadSize, raw.size() - off));
    }
    if (conn.get_num_messages() != static_cast<size_t>(kMessages)) state.SkipWithError("messages lost");
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(raw.size()));
}

void BM_ReceivePlain(benchmark::State& state)
{
    receive_all(state, plain_chunks(stream_bytes()));
}

// Heap holding live objects: in use by malloc, less the free blocks the
// block pool keeps for reuse.
double live_heap() { return static_cast<double>(mallinfo2().uordblks) - static_cast<double>(block_pool::cached_bytes()); }

// What the queue holds per received 10-field update: the live heap with the
// whole stream queued, less the live heap before, per message.
void BM_QueuedHeapPerMessage(benchmark::State& state)
{
    quiet();
    const Bytes raw = plain_chunks(stream_bytes());
    double per_message = 0;
    for (auto _ : state) {
        ConsumerConnection conn;
        ConsumerConnectionTestAccess::begin_stream(conn);
        const double before = live_heap();
        for (size_t off = 0; off < raw.size(); off += kReadSize)
            ConsumerConnectionTestAccess::receive(conn, raw.data() + off, std::min(kReadSize, raw.size() - off));
        per_message = (live_heap() - before) / kMessages;
        if (conn.get_num_messages() != static_cast<size_t>(kMessages)) state.SkipWithError("messages lost");
    }
    state.counters["heap_bytes_per_msg"] = per_message;
}
BENCHMARK(BM_QueuedHeapPerMessage)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceivePlain)->Unit(benchmark::kMillisecond);

void BM_ReceiveCompressed(benchmark::State& state)
{
    receive_all(state, compressed(stream_bytes()));
}
BENCHMARK(BM_ReceiveCompressed)->Unit(benchmark::kMillisecond);

// The decode alone (a new message per frame, as the engine makes them) on
// the de-chunked stream: what the receive path costs beyond it is the
// engine's own share.
void BM_DecodeOnly(benchmark::State& state)
{
    const Bytes& stream = stream_bytes();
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
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

// zlib alone on the same chunk payloads, into one reused buffer; with the
// stream checksum off, as the connection runs it, or zlib's default.
void zlib_inflate_chunks(benchmark::State& state, bool checksum)
{
    const Bytes raw = compressed(stream_bytes());
    std::vector<unsigned char> out(64 * 1024);
    size_t total = 0;
    for (auto _ : state) {
        z_stream z;
        std::memset(&z, 0, sizeof z);
        inflateInit(&z);
        if (!checksum) inflateValidate(&z, 0);
        for (size_t off = 0; off + 2 <= raw.size();) {
            const size_t n = (static_cast<size_t>(raw[off]) << 8 | raw[off + 1]) & 0x7FF;
            z.next_in = const_cast<Bytef*>(raw.data() + off + 2);
            z.avail_in = static_cast<uInt>(n);
            do {
                z.next_out = out.data();
                z.avail_out = static_cast<uInt>(out.size());
                inflate(&z, Z_SYNC_FLUSH);
                total += out.size() - z.avail_out;
            } while (z.avail_out == 0);
            off += 2 + n;
        }
        inflateEnd(&z);
    }
    if (total != state.iterations() * stream_bytes().size()) state.SkipWithError("inflate lost bytes");
    state.SetItemsProcessed(state.iterations() * kMessages);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(raw.size()));
}
void BM_ZlibInflateOnly(benchmark::State& state) { zlib_inflate_chunks(state, false); }
BENCHMARK(BM_ZlibInflateOnly)->Unit(benchmark::kMillisecond);

void BM_ZlibInflateChecked(benchmark::State& state) { zlib_inflate_chunks(state, true); }
BENCHMARK(BM_ZlibInflateChecked)->Unit(benchmark::kMillisecond);

}  // namespace
