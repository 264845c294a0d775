/*
 * Checks that a write can be inflated in full as soon as it arrives, without waiting for later
 * ones. One compressor and one inflater live through all the writes, so they share a single zlib
 * stream. The writes must therefore be inflated in the order they were compressed.
 */
#include "deflate_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>

using feedsim::DeflateStream;

namespace {

// zlib's inflate, fed each write as it comes and asked for all it can give.
class Inflater {
public:
    Inflater()
    {
        // Null allocator fields make zlib use its own, and inflateInit reads them.
        std::memset(&zs, 0, sizeof zs);
        EXPECT_EQ(Z_OK, inflateInit(&zs));
    }
    ~Inflater() { inflateEnd(&zs); }

    std::string inflate_write(const std::string& in)
    {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        zs.avail_in = uInt(in.size());
        std::string out;
        char buf[256];
        // A full buffer may mean more is waiting, so go round again. If nothing was, inflate
        // returns Z_BUF_ERROR, which is no failure here.
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buf);
            zs.avail_out = sizeof buf;
            const int r = inflate(&zs, Z_SYNC_FLUSH);
            EXPECT_TRUE(r == Z_OK || r == Z_BUF_ERROR) << r;
            out.append(buf, sizeof buf - zs.avail_out);
        } while (zs.avail_out == 0);
        EXPECT_EQ(0u, zs.avail_in);
        return out;
    }

    z_stream zs;
};

TEST(DeflateStream, EveryWriteInflatesWholeOnArrival)
{
    DeflateStream d;
    Inflater inf;
    const std::string writes[] = {std::string("R\0\0\x05hello", 9), std::string(5000, 'z'), "", "tail"};
    for (const std::string& w : writes) {
        std::string packed;
        ASSERT_TRUE(d.compress(w.data(), w.size(), packed));
        EXPECT_EQ(w, inf.inflate_write(packed));
        if (w.empty()) {
            EXPECT_EQ("", packed);  // nothing new to flush
            continue;
        }
        // A sync flush ends on an empty stored block.
        ASSERT_GE(packed.size(), 4u);
        EXPECT_EQ(std::string("\x00\x00\xFF\xFF", 4), packed.substr(packed.size() - 4));
    }
}

}  // namespace
