#ifndef FEEDSIM_FEEDSIMULATOR_H
#define FEEDSIM_FEEDSIMULATOR_H

// A feed server stand-in for tests, samples and benchmarks.  It listens on
// 127.0.0.1 (port 0: the system picks one), serves every client on a thread
// of its own, speaks the feed's chunk and frame layers (plain or compressed
// chunks), sends the init message, judges the login, answers requests with
// images (a level 2 record's entry by entry) or error messages, streams
// updates at a chosen rate or publishes those a test writes, answers
// keep-alives, and on demand misbehaves: keep-alive requests, "RECONNECT",
// "KILL", drops, stalls, silence after login, closing or ignoring new
// connections, chunks and writes cut at any byte, malformed input.  It
// records every frame the clients sent.
//
// Typical use in a test:
//     feedsim::FeedSimulator sim;          // any key-agreement account logs in
//     sim.generate_records("SIM", 10);     // "SYM00000".."SYM00009", 10 fields
//     sim.set_update_rate(100);
//     ASSERT_EQ(0, sim.start());           // then connect to 127.0.0.1:sim.port()
//     sim.wait_until([](const feedsim::Observed& o) { return o.logins.size() == 1; }, 5000);
//
// Thread contract: every public method may be called from any thread.
// Settings and actions run on the simulator's thread and have taken effect
// (bytes handed to the sockets as far as they take them) when the call
// returns; before start() and after stop() they apply at once.  Settings
// hold for every connection from then on; actions act on every live
// connection.  One mutex guards what tests observe; the simulator's thread
// holds it only while it records.  Methods must not be called from inside a
// wait_until predicate.

#include "login_exchange.h"
#include "record_book.h"
#include "session.h"

#include <zarn/detail/RT_Message.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace feedsim {

enum class AcceptMode {
    SERVE,          // the normal conversation
    CLOSE_AT_ONCE,  // accept, then close before a byte goes either way
    NEVER_ANSWER,   // accept, then neither read nor write
};

// What a test can see of the server's conversations.  A frame is recorded
// before anything it caused is written, so a client holding an answer finds
// its request here.
struct Observed {
    std::vector<Received> frames;      // every frame from every client, in order of arrival
    std::vector<LoginVerdict> logins;  // every login judged, in order
    size_t accepted = 0;               // connections accepted (also those closed at once)
    size_t live = 0;                   // connections open now
    uint64_t updates_sent = 0;
    // Of those, the ones made for the connections open now, written or still
    // waiting to be: all of them reach a client whose line stays up.
    uint64_t updates_sent_live = 0;
    uint64_t bytes_read = 0;     // from clients, chunk headers included
    uint64_t bytes_written = 0;  // to clients, chunk headers included
    size_t most_unwritten = 0;   // the most output one connection had waiting after a pass
    uint64_t passes = 0;  // of the server's loop, each ending with what it wrote
    // Passes in which the stream made no updates for a connection because
    // its socket pushed back.
    uint64_t passes_held_back = 0;
};

// WATCH requests ("Q", and each symbol of a "V") per (connection, server
// tag), over the frames observed: a tag counted twice on one connection is
// a record the server was asked to stream twice.
std::map<std::pair<int, int>, size_t> watch_counts(const Observed& o);
// WATCH requests per key (a "V" counts for each of its symbols) among the
// frames observed from index `from` on: whether what a client asked for
// since then reached the server.
std::map<std::string, size_t> watched_keys(const Observed& o, size_t from = 0);

class FeedSimulator {
public:
    explicit FeedSimulator(const LoginConfig& login = LoginConfig());
    ~FeedSimulator();
    FeedSimulator(const FeedSimulator&) = delete;
    FeedSimulator& operator=(const FeedSimulator&) = delete;

    // Listens on 127.0.0.1:port and starts the thread: 0 or the system's
    // error number.  Again after stop() it starts afresh (a server that went
    // away and came back), on the same port when asked to.
    int start(uint16_t port = 0);
    uint16_t port() const { return m_port; }
    // Closes every connection and the listener and joins the thread.
    void stop();

    // Records and login.
    void add_record(const RecordDefinition& r);
    void generate_records(const std::string& service, size_t count, size_t fields = 10);
    // False with the reason in *error; see RecordBook::load.
    bool load_records(const std::string& path, std::string* error);
    void set_login(const LoginConfig& login);  // for connections accepted from now on
    // The record's image as a client subscribing now would get it (tag 0),
    // one message per part; false when there is no such record.
    bool current_image(const std::string& service, const std::string& key, std::vector<WOX::RT_Message>* out);
    // Services the login answer lists besides those of the records, and the
    // default service (empty: the first service that has records).
    void set_services(const std::vector<std::string>& extra, const std::string& default_service);

    // How connections are served.
    void set_accept_mode(AcceptMode mode);
    void set_compression(bool on);  // applies from each connection's next write
    // Updates per second per connection, round robin over its watched
    // records; 0 stops them.  Bursts are cut to one second's worth.  A
    // connection whose socket pushes back gets none until it has taken what
    // waits: the updates due meanwhile are not made, and the simulator's own
    // buffer stays within one pass's updates.
    void set_update_rate(double per_second);
    void set_chunk_payload_limit(size_t bytes);  // 1 to 2047
    // Hand each write to the socket `bytes` at a time with `pause_ms`
    // between the pieces (0 bytes: whole), so that the client reads frames
    // and chunks cut at those bytes.
    void set_write_pieces(size_t bytes, int pause_ms);
    // The next bytes written to each live connection go out in pieces of
    // these sizes, `pause_ms` apart; then writes go on as before.  Cuts a
    // frame or a chunk header at exactly the byte a test chooses.
    void cut_next_output(const std::vector<size_t>& pieces, int pause_ms);
    void set_answer_keepalives(bool on);
    // Frames (message_frame) that share the write of the init message, in
    // front of it, or of the login answer, behind it.
    void set_frames_before_init(const std::string& frames);
    void set_frames_after_login_answer(const std::string& frames);
    void set_silent_after_login(bool on);
    // Logins are taken and never answered: the server stalls after its
    // init message (the frame is recorded, no verdict).
    void set_unanswered_login(bool on);
    // Connections accepted from now on are served at once, with no init
    // message and no login (for sockets the application attaches).
    void set_without_login(bool on);
    // A peer that never reads: once logged in, a connection leaves what the
    // client sends in the socket (writing goes on), until the client goes.
    void set_deaf_after_login(bool on);

    // Actions on every live connection that has its init message.
    // `count` keep-alive requests in one write (a flood when many, with
    // long permissions and compression on it costs the server little).
    void send_keepalive_request(const std::string& permissions = "feedsim", size_t count = 1);
    void send_reconnect(int wait_seconds);
    void send_kill(int code, const std::string& reason);
    // The next `count` updates at once, round robin over each connection's
    // watched records, in one write per connection (whatever the rate).
    void send_updates(size_t count);
    // m, an update of the record (service, key) that the test wrote (a
    // level 2 entry added, moved or deleted), to every subscription that
    // watches it, under each one's tag.  The record's own fields stay.
    void publish(const std::string& service, const std::string& key, const WOX::RT_Message& m);
    // A service event for the application: an "R" message with tag 0, the
    // key ("SERVICE_ENABLE", "SERVICE_DISABLE", "SERVICE_DISCONNECT") and one
    // FID 9000 field per service; to the connections logged in only.
    void send_service_event(const std::string& key, const std::vector<std::string>& services);
    // Any message: "R" data (tag 0 for the control messages the application
    // sees, "SERVICE_ENABLE" and the like) or "C" line control.
    void send_message(const WOX::RT_Message& m, char type = 'R');
    void send_frame(char type, const std::string& body);  // any type, any body
    void send_stream_bytes(const std::string& bytes);     // into the message stream
    void send_wire_bytes(const std::string& bytes);       // onto the socket, past the chunks
    // Close every connection now; with `reset` abortively (the client reads
    // a connection reset instead of the end of the stream).
    void drop(bool reset = false);
    void stall(bool on);  // stop reading and writing (output waits), or go on

    Observed observed() const;
    // Waits until pred(observed state) holds: true, or false after timeout_ms.
    bool wait_until(const std::function<bool(const Observed&)>& pred, int timeout_ms) const;
    void clear_observed();  // forgets the frames and logins recorded so far

private:
    struct Connection;
    struct Loop;

    void run();
    // Moves what the sessions saw into m_observed.
    void record();
    // Runs fn on the simulator's thread (at once when it is not running).
    void on_loop(const std::function<void()>& fn);
    void for_each_session(const std::function<void(Session&)>& fn);

    std::unique_ptr<Loop> m_loop;  // state of the simulator's thread
    uint16_t m_port = 0;
    std::thread m_thread;

    mutable std::mutex m_mutex;  // guards everything below
    mutable std::condition_variable m_changed;
    Observed m_observed;
    std::vector<std::function<void()>> m_commands;
    uint64_t m_commands_posted = 0;
    uint64_t m_commands_done = 0;
    bool m_stopping = false;
    bool m_running = false;  // between start() and the end of stop()
};

}  // namespace feedsim

#endif
