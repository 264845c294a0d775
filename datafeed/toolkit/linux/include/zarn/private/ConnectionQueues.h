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
#include <utility>

// The two queues between a connection's communication thread and the
// application, and the one-byte wake-ups on the connection's notify socket
// pair.
//
// Locks: each queue is its own plain mutex and is the innermost lock of the
// library: nothing else is taken while one is held, but the logger for a
// notify byte that could not be written or read.  The communication thread
// takes a queue's lock with the connection's lock held, an application thread
// with the consumer's lock held.
namespace WOX {

// Writes the one byte msg_num to sock; a failure is logged and otherwise
// ignored (the waiting side then wakes at the end of its own wait).
// Neither this nor drain_notify_sock throws, a log line that cannot be made
// included: both run in destructors.
void send_notify(sys_socket_t sock, unsigned char msg_num) noexcept;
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
// (set_notify_pair) is readable exactly while something waits for the
// application: messages queued, messages the taker took and has not
// delivered (pop_all and settle say how many), or a wake-up asked for the
// taker (wake_taker) that it has not yet seen.  Every operation below that
// changes one of them sets the level under the queue's lock, in the same
// step: one byte written when it rises, the application end drained when it
// falls.  Nothing else writes to or reads that end, so no drain, failed open
// or exception elsewhere can leave a message behind a silent socket or a
// byte behind an empty queue.  (The application waits on that end and
// leaves its reading to dispatch.)
class MessageQueue : public Lockable {
public:
    MessageQueue() : m_size(0) {}
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // The notify pair whose application end shows the level (-1, -1: none,
    // before the connection's first open and from its end on).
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
    // (see PoppedMessages::wake_reader).  taker_looked: said by the taker
    // itself at the end of a delivery, which sees a wake-up asked before.
    bool settle(size_t held_left, size_t bytes, bool taker_looked);
    // Destroys every queued message but the owed ones, which stay, in
    // order; true when the reader must be woken.
    bool clear();
    // Destroys every queued data message; the control messages (tag 0) stay
    // queued, in order, ahead of what is pushed meanwhile.  true when the
    // reader must be woken.
    bool discard_data();
    // Raises the level until the taker's next pop_all or settle of its
    // own, for a dispatch that must wake though nothing is queued (a close).
    void wake_taker();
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
    // Sets the notify level from what waits for the application (lock held).
    void set_level();
    // The same, taking the lock.
    void relevel();

    QueuedMsgs_t m_list;
    std::atomic<size_t> m_size;  // written under the lock, read without it
    std::atomic<size_t> m_owed{0};  // written under the lock, read without it
    double m_enqueue_sum = 0;    // of the queued messages' enqueue times
    size_t m_list_bytes = 0;     // held by the queued messages
    std::atomic<size_t> m_held_bytes{0};  // written under the lock, read without it
    size_t m_wake_mark = 0;      // 0: the reader asked for no wake-up
    // The level's inputs and its state, under the lock.
    size_t m_taken = 0;          // taken by the taker, not yet delivered
    bool m_taker_woken = false;  // a wake_taker the taker has not seen
    bool m_level = false;        // a byte waits at the application end
    sys_socket_t m_app_end = -1;
    sys_socket_t m_thread_end = -1;
};

}  // namespace WOX

#endif
