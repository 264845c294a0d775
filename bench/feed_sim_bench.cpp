// How fast the feed simulator makes and sends 10-field updates, so that an
// end-to-end benchmark knows what the server side can give it: the making
// of one framed update alone, and a live stream over 127.0.0.1 to a bare
// reader, plain and compressed ("updates/s").
#include "FeedSimulator.h"
#include "chunk_codec.h"
#include "frame_codec.h"
#include "record_book.h"
#include "wire_writer.h"

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

using namespace feedsim;

namespace {

void BM_FrameOneUpdate(benchmark::State& state)
{
    RecordBook book;
    book.generate("SIM", 100, 10);
    std::string stream;
    size_t i = 0;
    for (auto _ : state) {
        const size_t r = i++ % 100;
        stream.clear();
        book.append_update(stream, r, int(r) + 1);
        benchmark::DoNotOptimize(stream.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_FrameOneUpdate);

// The simulator's writes of 100 updates each, chunked, compressed or not.
void BM_RecordedUpdates(benchmark::State& state)
{
    const size_t n = 10000;
    for (auto _ : state) benchmark::DoNotOptimize(recorded_updates(n, 100, state.range(0) != 0).size());
    state.SetItemsProcessed(int64_t(state.iterations() * n));
}
BENCHMARK(BM_RecordedUpdates)->Arg(0)->Arg(1)->ArgName("compressed");

// A token-login client that watches every record and counts the frames.
class Reader {
public:
    explicit Reader(uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a;
        std::memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        m_ok = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Reader() { ::close(m_fd); }

    bool ok() const { return m_ok; }

    void send_request(const WOX::RT_RequestRep& r)
    {
        std::string body(r.size(), '\0'), stream, wire;
        unsigned n = 0;
        r.serialize(&body[0], &n);
        append_frame(stream, FRAME_REQUEST, body.data(), n);
        append_chunks(wire, stream.data(), stream.size(), false);
        m_ok = m_ok && ::send(m_fd, wire.data(), wire.size(), MSG_NOSIGNAL) == ssize_t(wire.size());
    }

    // Reads until `count` more frames arrived; false on a 5 s silence.
    bool read_frames(size_t count)
    {
        char buf[65536];
        while (m_frames < count) {
            pollfd p = {m_fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return false;
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0 || m_chunks.feed(buf, size_t(n), m_stream) != ChunkReader::OK) return false;
            Frame f;
            size_t pos = 0;
            while (take_frame(m_stream, &pos, &f)) ++m_frames;
            m_stream.erase(0, pos);
        }
        m_frames -= count;
        return true;
    }

private:
    int m_fd;
    bool m_ok;
    ChunkReader m_chunks;
    std::string m_stream;
    size_t m_frames = 0;
};

void BM_StreamOverLoopback(benchmark::State& state)
{
    const size_t records = 100, batch = 20000;
    LoginConfig login;
    login.tokens.insert("bench");
    FeedSimulator sim(login);
    sim.generate_records("SIM", records);
    sim.set_compression(state.range(0) != 0);
    if (sim.start() != 0) return state.SkipWithError("cannot listen");
    Reader reader(sim.port());
    WOX::RT_RequestRep req;
    req.tag = 3;
    req.type = WOX::RT_Request::REQUEST_TYPE_LOGIN;
    req.auth_token = "bench";
    reader.send_request(req);
    for (size_t r = 0; r < records; ++r) {
        req.tag = int(r) + 10;
        req.type = WOX::RT_Request::REQUEST_TYPE_WATCH;
        req.service = "SIM";
        req.key = RecordBook::generated_key(r);
        reader.send_request(req);
    }
    // The init message, the login answer and the images.
    if (!reader.ok() || !reader.read_frames(2 + records)) return state.SkipWithError("no login");
    sim.set_update_rate(1e9);
    for (auto _ : state)
        if (!reader.read_frames(batch)) return state.SkipWithError("stream stopped");
    state.SetItemsProcessed(int64_t(state.iterations() * batch));
    state.counters["updates/s"] =
        benchmark::Counter(double(state.iterations() * batch), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamOverLoopback)->Arg(0)->Arg(1)->ArgName("compressed")->UseRealTime();

}  // namespace
