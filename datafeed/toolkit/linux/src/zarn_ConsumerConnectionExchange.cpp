#include <zarn/Logger.h>
#include <zarn/private/ConsumerConnection.h>
#include <zarn/private/conn_log.h>
#include <zarn/private/control_keys.h>
#include <zarn/private/secret_mask.h>
#include <zarn/private/secret_registry.h>
#include <zarn/sys/errno.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// The connection's transport and message exchange: socket reads and writes
// through the chunk layer, request and control framing, the frame walk of the
// two readers and line control.  Communication thread, connection's lock held.
namespace WOX {

namespace {

bool socket_debug(DebugCategory cat, sys_socket_t sock)
{
    return (g_logDebugFlags.load(std::memory_order_relaxed) & cat) != 0 &&
           Logger::is_debug(cat, std::to_string(sock));
}

std::string frame_error(const char* what, int code, const Frame& f)
{
    std::ostringstream os;
    os << what << code << " Sz: " << f.body_len << " Msg->" << conn_log::body_dump(f.body, f.body_len) << "\n";
    return os.str();
}

// What a reader makes of a socket read: would-block and interrupted are no
// data (0, but logged: the poll said there was some); other codes logged.
int reader_result(int rc)
{
    if (rc == 4 || rc == 11) {
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "TODO: REMOVE RECEIVED UNEXPECTED ERR:" + std::to_string(rc) + "\n");
        return 0;
    }
    if (rc != 0) ZARN_CONN_LOG(ZARN_LOG_ERROR, "RT: Read Server e:" + std::to_string(rc) + "\n");
    return rc;
}

// Frames near the largest, or a stream the inflate budget took in steps,
// grow a reader's buffer far past what a feed needs; once it is empty again
// its block is given back, so that one such burst does not hold it for the
// connection's life.
void give_back_if_large(DynBuffer& b, size_t kept_capacity, size_t fresh_capacity)
{
    if (!b.empty() || b.capacity() <= kept_capacity) return;
    DynBuffer small(fresh_capacity, b.max_size());
    b.swap(small);
}

using conn_log::printed;

}  // namespace

// --- chunks ---------------------------------------------------------------

int ConsumerConnection::read_socket(size_t out_budget)
{
    const int room = READ_ROOM;
    unsigned char* p = sock_in_buff.reserve_write(static_cast<size_t>(room));
    int count = 0;
    const int rc = sys_read(server_sock, p, room, &count);
    if (rc != 0) return rc;
    sock_in_buff.commit_write(static_cast<size_t>(count));
    server_bytes_read += static_cast<uint64_t>(count);
    m_read_mono = mono_clock_type::now();
    m_read_msg_time = RT_Message::current_msg_time();
    if (socket_debug(DEB_SOCKET_IN, server_sock)) {
        std::ostringstream os;
        os << "read: " << count << " data: " << conn_log::body_dump(sock_in_buff.data(), sock_in_buff.size()) << "\n";
        ZARN_CONN_DEBUG(DEB_SOCKET_IN, std::to_string(server_sock), os.str());
    }
    return dechunk(sock_in_buff, z_strm, read_buff, out_budget);
}

int ConsumerConnection::write_socket()
{
    const auto passes_bound = [this] {
        return sock_out_buff.size() + chunked_size(write_buff.size()) > OUTPUT_BOUND;
    };
    // What the socket takes now does not count against the bound.
    if (passes_bound()) {
        const int rc = flush_socket();
        if (rc != 0 || passes_bound()) {
            if (rc == 0)
                ZARN_CONN_LOG(ZARN_LOG_ERROR, "RT: Write to Server e:" + std::to_string(OUTPUT_FULL) +
                                                  " output held back would pass " +
                                                  std::to_string(OUTPUT_BOUND) + " bytes\n");
            write_buff.clear();
            return rc != 0 ? rc : OUTPUT_FULL;
        }
    }
    out_secrets.chunked(sock_out_buff.size());
    chunk_stream(write_buff.data(), write_buff.size(), sock_out_buff);
    write_buff.clear();
    return flush_socket();
}

int ConsumerConnection::flush_socket()
{
    if (sock_out_buff.empty()) return 0;
    int written = 0;
    const int rc = sys_write_complete(server_sock, sock_out_buff.data(), static_cast<int>(sock_out_buff.size()),
                                      &written);
    if (rc != 0 && rc != 11) {
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "RT: Write to Server e:" + std::to_string(rc) + "\n");
        return rc;
    }
    if (written <= 0) return 0;
    if (socket_debug(DEB_SOCKET_OUT, server_sock)) {
        // The requests' credentials and every registered secret are masked
        // here, so that one note on the dump's first line counts them all
        // (the dump then finds nothing more to mask).
        std::vector<unsigned char> shown(sock_out_buff.data(), sock_out_buff.data() + written);
        size_t masked = out_secrets.mask(shown.data(), shown.size());
        masked += secret_registry::mask_bytes(shown.data(), shown.size());
        std::ostringstream os;
        os << "wrote: " << written << " data: ";
        if (masked > 0) os << secret_mask::hidden_bytes_note(masked);
        os << hex_dump(shown.data(), shown.size(), 0, 4294967295u)
           << " bytes left: " << sock_out_buff.size() - static_cast<size_t>(written) << "\n";
        ZARN_CONN_DEBUG(DEB_SOCKET_OUT, std::to_string(server_sock), os.str());
    }
    sock_out_buff.erase(static_cast<size_t>(written));
    out_secrets.written(static_cast<size_t>(written));
    server_bytes_written += static_cast<uint64_t>(written);
    return 0;
}

// --- framing ----------------------------------------------------------------

int ConsumerConnection::deserialize_to_buffer(const RT_RequestRep& req)
{
    // A request's credentials are recorded where they were framed, so that
    // the socket dump can mask them.
    std::vector<ByteSpan> secrets;
    const rt_errno rc = frame_request(req, write_buff, &secrets);
    out_secrets.framed(secrets);
    if (rc != 0) {
        std::ostringstream os;
        os << "RT: Serializing req: " << static_cast<const void*>(&req) << "\n";
        ZARN_CONN_LOG(ZARN_LOG_ERROR, os.str());
    }
    return rc;
}

int ConsumerConnection::write_request(const RT_RequestRep& req)
{
    const int rc = deserialize_to_buffer(req);
    return rc != 0 ? rc : write_socket();
}

int ConsumerConnection::write_control(const RT_Message& msg)
{
    const rt_errno rc = frame_message(FRAME_CONTROL, msg, write_buff);
    if (rc != 0) {
        std::ostringstream os;
        os << "RT: Serializing msg: " << static_cast<const void*>(&msg) << "\n";
        ZARN_CONN_LOG(ZARN_LOG_ERROR, os.str());
        return rc;
    }
    return write_socket();
}

int ConsumerConnection::write_keepalive_request()
{
    RT_Message ka;
    ka.set_tag(0);
    ka.set_key("KA_REQ");
    // The server echoes the text back, and both pass through the socket
    // dumps: a misread entry's host or user, a piece of its password
    // perhaps, goes masked.
    ka.set_permissions((current_connection.printable_user() + ":" + current_connection.printable_host()).c_str());
    return write_control(ka);
}

int ConsumerConnection::write_keepalive_response(const RT_Message& ka_req)
{
    RT_Message ka;
    ka.set_tag(0);
    ka.set_key("KA_RESP");
    int len = 0;
    const char* perms = ka_req.get_permissions(&len);
    ka.set_permissions(perms, len);
    return write_control(ka);
}

int ConsumerConnection::write_all_requests()
{
    RequestQueue::list_type pending;
    requests.take_all(pending);
    if (pending.empty()) return 0;
    int framed = 0;
    auto req = pending.begin();
    // A server slow to read holds the rest back in the queue, in order, not
    // in memory past the bound (a line dropped for a burst of subscriptions
    // would get the same burst again after its reconnect).
    for (; req != pending.end() && sock_out_buff.size() + write_buff.size() < REQUEST_ROOM; ++req) {
        const int rc = deserialize_to_buffer(**req);
        if (disconnect_on_error(rc, "Error deserializing requests")) return -1;
        ++framed;
    }
    if (req != pending.end()) {
        RequestQueue::list_type held;
        held.splice(held.end(), pending, req, pending.end());
        requests.put_back(held);
    }
    if (framed == 0) return 0;
    if (disconnect_on_error(write_socket(), "Error during write")) return -1;
    return framed;
}

// --- reading ------------------------------------------------------------------

// Reads until the line is empty or the burst is full, then queues the
// messages of every read together: one lock and one wake-up of the
// application per pass, not per read.  A read that would block or was
// interrupted ends the burst; messages completed before a failed read or
// inflate are still delivered, and the line is dropped all the same.
// Chunks that the inflate budget left behind are taken after, a budget at
// a time, each followed by its messages.
int ConsumerConnection::read_messages()
{
    give_back_if_large(read_buff, READ_KEPT_CAPACITY, READ_ROOM);
    give_back_if_large(sock_in_buff, READ_KEPT_CAPACITY, READ_ROOM);
    const uint64_t start = server_bytes_read.load(std::memory_order_relaxed);
    const size_t out_start = read_buff.size();
    int rc = 0;
    while (server_bytes_read.load(std::memory_order_relaxed) - start < READ_BURST_BYTES) {
        const size_t grown = read_buff.size() - out_start;
        if (grown >= READ_OUT_BUDGET) break;
        const uint64_t before = server_bytes_read.load(std::memory_order_relaxed);
        rc = read_socket(READ_OUT_BUDGET - grown);
        if (rc == SYS_ERROR_EWOULDBLOCK || rc == SYS_ERROR_EINTR) {
            // Only the first read was promised data by the poll; a later
            // one that finds none is the burst's normal end.
            if (before == start) reader_result(rc);
            rc = 0;
            break;
        }
        if (rc != 0) {
            reader_result(rc);
            break;
        }
        // A short read left the line empty: no further call to learn that.
        if (server_bytes_read.load(std::memory_order_relaxed) - before < uint64_t(READ_ROOM)) break;
    }
    if (rc != 0) {
        take_frames();  // frames completed before the failure are still delivered
        return rc;
    }
    return take_buffered();
}

int ConsumerConnection::take_buffered()
{
    int rc = take_frames();
    while (rc == 0 && !m_queue_full && has_complete_chunk(sock_in_buff)) {
        rc = dechunk_buffered();
        if (rc == 0) rc = take_frames();
    }
    return rc;
}

const char* ConsumerConnection::read_failure_text(int rc)
{
    // A keep-alive answer that found the output full fails the read that
    // brought its request: the line goes for the write.
    return rc == OUTPUT_FULL ? "Error during write" : "Error during read";
}

bool ConsumerConnection::make_room_for_reads()
{
    // Under half the bound a waiting frame always goes, so each turn either
    // queues one at least or leaves a wake-up asked for.
    while (m_queue_full) {
        if (!m_messages.wake_below(m_queue_bound / 2)) return false;
        const int rc = take_buffered();
        if (disconnect_on_error(rc, read_failure_text(rc))) break;
    }
    return true;
}

void ConsumerConnection::log_reads_paused(bool paused)
{
    const std::string load = std::to_string(m_messages.held_bytes()) + " bytes in " +
                             std::to_string(m_messages.size()) + " messages";
    ZARN_CONN_LOG(ZARN_LOG_WARN, paused ? "RT: message queue holds " + load +
                                              "; reading from the server paused until dispatch takes them\n"
                                        : "RT: message queue down to " + load + "; reading from the server again\n");
}

int ConsumerConnection::dechunk_buffered()
{
    return reader_result(dechunk(sock_in_buff, z_strm, read_buff, READ_OUT_BUDGET));
}

int ConsumerConnection::take_frames()
{
    const unsigned char* p = read_buff.data();
    const size_t n = read_buff.size();
    size_t off = 0;
    int result = 0;
    Frame f;
    // The messages of one read go to the queue together: one lock and at
    // most one wake-up.  A control frame may queue messages of its own, so
    // what came before it is queued first.
    QueuedMsgs_t batch;
    size_t batched = 0;
    // Bytes the queue holds with this batch: a data frame goes while it
    // fits under the bound, or while they are under half of it (so that
    // even a frame larger than the room goes once dispatch has caught up).
    size_t held = m_messages.held_bytes();
    size_t batched_bytes = 0;
    m_queue_full = false;
    while (result == 0 && peek_frame(p + off, n - off, &f)) {
        if (f.type == FRAME_DATA) {
            const size_t cost = QueuedMsg::footprint(f.body_len);
            if (held + cost > m_queue_bound && held >= m_queue_bound / 2) {
                m_queue_full = true;  // it waits in read_buff, and so does all behind it
                break;
            }
            off += f.size;
            // Checked here, so that a bad body drops the line as it comes;
            // decoded on the application's thread, which reads it anyway.
            const rt_errno rc = check_body(f.body, f.body_len);
            if (rc != RT_NO_ERROR) {
                ZARN_CONN_LOG(ZARN_LOG_ERROR, frame_error("RT: Msg Deserialization e:", rc, f));
                result = RT_E_PROTOCOL;
                break;
            }
            // Decided here, once per frame and by its tag alone for data:
            // dispatch then trusts every connection event it is handed.
            const char* key = nullptr;
            size_t key_len = 0;
            if (control_key_of_body(f.body, &key, &key_len) && names_engine_event(key, key_len)) {
                ZARN_CONN_LOG(ZARN_LOG_WARN, "RT: Dropping a control message " + std::string(key, key_len) +
                                                 " from the server; only the engine reports it\n");
                continue;
            }
            batch.emplace_back(f.body, f.body_len, m_read_msg_time, m_read_mono);
            ++batched;
            held += cost;
            batched_bytes += cost;
            continue;
        }
        off += f.size;
        if (f.type == FRAME_CONTROL) {
            push_messages_and_notify(batch, batched, batched_bytes);
            batched = 0;
            batched_bytes = 0;
            RT_Message msg;
            const rt_errno rc = msg.deserialize(f.body, f.body_len, m_read_msg_time);
            if (rc != 0) {
                ZARN_CONN_LOG(ZARN_LOG_ERROR, frame_error("RT: Msg Deserialization e:", rc, f));
                result = RT_E_PROTOCOL;
                break;
            }
            const int r = handle_line_ctrl_msg(msg);
            if (r != 0) {
                ZARN_CONN_LOG(ZARN_LOG_ERROR, frame_error("RT: Handle Line Ctrl Msg e:", r, f));
                result = r;
            }
        } else {
            ZARN_CONN_LOG(ZARN_LOG_WARN,
                          std::string("RT: Bad Protocol; Dropping Msg. mtype: ") + static_cast<char>(f.type) + "\n");
            if (g_logDebugFlags.load(std::memory_order_relaxed) & DEB_MSG_IN) {
                std::ostringstream os;
                os << "Bad Msg->" << conn_log::body_dump(f.body, f.body_len) << "\n";
                ZARN_CONN_DEBUG(DEB_MSG_IN, std::string(), os.str());
            }
        }
    }
    push_messages_and_notify(batch, batched, batched_bytes);
    read_buff.erase(off);
    return result;
}

int ConsumerConnection::read_single_message(RT_Message* msg, bool* complete)
{
    *complete = false;
    const int rc = reader_result(read_socket());
    if (rc != 0) return rc;
    // Control messages ahead of the awaited data message are carried out
    // here; whatever follows it stays buffered for the connected reader.
    // Every buffered frame is looked at: nothing waits for bytes that may
    // never come, nor for chunks the inflate budget left behind.  A control
    // message is read apart, so that it never stands in the result message
    // of a login that then fails.
    Frame f;
    for (;;) {
        if (read_buff.size() >= FRAME_HEADER_SIZE && read_buff[0] != FRAME_DATA && read_buff[0] != FRAME_CONTROL) {
            ZARN_CONN_LOG(ZARN_LOG_ERROR, std::string("RT: Bad Protocol, Closing connection.  Msg type: ") +
                                              static_cast<char>(read_buff[0]) + "\n");
            return RT_E_PROTOCOL;
        }
        if (!peek_frame(read_buff.data(), read_buff.size(), &f)) {
            if (!has_complete_chunk(sock_in_buff)) return 0;
            const int drc = dechunk_buffered();
            if (drc != 0) return drc;
            continue;
        }
        RT_Message control;
        RT_Message* into = f.type == FRAME_DATA ? msg : &control;
        const rt_errno drc = into->deserialize(f.body, f.body_len, m_read_msg_time);
        if (drc != 0) {
            ZARN_CONN_LOG(ZARN_LOG_ERROR, frame_error("RT: Msg Deserialization e:", drc, f));
            return RT_E_PROTOCOL;
        }
        if (f.type == FRAME_DATA) {
            read_buff.erase(f.size);
            *complete = true;
            return 0;
        }
        const int r = handle_line_ctrl_msg(control);
        if (r != 0) ZARN_CONN_LOG(ZARN_LOG_ERROR, frame_error("RT: Handle Line Ctrl Msg e:", r, f));
        read_buff.erase(f.size);
        if (r != 0) return r;
    }
}

// --- line control -------------------------------------------------------------

int ConsumerConnection::handle_line_ctrl_msg(const RT_Message& msg)
{
    int key_len = 0;
    const char* key = msg.get_key(&key_len);
    const bool trace = (g_logDebugFlags.load(std::memory_order_relaxed) & DEB_TRACE) != 0;
    switch (line_command(key, key_len)) {
    case LineCommand::KA_REQ: {
        if (trace) ZARN_CONN_DEBUG(DEB_TRACE, std::string(), printed("Received a Keepalive request:", msg));
        const int r = write_keepalive_response(msg);
        if (r != 0) ZARN_CONN_LOG(ZARN_LOG_ERROR, "CC: Writing keepalive response; err:" + std::to_string(r) + "\n");
        return r;
    }
    case LineCommand::KA_RESP:
        if (trace) ZARN_CONN_DEBUG(DEB_TRACE, std::string(), printed("Received a Keepalive response:", msg));
        return 0;
    case LineCommand::RECONNECT:
        ZARN_CONN_LOG(ZARN_LOG_INFO, "Received a Reconnect request\n");
        if (trace) ZARN_CONN_DEBUG(DEB_TRACE, std::string(), printed("Received a Reconnect request:", msg));
        post_control_msg(make_control_msg("RECONNECTING", 0, "Reconnecting to server"));
        // A wait below zero means none.
        connect_retry_timer_curr = msg.get_error() > 0 ? msg.get_error() : 0;
        return RT_E_NO_CONN;
    case LineCommand::KILL: {
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "Received a KILL message\n");
        if (msg.get_error() != 0) {
            ZARN_CONN_LOG(ZARN_LOG_ERROR, std::string("KILL reason: ") + msg.get_error_description() +
                                              "; err: " + std::to_string(msg.get_error()) + "\n");
        }
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "Exiting\n");
        // The exit runs static destructors, among them perhaps the consumer
        // that owns this connection: its close must be able to take the lock.
        unlock();
        std::exit(0);
    }
    case LineCommand::UNKNOWN:
        break;
    }
    ZARN_CONN_LOG(ZARN_LOG_WARN, "Unknown control message type: " + std::string(key, static_cast<size_t>(key_len)) +
                                     "; Ignoring.\n");
    return 0;
}

}  // namespace WOX
