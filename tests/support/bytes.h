#ifndef ZARN_TESTS_BYTES_H
#define ZARN_TESTS_BYTES_H

// Byte vectors for wire-format tests, written out piece by piece:
//     Bytes{0x00, 0x02} + text("EQ")      or      Bytes{0x00, 0x02} + std::string("EQ")

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn_test {

typedef std::vector<unsigned char> Bytes;

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes operator+(Bytes a, const std::string& s)
{
    a.insert(a.end(), s.begin(), s.end());
    return a;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The wire body of anything with size() and serialize(dest, bytes_written),
// checking that nothing is written past what it reports.
template <typename Body>
Bytes encode(const Body& body)
{
    Bytes out(body.size() + 16, 0xEE);
    unsigned int written = 0;
    EXPECT_EQ(0, body.serialize(out.data(), &written));
    EXPECT_EQ(0xEE, out[written]);
    out.resize(written);
    return out;
}

}  // namespace zarn_test

#endif
