#ifndef ZARN_TESTS_CONNECTION_ACCESS_H
#define ZARN_TESTS_CONNECTION_ACCESS_H

// Reaches into a ConsumerConnection where a test (or a benchmark) needs what
// only the engine's own thread or the server-list parser would otherwise do.

#include <zarn/private/ConsumerConnection.h>

#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

namespace WOX {

struct ConsumerConnectionTestAccess {
    static void set_entries(ConsumerConnection& c, const std::vector<ConnectionInfo>& entries)
    {
        ScopedLock<ConsumerConnection> guard(c);
        c.connection_infos = entries;
    }
    static ConnectionInfo entry(const std::string& host, const std::string& user = "user",
                                const std::string& passwd = "")
    {
        ConnectionInfo e;
        e.host = host;
        e.user = user;
        e.passwd = passwd;
        return e;
    }
    static int connect(ConsumerConnection& c, RT_Message* result) { return c.connect(result); }
    static MessageQueue& messages(ConsumerConnection& c) { return c.m_messages; }
    // A line comes up as a connect that logged in brings one, without a
    // socket; its generation.
    static uint64_t start_line(ConsumerConnection& c)
    {
        ScopedLock<ConsumerConnection> guard(c);
        c.start_line();
        return c.line_generation();
    }
    static int retry_wait(ConsumerConnection& c)
    {
        ScopedLock<ConsumerConnection> guard(c);
        return c.connect_retry_timer_curr;
    }

    // The receive path without a socket: the raw bytes as if one read had
    // brought them (at most READ_ROOM in one), then chunks -> inflate ->
    // frames -> queue.
    static constexpr size_t READ_ROOM = ConsumerConnection::READ_ROOM;
    static void begin_stream(ConsumerConnection& c) { c.z_strm.begin(); }
    static int receive(ConsumerConnection& c, const void* raw, size_t n)
    {
        c.sock_in_buff.append(raw, n);
        c.m_read_mono = mono_clock_type::now();
        c.m_read_msg_time = RT_Message::current_msg_time();
        const int rc = dechunk(c.sock_in_buff, c.z_strm, c.read_buff);
        const int frames = c.take_frames();
        return rc != 0 ? rc : frames;
    }
    // Room the read buffer holds now (what a pass of reads made it grow to).
    static size_t read_buffer_capacity(ConsumerConnection& c)
    {
        ScopedLock<ConsumerConnection> guard(c);
        return c.read_buff.capacity();
    }
    static constexpr size_t READ_OUT_BUDGET = ConsumerConnection::READ_OUT_BUDGET;
    // Room the output buffer holds now (what held-back output made it grow to).
    static size_t output_capacity(ConsumerConnection& c)
    {
        ScopedLock<ConsumerConnection> guard(c);
        return c.sock_out_buff.capacity();
    }
    // Messages onto the queue as the engine's thread queues them, without
    // the wake-up (for a dispatch that does not wait).  `bytes` held against
    // the bound: none unless a test says.
    static void push_messages(ConsumerConnection& c, QueuedMsgs_t& msgs, size_t bytes = 0)
    {
        c.m_messages.push_all(msgs, msgs.size(), bytes);
    }
    // The notify socket pair an open makes, without the engine's thread;
    // 0 or the error.  Closed with the connection.
    static int open_notify_pair(ConsumerConnection& c)
    {
        ScopedLock<ConsumerConnection> guard(c);
        if (c.app_comm_sock != -1) return 0;
        return sys_tcp_pipe_open(&c.app_comm_sock, &c.thrd_comm_sock, false);
    }
    // Messages onto the queue with the engine's wake-up byte.
    static void push_messages_and_notify(ConsumerConnection& c, QueuedMsgs_t& msgs, size_t bytes = 0)
    {
        c.push_messages_and_notify(msgs, msgs.size(), bytes);
    }
    static RequestQueue::list_type take_requests(ConsumerConnection& c)
    {
        RequestQueue::list_type out;
        c.requests.take_all(out);
        return out;
    }
    static int handle_line_ctrl_msg(ConsumerConnection& c, const RT_Message& m)
    {
        ScopedLock<ConsumerConnection> guard(c);
        return c.handle_line_ctrl_msg(m);
    }
    // A timer of the connection whose callback drops the line, as the
    // session renewal does when it fails.
    static void add_disconnecting_timer(ConsumerConnection& c, unsigned ms)
    {
        ScopedLock<ConsumerConnection> guard(c);
        unsigned id = 0;
        c.m_timers.add_timer(ms, [](uint32_t, void* conn, sys_time_t, int) {
            static_cast<ConsumerConnection*>(conn)->disconnect();  // runs with the lock held
        }, &c, &id);
    }
    // The login request the entry would send after this init message.
    static int build_login_request(ConsumerConnection& c, const ConnectionInfo& entry, const RT_Message& init,
                                   RT_RequestRep* req)
    {
        ScopedLock<ConsumerConnection> guard(c);
        c.current_connection = entry;
        return c.build_login_request(init, req);
    }
    // Arms the session renewal for this expiry text: the result, and the
    // expiry text and timer the connection then holds.
    static int setup_renewal(ConsumerConnection& c, const std::string& expiry, std::string* expiry_after,
                             bool* armed)
    {
        ScopedLock<ConsumerConnection> guard(c);
        c.otp_expire_datetime = expiry;
        const int r = c.setup_otp_session_renew();
        *expiry_after = c.otp_expire_datetime;
        *armed = c.otp_expire_timer_id != TimerManager::INVALID_TIMER_ID;
        c.cancel_otp_timer();
        return r;
    }
    // The connected reader once over `sock`, as if the poll had found it
    // readable; the connection keeps no socket afterwards.
    static int read_messages(ConsumerConnection& c, sys_socket_t sock)
    {
        ScopedLock<ConsumerConnection> guard(c);
        c.server_sock = sock;
        const int rc = c.read_messages();
        c.server_sock = -1;
        return rc;
    }
    static sys_socket_t server_sock(ConsumerConnection& c) { return c.server_sock.load(); }
    // Whether a cancel is raised now: what the login's exchanges read.
    static bool cancelling(const ConsumerConnection& c) { return c.https_cancel.load(); }
    static size_t buffered(ConsumerConnection& c) { return c.sock_in_buff.size() + c.read_buff.size(); }
    static bool disconnect_on_error(ConsumerConnection& c, int err, const char* text)
    {
        ScopedLock<ConsumerConnection> guard(c);
        return c.disconnect_on_error(err, text);
    }
    // Whether a cancel asked for by a ConsumerConnection::Cancel (or a close)
    // is still in force.
    static bool cancel_requested(ConsumerConnection& c) { return c.https_cancel.load(); }
    // The application's passcode service calls registered now.
    static size_t app_exchanges(ConsumerConnection& c)
    {
        ScopedLock<Lockable> guard(c.app_exchanges_lock);
        return c.app_exchanges.size();
    }
    // build_login_request with the connection's lock held, as the engine's
    // thread holds it, and given back however it ends.  When an exception
    // comes out, *held_then tells whether the lock was still held.
    static int build_login_request_held(ConsumerConnection& c, const ConnectionInfo& entry,
                                        const RT_Message& init, RT_RequestRep* req, bool* held_then)
    {
        c.lock();
        try {
            c.current_connection = entry;
            const int r = c.build_login_request(init, req);
            c.unlock();
            return r;
        } catch (...) {
            *held_then = !c.trylock();  // a lock given up and not taken back is free
            c.unlock();
            throw;
        }
    }
};

}  // namespace WOX

namespace zarn_test {

// The engine's periods shrunk for tests: one engine second lasts 10 ms, so
// reconnects come 150 ms apart.  The keep-alive goes out after 1 s of
// silence and the line drops after 4 s, and an attempt may take 10 s: under
// a sanitizer on a busy machine a login, or a server compressing a large
// write, takes far more than the 600 ms these once were, and must not race
// them.  A test of the attempt's budget shrinks it.
inline WOX::ConnectionPeriods fast_periods()
{
    WOX::ConnectionPeriods p;
    p.ms_per_second = 10;
    p.max_idle_s = 100;
    p.connect_wait_s = 1000;
    return p;
}

// A watch of the simulator's record `key`, answered under `tag`.
inline WOX::RT_RequestRep sim_watch(const std::string& key, int tag = -1)
{
    WOX::RT_RequestRep watch;
    watch.tag = tag;
    watch.service = "SIM";
    watch.key = key;
    return watch;
}

// What the application received, read the way dispatch reads it: wait on
// getFD(), drain it, take the whole queue.
struct Received {
    std::string key;
    int tag;
    int error;
    std::string text;
    std::string host;  // FID 8999
};

inline std::vector<Received> take_messages(WOX::ConsumerConnection& c, size_t at_least, int ms = 5000)
{
    std::vector<Received> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out.size() < at_least && std::chrono::steady_clock::now() < deadline) {
        pollfd p{c.getFD(), POLLIN, 0};
        ::poll(&p, 1, 20);
        WOX::QueuedMsgs_t got;
        c.get_messages(got);
        for (WOX::QueuedMsg& q : got) {
            const WOX::RT_Message& m = *q.get();
            int len = 0;
            const char* k = m.get_key(&len);
            int tlen = 0;
            const char* t = m.get_error_description(&tlen);
            int hlen = 0;
            const char* h = m.get(8999, &hlen);
            out.push_back({std::string(k, static_cast<size_t>(len)), m.get_tag(), m.get_error(),
                           std::string(t ? t : "", t ? static_cast<size_t>(tlen) : 0),
                           std::string(h ? h : "", h ? static_cast<size_t>(hlen) : 0)});
        }
    }
    return out;
}

}  // namespace zarn_test

#endif
