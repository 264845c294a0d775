#include <zarn/Logger.h>
#include <zarn/PostOffice.h>
#include <zarn/detail/Lock.h>
#include <zarn/private/app_name.h>
#include <zarn/private/log_rate_limit.h>
#include <zarn/private/po_datagram.h>
#include <zarn/private/po_subscriptions.h>
#include <zarn/sys/errno.h>
#include <zarn/sys/mutex.h>
#include <zarn/sys/networking.h>
#include <zarn/sys/threading.h>
#include <zarn/utils/ostream.h>
#include <zarn/utils/string.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <list>
#include <new>
#include <sstream>

namespace WOX {

int PostOffice::listen_mcast_ip = static_cast<int>(0xE0004C1Eu);  // 224.0.76.30
int PostOffice::listen_port = 30256;

namespace {

using po::Message;
using Guard = ScopedLock<sys_mutex_t>;

const unsigned int kLoopbackIp = 0x7F000001;
const size_t kWholeDump = 4294967295u;
const unsigned int kReopenPauseMs = 50;
const unsigned int kNonLocalLogLimit = 10;
// A local sender can flood the bus with bad datagrams: each refusal shows at
// most this many of its bytes, and at most kBadPacketLinesPerSecond lines a
// second are written.
const size_t kBadPacketDumpBytes = 64;
const unsigned int kBadPacketLinesPerSecond = 10;

void log_text(LogLevel lvl, int line, const std::string& text)
{
    Logger::log_p(lvl, __FILE__, line, text.data(), text.size());
}

void log_text(LogLevel lvl, int line, const std::ostringstream& os)
{
    log_text(lvl, line, os.str());
}

void log_debug(int line, DebugCategory cat, const std::string& filter, const std::ostringstream& os)
{
    const std::string text = os.str();
    Logger::log_debg_p(__FILE__, line, text.data(), text.size(), cat, filter);
}

bool starts_with(const std::string& s, char c)
{
    return !s.empty() && s[0] == c;
}

// The process's state.  Every member is guarded by zarn_global_lock_r.
struct PostOfficeImpl {
    PostOfficeImpl() { set_app_name(); }

    std::string app_name;
    sys_socket_t in_sock = SYS_INVALID_SOCKET;
    sys_socket_t notify_sock = SYS_INVALID_SOCKET;
    sys_thread_t thr_id{};
    bool app_name_set = false;
    uint16_t port = 0;
    uint16_t notify_port = 0;
    int pid = 0;
    int num_notify_msgs = 0;
    uint32_t mcast_ip = 0;
    po::SubscriptionTable subs;
    std::list<po::Callback> sync_cbs;
    // The reader that is current; an older one still waiting ends when it
    // wakes, so there is never more than one.
    unsigned int reader_generation = 0;
    LogRateLimit bad_packet_lines{kBadPacketLinesPerSecond};

    int open_socket();
    void close_socket();
    int start_thread();
    int open_and_start();
    void set_app_name();
    int send_message(const Message& m);
    void send_nak(const Message& m, const char* body);
    void handle_internal_message(const Message& m);
    void send_dummy_data();
    void route(const Message& m);
    void notify_step();
    void close_notify_socket();
};

// The state lives in static storage, never on the heap.
alignas(PostOfficeImpl) unsigned char impl_storage[sizeof(PostOfficeImpl)];
PostOfficeImpl* impl_p = nullptr;
// Set once by PostOffice::shutdown, never cleared; read and written under the lock.
bool s_post_office_shutdown = false;

PostOfficeImpl* getPostOfficeImpl()
{
    if (impl_p) return impl_p;
    if (s_post_office_shutdown) return nullptr;
    impl_p = new (impl_storage) PostOfficeImpl();
    return impl_p;
}

void cleanup_post_office()
{
    // A socket still open here would be lost for the life of the process.
    impl_p->close_socket();
    impl_p->close_notify_socket();
    impl_p->~PostOfficeImpl();
    impl_p = nullptr;
    std::fill(impl_storage, impl_storage + sizeof(impl_storage), 0);
}

// A bus socket that a reader is waiting on is not closed under it: closing
// alone would leave the receive waiting for good, the close would race with
// it, and the descriptor could be reused by another socket meanwhile.  Such
// a socket is shut down, which wakes the receive, and the reader closes it
// once it has the lock again.  Static (the state may be gone by then) and
// guarded by zarn_global_lock_r.
class ReaderWaits {
public:
    enum { SLOTS = 8 };

    // Before a reader lets go of the lock to wait on s; returns its slot.
    int begin(sys_socket_t s)
    {
        for (int i = 0; i < SLOTS; ++i) {
            if (m_sock[i] != SYS_INVALID_SOCKET) continue;
            m_sock[i] = s;
            m_retired[i] = false;
            return i;
        }
        return -1;
    }
    // Once the reader has the lock again; true when its socket was closed
    // meanwhile (the reader then closes the descriptor).
    bool end(int slot)
    {
        if (slot < 0) return false;
        const bool retired = m_retired[slot];
        if (retired) sys_close_socket(m_sock[slot]);
        m_sock[slot] = SYS_INVALID_SOCKET;
        return retired;
    }
    void close(sys_socket_t s)
    {
        ::shutdown(s, SHUT_RDWR);  // ENOTCONN on datagram sockets, but the receive wakes
        for (int i = 0; i < SLOTS; ++i) {
            if (m_sock[i] != s || m_retired[i]) continue;
            m_retired[i] = true;
            return;
        }
        sys_close_socket(s);
    }

private:
    sys_socket_t m_sock[SLOTS] = {SYS_INVALID_SOCKET, SYS_INVALID_SOCKET, SYS_INVALID_SOCKET, SYS_INVALID_SOCKET,
                                  SYS_INVALID_SOCKET, SYS_INVALID_SOCKET, SYS_INVALID_SOCKET, SYS_INVALID_SOCKET};
    bool m_retired[SLOTS] = {};
};
ReaderWaits s_reader_waits;

int PostOfficeImpl::open_socket()
{
    const uint32_t group = static_cast<uint32_t>(PostOffice::listen_mcast_ip);
    const uint16_t new_port = static_cast<uint16_t>(PostOffice::listen_port);
    sys_socket_t s = SYS_INVALID_SOCKET;
    int rc = sys_udp_open(&s, new_port, true);
    if (rc != 0) {
        std::ostringstream os;
        os << "PostOffice: unable to open udp port " << new_port << " E:" << rc << "\n";
        log_text(ZARN_LOG_ERROR, __LINE__, os);
        return rc;
    }
    if (group != 0) {
        rc = sys_mcast_join(s, group, kLoopbackIp);
        if (rc != 0) {
            std::ostringstream os;
            os << "PostOffice: unable to join mcast address " << ip_address(group, port) << " e:" << rc << "\n";
            log_text(ZARN_LOG_ERROR, __LINE__, os);
            sys_close_socket(s);
            return rc;
        }
        rc = sys_so_set_ttl(s, 0);
        if (rc != 0) {
            log_text(ZARN_LOG_ERROR, __LINE__,
                     "PostOffice: setsockopt unable to set ttl. E:" + std::to_string(rc) + "\n");
            sys_close_socket(s);
            return rc;
        }
        rc = sys_so_set_mcast_if(s, kLoopbackIp);
        if (rc != 0) {
            log_text(ZARN_LOG_ERROR, __LINE__,
                     "PostOffice unable to send on localhost interface e:" + std::to_string(rc) + "\n");
            sys_close_socket(s);
            return rc;
        }
    }
    in_sock = s;
    mcast_ip = group;
    port = new_port;
    return 0;
}

void PostOfficeImpl::close_socket()
{
    if (in_sock == SYS_INVALID_SOCKET) return;
    s_reader_waits.close(in_sock);
    in_sock = SYS_INVALID_SOCKET;
}

void PostOfficeImpl::close_notify_socket()
{
    if (notify_sock == SYS_INVALID_SOCKET) return;
    sys_close_socket(notify_sock);
    notify_sock = SYS_INVALID_SOCKET;
}

uint32_t read_socket_loop(void* arg);

int PostOfficeImpl::start_thread()
{
    ++reader_generation;
    int rc = sys_thread_create(&thr_id, read_socket_loop,
                               reinterpret_cast<void*>(static_cast<uintptr_t>(reader_generation)));
    if (rc != 0) {
        log_text(ZARN_LOG_ERROR, __LINE__, "PostOffice: start_thread() E:" + std::to_string(rc) + "\n");
        return rc;
    }
    rc = sys_thread_detach(thr_id);
    if (rc != 0) log_text(ZARN_LOG_WARN, __LINE__, "PostOffice: ThreadDetach E:" + std::to_string(rc) + "\n");
    return rc;
}

int PostOfficeImpl::open_and_start()
{
    if (in_sock != SYS_INVALID_SOCKET) return 0;
    int rc = open_socket();
    if (rc != 0) return rc;
    rc = start_thread();
    if (rc != 0) close_socket();
    return rc;
}

void PostOfficeImpl::set_app_name()
{
    const int now_pid = static_cast<int>(::getpid());
    if (now_pid == pid) return;
    pid = now_pid;
    if (app_name_set) return;
    app_name = placeholder_app_name(pid, std::time(nullptr));
}

int PostOfficeImpl::send_message(const Message& m)
{
    unsigned char buf[Message::MAX_SIZE];
    int len = 0;
    if (m.encode(buf, sizeof(buf), &len) != 0) return -1;
    int sent = 0;
    const int rc = sys_sendto(in_sock, buf, len, &sent, mcast_ip, port);
    if (g_logDebugFlags.load(std::memory_order_relaxed) != 0 && Logger::is_debug(DEB_OUTPUT, "POSTOFFICE")) {
        std::ostringstream os;
        os << "post() sock: " << static_cast<unsigned int>(in_sock) << " ip: " << mcast_ip << " port:" << port
           << " E:" << rc << " sz:" << sent << " data=" << hex_dump(buf, static_cast<size_t>(len), 0, kWholeDump)
           << "\n";
        log_debug(__LINE__, DEB_OUTPUT, "POSTOFFICE", os);
    }
    if (rc != 0) {
        std::ostringstream os;
        os << "PostOffice::sendto E:" << rc << " Msg->" << hex_dump(buf, static_cast<size_t>(len), 0, kWholeDump)
           << "\n";
        log_text(ZARN_LOG_ERROR, __LINE__, os);
    }
    return rc;
}

void PostOfficeImpl::send_nak(const Message& m, const char* body)
{
    send_message(po::make_reply(m, false, body ? body : ""));
}

void PostOfficeImpl::handle_internal_message(const Message& m)
{
    bool unknown = false;
    const std::string answer = po::internal_answer(m, app_name, pid, subs, &unknown);
    if (m.subject == "_HELP") {
        for (const po::SubEntry& e : subs.entries()) {
            const std::string line = po::help_log_line(e);
            Logger::log_info_p(__FILE__, __LINE__, line.data(), line.size());
        }
    }
    if (unknown) log_text(ZARN_LOG_WARN, __LINE__, answer);
    send_message(po::make_reply(m, true, answer));
}

void PostOfficeImpl::send_dummy_data()
{
    set_app_name();
    Message m;
    m.dest_app = m.src_app = app_name;
    m.dest_pid = m.src_pid = std::to_string(pid);
    m.subject = "_PING";
    unsigned char buf[Message::MAX_SIZE];
    int len = 0;
    if (m.encode(buf, sizeof(buf), &len) != 0) return;
    int sent = 0;
    sys_sendto(in_sock, buf, len, &sent, mcast_ip, port);
}

uint32_t start_cb(void* the_cb)
{
    po::Callback* cb = static_cast<po::Callback*>(the_cb);
    cb->run();
    delete cb;
    return 0;
}

int async_dispatch(const po::Callback& cb)
{
    po::Callback* copy = new po::Callback(cb);
    sys_thread_t tid;
    int rc = sys_thread_create(&tid, start_cb, copy);
    if (rc != 0) {
        delete copy;
        return rc;
    }
    const int detach_rc = sys_thread_detach(tid);
    if (detach_rc != 0) log_text(ZARN_LOG_WARN, __LINE__, "ThreadDetach E:" + std::to_string(detach_rc) + "\n");
    return 0;
}

void PostOfficeImpl::route(const Message& m)
{
    if (starts_with(m.subject, '_')) {
        handle_internal_message(m);
        return;
    }
    const bool is_reply = starts_with(m.subject, '%');
    bool matched = false;
    for (const po::SubEntry& e : subs.entries()) {
        if (!subjcmp(m.subject, e.subject)) continue;
        matched = true;
        po::Callback cb{e.sid, e.cb, e.closure, m.from(), m.subject, m.body};
        if (e.mtsafe) {
            const int rc = async_dispatch(cb);
            if (rc != 0) {
                log_text(ZARN_LOG_ERROR, __LINE__,
                         "Thread create error: " + std::to_string(rc) + ", Msg: (" + cb.from + "[" + cb.subj + "] " +
                             cb.body + ")\n");
                if (!is_reply) send_nak(m, "ERROR: Could not create dispatch thread");
            }
        } else {
            sync_cbs.push_back(cb);
        }
        if (!e.sends_reply && !is_reply) send_nak(m, nullptr);
    }
    if (!matched && !is_reply) send_nak(m, "ERROR: No subscriptions for this subject");
}

void PostOfficeImpl::notify_step()
{
    if (notify_sock == SYS_INVALID_SOCKET || sync_cbs.empty()) return;
    ++num_notify_msgs;
    int sent = 0;
    const int rc = sys_sendto(notify_sock, &num_notify_msgs, sizeof(num_notify_msgs), &sent, kLoopbackIp, notify_port);
    if (rc != 0) log_text(ZARN_LOG_ERROR, __LINE__, "PostOffice: notify sendto E:" + std::to_string(rc) + "\n");
}

// One received datagram, with the lock held.
void handle_datagram(PostOfficeImpl* impl, Message& msg, const unsigned char* buf, int size, uint32_t from_ip,
                     uint16_t from_port)
{
    if (!po::is_local_sender(from_ip)) {
        std::ostringstream os;
        os << "PO: Ignored datagram from another host " << ip_address(from_ip, from_port) << " sz = " << size
           << "\n";
        const std::string text = os.str();
        Logger::log_limited_p(ZARN_LOG_WARN, __FILE__, __LINE__, text.data(), text.size(), kNonLocalLogLimit,
                              "non-local");
        return;
    }
    if (msg.decode(buf, size) != 0) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        unsigned long refused = 0;
        if (!impl->bad_packet_lines.admit(
                static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()), &refused))
            return;
        if (refused != 0) {
            log_text(ZARN_LOG_WARN, __LINE__, "PO: " + std::to_string(refused) + " more bad packets were not logged\n");
        }
        std::ostringstream warn;
        warn << "PO: Bad packet from " << ip_address(from_ip, from_port) << " sz = " << size
             << hex_dump(buf, std::min(static_cast<size_t>(size), kBadPacketDumpBytes), 0, kWholeDump) << "\n";
        log_text(ZARN_LOG_WARN, __LINE__, warn);
        return;
    }
    po::normalize_received(msg);
    impl->set_app_name();
    if (po::is_addressed_to(msg, impl->pid, impl->app_name)) impl->route(msg);
    impl->notify_step();
}

uint32_t read_socket_loop(void* arg)
{
    const unsigned int generation = static_cast<unsigned int>(reinterpret_cast<uintptr_t>(arg));
    Guard guard(zarn_global_lock_r);
    PostOfficeImpl* impl = getPostOfficeImpl();
    if (s_post_office_shutdown || !impl) return 0;
    Message msg;
    // One byte more than the largest datagram, so that a longer one shows
    // its excess instead of being cut to a size that may decode.
    unsigned char buf[Message::MAX_SIZE + 1];
    for (;;) {
        // A reader started after this one owns the socket now; two waiting
        // on it would each swallow datagrams the other then drops.
        if (generation != impl->reader_generation) break;
        const sys_socket_t s = impl->in_sock;
        const int wait_slot = s_reader_waits.begin(s);
        int size = 0;
        unsigned int from_ip = 0;
        unsigned short from_port = 0;
        guard.unlock();
        const int rc = sys_recvfrom(s, buf, sizeof(buf), &size, &from_ip, &from_port);
        guard.lock();
        const bool socket_closed = s_reader_waits.end(wait_slot);
        if (g_logDebugFlags.load(std::memory_order_relaxed) != 0 && Logger::is_debug(DEB_INPUT, "POSTOFFICE")) {
            std::ostringstream os;
            os << "read_socket_loop() E:" << rc << " sz:" << size << " data="
               << hex_dump(buf, static_cast<size_t>(size), 0, kWholeDump) << "\n";
            log_debug(__LINE__, DEB_INPUT, "POSTOFFICE", os);
        }
        // The state may be gone once the flag is set: look at nothing else.
        if (s_post_office_shutdown) break;
        if (generation != impl->reader_generation) break;
        if (rc == SYS_ERROR_EINTR) continue;
        // Woken by the closing of the socket it waited on: read the current
        // one.  What came from the closed one is dropped, as the rest of its
        // queue is: since the move, every datagram reaches the new socket too.
        if (socket_closed) continue;
        if (rc != 0) {
            log_text(ZARN_LOG_ERROR, __LINE__, "PostOffice: Error reading socket. E:" + std::to_string(rc) + "\n");
            impl->close_socket();
            break;
        }
        handle_datagram(impl, msg, buf, size, from_ip, from_port);
        if (s_post_office_shutdown) break;
    }
    return 0;
}

// Gives the reader time to take what it was woken for, without the lock: the
// reader and every other caller need it meanwhile.  The state may have
// changed when it returns.
void pause_unlocked(Guard& guard)
{
    guard.unlock();
    sys_thread_sleep(kReopenPauseMs);
    guard.lock();
}

// Every operation but lock, unlock, reply and the C entry point.
class Operation {
public:
    Operation() : m_guard(zarn_global_lock_r), m_impl(getPostOfficeImpl()) {}
    // The state, or null after an error line when it is gone for good.
    PostOfficeImpl* impl(const char* what) const
    {
        if (!m_impl) log_text(ZARN_LOG_ERROR, __LINE__, std::string("PostOffice: shutdown called, ") + what + "\n");
        return m_impl;
    }
    // pause_unlocked; false when the post office was shut down meanwhile.
    bool pause()
    {
        pause_unlocked(m_guard);
        return !s_post_office_shutdown;
    }

private:
    Guard m_guard;
    PostOfficeImpl* m_impl;
};

}  // namespace

void PostOffice::MailBox::on_message(unsigned int, const std::string& from, const std::string& subj,
                                     const std::string& body, void* closure)
{
    MailBox* box = static_cast<MailBox*>(closure);
    if (box && box->cb) box->cb->onMessage(from, subj, body);
}

void PostOffice::lock()
{
    pthread_mutex_lock(&zarn_global_lock_r);
}

void PostOffice::unlock()
{
    pthread_mutex_unlock(&zarn_global_lock_r);
}

int PostOffice::subscribe(const std::string& subj, const std::string& help_string, MessageCB cb, void* closure,
                          unsigned int* subscription_id, bool sends_reply, bool mtsafe)
{
    Operation op;
    PostOfficeImpl* impl = op.impl("subscribe ignored");
    if (!impl) return -1;
    // A subscription without a callback would crash its first delivery.
    if (!cb || !subscription_id) return SYS_ERROR_EINVAL;
    const int rc = impl->open_and_start();
    if (rc != 0) return rc;
    *subscription_id = impl->subs.add(subj, help_string, cb, closure, sends_reply, mtsafe);
    return 0;
}

int PostOffice::unsubscribe(unsigned int subscription_id)
{
    Guard guard(zarn_global_lock_r);
    PostOfficeImpl* impl = getPostOfficeImpl();
    if (!impl) {
        log_text(ZARN_LOG_ERROR, __LINE__,
                 "PostOffice: cleaned up invalid subid:" + std::to_string(subscription_id) + "\n");
        return -1;
    }
    if (!impl->subs.remove(subscription_id)) return SYS_ERROR_EINVAL;
    impl->sync_cbs.remove_if([subscription_id](const po::Callback& cb) { return cb.sid == subscription_id; });
    if (s_post_office_shutdown && impl->subs.empty()) cleanup_post_office();
    return 0;
}

int PostOffice::post(const std::string& to, const std::string& subject, const std::string& body)
{
    Operation op;
    PostOfficeImpl* impl = op.impl("post() ignored");
    if (!impl) return -1;
    const int rc = impl->open_and_start();
    if (rc != 0) return rc;
    impl->set_app_name();
    Message m;
    m.src_pid = std::to_string(impl->pid);
    m.src_app = impl->app_name;
    if (to.empty()) {
        m.dest_pid = m.src_pid;
        m.dest_app = m.src_app;
    } else {
        const size_t colon = to.find(':');
        if (colon == std::string::npos) {
            log_text(ZARN_LOG_ERROR, __LINE__,
                     "PostOffice: Invalid argument in post: " + to + ", " + subject + ", " + body + "\n");
            return SYS_ERROR_EINVAL;
        }
        m.dest_pid = to.substr(0, colon);
        m.dest_app = to.substr(colon + 1);
    }
    m.subject = subject;
    m.body = body;
    return impl->send_message(m);
}

int PostOffice::reply(const std::string& to, const std::string& org_subj, const std::string& body)
{
    return post(to, "%REPLY.ACK." + org_subj, body);
}

int PostOffice::dispatch(int)
{
    Operation op;
    PostOfficeImpl* impl = op.impl("dispatch ignored");
    if (!impl) return -1;
    while (!impl->sync_cbs.empty()) {
        const po::Callback cb = std::move(impl->sync_cbs.front());
        impl->sync_cbs.pop_front();
        cb.run();
        // A callback that shut the post office down may have taken the state.
        if (s_post_office_shutdown) {
            log_text(ZARN_LOG_ERROR, __LINE__, "PostOffice: shutdown called during dispatch\n");
            return -1;
        }
    }
    if (impl->notify_sock == SYS_INVALID_SOCKET) return 0;
    unsigned char buf[64];
    for (;;) {
        int n = 0;
        unsigned int ip = 0;
        unsigned short from_port = 0;
        const int rc = sys_recvfrom(impl->notify_sock, buf, sizeof(buf), &n, &ip, &from_port);
        if (rc == 0) {
            if (n != 4) log_text(ZARN_LOG_WARN, __LINE__, "PostOffice: dispatcher received malformed notify packet.\n");
            continue;
        }
        if (rc == SYS_ERROR_EINTR) continue;
        if (rc == SYS_ERROR_EWOULDBLOCK) break;
        log_text(ZARN_LOG_WARN, __LINE__, "PostOffice: error reading notify sock.  E:" + std::to_string(rc) + "\n");
        return rc;
    }
    return 0;
}

int PostOffice::get_notify_socket(sys_socket_t* sock)
{
    if (!sock) return SYS_ERROR_EINVAL;
    *sock = SYS_INVALID_SOCKET;
    Operation op;
    PostOfficeImpl* impl = op.impl("get_notify_socket ignored");
    if (!impl) return -1;
    if (impl->notify_sock == SYS_INVALID_SOCKET) {
        // Bound to the loopback address only: nobody off this host can wake it.
        int rc = sys_udp_bind(&impl->notify_sock, kLoopbackIp, 0, false);
        if (rc != 0) {
            impl->notify_sock = SYS_INVALID_SOCKET;
            log_text(ZARN_LOG_ERROR, __LINE__, "PostOffice: unable to open notify sock. E:" + std::to_string(rc) + "\n");
            return rc;
        }
        rc = sys_so_set_blocking(impl->notify_sock, false);
        if (rc != 0) {
            log_text(ZARN_LOG_ERROR, __LINE__,
                     "PostOffice: unable to set non-blocking mode. E:" + std::to_string(rc) + "\n");
            impl->close_notify_socket();
            return rc;
        }
        unsigned int ip = 0;
        unsigned short local_port = 0;
        rc = sys_getsockname(impl->notify_sock, &ip, &local_port);
        if (rc != 0) {
            log_text(ZARN_LOG_ERROR, __LINE__,
                     "PostOffice: unable to open get local port. E:" + std::to_string(rc) + "\n");
            impl->close_notify_socket();
            return rc;
        }
        impl->notify_port = local_port;
    }
    *sock = impl->notify_sock;
    return 0;
}

int PostOffice::set_application_name(const std::string& app_name)
{
    Operation op;
    PostOfficeImpl* impl = op.impl("set_app_name ignored");
    if (!impl) return -1;
    impl->app_name = to_lower(app_name);
    impl->app_name_set = true;
    return 0;
}

int PostOffice::set_listen_address(unsigned int mcast_ip, unsigned short port)
{
    Operation op;
    PostOfficeImpl* impl = op.impl("set_listen_address ignored");
    if (!impl) return -1;
    listen_mcast_ip = static_cast<int>(mcast_ip);
    listen_port = port;
    if (impl->in_sock == SYS_INVALID_SOCKET) return 0;
    log_text(ZARN_LOG_WARN, __LINE__, "set_listen_address called after PostOffice thread started\n");
    impl->send_dummy_data();
    // A shutdown meanwhile keeps the bus closed.
    if (!op.pause()) return -1;
    // A reader that failed meanwhile closed the socket and ended: start anew.
    if (impl->in_sock == SYS_INVALID_SOCKET) return impl->open_and_start();
    impl->close_socket();
    return impl->open_socket();
}

void PostOffice::get_listen_address(unsigned int* ip, unsigned short* port)
{
    Guard guard(zarn_global_lock_r);
    PostOfficeImpl* impl = getPostOfficeImpl();
    if (ip) *ip = impl ? impl->mcast_ip : 0;
    if (port) *port = impl ? impl->port : 0;
}

int PostOffice::shutdown()
{
    Guard guard(zarn_global_lock_r);
    PostOfficeImpl* impl = getPostOfficeImpl();
    const bool trace = (g_logDebugFlags.load(std::memory_order_relaxed) & DEB_TRACE) != 0;
    if (!impl || s_post_office_shutdown) {
        if (trace) log_debug(__LINE__, DEB_TRACE, "", std::ostringstream("PostOffice: shutdown called already\n"));
        return 0;
    }
    s_post_office_shutdown = true;
    if (trace) log_debug(__LINE__, DEB_TRACE, "", std::ostringstream("PostOffice is shutting down...\n"));
    if (impl->notify_sock != SYS_INVALID_SOCKET) {
        impl->close_notify_socket();
        impl->sync_cbs.clear();
    }
    if (impl->in_sock != SYS_INVALID_SOCKET) {
        impl->send_dummy_data();
        impl->close_socket();
        pause_unlocked(guard);
        // The last unsubscribe may have freed the state meanwhile.
        impl = impl_p;
    }
    if (impl && impl->subs.empty()) cleanup_post_office();
    return 0;
}

}  // namespace WOX

extern "C" int zarn_shutdown_postoffice(void)
{
    return WOX::PostOffice::shutdown();
}
