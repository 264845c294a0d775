// The receive side of the feed line: raw bytes in fragments of random size
// through the chunk layer (plain and compressed chunks, one inflate stream)
// and the frame walk, decoding every data and control body and naming every
// line command.  The first two input bytes seed the fragment sizes and the
// inflate budget of a call, whose leftover chunks the next call takes.
#include <zarn/Logger.h>
#include <zarn/private/message_frames.h>
#include <zarn/private/transport_chunks.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace WOX;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (Logger::log_level(ZARN_LOG_NONE), true);
    (void)quiet;
    if (size < 2) return 0;
    unsigned seed = static_cast<unsigned>(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;

    InflateStream z;
    z.begin();
    DynBuffer in(64), stream(64);
    const size_t budget = 64 + seed % 4096;
    size_t off = 0;
    while (off < size) {
        seed = seed * 1103515245u + 12345u;
        const size_t piece = std::min<size_t>(size - off, 1 + (seed >> 16) % 300);
        in.append(data + off, piece);
        off += piece;
        const size_t before = in.size();
        if (dechunk(in, z, stream, budget) != 0) break;  // the line would be dropped here
        if (in.size() > before) std::abort();

        size_t walked = 0;
        Frame f;
        while (peek_frame(stream.data() + walked, stream.size() - walked, &f)) {
            if (f.body + f.body_len > stream.data() + stream.size()) std::abort();
            if (f.type == FRAME_DATA || f.type == FRAME_CONTROL) {
                RT_Message m;
                if (m.deserialize(f.body, f.body_len, 0) == 0 && f.type == FRAME_CONTROL) {
                    int len = 0;
                    const char* key = m.get_key(&len);
                    line_command(key, len);
                }
            }
            walked += f.size;
        }
        stream.erase(walked);
    }
    return 0;
}
