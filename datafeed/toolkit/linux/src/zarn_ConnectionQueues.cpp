#include <zarn/private/ConnectionQueues.h>
#include <zarn/private/busy_wait.h>
#include <zarn/private/conn_log.h>

#include <string>
#include <thread>

namespace WOX {

namespace {

// The notify level is also set from destructors (dispatch settling its
// batch on the way out of an exception): a line about a notify socket that
// cannot be made or written is dropped, never thrown.
template <class MakeText>
void log_notify_failure(MakeText make_text) noexcept
{
    try {
        ZARN_CONN_LOG(ZARN_LOG_ERROR, make_text());
    } catch (...) {
    }
}

// Spins on a taken apply turn before the waiter yields its CPU.
const int kSpinsBeforeYield = 200;

// How long after a drain first missed it a byte may still be on its way
// through the loopback once the thread end has it acknowledged: far longer
// than the latest seen (milliseconds), short enough that an application
// which read it itself does not keep the engine retrying for long.
const int64_t kByteInFlightUs = 1000000;

}  // namespace

bool send_notify(sys_socket_t sock, unsigned char msg_num) noexcept
{
    int written = 0;
    const int rc = sys_write(sock, &msg_num, 1, &written);
    if (rc == 0) return true;
    log_notify_failure([rc] { return "Could not send notify e:" + std::to_string(rc) + "\n"; });
    return false;
}

std::pair<uint64_t, uint64_t> drain_notify_sock(sys_socket_t sock) noexcept
{
    uint64_t sum = 0;
    uint64_t count = 0;
    unsigned char buf[256];
    for (;;) {
        int n = 0;
        const int rc = sys_read(sock, buf, sizeof buf, &n);
        if (rc == 11) break;  // nothing more waiting
        if (rc != 0) {
            log_notify_failure([rc, n] {
                return "RT: something strange is happening e:" + std::to_string(rc) + " nb:" + std::to_string(n) +
                       "\n";
            });
            break;
        }
        count += static_cast<uint64_t>(n);
        for (int i = 0; i < n; ++i) sum += buf[i];
        // Read on even after a short read: only the next read tells a peer
        // that has gone (32) from one that has nothing more to say (11).
    }
    return {sum, count};
}

bool RequestQueue::push(std::shared_ptr<RT_RequestRep> req)
{
    ScopedLock<RequestQueue> guard(*this);
    const bool was_empty = list.empty();
    list.push_back(std::move(req));
    return was_empty;
}

bool RequestQueue::push_all(list_type& reqs)
{
    ScopedLock<RequestQueue> guard(*this);
    const bool was_empty = list.empty();
    list.splice(list.end(), reqs);
    return was_empty;
}

void RequestQueue::take_all(list_type& out)
{
    ScopedLock<RequestQueue> guard(*this);
    out.splice(out.end(), list);
}

void RequestQueue::put_back(list_type& reqs)
{
    ScopedLock<RequestQueue> guard(*this);
    list.splice(list.begin(), reqs);
}

void RequestQueue::clear()
{
    list_type dropped;
    take_all(dropped);  // requests are released outside the lock
}

bool RequestQueue::empty() const
{
    ScopedLock<const RequestQueue> guard(*this);
    return list.empty();
}

void MessageQueue::set_notify_pair(sys_socket_t app_end, sys_socket_t thread_end)
{
    {
        // Waits out an apply on another thread: it may still use the old pair.
        const ApplyTurn turn(*this);
        m_app_end = app_end;
        m_thread_end = thread_end;
        m_applied = false;  // a new pair holds nothing; an old one is going
    }
    apply_level();
}

bool MessageQueue::waiting() const
{
    return m_taker_woken || (!m_held && (m_size.load(std::memory_order_relaxed) != 0 || m_taken != 0));
}

bool MessageQueue::decide()
{
    const bool wanted = m_taker != Taker::LOOKING && waiting();
    const bool act = wanted != m_decided || m_level_owed.load(std::memory_order_relaxed);
    m_decided = wanted;
    m_wanted.store(wanted, std::memory_order_release);
    return act;
}

MessageQueue::ApplyTurn::ApplyTurn(MessageQueue& q) : m_q(q)
{
    // The holder is inside one write or drain, a few microseconds: a spin
    // outlasts it without a sleep and a wake-up; a holder that lost its CPU
    // (maybe to the very thread its byte woke) gets it back by the yield.
    for (int spins = 0; m_q.m_applying.exchange(true, std::memory_order_acquire); ++spins) {
        if (spins < kSpinsBeforeYield)
            cpu_pause();
        else
            std::this_thread::yield();
    }
}

MessageQueue::ApplyTurn::~ApplyTurn()
{
    m_q.m_applying.store(false, std::memory_order_release);
}

void MessageQueue::apply_level() noexcept
{
    const ApplyTurn turn(*this);
    apply_turn();
}

void MessageQueue::apply_turn() noexcept
{
    const bool wanted = m_wanted.load(std::memory_order_acquire);
    if (wanted == m_applied || m_app_end == -1) {
        m_level_owed.store(false, std::memory_order_relaxed);
        return;
    }
    m_notify_calls.fetch_add(1, std::memory_order_relaxed);
    bool done = false;
    if (wanted) {
        done = m_write(m_thread_end, 0);
        if (done) m_first_miss = mono_clock_type{0};
    } else {
        done = drain_notify_sock(m_app_end).second != 0 || byte_gone();
    }
    m_level_owed.store(!done, std::memory_order_relaxed);
    if (done) m_applied = wanted;
}

bool MessageQueue::byte_gone() noexcept
{
    // The loopback may hand the byte over late (from a deferred softirq, or
    // a shaped queue): it stays owed however often a drain misses it while
    // it may still land, that is while the thread end has it
    // unacknowledged, or for a while after a drain first missed it however
    // the kernel counts it.  Past both, something else read it.  Asked only
    // after a drain missed, so the write and the drain that finds the byte
    // cost one call each and no clock reading; a byte that lands between
    // that drain and the question is found by another.
    int unacked = 1;
    if (sys_so_get_unacked(m_thread_end, &unacked) != 0 || unacked != 0) return false;
    if (drain_notify_sock(m_app_end).second != 0) return true;
    const mono_clock_type now = mono_clock_type::now();
    if (m_first_miss.value == 0) m_first_miss = now;
    return now.value - m_first_miss.value > kByteInFlightUs * mono_clock_type::frequency / 1000000;
}

void MessageQueue::retry_level()
{
    if (m_level_owed.load(std::memory_order_relaxed)) apply_level();
}

void MessageQueue::relevel()
{
    LevelAfter after{*this};
    ScopedLock<MessageQueue> guard(*this);
    after.act = decide();
}

size_t MessageQueue::push_all(QueuedMsgs_t& msgs, size_t n, size_t bytes)
{
    return add(msgs, n, bytes, false);
}

size_t MessageQueue::add(QueuedMsgs_t& msgs, size_t n, size_t bytes, bool in_front)
{
    // Summed here, on the pusher's warm list, so pop_all need not walk the
    // queue to know how long it waited.
    int64_t enqueue_sum = 0;
    size_t owed = 0;
    for (const QueuedMsg& m : msgs) {
        enqueue_sum += m.enqueue_time().value;
        owed += m.owed() ? 1 : 0;
    }
    LevelAfter after{*this};
    ScopedLock<MessageQueue> guard(*this);
    m_list.splice(in_front ? m_list.begin() : m_list.end(), msgs);
    m_enqueue_sum += static_cast<double>(enqueue_sum);
    const size_t now_size = m_size.load(std::memory_order_relaxed) + n;
    m_size.store(now_size, std::memory_order_relaxed);
    m_owed.store(m_owed.load(std::memory_order_relaxed) + owed, std::memory_order_relaxed);
    m_list_bytes += bytes;
    m_held_bytes.store(m_held_bytes.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
    after.act = decide();
    return now_size;
}

PoppedMessages MessageQueue::pop_all(QueuedMsgs_t& out, size_t give_back, mono_clock_type* read_at)
{
    const mono_clock_type now = mono_clock_type::now();
    if (read_at) *read_at = now;
    PoppedMessages popped;
    LevelAfter after{*this};
    ScopedLock<MessageQueue> guard(*this);
    popped.wake_reader = lower_held(give_back);
    popped.count = m_size.load(std::memory_order_relaxed);
    popped.total_age_us = (static_cast<double>(now.value) * static_cast<double>(m_list.size()) - m_enqueue_sum) *
                          1000000.0 / static_cast<double>(mono_clock_type::frequency);
    popped.bytes = m_list_bytes;
    popped.owed = m_owed.load(std::memory_order_relaxed);
    out.splice(out.end(), m_list);
    m_size.store(0, std::memory_order_relaxed);
    m_owed.store(0, std::memory_order_relaxed);
    m_enqueue_sum = 0;
    m_list_bytes = 0;
    m_taken = out.size();
    after.act = decide();
    return popped;
}

bool MessageQueue::settle(size_t held_left, size_t bytes)
{
    LevelAfter after{*this};
    ScopedLock<MessageQueue> guard(*this);
    m_taken = held_left;
    after.act = decide();
    return lower_held(bytes);
}

void MessageQueue::taker_looks()
{
    set_taker(Taker::LOOKING);
}

bool MessageQueue::taker_sleeps()
{
    LevelAfter after{*this};
    ScopedLock<MessageQueue> guard(*this);
    if (waiting()) {
        m_taker_woken = false;  // seen now
        return false;
    }
    m_taker = Taker::SLEEPING;
    after.act = decide();
    return true;
}

void MessageQueue::taker_leaves()
{
    set_taker(Taker::ABSENT);
}

void MessageQueue::set_taker(Taker taker)
{
    LevelAfter after{*this};
    ScopedLock<MessageQueue> guard(*this);
    m_taker = taker;
    m_taker_woken = false;  // whatever it is doing now, it has seen the close
    after.act = decide();
}

void MessageQueue::wake_taker()
{
    LevelAfter after{*this};
    ScopedLock<MessageQueue> guard(*this);
    if (m_taker == Taker::ABSENT) return;
    m_taker_woken = true;
    after.act = decide();
}

void MessageQueue::hold_level(bool held)
{
    LevelAfter after{*this};
    ScopedLock<MessageQueue> guard(*this);
    m_held = held;
    after.act = decide();
}

bool MessageQueue::lower_held(size_t bytes)
{
    const size_t held = m_held_bytes.load(std::memory_order_relaxed) - bytes;
    m_held_bytes.store(held, std::memory_order_relaxed);
    if (m_wake_mark == 0 || held >= m_wake_mark) return false;
    m_wake_mark = 0;
    return true;
}

bool MessageQueue::wake_below(size_t mark)
{
    ScopedLock<MessageQueue> guard(*this);
    if (m_held_bytes.load(std::memory_order_relaxed) < mark) return true;
    m_wake_mark = mark;
    return false;
}

QueuedMsgs_t MessageQueue::take_list()
{
    QueuedMsgs_t taken;
    taken.swap(m_list);
    m_size.store(0, std::memory_order_relaxed);
    m_owed.store(0, std::memory_order_relaxed);
    m_enqueue_sum = 0;
    m_list_bytes = 0;
    return taken;
}

bool MessageQueue::clear()
{
    return keep_only(&QueuedMsgList::keep_owed);
}

bool MessageQueue::discard_data()
{
    return keep_only(&QueuedMsgList::keep_control);
}

bool MessageQueue::keep_only(size_t (QueuedMsgList::*keep)() noexcept)
{
    QueuedMsgs_t taken;
    bool wake = false;
    {
        ScopedLock<MessageQueue> guard(*this);
        wake = lower_held(m_list_bytes);
        taken = take_list();
    }
    // Sorted, and the rest destroyed, without the lock: the reader is not
    // held up by a long queue.  What it pushes meanwhile goes behind.
    const size_t kept_bytes = (taken.*keep)();
    if (!taken.empty())
        add(taken, taken.size(), kept_bytes, true);
    else
        relevel();
    return wake;
}

}  // namespace WOX
