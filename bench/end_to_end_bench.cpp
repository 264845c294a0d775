// The whole receive path as an application meets it: this benchmark plays
// the feed server on a socket of 127.0.0.1 and streams 10-field updates for
// 1 000 records to a consumer; the consumer's engine thread reads, inflates
// and checks them, and this thread decodes and dispatches them to a callback
// that counts.  The simulator's session answers the login and the subscriptions
// and makes the updates; the writes are the benchmark's own, so that no
// server loop stands between a timed message and the wire.
//
//   EndToEnd/compressed:0|1   messages/s through the whole path, with the
//                             bytes read as "bytes_per_second" and the
//                             engine thread's CPU time per message as
//                             "engine_ns_per_msg"; each batch is made (and
//                             deflated) outside the time
//   ZlibInflate/checksum:0|1  zlib inflating the same kind of compressed
//                             stream alone, in the same run and on the
//                             engine thread's CPU: the ceiling that
//                             compression puts on the path (checksum:0 as
//                             the connection inflates, 1 zlib's default)
//   Latency/compressed:0|1/polled:0|1
//                             from the server's write to the callback, one
//                             message every 10 us (100 000 msgs/s) for two
//                             seconds (LatencySparse: one every
//                             millisecond): p50, p99 and p99.9 in
//                             microseconds;
//                             the application waits in dispatch for the
//                             engine's wake-up, or polls (dispatch(0) in a
//                             loop), which spares one thread wake-up;
//                             beside them the share of a CPU the
//                             dispatching and the engine thread used
//                             over the run ("dispatch_cpu_pct",
//                             "engine_cpu_pct")
//
//   taskset -c 5,6,7 build/release/bench/end_to_end_bench
// The threads are placed over the CPUs allowed (see Placement).
#include "chunk_codec.h"
#include "frame_codec.h"
#include "market_ticks.h"
#include "record_book.h"
#include "session.h"
#include "sim_consumer.h"
#include "wire_writer.h"

#include <benchmark/benchmark.h>
#include <zarn/Logger.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace WOX;
using namespace zarn_test;

namespace {

const size_t kRecords = 1000;
// Updates per timed batch: the path fills at a batch's start and drains at
// its end, the engine thread idle meanwhile; with 100 000 updates that is
// about 2% of a batch's time (with 20 000 it was about 12%), so the figure
// is close to the rate of an endless stream.
const size_t kBatch = 100000;
const char* const kUser = "bob";
const char* const kPassword = "pa55word";

// FID of a latency message's sequence number, which indexes its write time.
const int kSeqFid = 5000;

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// CPU time the calling thread has used so far.
int64_t thread_cpu_ns()
{
    timespec t;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Where the benchmark's threads run: the server (the writer of the feed),
// the consumer's engine thread (placed from the thread-start hook the
// consumer offers applications) and the dispatching thread.  From the
// CPUs this process may use, in order: with three or more, each its own;
// with two, the server has the first and the library's threads share the
// second (the latency server spins between writes: a thread beside it
// waits whole time slices); with one, nothing is placed.
// ZARN_E2E_CPUS="server,engine,dispatch" names them instead (-1: free).
struct Placement {
    int server = -1, engine = -1, dispatch = -1;
    Placement()
    {
        int given[3];
        if (const char* env = std::getenv("ZARN_E2E_CPUS")) {
            if (std::sscanf(env, "%d,%d,%d", &given[0], &given[1], &given[2]) == 3) {
                server = given[0], engine = given[1], dispatch = given[2];
                return;
            }
        }
        cpu_set_t all;
        CPU_ZERO(&all);
        sched_getaffinity(0, sizeof all, &all);
        std::vector<int> cpus;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &all)) cpus.push_back(cpu);
        if (cpus.size() < 2) return;
        server = cpus[0];
        engine = cpus[1];
        dispatch = cpus.size() >= 3 ? cpus[2] : cpus[1];
    }
    // Keeps the calling thread on `cpu` (none: where it may run already).
    static void pin(int cpu)
    {
        if (cpu < 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }
    static const Placement& get()
    {
        static const Placement placement;
        return placement;
    }
};

// Keeps the calling thread on `cpu` while it lives.
class CpuPin {
public:
    explicit CpuPin(int cpu)
    {
        pthread_getaffinity_np(pthread_self(), sizeof m_before, &m_before);
        Placement::pin(cpu);
    }
    ~CpuPin() { pthread_setaffinity_np(pthread_self(), sizeof m_before, &m_before); }
    CpuPin(const CpuPin&) = delete;
    CpuPin& operator=(const CpuPin&) = delete;

private:
    cpu_set_t m_before;
};

// One connection's server side, on a socket of its own: a thread serves
// the login and the subscriptions until serve_until_now(); after that the
// caller owns the session and the socket (write_out(), fd()).
class Server {
public:
    explicit Server(bool compressed) : m_settings(settings(compressed)), m_session(1, m_settings, m_book, login())
    {
        m_book.generate("SIM", kRecords);
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listener, 1) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~Server()
    {
        serve_until_now();
        if (m_fd >= 0) ::close(m_fd);
        if (m_listener >= 0) ::close(m_listener);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    uint16_t port() const { return m_port; }
    void serve_until_now()
    {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
    }
    feedsim::Session& session() { return m_session; }
    int fd() const { return m_fd; }
    feedsim::RecordBook& book() { return m_book; }
    // Writes the session's output whole: false when the line broke.
    bool write_out()
    {
        while (m_session.pending() > 0) {
            const ssize_t w = ::send(m_fd, m_session.output(), m_session.pending(), MSG_NOSIGNAL);
            if (w <= 0) return false;
            m_session.consumed(size_t(w));
        }
        return true;
    }

private:
    static feedsim::SessionSettings settings(bool compressed)
    {
        feedsim::SessionSettings s;
        s.compress = compressed;
        return s;
    }
    static feedsim::LoginConfig login()
    {
        feedsim::LoginConfig l;
        l.user = kUser;
        l.password = kPassword;
        return l;
    }
    // Accepts the one client, then answers it until told to stop (polls
    // 10 ms at a time, so the stop is seen soon).
    void serve()
    {
        while (m_fd < 0 && !m_stop.load()) {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 10) == 1) m_fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (m_fd < 0) return;
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char buf[65536];
        while (!m_stop.load() && !m_session.closing()) {
            pollfd p{m_fd, short(POLLIN | (m_session.pending() > 0 ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            if (p.revents & POLLIN) {
                const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n == 0) return;
                if (n > 0) m_session.on_bytes(buf, size_t(n));
            }
            if (m_session.pending() > 0) {
                const ssize_t w = ::send(m_fd, m_session.output(), m_session.pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (w > 0) m_session.consumed(size_t(w));
            }
        }
    }

    feedsim::SessionSettings m_settings;
    feedsim::RecordBook m_book;
    feedsim::Session m_session;
    int m_listener = -1;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A consumer subscribed to every record of its server, images received;
// then the server is the caller's.  The constructing thread dispatches.
struct Feed {
    CpuPin dispatching{Placement::get().dispatch};
    Server server;
    std::unique_ptr<RT_Consumer> c = make_consumer(ConnectionPeriods());
    uint64_t callbacks = 0;
    // The CPU clock of the consumer's engine thread, set when it starts.
    std::atomic<clockid_t> engine_clock{-1};
    // Latency runs: each message's write time by sequence number, and what
    // the callback measured.
    const std::atomic<int64_t>* written_at = nullptr;
    std::vector<int64_t>* latencies = nullptr;
    bool ok = false;

    explicit Feed(bool compressed) : server(compressed)
    {
        Logger::log_level(ZARN_LOG_WARN);
        const std::string uri = std::string(kUser) + ":" + kPassword + "@127.0.0.1:" + std::to_string(server.port());
        c->set_connection_info(uri.c_str());
        c->set_notify_function(nullptr, this, on_engine_start, nullptr, nullptr);
        if (c->connect(false, RT_Consumer::INTERFACE_VERSION, RT_Consumer::PLATFORM) != 0) return;
        for (size_t i = 0; i < kRecords; ++i) {
            int tag = 0;
            c->request(watch("SIM", feedsim::RecordBook::generated_key(i).c_str()), on_message, this, &tag);
        }
        ok = dispatch_to(kRecords, 20000);
        server.serve_until_now();
    }

    // Runs on the engine thread as it starts.
    static void on_engine_start(void* closure)
    {
        Placement::pin(Placement::get().engine);
        clockid_t clock;
        if (pthread_getcpuclockid(pthread_self(), &clock) == 0) static_cast<Feed*>(closure)->engine_clock.store(clock);
    }
    // CPU time the engine thread has used so far (0 when unknown).
    int64_t engine_cpu_ns() const
    {
        timespec t;
        const clockid_t clock = engine_clock.load();
        if (clock == -1 || clock_gettime(clock, &t) != 0) return 0;
        return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

    static void on_message(int, const RT_Message* m, const RT_Record*, void* closure)
    {
        Feed& feed = *static_cast<Feed*>(closure);
        ++feed.callbacks;
        if (!feed.latencies) return;
        const int64_t now = now_ns();
        int n = 0;
        const char* seq = m->get(kSeqFid, &n);
        if (!seq || n <= 0 || n > 18) return;
        char text[20];
        std::memcpy(text, seq, size_t(n));
        text[n] = 0;
        feed.latencies->push_back(now - feed.written_at[std::strtoll(text, nullptr, 10)].load(std::memory_order_relaxed));
    }

    // Dispatches until `target` callbacks in all, or the time runs out;
    // each dispatch waits up to `wait_ms` for the engine's wake-up (0: the
    // application polls instead, a CPU of its own spinning).
    int wait_ms = 20;
    bool dispatch_to(uint64_t target, int ms = 30000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (callbacks < target && std::chrono::steady_clock::now() < deadline) c->dispatch(wait_ms);
        return callbacks >= target;
    }
};

// The server's writing thread, started once and placed on the server's CPU:
// a thread started per batch would open each timed window with its start
// and its move to that CPU (about a millisecond when that CPU is busy).
class Writer {
public:
    explicit Writer(Server& server) : m_server(server), m_thread([this] { run(); }) {}
    ~Writer()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_quit = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Has the thread write out what the session holds.
    void start()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_busy = true;
        }
        m_wake.notify_all();
    }
    // Waits until that write ends: false when the line broke.
    bool finish()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_wake.wait(guard, [this] { return !m_busy; });
        return m_written;
    }

private:
    void run()
    {
        Placement::pin(Placement::get().server);
        std::unique_lock<std::mutex> guard(m_lock);
        for (;;) {
            m_wake.wait(guard, [this] { return m_busy || m_quit; });
            if (m_quit) return;
            guard.unlock();
            const bool written = m_server.write_out();
            guard.lock();
            m_written = written;
            m_busy = false;
            m_wake.notify_all();
        }
    }

    Server& m_server;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_busy = false, m_quit = false, m_written = false;
    std::thread m_thread;  // last: starts when the rest is set
};

// What a batch streams: market ticks (values moving from update to update
// as a live feed's do) or the simulator's own updates, which cycle through
// a few values per record and so deflate to far fewer bytes that zlib
// inflates several times faster.
enum StreamKind { MARKET_TICKS = 0, SIMULATOR_UPDATES = 1 };

struct Subscribed {
    unsigned server_tag;
    std::string key;
};

// A batch of market ticks over the given records, framed under their
// server tags: the de-chunked stream the server sends.
std::string tick_stream(const std::vector<Subscribed>& records)
{
    feedsim::MarketTicks ticks(records.size());
    std::string stream;
    RT_Message m;
    for (size_t i = 0; i < kBatch; ++i) {
        const Subscribed& r = records[ticks.next(m)];
        m.set_tag(int(r.server_tag));
        m.set_key(r.key.c_str());
        feedsim::append_message(stream, feedsim::FRAME_DATA, m);
    }
    return stream;
}

void BM_EndToEnd(benchmark::State& state)
{
    const StreamKind kind = StreamKind(state.range(1));
    Feed feed(state.range(0) != 0);
    if (!feed.ok) return state.SkipWithError("no feed");
    std::vector<Subscribed> subscribed;
    unsigned srv_tag = 0;
    for (int tag = feed.c->get_next_tag(0, &srv_tag); tag != 0; tag = feed.c->get_next_tag(tag, &srv_tag))
        subscribed.push_back({srv_tag, feedsim::RecordBook::generated_key(size_t(tag - 1) % kRecords)});
    const std::string ticks = kind == MARKET_TICKS ? tick_stream(subscribed) : std::string();
    Writer writer(feed.server);
    const uint64_t bytes_before = feed.c->get_bytes_read_count();
    const int64_t engine_before = feed.engine_cpu_ns();
    for (auto _ : state) {
        state.PauseTiming();
        const uint64_t target = feed.callbacks + kBatch;
        if (kind == MARKET_TICKS)
            feed.server.session().send_stream_bytes(ticks);
        else
            feed.server.session().send_updates(kBatch);
        state.ResumeTiming();
        writer.start();
        const bool all = feed.dispatch_to(target);
        const bool written = writer.finish();
        if (!written || !all) return state.SkipWithError("updates missing");
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kBatch));
    state.SetBytesProcessed(int64_t(feed.c->get_bytes_read_count() - bytes_before));
    // The engine thread idles while batches are made, so its CPU time over
    // the run is what the timed windows cost it.
    state.counters["engine_ns_per_msg"] =
        double(feed.engine_cpu_ns() - engine_before) / double(state.iterations() * kBatch);
}
BENCHMARK(BM_EndToEnd)
    ->Args({0, MARKET_TICKS})
    ->Args({1, MARKET_TICKS})
    ->Args({1, SIMULATOR_UPDATES})
    ->ArgNames({"compressed", "stream"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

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

// A batch of either kind as the server deflates it, over records tagged
// 1, 2, ... as a fresh session tags them.
std::string deflated_batch(StreamKind kind)
{
    if (kind == SIMULATOR_UPDATES)
        return compressed_payloads(feedsim::recorded_updates(kBatch, kBatch, true, kRecords, 10));
    std::vector<Subscribed> records;
    for (size_t r = 0; r < kRecords; ++r) records.push_back({unsigned(r + 1), feedsim::RecordBook::generated_key(r)});
    feedsim::WireWriter writer;
    std::string wire;
    if (!writer.write(tick_stream(records), true, feedsim::CHUNK_MAX_PAYLOAD, wire)) return std::string();
    return compressed_payloads(wire);
}

// The stream checksum is off as the connection runs it (the line's stream
// never ends, so the sum would never be checked), or on as zlib's default.
void BM_ZlibInflate(benchmark::State& state)
{
    const bool checksum = state.range(0) != 0;
    const std::string deflated = deflated_batch(StreamKind(state.range(1)));
    if (deflated.empty()) return state.SkipWithError("deflate failed");
    std::vector<unsigned char> out(1 << 16);
    const CpuPin on_engine_cpu(Placement::get().engine);  // the CPU the engine thread inflates on
    for (auto _ : state) {
        z_stream zs{};
        if (inflateInit(&zs) != Z_OK) return state.SkipWithError("inflateInit");
        if (!checksum) inflateValidate(&zs, 0);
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
BENCHMARK(BM_ZlibInflate)
    ->ArgsProduct({{0, 1}, {MARKET_TICKS, SIMULATOR_UPDATES}})
    ->ArgNames({"checksum", "stream"})
    ->Unit(benchmark::kMillisecond);

// A server thread sends one update every interval_ns for two seconds,
// round robin over the records, each in a write of its own stamped with
// the time just before it; the callback measures.  The writes are made
// (and deflated) before the run, in the order they go out, so the server's
// thread only waits, stamps and writes.
void run_latency(benchmark::State& state, int64_t interval_ns)
{
    const size_t count = size_t(2000000000 / interval_ns);
    Feed feed(state.range(0) != 0);
    if (!feed.ok) return state.SkipWithError("no feed");
    if (state.range(1) != 0) feed.wait_ms = 0;
    // Each record's update under the server tag of its subscription.
    std::vector<RT_Message> updates;
    unsigned srv_tag = 0;
    for (int tag = feed.c->get_next_tag(0, &srv_tag); tag != 0; tag = feed.c->get_next_tag(tag, &srv_tag)) {
        RT_Message m = feed.server.book().image(size_t(tag - 1) % kRecords, int(srv_tag), false).at(0);
        m.set_response_flag(false).set_complete(false);
        updates.push_back(m);
    }
    std::unique_ptr<std::atomic<int64_t>[]> written_at(new std::atomic<int64_t>[count]);
    std::vector<int64_t> latencies;
    latencies.reserve(count);
    int64_t wall_ns = 0, dispatch_ns = 0, engine_ns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        feedsim::Session& session = feed.server.session();
        std::string wire, frame;
        std::vector<size_t> ends;
        ends.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            RT_Message& m = updates[i % updates.size()];
            m.set(kSeqFid, std::to_string(i).c_str());
            frame.clear();
            feedsim::append_message(frame, feedsim::FRAME_DATA, m);
            session.send_stream_bytes(frame);
            wire.append(session.output(), session.pending());
            session.consumed(session.pending());
            ends.push_back(wire.size());
        }
        latencies.clear();
        feed.written_at = written_at.get();
        feed.latencies = &latencies;
        const uint64_t target = feed.callbacks + count;
        state.ResumeTiming();
        wall_ns -= now_ns();
        dispatch_ns -= thread_cpu_ns();
        engine_ns -= feed.engine_cpu_ns();
        bool written = true;
        std::thread server([&] {
            Placement::pin(Placement::get().server);
            const int64_t start = now_ns();
            for (size_t i = 0, from = 0; i < count && written; from = ends[i++]) {
                while (now_ns() < start + int64_t(i) * interval_ns) {}
                written_at[i].store(now_ns(), std::memory_order_relaxed);
                for (size_t at = from; at < ends[i] && written;) {
                    const ssize_t w = ::send(feed.server.fd(), wire.data() + at, ends[i] - at, MSG_NOSIGNAL);
                    written = w > 0;
                    at += written ? size_t(w) : 0;
                }
            }
        });
        const bool all = feed.dispatch_to(target);
        server.join();
        wall_ns += now_ns();
        dispatch_ns += thread_cpu_ns();
        engine_ns += feed.engine_cpu_ns();
        feed.latencies = nullptr;
        if (!written || !all) return state.SkipWithError("updates missing");
    }
    std::sort(latencies.begin(), latencies.end());
    const auto pct = [&](double p) { return double(latencies[size_t(p * double(latencies.size() - 1))]) / 1000.0; };
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
    state.counters["p99.9_us"] = pct(0.999);
    state.counters["msgs_per_s"] = 1e9 / double(interval_ns);
    state.counters["dispatch_cpu_pct"] = 100.0 * double(dispatch_ns) / double(wall_ns);
    state.counters["engine_cpu_pct"] = 100.0 * double(engine_ns) / double(wall_ns);
}
void BM_Latency(benchmark::State& state)
{
    run_latency(state, 10000);
}
BENCHMARK(BM_Latency)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"compressed", "polled"})
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same at 1 000 msgs/s: what the threads' CPU use is when the feed is
// sparse and a message rarely follows the last within a wake-up's cost.
void BM_LatencySparse(benchmark::State& state)
{
    run_latency(state, 1000000);
}
BENCHMARK(BM_LatencySparse)
    ->ArgsProduct({{0}, {0}})
    ->ArgNames({"compressed", "polled"})
    ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
