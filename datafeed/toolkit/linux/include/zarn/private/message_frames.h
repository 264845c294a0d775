#ifndef ZARN_PRIVATE_MESSAGE_FRAMES_H
#define ZARN_PRIVATE_MESSAGE_FRAMES_H

#include <zarn/DynBuffer.h>
#include <zarn/detail/RT_Message.h>
#include <zarn/detail/RT_Request.h>
#include <zarn/detail/rt_errno.h>
#include <zarn/private/wire_body.h>
#include <zarn/utils/byteorder.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The message frames of the de-chunked feed stream, apart from the socket:
// a type byte, a 24-bit big-endian body length, for "V" a 32-bit word 1 not
// counted in the length, then the body.  "R" data and "C" control come from
// the server; "Q"/"V" requests and "C" control go to it.
//
// Pure functions over bytes and buffers; no socket, thread or clock.
namespace WOX {

constexpr unsigned char FRAME_DATA = 'R';
constexpr unsigned char FRAME_CONTROL = 'C';
constexpr unsigned char FRAME_REQUEST = 'Q';
constexpr unsigned char FRAME_REQUEST_EXT = 'V';
constexpr size_t FRAME_HEADER_SIZE = 4;
constexpr uint32_t FRAME_MAX_BODY = 0xFFFFFF;

// One incoming frame found at the front of a stream.
struct Frame {
    unsigned char type;
    const unsigned char* body;  // points into the stream
    uint32_t body_len;
    size_t size;  // header and body
};

// True, with *f filled, when a whole frame lies within the n bytes at p;
// false while the header or the body is incomplete.
bool peek_frame(const unsigned char* p, size_t n, Frame* f);

// Appends msg framed as `type` ("C") to out.  RT_E_PROTOCOL, out unchanged,
// for a body of 2^24 bytes or more; the serializer's code when it fails.
rt_errno frame_message(unsigned char type, const RT_Message& msg, DynBuffer& out);
// Appends req framed as "Q", or "V" when it names several symbols.  The same
// refusals as frame_message.  With secrets (not null), the spans of out
// that hold the request's credentials are appended to it, for the dumps to
// mask: its authentication text, and a login's key; all of its body when
// it cannot be read back.
rt_errno frame_request(const RT_RequestRep& req, DynBuffer& out, std::vector<ByteSpan>* secrets = nullptr);

// Decodes a received body into a new message (delete it) whose body takes
// one allocation sized to its fields and one field more of up to 10 bytes,
// which a filter may add in place; null, with the refusal in *rc, for a
// body RT_Message::deserialize refuses (logged the same way).
RT_Message* decode_new_message(const void* src, unsigned int src_len, uint64_t msg_time, rt_errno* rc);

// What decode_new_message would answer for a body, without making the
// message: RT_NO_ERROR, or the refusal, logged the same way.  A body it
// accepts decodes without a refusal.
rt_errno check_body(const void* src, unsigned int src_len);

// For a data body that check_body accepted: when its tag is 0 (a control
// message from the server), true with its key's bytes in *key and *key_len;
// false for any other tag.  Reads the tag alone when it is not 0.
inline bool control_key_of_body(const unsigned char* body, const char** key, size_t* key_len)
{
    if (get_be32(body) != 0) return false;
    *key_len = get_be16(body + 6);
    *key = reinterpret_cast<const char*>(body + 8);
    return true;
}

// Line control commands of "C" frames; a key names one only when it is
// exactly that command's text.
enum class LineCommand { KA_REQ, KA_RESP, RECONNECT, KILL, UNKNOWN };
LineCommand line_command(const char* key, int len);

}  // namespace WOX

#endif
