#ifndef ZARN_TESTS_CONNECTION_ACCESS_H
#define ZARN_TESTS_CONNECTION_ACCESS_H

// Reaches into a ConsumerConnection where a test (or a benchmark) needs what
// only the engine's own thread or the server-list parser would otherwise do.

#include <zarn/private/ConsumerConnection.h>

#include <string>

namespace WOX {

struct ConsumerConnectionTestAccess {
    static void set_entries(ConsumerConnection& c, const std::vector<ConnectionInfo>& entries)
    {
        ScopedLock<ConsumerConnection> guard(c);
        c.connection_infos = entries;
    }
    static ConnectionInfo entry(const std::string& host, const std::string& user = "user")
    {
        ConnectionInfo e;
        e.host = host;
        e.user = user;
        return e;
    }
    static int retry_wait(ConsumerConnection& c)
    {
        ScopedLock<ConsumerConnection> guard(c);
        return c.connect_retry_timer_curr;
    }

    // The receive path without a socket: the raw bytes as if one read had
    // brought them, then chunks -> inflate -> frames -> queue.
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
    static size_t buffered(ConsumerConnection& c) { return c.sock_in_buff.size() + c.read_buff.size(); }
    static bool disconnect_on_error(ConsumerConnection& c, int err, const char* text)
    {
        ScopedLock<ConsumerConnection> guard(c);
        return c.disconnect_on_error(err, text);
    }
};

}  // namespace WOX

#endif
