#include "FeedSimulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>

namespace feedsim {

namespace {

using Clock = std::chrono::steady_clock;

// At most 8 reads of 64 KiB from one connection in a pass, so a busy client cannot keep the others
// waiting.
const int READS_PER_PASS = 8;
// Limits the timed updates made for one connection in a pass.
const uint64_t UPDATES_PER_PASS = 4096;
// The longest sleep in poll when nothing is due; socket events and the wake pipe end it sooner.
const int MAX_POLL_WAIT_MS = 1000;

// Rounds up: the cast drops fractions, so 0.4 ms would become 0 and poll would return at once,
// over and over, until the time came. With the added 1 it waits 1 ms.
int ms_until(Clock::time_point t, Clock::time_point now)
{
    if (t <= now) return 0;
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count()) + 1;
}

}  // namespace

// Owns the descriptor and closes it when destroyed. Copying is ruled out because two owners would
// close the same number twice.
struct FeedSimulator::Connection {
    explicit Connection(int f) : fd(f) {}
    ~Connection() { ::close(fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd;
    std::unique_ptr<Session> session;  // none for a connection that is never answered
    Clock::time_point next_piece;      // when the next piece of a cut write may go
    std::deque<size_t> cuts;           // sizes of the next pieces to send (cut_next_output)
    int cut_pause_ms = 0;
    // The socket refused bytes and has not taken all that waits since: no
    // updates are made for it, so a slow client gets fewer of them (TCP
    // pushes back on the server) and the output waiting stays one pass's.
    bool pushed_back = false;
    // Only a mark. The object stays in conns until run() erases it at the end of the pass, so
    // positions in conns go on matching those in the poll list.
    bool closed = false;
};

// Owned by the simulator's thread (or by the caller while none runs).
struct FeedSimulator::Loop {
    // -1 stands for not open, which close_all() relies on.
    int listener = -1;
    int wake_read = -1;
    int wake_write = -1;
    RecordBook book;
    SessionSettings settings;
    LoginConfig login;
    AcceptMode mode = AcceptMode::SERVE;
    double rate = 0;
    Clock::time_point rate_start;
    // Updates per connection accounted for since rate_start, including those that were skipped or
    // forgotten.
    uint64_t rate_ticks = 0;
    size_t piece_bytes = 0;
    int pause_ms = 0;
    // While set, connections are not read or written and no timed updates are made, but new
    // connections are still accepted.
    bool stalled = false;
    bool deaf_after_login = false;
    // stop() does not set this back, so connection numbers stay unique across restarts.
    int next_id = 1;
    std::vector<std::unique_ptr<Connection>> conns;
    // Counted here and copied into Observed after every pass.
    size_t accepted = 0;
    uint64_t updates_sent = 0;
    uint64_t passes_held_back = 0;
    uint64_t bytes_read = 0;
    uint64_t bytes_written = 0;

    void accept_all();
    void read(Connection& c);
    bool deaf(const Connection& c) const { return deaf_after_login && c.session && c.session->logged_in(); }
    void write(Connection& c);
    void write_all();
    void stream_updates();
    int poll_wait() const;
    void close_all();
};

FeedSimulator::FeedSimulator(const LoginConfig& login) : m_loop(new Loop)
{
    m_loop->login = login;
}

FeedSimulator::~FeedSimulator()
{
    stop();
}

// Returns 0 or an errno value. Port 0 lets the system choose a free port.
int FeedSimulator::start(uint16_t port)
{
    if (m_thread.joinable()) return EALREADY;
    Loop& l = *m_loop;
    int pipe_fds[2];
    // The pipe lets other threads wake the loop out of poll. It is non-blocking at both ends:
    // emptying it must stop when it is empty, and a writer must not hang when it is full, in which
    // case it already holds bytes that wake the loop.
    if (::pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) != 0) return errno;
    l.wake_read = pipe_fds[0];
    l.wake_write = pipe_fds[1];
    l.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    socklen_t len = sizeof a;
    // The calls run in this order and the first failure ends the chain. getsockname comes last and
    // replaces the requested port with the one really bound.
    if (l.listener < 0 || ::setsockopt(l.listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(l.listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l.listener, 16) != 0 ||
        ::getsockname(l.listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // Saved first, because the closes in close_all() can change errno.
        const int e = errno;
        l.close_all();
        return e;
    }
    m_port = ntohs(a.sin_port);
    // The rate is measured from here, so time spent stopped does not count as updates owed.
    l.rate_start = Clock::now();
    l.rate_ticks = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return 0;
}

void FeedSimulator::stop()
{
    // Makes a second stop(), or the destructor after one, do nothing.
    if (!m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set before the wake byte is written, so the woken thread finds it.
        m_stopping = true;
    }
    const char b = 0;
    (void)!::write(m_loop->wake_write, &b, 1);
    // Joined without the lock: run() takes m_mutex to look at m_stopping and could not finish
    // otherwise.
    m_thread.join();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loop->close_all();
    m_commands.clear();
    // Commands the thread did not get to are dropped but counted as done, so callers still waiting
    // in on_loop() return.
    m_commands_done = m_commands_posted;
    m_observed.live = 0;
    m_observed.updates_sent_live = 0;
    m_stopping = false;
    m_running = false;
    m_changed.notify_all();
}

// Clearing conns closes the client sockets through their destructors. It also cleans up after a
// start() that failed halfway, since what was not opened is still -1.
void FeedSimulator::Loop::close_all()
{
    conns.clear();
    for (int* fd : {&listener, &wake_read, &wake_write}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

// Returns once fn has run, so fn may refer to the caller's local variables. It must not be called
// from inside such a function on the loop's thread, which would then wait for itself.
void FeedSimulator::on_loop(const std::function<void()>& fn)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_running) {
        lock.unlock();
        fn();
        return;
    }
    m_commands.push_back(fn);
    // The caller's place in the queue: after 4 posted commands this one is number 5, and the wait
    // ends when 5 are done. Waiting releases m_mutex, which the loop needs to fetch the command.
    const uint64_t mine = ++m_commands_posted;
    const char b = 0;
    (void)!::write(m_loop->wake_write, &b, 1);
    m_changed.wait(lock, [&] { return m_commands_done >= mine; });
}

// Reaches the sessions that exist now, not those accepted later. The output is tried on the
// sockets within the same command.
void FeedSimulator::for_each_session(const std::function<void(Session&)>& fn)
{
    on_loop([this, fn] {
        for (auto& c : m_loop->conns)
            if (c->session && !c->closed) fn(*c->session);
        m_loop->write_all();
    });
}

void FeedSimulator::run()
{
    Loop& l = *m_loop;
    std::vector<pollfd> fds;
    for (;;) {
        // Rebuilt in every pass: entry 0 is the wake pipe, entry 1 the listener, and connection i
        // is entry i + 2.
        fds.assign({{l.wake_read, POLLIN, 0}, {l.listener, POLLIN, 0}});
        for (auto& c : l.conns) {
            // Connections that are not served get descriptor -1, which poll ignores; their entry
            // stays so that the positions still match.
            const bool served = c->session && !c->closed && !l.stalled;
            // Writability is asked for only when output waits and its pause is over. A socket with
            // room is writable nearly all the time and would otherwise keep poll from sleeping.
            const bool out = served && c->session->pending() > 0 && c->next_piece <= Clock::now();
            fds.push_back({served ? c->fd : -1, short((l.deaf(*c) ? 0 : POLLIN) | (out ? POLLOUT : 0)), 0});
        }
        ::poll(fds.data(), fds.size(), l.poll_wait());

        std::vector<std::function<void()>> commands;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) return;
            // Taken out under the lock but run later without it, so other threads can post
            // meanwhile and record() can take the lock.
            commands.swap(m_commands);
        }
        char drain[64];
        while (::read(l.wake_read, drain, sizeof drain) > 0) {}
        if (fds[1].revents & POLLIN) l.accept_all();
        // Connections just accepted lie beyond the end of fds and are first looked at in the next
        // pass. Nothing is erased before this loop, so i - 2 is the right connection.
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            Connection& c = *l.conns[i - 2];
            if (!l.deaf(c))
                l.read(c);
            else if (fds[i].revents & (POLLERR | POLLHUP))
                c.closed = true;  // the client went; nothing of its is read
        }
        for (auto& fn : commands) fn();
        l.stream_updates();
        // Recorded before the answers go out: a client that has an answer
        // finds its request in observed().
        record();
        l.write_all();
        // The one place in the running loop where connections go away; destroying them closes
        // their sockets.
        l.conns.erase(std::remove_if(l.conns.begin(), l.conns.end(),
                                     [](const std::unique_ptr<Connection>& c) { return c->closed; }),
                      l.conns.end());
        size_t unwritten = 0;
        uint64_t updates_live = 0;
        for (auto& c : l.conns) {
            if (!c->session) continue;
            unwritten = std::max(unwritten, c->session->pending());
            updates_live += c->session->updates_sent();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_observed.live = l.conns.size();
        m_observed.updates_sent_live = updates_live;
        m_observed.bytes_written = l.bytes_written;
        // A high-water mark of the bytes left waiting on a single connection after the writes of a
        // pass.
        m_observed.most_unwritten = std::max(m_observed.most_unwritten, unwritten);
        ++m_observed.passes;
        // Advanced last and under the same lock as the figures above, so a caller returning from
        // on_loop() finds its command's effect in observed().
        m_commands_done += commands.size();
        m_changed.notify_all();
    }
}

// Moves what the sessions have gathered into m_observed. Connections marked closed are included,
// so their last frames are kept before run() erases them. Waiting threads are notified only at the
// end of the pass.
void FeedSimulator::record()
{
    Loop& l = *m_loop;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& c : l.conns) {
        if (!c->session) continue;
        for (Received& r : c->session->take_received()) m_observed.frames.push_back(std::move(r));
        for (LoginVerdict& v : c->session->take_verdicts()) m_observed.logins.push_back(std::move(v));
    }
    m_observed.accepted = l.accepted;
    m_observed.updates_sent = l.updates_sent;
    m_observed.passes_held_back = l.passes_held_back;
    m_observed.bytes_read = l.bytes_read;
}

// Finds the nearest time at which something is due: the next piece of a cut write or the next
// timed update. While stalled neither can happen, so the full wait is used.
int FeedSimulator::Loop::poll_wait() const
{
    const Clock::time_point now = Clock::now();
    int wait = MAX_POLL_WAIT_MS;
    if (stalled) return wait;
    bool watching = false;
    for (const auto& c : conns) {
        if (!c->session || c->closed) continue;
        watching = watching || c->session->has_watches();
        if (c->session->pending() > 0 && c->next_piece > now)
            wait = std::min(wait, ms_until(c->next_piece, now));
    }
    if (rate > 0 && watching) {
        // Update n is due n / rate seconds after the start: at 100 a second with 41 accounted for,
        // the next is due at 0.42 s. If that is past, the wait is 0 and the backlog goes on in the
        // next pass.
        const auto next = rate_start + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(double(rate_ticks + 1) / rate));
        wait = std::min(wait, ms_until(next, now));
    }
    return wait;
}

void FeedSimulator::Loop::accept_all()
{
    // Accepts until the non-blocking listener has no more, so one wake-up serves a whole burst.
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        ++accepted;
        if (mode == AcceptMode::CLOSE_AT_ONCE) {
            ::close(fd);
            continue;
        }
        // Turns off the joining of small writes, so that pieces from a cut write leave separately.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::unique_ptr<Connection> c(new Connection(fd));
        const int id = next_id++;
        // In the remaining mode the connection stays open without a session, and the loop neither
        // reads nor answers it.
        if (mode == AcceptMode::SERVE) c->session.reset(new Session(id, settings, book, login));
        conns.push_back(std::move(c));
    }
}

// Needs a session, which holds because run() polls only served connections.
void FeedSimulator::Loop::read(Connection& c)
{
    char buf[65536];
    for (int i = 0; i < READS_PER_PASS && !c.closed; ++i) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // 0 means the client ended the stream. Both that and an error mark the connection closed,
        // so output still waiting for it is not sent.
        if (n <= 0) {
            c.closed = true;
            return;
        }
        bytes_read += uint64_t(n);
        c.session->on_bytes(buf, size_t(n));
    }
}

// Sends until nothing waits, the socket takes no more, or a pause has to pass.
void FeedSimulator::Loop::write(Connection& c)
{
    Session& s = *c.session;
    while (s.pending() > 0 && !c.closed) {
        // One-off cuts first, then the standing piece size, else whole; a
        // piece after a cut waits its pause.
        if (Clock::now() < c.next_piece) return;
        const bool cut = !c.cuts.empty() || piece_bytes > 0;
        const size_t n = std::min(s.pending(), !c.cuts.empty() ? c.cuts.front()
                                               : cut           ? piece_bytes
                                                               : s.pending());
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // could end the process.
        const ssize_t w = ::send(c.fd, s.output(), n, MSG_NOSIGNAL);
        if (w < 0 && errno == EAGAIN) c.pushed_back = true;
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (w <= 0) {
            c.closed = true;
            return;
        }
        s.consumed(size_t(w));
        bytes_written += uint64_t(w);
        // Cleared only when everything has gone, not at the first byte accepted, so updates resume
        // with an empty queue.
        if (s.pending() == 0) c.pushed_back = false;
        if (!cut) continue;
        // Read before the cut is removed, so the last cut is also followed by its own pause. With
        // cuts of 5 and 3 and 10 bytes waiting, 5 go, then 3 after a pause, and the last 2 after
        // another.
        const int pause = c.cuts.empty() ? pause_ms : c.cut_pause_ms;
        // If the socket took 2 bytes of a cut of 5, the cut stays in front with 3 left.
        if (!c.cuts.empty() && (c.cuts.front() -= size_t(w)) == 0) c.cuts.pop_front();
        c.next_piece = Clock::now() + std::chrono::milliseconds(pause);
    }
    // Reached only when no output is left, since the returns above skip it, so a final answer is
    // fully handed over before the close.
    if (s.closing()) c.closed = true;
}

void FeedSimulator::Loop::write_all()
{
    if (stalled) return;
    for (auto& c : conns)
        if (c->session && !c->closed) write(*c);
}

// Compares the updates due since rate_start with those accounted for, and gives the difference to
// each logged-in connection that takes its output.
void FeedSimulator::Loop::stream_updates()
{
    if (rate <= 0 || stalled) return;
    const double elapsed = std::chrono::duration<double>(Clock::now() - rate_start).count();
    const uint64_t target = uint64_t(elapsed * rate);
    if (target <= rate_ticks) return;
    // What is more than a second behind is forgotten: a stall or a slow
    // pass is not made up for with a flood.  The rest goes out a slice per
    // pass, so that commands and reads are served in between.
    const uint64_t second = std::max<uint64_t>(1, uint64_t(std::ceil(rate)));
    // At 100 a second after 2.5 s the target is 250. With 100 accounted for, 150 are missing, so
    // the count jumps to 150 and 100 are sent.
    if (target - rate_ticks > second) rate_ticks = target - second;
    const uint64_t due = std::min<uint64_t>(target - rate_ticks, UPDATES_PER_PASS);
    // Advanced even if a connection is held back or none is logged in, so those updates are
    // skipped and not owed.
    rate_ticks += due;
    bool held_back = false;
    for (auto& c : conns) {
        if (!c->session || c->closed || !c->session->logged_in()) continue;
        held_back = held_back || c->pushed_back;
        if (!c->pushed_back) updates_sent += c->session->send_updates(size_t(due));
    }
    // Counts the pass once, however many connections were held back in it.
    passes_held_back += held_back ? 1 : 0;
}

void FeedSimulator::add_record(const RecordDefinition& r)
{
    on_loop([this, r] { m_loop->book.add(r); });
}

void FeedSimulator::generate_records(const std::string& service, size_t count, size_t fields)
{
    on_loop([this, service, count, fields] { m_loop->book.generate(service, count, fields); });
}

// Leaves *out alone when the record is unknown. The image is made with tag 0.
bool FeedSimulator::current_image(const std::string& service, const std::string& key,
                                  std::vector<WOX::RT_Message>* out)
{
    bool found = false;
    on_loop([&] {
        const size_t index = m_loop->book.find(service, key);
        found = index != RecordBook::NO_RECORD;
        if (found) *out = m_loop->book.image(index, 0, false);
    });
    return found;
}

bool FeedSimulator::load_records(const std::string& path, std::string* error)
{
    bool ok = false;
    on_loop([&] { ok = m_loop->book.load(path, error); });
    return ok;
}

void FeedSimulator::set_login(const LoginConfig& login)
{
    on_loop([this, login] { m_loop->login = login; });
}

void FeedSimulator::set_services(const std::vector<std::string>& extra, const std::string& default_service)
{
    on_loop([this, extra, default_service] {
        m_loop->settings.extra_services = extra;
        m_loop->settings.default_service = default_service;
    });
}

void FeedSimulator::set_accept_mode(AcceptMode mode)
{
    on_loop([this, mode] { m_loop->mode = mode; });
}

void FeedSimulator::set_compression(bool on)
{
    on_loop([this, on] { m_loop->settings.compress = on; });
}

// Zero or less turns the timed updates off. The clock and count restart because the new rate must
// not apply to time already passed: after 60 s at 10 a second, a change to 100 would otherwise put
// the target at 6000 against 600 sent.
void FeedSimulator::set_update_rate(double per_second)
{
    on_loop([this, per_second] {
        m_loop->rate = per_second > 0 ? per_second : 0;
        m_loop->rate_start = Clock::now();
        m_loop->rate_ticks = 0;
    });
}

void FeedSimulator::set_chunk_payload_limit(size_t bytes)
{
    on_loop([this, bytes] {
        // Keeps the limit between 1 and CHUNK_MAX_PAYLOAD; 0 becomes 1.
        m_loop->settings.chunk_payload_limit = std::min(std::max<size_t>(bytes, 1), CHUNK_MAX_PAYLOAD);
    });
}

// A size of 0 goes back to writing whole output, and a negative pause counts as none.
void FeedSimulator::set_write_pieces(size_t bytes, int pause_ms)
{
    on_loop([this, bytes, pause_ms] {
        m_loop->piece_bytes = bytes;
        m_loop->pause_ms = std::max(pause_ms, 0);
    });
}

// Applies to the connections open now and replaces any cuts they still have.
void FeedSimulator::cut_next_output(const std::vector<size_t>& pieces, int pause_ms)
{
    on_loop([this, pieces, pause_ms] {
        for (auto& c : m_loop->conns) {
            c->cuts.assign(pieces.begin(), pieces.end());
            // Zero sizes are taken out because sending nothing returns 0, which write() treats as
            // a failed connection.
            c->cuts.erase(std::remove(c->cuts.begin(), c->cuts.end(), size_t(0)), c->cuts.end());
            c->cut_pause_ms = std::max(pause_ms, 0);
        }
    });
}

void FeedSimulator::set_answer_keepalives(bool on)
{
    on_loop([this, on] { m_loop->settings.answer_keepalives = on; });
}

void FeedSimulator::set_frames_before_init(const std::string& frames)
{
    on_loop([this, frames] { m_loop->settings.before_init = frames; });
}

void FeedSimulator::set_frames_after_login_answer(const std::string& frames)
{
    on_loop([this, frames] { m_loop->settings.after_login_answer = frames; });
}

void FeedSimulator::set_without_login(bool on)
{
    on_loop([this, on] { m_loop->settings.without_login = on; });
}

void FeedSimulator::set_deaf_after_login(bool on)
{
    on_loop([this, on] { m_loop->deaf_after_login = on; });
}

void FeedSimulator::set_silent_after_login(bool on)
{
    on_loop([this, on] { m_loop->settings.silent_after_login = on; });
}

void FeedSimulator::set_unanswered_login(bool on)
{
    on_loop([this, on] { m_loop->settings.unanswered_login = on; });
}

// Joins all the frames into one string first, so the requests reach a session together and not as
// separate commands.
void FeedSimulator::send_keepalive_request(const std::string& permissions, size_t count)
{
    WOX::RT_Message m;
    m.set_tag(0);
    m.set_key("KA_REQ");
    m.set_permissions(permissions.data(), int(permissions.size()));
    const std::string frame = message_frame(FRAME_CONTROL, m);
    std::string frames;
    frames.reserve(frame.size() * count);
    for (size_t i = 0; i < count; ++i) frames += frame;
    send_stream_bytes(frames);
}

void FeedSimulator::send_reconnect(int wait_seconds)
{
    WOX::RT_Message m;
    m.set_tag(0);
    m.set_key("RECONNECT");
    // The wait in seconds travels as the message's error code.
    m.set_error(wait_seconds, "");
    send_message(m, FRAME_CONTROL);
}

void FeedSimulator::send_kill(int code, const std::string& reason)
{
    WOX::RT_Message m;
    m.set_tag(0);
    m.set_key("KILL");
    m.set_error(code, reason.data(), int(reason.size()));
    send_message(m, FRAME_CONTROL);
}

// Unlike the timed updates, these are also made for a connection that is pushed back. They count
// towards the same total.
void FeedSimulator::send_updates(size_t count)
{
    for_each_session([this, count](Session& s) { m_loop->updates_sent += s.send_updates(count); });
}

// The record is looked up on the loop's thread, which owns the book. If it is unknown, nothing is
// sent.
void FeedSimulator::publish(const std::string& service, const std::string& key, const WOX::RT_Message& m)
{
    size_t record = RecordBook::NO_RECORD;
    on_loop([&] { record = m_loop->book.find(service, key); });
    if (record != RecordBook::NO_RECORD) for_each_session([record, m](Session& s) { s.publish(record, m); });
}

void FeedSimulator::send_service_event(const std::string& key, const std::vector<std::string>& services)
{
    WOX::RT_Message m;
    m.set_tag(0);
    m.set_key(key.c_str(), int(key.size()));
    for (const std::string& s : services) m.append(WOX::FIDS::SERVICE_NAME, s.c_str(), int(s.size()));
    // A client still logging in would take it for the login's answer.
    for_each_session([m](Session& s) {
        if (s.logged_in()) s.send_message(FRAME_DATA, m);
    });
}

void FeedSimulator::send_message(const WOX::RT_Message& m, char type)
{
    for_each_session([m, type](Session& s) { s.send_message(type, m); });
}

void FeedSimulator::send_frame(char type, const std::string& body)
{
    for_each_session([type, body](Session& s) { s.send_frame(type, body); });
}

void FeedSimulator::send_stream_bytes(const std::string& bytes)
{
    for_each_session([bytes](Session& s) { s.send_stream_bytes(bytes); });
}

void FeedSimulator::send_wire_bytes(const std::string& bytes)
{
    for_each_session([bytes](Session& s) { s.send_wire_bytes(bytes); });
}

// Closes every connection, including those without a session, and gives up output still waiting.
// The sockets themselves close when the loop erases the connections.
void FeedSimulator::drop(bool reset)
{
    on_loop([this, reset] {
        // Lingering for zero seconds makes close() reset the connection instead of ending it in
        // the normal way.
        const linger abort_on_close = {1, 0};
        for (auto& c : m_loop->conns) {
            if (reset) ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
            c->closed = true;
        }
    });
}

void FeedSimulator::stall(bool on)
{
    on_loop([this, on] { m_loop->stalled = on; });
}

namespace {

// A request frame, single ('Q') or bulk ('V'), the server read as a WATCH.
bool is_watch(const Received& r)
{
    return (r.type == 'Q' || r.type == 'V') && r.decoded && r.request.type == WOX::RT_Request::REQUEST_TYPE_WATCH;
}

}  // namespace

// Counts how often each connection asked for each tag. A bulk request adds one for every tag it
// lists, so a count above 1 shows a repeated watch.
std::map<std::pair<int, int>, size_t> watch_counts(const Observed& o)
{
    std::map<std::pair<int, int>, size_t> counts;
    for (const Received& r : o.frames) {
        if (!is_watch(r)) continue;
        if (r.request.is_extended_req()) {
            for (int tag : r.request.tags) ++counts[std::make_pair(r.connection, tag)];
        } else {
            ++counts[std::make_pair(r.connection, r.request.tag)];
        }
    }
    return counts;
}

// Counts watched keys over all connections, starting at frame number from, so a caller can leave
// out frames it has already seen. A bulk request holds its symbols packed in one key, which is
// decoded first.
std::map<std::string, size_t> watched_keys(const Observed& o, size_t from)
{
    std::map<std::string, size_t> counts;
    for (size_t i = from; i < o.frames.size(); ++i) {
        const Received& r = o.frames[i];
        if (!is_watch(r)) continue;
        if (!r.request.is_extended_req()) {
            ++counts[r.request.key];
            continue;
        }
        std::vector<std::string> symbols;
        r.request.decode_key(symbols);
        for (const std::string& s : symbols) ++counts[s];
    }
    return counts;
}

// Hands out a copy, which stays as it is while the loop goes on.
Observed FeedSimulator::observed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_observed;
}

// Tests pred at once and again after passes of the loop, and returns its last result at the
// time-out. pred runs with m_mutex held, so it must not call observed() or another method that
// takes that lock.
bool FeedSimulator::wait_until(const std::function<bool(const Observed&)>& pred, int timeout_ms) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return pred(m_observed); });
}

// Empties the two lists only; the counters go on from where they are.
void FeedSimulator::clear_observed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observed.frames.clear();
    m_observed.logins.clear();
}

}  // namespace feedsim
