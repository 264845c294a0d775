#ifndef ZARN_TESTS_HTTP_FEED_H
#define ZARN_TESTS_HTTP_FEED_H

// Test helper: plays a connection to an incremental HTTP parser.  Bytes
// arrive in pieces; after each arrival the parser sees every byte it has not
// consumed yet, in a buffer of exactly that size (so a read past the end
// shows under AddressSanitizer), as a reader would present them.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zarn_test {

struct FeedResult {
    int result = 1;        // of the last call
    size_t consumed = 0;   // over all calls
    int calls = 0;
};

// parse(const char* src, size_t len, size_t* consumed) -> int.  Pieces end at
// the given offsets (ascending) and at the end of the input; feeding stops
// at the first result of 0 or less.
template <typename Parse>
FeedResult feed_in_pieces(const std::string& input, const std::vector<size_t>& cuts, Parse parse)
{
    FeedResult out;
    std::string pending;
    size_t arrived = 0;
    std::vector<size_t> ends(cuts);
    ends.push_back(input.size());
    for (size_t end : ends) {
        pending.append(input, arrived, end - arrived);
        arrived = end;
        std::unique_ptr<char[]> exact(new char[pending.size()]);
        if (!pending.empty()) std::memcpy(exact.get(), pending.data(), pending.size());
        size_t consumed = 0;
        out.result = parse(exact.get(), pending.size(), &consumed);
        ++out.calls;
        if (out.result < 0) return out;
        pending.erase(0, consumed);
        out.consumed += consumed;
        if (out.result == 0) return out;
    }
    return out;
}

// The body of a request or response as text.
template <typename Message>
std::string body(const Message& m)
{
    return std::string(static_cast<const char*>(m.content()), m.content_size());
}

// What the message's printer writes.
template <typename Message>
std::string printed(const Message& m)
{
    std::ostringstream os;
    os << m;
    return os.str();
}

// Every byte on its own.
inline std::vector<size_t> every_byte(size_t size)
{
    std::vector<size_t> cuts;
    for (size_t i = 1; i < size; ++i) cuts.push_back(i);
    return cuts;
}

// Parses the input whole, split in two at every point, and byte by byte;
// every way must end equal to the whole parse, which is returned.
// parse_with(cuts) parses a fresh message and returns a comparable record
// of the outcome.
template <typename ParseWith>
auto parse_every_way(const std::string& input, ParseWith parse_with) -> decltype(parse_with({}))
{
    const auto whole = parse_with({});
    std::vector<std::vector<size_t>> splits;
    for (size_t k = 1; k < input.size(); ++k) splits.push_back({k});
    splits.push_back(every_byte(input.size()));
    for (const auto& cuts : splits) {
        SCOPED_TRACE("pieces ending at " + std::to_string(cuts.front()) + ", " + std::to_string(cuts.size() + 1) +
                     " pieces");
        EXPECT_TRUE(parse_with(cuts) == whole);
    }
    return whole;
}

}  // namespace zarn_test

#endif
