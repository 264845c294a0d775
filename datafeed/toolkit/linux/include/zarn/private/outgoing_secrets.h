#ifndef ZARN_PRIVATE_OUTGOING_SECRETS_H
#define ZARN_PRIVATE_OUTGOING_SECRETS_H

#include <zarn/private/wire_body.h>

#include <cstddef>
#include <vector>

// Where secret bytes lie in the connection's outgoing buffers, so that the
// socket dump shows them as '*'.  The engine frames each request into
// write_buff and records its credentials here (any request's authentication
// text, a login's key); the spans follow the bytes
// as the chunk layer moves them into sock_out_buff (behind chunk headers)
// and as the socket takes them from its front.
//
// Not thread-safe: it follows the buffers and is guarded as they are (the
// connection's lock, communication thread).
namespace WOX {

class OutgoingSecrets {
public:
    // Spans of write_buff that hold secrets.
    void framed(const std::vector<ByteSpan>& spans);
    // write_buff was cut into chunks appended to sock_out_buff at out_base
    // (and then emptied): the framed spans move along.
    void chunked(size_t out_base);
    // The socket took the first n bytes of sock_out_buff.
    void written(size_t n);
    // Both buffers were emptied.
    void clear();
    // Writes '*' over each secret byte among the first n bytes of a copy of
    // sock_out_buff's front; returns how many were masked.
    size_t mask(unsigned char* front, size_t n) const;

private:
    std::vector<ByteSpan> m_framed;  // in write_buff
    std::vector<ByteSpan> m_queued;  // in sock_out_buff
};

}  // namespace WOX

#endif
