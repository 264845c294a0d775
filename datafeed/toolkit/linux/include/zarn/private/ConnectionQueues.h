#ifndef ZARN_PRIVATE_CONNECTIONQUEUES_H
#define ZARN_PRIVATE_CONNECTIONQUEUES_H

#include <zarn/detail/Lock.h>
#include <zarn/detail/RT_Message.h>
#include <zarn/detail/RT_Request.h>
#include <zarn/private/queued_msg_list.h>
#include <zarn/sys/networking.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

// The two queues between a connection's communication thread and the
// application, and the one-byte wake-ups on the connection's notify socket
// pair.
//
// Locks: each queue is its own plain mutex and is the innermost lock of the
// library: nothing else is taken while one is held.  The message queue's
// notify level is applied by one thread at a time (its apply turn, a spin
// lock held across one write or drain: no thread sleeps on it, so the
// dispatch a byte wakes never sleeps waiting for the writer's turn); only
// the logger is taken in it (a notify byte that could not be written or
// read).  The communication thread takes a queue's lock with the
// connection's lock held, an application thread with the consumer's lock
// held.
namespace WOX {

// Writes the one byte msg_num to sock; true when written.  A failure is
// logged (a waiting side that has no retry wakes at the end of its own wait).
// Neither this nor drain_notify_sock throws, a log line that cannot be made
// included: both run in destructors.
bool send_notify(sys_socket_t sock, unsigned char msg_num) noexcept;
// Reads everything waiting on the non-blocking sock: (sum of the byte values,
// number of bytes).  Nothing waiting ends the drain quietly; any other read
// failure is logged and ends it.
std::pair<uint64_t, uint64_t> drain_notify_sock(sys_socket_t sock) noexcept;

// Requests from the application to the communication thread, in the order
// queued.  Any thread adds; only the communication thread takes them out
// (take_all), puts them back (put_back) or drops them (clear).  A request is
// shared with whoever else holds it and freed by its last holder.
class RequestQueue : public Lockable {
public:
    typedef std::list<std::shared_ptr<RT_RequestRep>> list_type;

    RequestQueue() = default;
    ~RequestQueue() { clear(); }
    RequestQueue(const RequestQueue&) = delete;
    RequestQueue& operator=(const RequestQueue&) = delete;

    // Appends under the lock; true when the queue was empty before, that is
    // when the caller must wake the thread.
    bool push(std::shared_ptr<RT_RequestRep> req);
    // Moves all of reqs to the end (reqs is left empty); true when the queue
    // was empty before.
    bool push_all(list_type& reqs);
    // Moves every queued request to the end of out, leaving the queue empty.
    void take_all(list_type& out);
    // Moves all of reqs back in front of the queue, in order (reqs is left
    // empty): requests taken out that the thread holds back for now.
    void put_back(list_type& reqs);
    void clear();
    bool empty() const;

private:
    list_type list;
};

typedef QueuedMsgList QueuedMsgs_t;

// What one MessageQueue::pop_all took.
struct PoppedMessages {
    size_t count = 0;
    double total_age_us = 0;  // summed at one clock reading
    size_t bytes = 0;         // held against the bound until given back
    size_t owed = 0;          // of them owed (QueuedMsg::owed)
    // What was given back took the queue under the mark the reader waits
    // for: the caller must wake the communication thread.
    bool wake_reader = false;
};

// Messages from the communication thread (and control messages from any
// thread) to the consumer's dispatch, oldest first.  Any thread pushes; only
// the dispatching thread (the taker) pops.  size() and empty() read a count
// kept beside the list, without the lock, and may be a moment old.
//
// Bytes held: each push states the memory its messages take
// (QueuedMsg::footprint); those bytes stay held while the messages are
// queued and after pop_all until the taker gives them back, so the bound
// the reader keeps to covers the batch dispatch works through too.  The
// reader pauses when held_bytes() nears its bound and asks, through
// wake_below, to be woken once dispatch has given enough back.
//
// The notify level: the application end of the notify pair
// (set_notify_pair) is readable while a dispatch called now would deliver
// something: messages queued or left undelivered by the last dispatch
// (settle), while no sync login holds the level down (hold_level); or a
// close that must wake a dispatch waiting on the socket (wake_taker).
// While a dispatch looks at the queue itself (taker_looks to taker_leaves,
// but for its wait on the socket) the level stays down: that dispatch needs
// no byte, and no other dispatch could deliver.
//
// Deciding and acting: each operation decides the level under the queue's
// lock, from the state it just changed, and records that decision; only
// when it differs from the one before (or the level is owed) does the same
// thread, after releasing the queue's lock, apply the latest decision
// (apply_level): one byte written to the thread end to raise it, the
// application end drained to lower it.  Who makes them: the write, mostly
// the engine's thread pushing onto a queue no dispatch looks at (or any
// thread posting a control message, a closing thread waking a sleeping
// dispatch, dispatch returning with messages left); the drain, mostly
// dispatch as it starts to look (or a clear that empties the queue).
// Never under the queue's lock, which the engine's thread and dispatch take
// for every batch; a busy feed makes none while a dispatch keeps looking.
//
// The apply turn: one thread at a time writes or drains; another that
// comes to apply meanwhile spins (then yields) until the holder's system
// call is over, never sleeping: a sleep there would put a futex wake-up on
// the path of every update, the woken dispatch waiting for the very write
// that woke it.
//
// No wake-up is lost and no byte is left stale: every change of decision is
// followed by an apply on the thread that made it, which reads the
// decision at its own start, in the turn, so the apply after the last
// change shows the last decision whatever order the earlier ones ran in; a
// dispatch about to sleep decides under the queue's lock (taker_sleeps),
// so a push after that sees it sleeping and writes.
//
// Owed: a write that fails leaves the level recorded as down; a drain that
// finds no byte while it may still be on its way through the loopback
// (which may hand it over late: the thread end has it unacknowledged, or a
// drain first missed it less than a second ago) leaves it recorded as up,
// however many drains miss it.  Either way the level is owed, and the next
// decision (each dispatch makes one as it starts to look), or the engine's
// thread in any of its waits (retry_level), applies it again; a byte that
// lands late wakes a waiting application at most once for nothing, and its
// dispatch drains it.  Nothing else writes to or reads the application
// end.  (The application waits on that end and leaves its reading to
// dispatch.)
//
// Lock order: the apply turn is taken without the queue's lock, and nothing
// is taken in it but the logger.
class MessageQueue : public Lockable {
public:
    MessageQueue() : m_size(0) {}
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // The notify pair whose application end shows the level (-1, -1: none,
    // before the connection's first open and from its end on).  Once it
    // returns no call uses the pair before.
    void set_notify_pair(sys_socket_t app_end, sys_socket_t thread_end);
    // Splices all of msgs (n messages taking `bytes`) to the end; the new count.
    size_t push_all(QueuedMsgs_t& msgs, size_t n, size_t bytes);
    // Gives back give_back bytes of messages taken before, then splices the
    // whole queue to the end of out, the taker's batch, which it then holds
    // whole; the age sum is taken at one clock reading, that reading in
    // *read_at if asked.
    PoppedMessages pop_all(QueuedMsgs_t& out, size_t give_back = 0, mono_clock_type* read_at = nullptr);
    // The taker delivered or dropped what it took but held_left messages,
    // and gives back bytes of them; true when the reader must be woken
    // (see PoppedMessages::wake_reader).
    bool settle(size_t held_left, size_t bytes);
    // Destroys every queued message but the owed ones, which stay, in
    // order; true when the reader must be woken.
    bool clear();
    // Destroys every queued data message; the control messages (tag 0) stay
    // queued, in order, ahead of what is pushed meanwhile.  true when the
    // reader must be woken.
    bool discard_data();

    // A dispatch's turn, on the dispatching thread: taker_looks as it
    // begins, and again once a wait on the socket is over; taker_sleeps
    // before that wait: false when something already waits for it (it
    // then does not wait), else the level rises for what comes;
    // taker_leaves as it returns.
    void taker_looks();
    bool taker_sleeps();
    void taker_leaves();
    // Raises the level for a dispatch that waits on the socket and must
    // wake though nothing is queued (a close); one that looks sees the
    // close itself, and without a dispatch nothing waits for it.
    void wake_taker();
    // While held (a sync login: the line coming up is not yet the
    // application's), queued messages do not raise the level.
    void hold_level(bool held);
    // Applies the level again if it is owed (a write failed, or a drain
    // found the byte still on its way): the engine's thread, in each of its
    // waits while level_owed(); an application thread too.
    void retry_level();
    bool level_owed() const { return m_level_owed.load(std::memory_order_relaxed); }
    // Writes and drains made on the notify pair so far.
    uint64_t notify_calls() const { return m_notify_calls.load(std::memory_order_relaxed); }

    // True when fewer than mark bytes are held; else the reader is to be
    // woken once they are (the next give_back, pop_all or clear that takes
    // them under it says so, once).
    bool wake_below(size_t mark);
    size_t size() const { return m_size.load(std::memory_order_relaxed); }
    bool empty() const { return size() == 0; }
    // Owed messages queued; read without the lock, a moment old.
    size_t owed() const { return m_owed.load(std::memory_order_relaxed); }
    size_t held_bytes() const { return m_held_bytes.load(std::memory_order_relaxed); }

private:
    friend struct MessageQueueTestAccess;
    enum class Taker { ABSENT, LOOKING, SLEEPING };
    // Applies the decision made under the queue's lock once that lock is
    // released: declared before the ScopedLock, so it acts after it.
    struct LevelAfter {
        MessageQueue& q;
        bool act = false;
        ~LevelAfter()
        {
            if (act) q.apply_level();
        }
    };

    // Lowers the held bytes (lock held); whether the reader's mark was passed.
    bool lower_held(size_t bytes);
    // Splices all of msgs (n messages taking `bytes`) to the front or the
    // end; the new count.
    size_t add(QueuedMsgs_t& msgs, size_t n, size_t bytes, bool in_front);
    // clear and discard_data: the queue emptied but for what keep keeps,
    // which goes back in front; true when the reader must be woken.
    bool keep_only(size_t (QueuedMsgList::*keep)() noexcept);
    // Empties the list (lock held); what it held in the returned list.
    QueuedMsgs_t take_list();
    // Whether something waits that a dispatch would deliver (lock held).
    bool waiting() const;
    // Decides the level from the state now (lock held); true when it must
    // be applied after the lock is released (it changed, or is owed).
    bool decide();
    // Applies the last decision, in the turn.
    void apply_level() noexcept;
    // Makes the notify pair show the last decision (in the turn).
    void apply_turn() noexcept;
    // After a drain that found no byte: true when it can no longer land
    // (apply turn held).
    bool byte_gone() noexcept;
    // The apply turn taken, spinning for it.
    class ApplyTurn {
    public:
        explicit ApplyTurn(MessageQueue& q);
        ~ApplyTurn();
        ApplyTurn(const ApplyTurn&) = delete;
        ApplyTurn& operator=(const ApplyTurn&) = delete;

    private:
        MessageQueue& m_q;
    };
    // Decides and applies, taking the lock: for a step whose change needs
    // no lock of the queue's or is made outside it.
    void relevel();
    // The taker looks or leaves: a wake-up asked before is seen.
    void set_taker(Taker taker);

    QueuedMsgs_t m_list;
    std::atomic<size_t> m_size;  // written under the lock, read without it
    std::atomic<size_t> m_owed{0};  // written under the lock, read without it
    double m_enqueue_sum = 0;    // of the queued messages' enqueue times
    size_t m_list_bytes = 0;     // held by the queued messages
    std::atomic<size_t> m_held_bytes{0};  // written under the lock, read without it
    size_t m_wake_mark = 0;      // 0: the reader asked for no wake-up
    // The level's inputs and its decision, under the queue's lock.
    size_t m_taken = 0;          // taken by the taker, not yet delivered
    Taker m_taker = Taker::ABSENT;
    bool m_taker_woken = false;  // a wake_taker the taker has not seen
    bool m_held = false;         // hold_level
    bool m_decided = false;      // the last decision
    std::atomic<bool> m_wanted{false};  // the same, for apply_turn
    // The apply turn: true while taken.
    std::atomic<bool> m_applying{false};
    // The level as applied, in the turn.
    bool m_applied = false;      // a byte waits at the application end, or is on its way
    mono_clock_type m_first_miss{0};  // when a drain first missed the last byte; 0: none yet
    sys_socket_t m_app_end = -1;
    sys_socket_t m_thread_end = -1;
    // The level's write: a test makes it fail, or land late.
    bool (*m_write)(sys_socket_t, unsigned char) noexcept = send_notify;
    std::atomic<bool> m_level_owed{false};
    std::atomic<uint64_t> m_notify_calls{0};
};

}  // namespace WOX

#endif
