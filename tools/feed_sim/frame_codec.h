#ifndef FEEDSIM_FRAME_CODEC_H
#define FEEDSIM_FRAME_CODEC_H

// Message frames of the de-chunked feed stream, written for the simulator
// on its own:
//
//   type (1) | body length (3, big-endian) | ["V" only: 00 00 00 01] | body
//
// "R" data and "C" control messages carry RT_Message bodies; "Q" requests
// and "V" requests naming several symbols carry RT_RequestRep bodies.  The
// length counts the body only.  Pure functions over bytes.

#include <zarn/detail/RT_Message.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace feedsim {

constexpr char FRAME_DATA = 'R';
constexpr char FRAME_CONTROL = 'C';
constexpr char FRAME_REQUEST = 'Q';
constexpr char FRAME_MULTI_REQUEST = 'V';
constexpr size_t FRAME_HEADER_SIZE = 4;
constexpr size_t FRAME_MULTI_WORD_SIZE = 4;
constexpr size_t FRAME_MAX_BODY = (size_t(1) << 24) - 1;

// Appends one frame; false, with `out` unchanged, for a body the 24-bit
// length cannot express.
bool append_frame(std::string& out, char type, const void* body, size_t n);

// A message's wire body in a frame of the given type; false, with `out`
// unchanged, when it does not serialize or fit.
bool append_message(std::string& out, char type, const WOX::RT_Message& m);
// The same frame alone (empty when it cannot be made).
std::string message_frame(char type, const WOX::RT_Message& m);

struct Frame {
    char type = 0;
    uint32_t multi_word = 0;  // the word after a "V" header; 0 for the others
    std::string body;
};

// Takes the frame that starts at *pos of `stream` when it is complete: true,
// the frame in *out and *pos moved past it; false, with *pos unchanged,
// while bytes are missing.  A reader of long streams drops what it walked
// over once, after the walk.
bool take_frame(const std::string& stream, size_t* pos, Frame* out);
// The same at the front of `stream`, which loses the frame taken.
bool take_frame(std::string& stream, Frame* out);

}  // namespace feedsim

#endif
