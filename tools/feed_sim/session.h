#ifndef FEEDSIM_SESSION_H
#define FEEDSIM_SESSION_H

// One client connection of the simulated feed server, as a state machine
// over bytes: what the client sent goes in through on_bytes, and what the
// server sends comes out of output() as wire bytes (chunks).  No sockets,
// threads or clocks: the simulator's thread reads, writes and times it.
//
// The conversation: the init message goes out at once; the client's login
// request is judged by LoginExchange and answered (a refusal closes the
// session once the answer is written); after that requests are answered
// with images or an error message, cancels end subscriptions, "KA_REQ" is
// answered with "KA_RESP", and updates stream for the watched records when
// the simulator asks for them.  Everything the client sent is recorded.

#include "chunk_codec.h"
#include "frame_codec.h"
#include "login_exchange.h"
#include "record_book.h"
#include "wire_writer.h"

#include <zarn/detail/RT_Message.h>
#include <zarn/detail/RT_Request.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace feedsim {

// How every session writes and answers; owned by the simulator's thread.
struct SessionSettings {
    bool compress = false;
    size_t chunk_payload_limit = CHUNK_MAX_PAYLOAD;
    bool answer_keepalives = true;
    // After the login answer nothing goes out on its own any more: no
    // answers, no keep-alive answers, no updates (what a test sends
    // explicitly still goes).
    bool silent_after_login = false;
    // The login request is taken and never judged nor answered: a server
    // that stalls after its init message.
    bool unanswered_login = false;
    std::vector<std::string> extra_services;  // listed in the login answer besides the records'
    // FID 9010 of the login answer and the service of requests that name
    // none; empty: the first service that has records.
    std::string default_service;
    // Framed messages written in the same write just before the init
    // message and just after the login answer, so that one read brings in
    // both (see message_frame).
    std::string before_init;
    std::string after_login_answer;
    // Serve new connections at once, with no init message and no login: the
    // server of a socket that the application connected and logged in itself.
    bool without_login = false;
};

// One frame the client sent, decoded when its type is known.
struct Received {
    int connection = 0;  // 1 for the first connection the simulator accepted
    char type = 0;
    std::string raw;             // header and body as they arrived
    bool decoded = false;        // the body decoded as its type says
    WOX::RT_RequestRep request;  // "Q" and "V"
    WOX::RT_Message message;     // "C"
};

class Session {
public:
    Session(int id, const SessionSettings& settings, RecordBook& book, const LoginConfig& login);

    // The client's bytes, in any fragments.
    void on_bytes(const char* data, size_t n);

    // Frames that the server sends of its own; each call is one write.
    void send_message(char type, const WOX::RT_Message& m);
    void send_frame(char type, const std::string& body);
    // Bytes into the message stream as they are (chunked, maybe compressed).
    void send_stream_bytes(const std::string& bytes);
    // Bytes straight onto the wire, past the chunk layer.
    void send_wire_bytes(const std::string& bytes);
    // The next `n` updates, round robin over this session's watches; one write.
    size_t send_updates(size_t n);
    // m to every watch of the record, under the watch's tag; one write.
    // How many watches it went to.
    size_t publish(size_t record, const WOX::RT_Message& m);

    int id() const { return m_id; }
    // Updates made by send_updates so far, written or still in output().
    uint64_t updates_sent() const { return m_updates_sent; }
    bool logged_in() const { return m_logged_in; }
    bool has_watches() const { return !m_watches.empty(); }
    // Close once output() is written: a refused login, a logout, input that
    // could not be taken apart.
    bool closing() const { return m_closing; }

    // Wire bytes not yet written, and how many of them the socket took.
    size_t pending() const { return m_out.size() - m_out_pos; }
    const char* output() const { return m_out.data() + m_out_pos; }
    void consumed(size_t n);

    // What happened since the last call: the frames received and the logins
    // judged.  Taken by the simulator after every call into the session.
    std::vector<Received> take_received();
    std::vector<LoginVerdict> take_verdicts();

private:
    void handle_frame(const Frame& f);
    void handle_control(const WOX::RT_Message& m);
    void handle_request(const WOX::RT_RequestRep& req);
    void handle_login(const WOX::RT_RequestRep& req);
    void answer_symbol(int tag, WOX::RT_Request::ReqType type, const std::string& service,
                       const std::string& key);
    bool auto_output() const { return !(m_logged_in && m_settings.silent_after_login); }
    std::string default_service() const;
    // Everything framed since the last write becomes chunks: one write.
    void write();

    int m_id;
    const SessionSettings& m_settings;
    RecordBook& m_book;
    LoginExchange m_login;
    ChunkReader m_chunks;
    WireWriter m_writer;
    std::string m_in_stream;
    std::string m_out_stream;
    std::string m_out;
    size_t m_out_pos = 0;
    bool m_logged_in = false;
    bool m_closing = false;
    std::map<int, size_t> m_watches;  // server tag -> record index in the book
    int m_next_update_tag = 0;        // round robin: the next update goes to the first tag from here
    uint64_t m_updates_sent = 0;
    std::vector<Received> m_received;
    std::vector<LoginVerdict> m_verdicts;
};

}  // namespace feedsim

#endif
