// Incremental HTTP request and response parsing from arbitrary bytes, fed in
// fragments whose sizes come from the input.  Each fragment is presented, with
// what was not consumed before it, in an exact-size heap block (no read past
// the end), and the outcome must equal that of parsing the whole input at
// once.
//
// Input: one byte of flags (bit 0: request, bit 1: parse the response body,
// bit 2: a request header limit of 64 bytes), one byte n, n fragment sizes
// (each byte + 1, used in turn), then the message.
#include <zarn/HttpRequest2.h>
#include <zarn/HttpResponse2.h>
#include <zarn/Logger.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace WOX;

namespace {

struct Outcome {
    int result = 1;
    size_t consumed = 0;
    std::string state;  // start line, fields and body as printed
};

template <typename Message, typename Parse>
Outcome feed(Message& msg, const uint8_t* text, size_t size, const std::vector<size_t>& pieces, Parse parse)
{
    Outcome out;
    std::string pending;
    size_t arrived = 0;
    for (size_t i = 0; arrived < size; ++i) {
        const size_t piece = pieces.empty() ? size : pieces[i % pieces.size()];
        const size_t n = piece < size - arrived ? piece : size - arrived;
        pending.append(reinterpret_cast<const char*>(text) + arrived, n);
        arrived += n;
        std::unique_ptr<char[]> exact(new char[pending.size()]);
        std::memcpy(exact.get(), pending.data(), pending.size());
        size_t consumed = 0;
        out.result = parse(exact.get(), pending.size(), &consumed);
        if (consumed > pending.size()) abort();
        if (out.result < 0) break;
        pending.erase(0, consumed);
        out.consumed += consumed;
        if (out.result == 0) break;
    }
    if (out.result >= 0) {
        std::ostringstream os;
        os << msg;
        out.state = os.str();
    }
    return out;
}

template <typename Message, typename Parse>
void check(const uint8_t* text, size_t size, const std::vector<size_t>& pieces, Parse parse)
{
    Message whole_msg, split_msg;
    const Outcome whole = feed(whole_msg, text, size, {}, [&](const char* s, size_t l, size_t* c) {
        return parse(whole_msg, s, l, c);
    });
    const Outcome split = feed(split_msg, text, size, pieces, [&](const char* s, size_t l, size_t* c) {
        return parse(split_msg, s, l, c);
    });
    if (whole.result != split.result) abort();
    if (whole.result >= 0 && (whole.consumed != split.consumed || whole.state != split.state)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (Logger::log_level(ZARN_LOG_NONE), true);
    (void)quiet;
    if (size < 2) return 0;
    const uint8_t flags = data[0];
    const size_t n = data[1];
    if (size < 2 + n) return 0;
    std::vector<size_t> pieces;
    for (size_t i = 0; i < n; ++i) pieces.push_back(static_cast<size_t>(data[2 + i]) + 1);
    const uint8_t* text = data + 2 + n;
    const size_t text_size = size - 2 - n;

    if (flags & 1) {
        const size_t limit = (flags & 4) ? 64 : DEF_MAX_HEADER_LEN;
        check<HttpRequest2>(text, text_size, pieces, [limit](HttpRequest2& r, const char* s, size_t l, size_t* c) {
            r.max_header_len(limit);
            return r.deserialize(s, l, c);
        });
    } else {
        const bool body = (flags & 2) != 0;
        check<HttpResponse2>(text, text_size, pieces, [body](HttpResponse2& r, const char* s, size_t l, size_t* c) {
            return r.deserialize(s, l, c, body);
        });
    }
    return 0;
}
