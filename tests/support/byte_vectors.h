#ifndef ZARN_TESTS_BYTE_VECTORS_H
#define ZARN_TESTS_BYTE_VECTORS_H

// Byte vectors written out by hand in tests, joined with + to texts and
// other vectors.

#include <string>
#include <vector>

namespace zarn_test {

typedef std::vector<unsigned char> Bytes;

inline Bytes operator+(Bytes a, const std::string& s)
{
    a.insert(a.end(), s.begin(), s.end());
    return a;
}

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace zarn_test

#endif
