#ifndef ZARN_PRIVATE_DISPATCH_BATCH_H
#define ZARN_PRIVATE_DISPATCH_BATCH_H

#include <zarn/private/ConsumerConnection.h>
#include <zarn/private/queued_msg_list.h>
#include <zarn/sys/time.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace WOX {

// What dispatch took off the connection's queue and has not finished
// delivering: the batch (the filters' messages put in front), the bytes it
// holds against the queue's bound, how many of its messages are owed
// (QueuedMsg::owed), the control message in hand, and the clients the
// message in hand has yet to reach.  One object so that one writer keeps
// these in step.
//
// A control message goes from the batch into the hand and stays there until
// its delivery ends: a notice whose callback, or whose stale round, an
// exception cut short stays unfinished in the hand, with the clients its
// round had yet to call, and is delivered before anything in the batch.  A
// data message leaves the batch for good when taken; its clients are
// forgotten however its delivery ends.
//
// Owned by the consumer's body; every member but left() under the consumer
// lock.  The connection outlives it.
class DispatchBatch {
public:
    explicit DispatchBatch(ConsumerConnection& connection) : m_connection(connection) {}
    DispatchBatch(const DispatchBatch&) = delete;
    DispatchBatch& operator=(const DispatchBatch&) = delete;

    class ControlInHand;
    class DataInHand;
    class Settle;

    // Nothing to deliver: no message unfinished in hand, none in the batch.
    bool empty() const { return m_hand_state != UNFINISHED && m_list.empty(); }
    // What empty() counted when the batch last settled or a slice began;
    // any thread, no lock, a moment old.
    size_t left() const { return m_left.load(std::memory_order_relaxed); }
    void count_left() { m_left.store(held(), std::memory_order_relaxed); }
    // An owed message is in the batch or in hand.
    bool owes() const { return m_owed != 0; }
    // Whether the next message to deliver is a control message (the one
    // unfinished in hand, or the batch's front, decoded now); not empty().
    bool control_next();
    // The batch's messages after the one delivered next, for prefetching.
    const QueuedMsgs_t& messages() const { return m_list; }
    // The clients the message in hand has yet to reach, called from the
    // back; one cancelled meanwhile is passed over when its turn comes.
    std::vector<int>& clients() { return m_clients; }

    // Takes the whole queue, giving back the bytes of the batch done with;
    // the batch must be empty().  The clock reading of the take.
    mono_clock_type take();
    // Puts msgs in front of the batch (the filters' messages).
    void put_front(QueuedMsgs_t& msgs) { m_list.splice(m_list.begin(), msgs); }
    // Drops the rest of the batch and a message unfinished in hand, but the
    // owed ones, and gives their bytes back (disconnect, or a delivery
    // ended by an error).
    void drop();
    // The same for the data messages: the control messages stay (clear_queue).
    void keep_control();
    // Tells the queue what the batch still holds (the notify level
    // follows); a batch done with is dropped.
    void settle();
    // The clients of the message in hand are not to be called (a close
    // that forgets the subscriptions, after drop()).  A notice whose
    // control callback has run has nothing left but those clients: it is
    // done with, and no longer owed.  One whose callback is still to run
    // stays.
    void forget_clients();
    // After cancels emptied clients(): a notice left unfinished whose round
    // has nobody left to call is done with, and no longer owed.
    void end_empty_round();
    // Makes a notice the message unfinished in hand, to be delivered first:
    // one made for the application, owed; the hand must be empty.
    void hold(QueuedMsgs_t& notice);

private:
    enum HandState { EMPTY, BUSY, UNFINISHED };
    size_t held() const { return m_list.size() + (m_hand_state == EMPTY ? 0 : 1); }
    // The hand's control callback has run and its round has no client left
    // to call: nothing of it is left to deliver.
    bool hand_done() const { return m_hand.called() && m_round_started && m_clients.empty(); }
    // Empties the hand, its clients forgotten.
    void release_hand();
    // Memory of what the hand holds, when it is kept (busy, or unfinished and
    // keep(hand) holds).
    template <class Keep>
    size_t keep_hand(Keep keep);
    // Gives back the bytes above kept; the connection follows the batch.
    void give_back_above(size_t kept);
    void check_owed() const;

    ConsumerConnection& m_connection;
    QueuedMsgs_t m_list;
    size_t m_bytes = 0;  // of m_list and the hand, held against the queue's bound
    size_t m_owed = 0;   // owed messages in m_list and the hand
    std::atomic<size_t> m_left{0};
    QueuedMsg m_hand;
    HandState m_hand_state = EMPTY;
    bool m_round_started = false;  // the hand's stale round was begun
    std::vector<int> m_clients;
};

// The control message in hand (the one unfinished, else the batch's front),
// on dispatch's stack.  While it is in hand an owed one is owed still, so a
// connect from its callbacks leaves its line for a "CONNECTED" behind it.
// Its delivery ends with delivered(), and so does an exception that leaves
// nothing of it (its callback run, and no client of its round left).  Else
// an exception leaves it unfinished in hand, marked called once its control
// callback has run, with the clients its stale round had not reached, for
// the next dispatch to finish: an owed one always, and so one whose stale
// round began, owed from then on (a close keeps it); another one only once
// called and while no close came between (`disconnects`, the body's count,
// unchanged), else it goes with its clients.
class DispatchBatch::ControlInHand {
public:
    ControlInHand(DispatchBatch& batch, const uint32_t& disconnects);
    ~ControlInHand();
    ControlInHand(const ControlInHand&) = delete;
    ControlInHand& operator=(const ControlInHand&) = delete;
    static void* operator new(size_t) = delete;

    QueuedMsg& entry() { return m_batch.m_hand; }
    // Its stale round's clients are in clients(); an unfinished round is
    // finished, not begun again.
    void start_round() { m_batch.m_round_started = true; }
    bool round_started() const { return m_batch.m_round_started; }
    void delivered();

private:
    DispatchBatch& m_batch;
    const uint32_t& m_disconnects;
    const uint32_t m_disconnects_before;
};

// A data message taken off the front of the batch, on dispatch's stack: it
// counts as delivered however its delivery ends, and its clients not yet
// reached are forgotten, never called with another message.
class DispatchBatch::DataInHand {
public:
    explicit DataInHand(DispatchBatch& batch);
    ~DataInHand() { m_batch.m_clients.clear(); }
    DataInHand(const DataInHand&) = delete;
    DataInHand& operator=(const DataInHand&) = delete;
    static void* operator new(size_t) = delete;

    RT_Message& message() { return *m_msg.get(); }

private:
    DispatchBatch& m_batch;
    QueuedMsg m_msg;
};

// Settles the batch on every way out of a delivery, exceptions included.
class DispatchBatch::Settle {
public:
    explicit Settle(DispatchBatch& batch) : m_batch(batch) {}
    ~Settle() { m_batch.settle(); }
    Settle(const Settle&) = delete;
    Settle& operator=(const Settle&) = delete;
    static void* operator new(size_t) = delete;

private:
    DispatchBatch& m_batch;
};

}  // namespace WOX

#endif
