// Writing and parsing HTTP messages, and the Base64 texts that travel in them.
#include <zarn/HttpRequest2.h>
#include <zarn/HttpResponse2.h>
#include <zarn/utils/string.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace WOX;

namespace {

// The size of the body is the caller's only choice, so a run with 0 measures the request line and
// headers alone and one with 4096 adds the cost of carrying content.
HttpRequest2 token_request(size_t body_size)
{
    HttpRequest2 r;
    r.method(HTTPMETHOD_POST).version(HTTPVERSION_11);
    r.url().protocol("https").host("auth.example:443").path("/token").query("grant=pw");
    r.header().set("Content-Type", "application/x-www-form-urlencoded").set("Accept", "*/*");
    r.header().set("Authorization", "Basic dXNlcjpwYXNz");
    const std::string body(body_size, 'b');
    r.set_content(body.data(), body.size());
    return r;
}

// Each chunk is its size in hex, CRLF, the data and CRLF: a chunk_size of 256 gives the size line
// "100", 8192 gives "2000". The zero-size chunk at the end closes the body.
std::string chunked_response(size_t chunks, size_t chunk_size)
{
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                      "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n";
    char size_line[32];
    for (size_t i = 0; i < chunks; ++i) {
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk_size);
        out += size_line + std::string(chunk_size, 'c') + "\r\n";
    }
    return out + "0\r\n\r\n";
}

}  // namespace

static void BM_request_serialize(benchmark::State& state)
{
    const HttpRequest2 r = token_request(static_cast<size_t>(state.range(0)));
    // serialize() is given no buffer length, so the room must be reserved from the request's own
    // estimate beforehand; one buffer then serves all iterations.
    std::vector<char> out(r.approx_serialize_size());
    size_t written = 0;
    for (auto _ : state) {
        r.serialize(out.data(), &written, false);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
}
BENCHMARK(BM_request_serialize)->Arg(0)->Arg(4096);

static void BM_request_parse(benchmark::State& state)
{
    const HttpRequest2 src = token_request(static_cast<size_t>(state.range(0)));
    std::string wire(src.approx_serialize_size(), '\0');
    size_t written = 0;
    src.serialize(&wire[0], &written, false);
    // The estimate may exceed what was written; cutting to the written length keeps padding zeros
    // out of the parser's input and out of the byte count.
    wire.resize(written);
    HttpRequest2 r;
    for (auto _ : state) {
        // One object is parsed into again and again, so what the previous pass left must go first.
        r.clear();
        size_t consumed;
        benchmark::DoNotOptimize(r.deserialize(wire.data(), wire.size(), &consumed));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
BENCHMARK(BM_request_parse)->Arg(0)->Arg(4096);

// The response arrives in reads of range(1) bytes, as from a socket.
static void BM_response_parse_chunked(benchmark::State& state)
{
    const std::string wire = chunked_response(16, static_cast<size_t>(state.range(0)));
    const size_t read_size = static_cast<size_t>(state.range(1));
    HttpResponse2 r;
    std::string pending;
    for (auto _ : state) {
        r.clear();
        pending.clear();
        // Starts positive to enter the loop, which goes on reading while deserialize() returns a
        // positive value and ends at zero, a negative value or the end of the wire.
        int result = 1;
        for (size_t at = 0; at < wire.size() && result > 0; at += read_size) {
            // append() clips at the end of the wire, so the last read may be short: 16 chunks of
            // 256 make 4326 bytes, read as 1460, 1460 and 1406.
            pending.append(wire, at, read_size);
            size_t consumed = 0;
            result = r.deserialize(pending.data(), pending.size(), &consumed, true);
            // Bytes the parser did not consume stay in front, and the next read is joined to them.
            pending.erase(0, consumed);
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * wire.size()));
}
// The first pair delivers the whole response in one read; the others split it, also inside chunks.
BENCHMARK(BM_response_parse_chunked)->Args({256, 1 << 20})->Args({256, 1460})->Args({8192, 1460});

static void BM_base64_encode(benchmark::State& state)
{
    const std::string in(static_cast<size_t>(state.range(0)), 'x');
    std::vector<char> out(base64_encode_size(in.size(), true));
    for (auto _ : state) benchmark::DoNotOptimize(base64_encode(out.data(), in.data(), in.size(), true));
    // Counts the raw input, as the decoder's benchmark does too, so the two rates compare
    // directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_base64_encode)->Arg(64)->Arg(4096);

static void BM_base64_decode(benchmark::State& state)
{
    const std::string in(static_cast<size_t>(state.range(0)), 'x');
    std::string text(base64_encode_size(in.size(), true), '\0');
    base64_encode(&text[0], in.data(), in.size(), true);
    // Base64 turns four characters into at most three bytes, so the text's length is room enough.
    std::vector<char> out(text.size());
    for (auto _ : state) benchmark::DoNotOptimize(base64_decode(out.data(), text.data(), text.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_base64_decode)->Arg(64)->Arg(4096);
