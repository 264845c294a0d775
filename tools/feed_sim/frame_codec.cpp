/*
 * Packs message bodies into typed, length-prefixed frames and takes them back off a byte stream.
 * append_message serializes and hands the bytes to append_frame, and message_frame returns that
 * result on its own. The take_frame that walks a position does the parsing; the other one calls it
 * and erases what was taken.
 */
#include "frame_codec.h"

#include <zarn/utils/byteorder.h>

namespace feedsim {

bool append_frame(std::string& out, char type, const void* body, size_t n)
{
    if (n > FRAME_MAX_BODY) return false;
    unsigned char header[FRAME_HEADER_SIZE + FRAME_MULTI_WORD_SIZE];
    // The length fills four bytes, but its top byte is zero after the size check, so the type can
    // then overwrite it; the two writes cannot be swapped. An "R" body of 300 bytes gives 52 00 01
    // 2C.
    WOX::put_be32(header, static_cast<uint32_t>(n));
    header[0] = static_cast<unsigned char>(type);
    size_t header_size = FRAME_HEADER_SIZE;
    if (type == FRAME_MULTI_REQUEST) {
        WOX::put_be32(header + FRAME_HEADER_SIZE, 1);
        header_size += FRAME_MULTI_WORD_SIZE;
    }
    out.append(reinterpret_cast<const char*>(header), header_size);
    out.append(static_cast<const char*>(body), n);
    return true;
}

bool append_message(std::string& out, char type, const WOX::RT_Message& m)
{
    std::string body(m.size(), '\0');
    unsigned int written = 0;
    if (m.serialize(&body[0], &written) != WOX::RT_NO_ERROR) return false;
    return append_frame(out, type, body.data(), written);
}

std::string message_frame(char type, const WOX::RT_Message& m)
{
    std::string out;
    append_message(out, type, m);
    return out;
}

bool take_frame(const std::string& stream, size_t* pos, Frame* out)
{
    const size_t left = stream.size() - *pos;
    if (left < FRAME_HEADER_SIZE) return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(stream.data()) + *pos;
    const size_t len = WOX::get_be32(p) & FRAME_MAX_BODY;
    const char type = static_cast<char>(p[0]);
    const size_t header_size = FRAME_HEADER_SIZE + (type == FRAME_MULTI_REQUEST ? FRAME_MULTI_WORD_SIZE : 0);
    // The first test keeps the unsigned subtraction from wrapping. A "V" frame with a 10-byte body
    // needs 4 + 4 + 10 = 18 bytes.
    if (left < header_size || left - header_size < len) return false;
    out->type = type;
    out->multi_word = type == FRAME_MULTI_REQUEST ? WOX::get_be32(p + FRAME_HEADER_SIZE) : 0;
    out->body.assign(reinterpret_cast<const char*>(p) + header_size, len);
    *pos += header_size + len;
    return true;
}

bool take_frame(std::string& stream, Frame* out)
{
    size_t pos = 0;
    if (!take_frame(stream, &pos, out)) return false;
    stream.erase(0, pos);
    return true;
}

}  // namespace feedsim
