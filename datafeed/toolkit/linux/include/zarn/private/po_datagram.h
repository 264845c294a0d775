#ifndef ZARN_PRIVATE_PO_DATAGRAM_H
#define ZARN_PRIVATE_PO_DATAGRAM_H

#include <cstdint>
#include <string>

// One post office datagram and the rules applied to it, apart from any
// socket: the wire layout, the acceptance test, and the replies the bus
// builds itself.  Plain values and pure functions; safe from any thread.
//
// Wire layout: six fields in record order, each an unsigned 16-bit
// big-endian byte count followed by that many bytes, nothing before, between
// or after them; at most MAX_SIZE bytes in all.
namespace WOX {
namespace po {

struct Message {
    enum { MAX_SIZE = 5000 };

    std::string dest_app;  // '*' first: every application; lower-cased on receipt
    std::string dest_pid;  // '*' first: every process; else a number (strtol base 0)
    std::string src_app;
    std::string src_pid;   // decimal
    std::string subject;   // upper-cased on receipt; '_' internal, '%' a reply
    std::string body;      // any bytes

    // 12 + the six lengths.
    size_t encoded_size() const;
    // Writes the layout; -1 (after an error line naming the size) when it
    // does not fit in MAX_SIZE or in dest_size.
    int encode(void* dest_buff, int dest_size, int* bytes_written) const;
    // Reads exactly six whole fields that use every byte; anything else
    // (short, trailing bytes, a length past the end, over MAX_SIZE) is -1 and
    // leaves the record as it was.  Logs nothing.
    int decode(const void* src_buff, int src_size);

    // "m: dest_app:dest_pid|src_app:src_pid[subject] body", for log lines.
    std::string text_form() const;
    // "src_pid:src_app": how a delivery names its sender.
    std::string from() const { return src_pid + ":" + src_app; }
};

// Only senders on this host (127.0.0.0/8, host order) are heard: the bus
// socket is bound on every interface.
inline bool is_local_sender(uint32_t ip) { return (ip >> 24) == 127; }

// Whether a received datagram (dest_app already lower-cased) is meant for
// the process with this id and (lower-case) application name.
bool is_addressed_to(const Message& m, int pid, const std::string& app_name);

// The bus's own answer to a received datagram: addressed back to its sender,
// sent from the address the sender used, subject "%REPLY.ACK." or
// "%REPLY.NAK." followed by the received subject.
Message make_reply(const Message& received, bool ack, const std::string& body);

// Upper-cases the subject and lower-cases dest_app, as the receiver does
// before anything else looks at them.
void normalize_received(Message& m);

}  // namespace po
}  // namespace WOX

#endif
