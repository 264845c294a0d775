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
// library: nothing else is taken while one is held.  The communication thread
// takes a queue's lock with the connection's lock held, an application thread
// with the consumer's lock held.
namespace WOX {

// Writes the one byte msg_num to sock; a failure is logged and otherwise
// ignored (the waiting side then wakes at the end of its own wait).
void send_notify(sys_socket_t sock, unsigned char msg_num);
// Reads everything waiting on the non-blocking sock: (sum of the byte values,
// number of bytes).  Nothing waiting ends the drain quietly; any other read
// failure is logged and ends it.
std::pair<uint64_t, uint64_t> drain_notify_sock(sys_socket_t sock);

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
    // What was given back took the queue under the mark the reader waits
    // for: the caller must wake the communication thread.
    bool wake_reader = false;
};

// Messages from the communication thread (and control messages from any
// thread) to the consumer's dispatch, oldest first.  Any thread pushes; only
// the dispatching thread pops.  size() and empty() read a count kept beside
// the list, without the lock, and may be a moment old.
//
// Bytes held: each push states the memory its messages take
// (QueuedMsg::footprint); those bytes stay held while the messages are
// queued and after pop_all until the taker gives them back, so the bound
// the reader keeps to covers the batch dispatch works through too.  The
// reader pauses when held_bytes() nears its bound and asks, through
// wake_below, to be woken once dispatch has given enough back.
class MessageQueue : public Lockable {
public:
    MessageQueue() : m_size(0) {}
    ~MessageQueue() { clear(); }
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Splices all of msgs (n messages taking `bytes`) to the end; the new count.
    size_t push_all(QueuedMsgs_t& msgs, size_t n, size_t bytes);
    // Gives back give_back bytes of messages taken before, then splices the
    // whole queue to the end of out; the age sum is taken at one clock
    // reading, that reading in *read_at if asked.
    PoppedMessages pop_all(QueuedMsgs_t& out, size_t give_back = 0, mono_clock_type* read_at = nullptr);
    // Gives back bytes of messages taken before; true when the reader must
    // be woken (see PoppedMessages::wake_reader).
    bool give_back(size_t bytes);
    // Destroys every queued message; true when the reader must be woken.
    bool clear();
    // Destroys every queued data message; the control messages (tag 0) stay
    // queued, in order, ahead of what is pushed meanwhile.  true when the
    // reader must be woken.
    bool discard_data();
    // True when fewer than mark bytes are held; else the reader is to be
    // woken once they are (the next give_back, pop_all or clear that takes
    // them under it says so, once).
    bool wake_below(size_t mark);
    size_t size() const { return m_size.load(std::memory_order_relaxed); }
    bool empty() const { return size() == 0; }
    size_t held_bytes() const { return m_held_bytes.load(std::memory_order_relaxed); }

private:
    // Lowers the held bytes (lock held); whether the reader's mark was passed.
    bool lower_held(size_t bytes);
    // Splices all of msgs (n messages taking `bytes`) to the front or the
    // end; the new count.
    size_t add(QueuedMsgs_t& msgs, size_t n, size_t bytes, bool in_front);

    QueuedMsgs_t m_list;
    std::atomic<size_t> m_size;  // written under the lock, read without it
    double m_enqueue_sum = 0;    // of the queued messages' enqueue times
    size_t m_list_bytes = 0;     // held by the queued messages
    std::atomic<size_t> m_held_bytes{0};  // written under the lock, read without it
    size_t m_wake_mark = 0;      // 0: the reader asked for no wake-up
};

}  // namespace WOX

#endif
