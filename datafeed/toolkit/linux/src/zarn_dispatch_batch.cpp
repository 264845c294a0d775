#include <zarn/private/dispatch_batch.h>

#include <algorithm>
#include <cassert>

namespace WOX {

bool DispatchBatch::control_next()
{
    if (m_hand_state == UNFINISHED) return true;
    QueuedMsg& front = m_list.front();
    return front.owed() || front.get()->get_tag() == 0;
}

mono_clock_type DispatchBatch::take()
{
    assert(empty() && m_hand_state == EMPTY && m_owed == 0);
    const mono_clock_type taken_at = m_connection.get_messages(m_list, m_bytes, m_owed);
    return taken_at;
}

template <class Keep>
size_t DispatchBatch::keep_hand(Keep keep)
{
    if (m_hand_state == EMPTY) return 0;
    if (m_hand_state == UNFINISHED && !keep(m_hand)) {
        release_hand();
        return 0;
    }
    return m_hand.footprint();
}

void DispatchBatch::drop()
{
    const auto owed = [](const QueuedMsg& m) { return m.owed(); };
    size_t kept = 0;
    if (m_owed == 0)
        m_list.clear();
    else
        kept = m_list.keep_owed();
    kept += keep_hand(owed);
    give_back_above(kept);
}

void DispatchBatch::keep_control()
{
    // The hand holds a control message only.
    const size_t kept = m_list.keep_control() + keep_hand([](const QueuedMsg&) { return true; });
    give_back_above(kept);
}

void DispatchBatch::settle()
{
    check_owed();
    if (held() == 0) m_list.clear();  // done with: its bytes go back
    give_back_above(held() == 0 ? 0 : m_bytes);
}

void DispatchBatch::forget_clients()
{
    m_clients.clear();
    if (m_hand_state == EMPTY || !m_hand.called()) return;
    // What is left of a notice whose callback ran is its round, and the
    // close took the round's clients; one in delivery ends when it returns.
    m_round_started = true;
    end_empty_round();
}

void DispatchBatch::end_empty_round()
{
    if (m_hand_state != UNFINISHED || !hand_done()) return;
    if (m_hand.owed()) --m_owed;
    release_hand();
    settle();
}

void DispatchBatch::release_hand()
{
    m_hand.clear();
    m_hand_state = EMPTY;
    m_round_started = false;
    m_clients.clear();
}

void DispatchBatch::hold(QueuedMsgs_t& notice)
{
    assert(m_hand_state == EMPTY && m_clients.empty());
    m_hand = std::move(notice.front());
    notice.pop_front();
    m_hand_state = UNFINISHED;
    m_round_started = false;
    if (m_hand.owed()) ++m_owed;
    // Never queued, so not counted against the queue's bound: m_bytes
    // stays, and what it holds is given back with the batch.
    give_back_above(m_bytes);
}

void DispatchBatch::give_back_above(size_t kept)
{
    kept = std::min(kept, m_bytes);
    m_connection.settle_messages(held(), m_bytes - kept);
    m_bytes = kept;
    count_left();
}

void DispatchBatch::check_owed() const
{
#ifndef NDEBUG
    size_t owed = m_hand_state != EMPTY && m_hand.owed() ? 1 : 0;
    for (const QueuedMsg& m : m_list) owed += m.owed() ? 1 : 0;
    assert(owed == m_owed);
#endif
}

DispatchBatch::ControlInHand::ControlInHand(DispatchBatch& batch, const uint32_t& disconnects)
    : m_batch(batch), m_disconnects(disconnects), m_disconnects_before(disconnects)
{
    if (batch.m_hand_state == UNFINISHED) {
        batch.m_hand_state = BUSY;
        return;
    }
    batch.m_hand = std::move(batch.m_list.front());
    batch.m_list.pop_front();
    batch.m_hand_state = BUSY;
    batch.m_round_started = false;
}

DispatchBatch::ControlInHand::~ControlInHand()
{
    if (m_batch.m_hand_state != BUSY) return;
    // An exception: what is left of it is the next dispatch's, first; an
    // empty rest would hold back a connect's line for nothing.
    if (m_batch.hand_done()) {
        delivered();
        return;
    }
    QueuedMsg& m = m_batch.m_hand;
    if (m_batch.m_round_started && !m.owed()) {
        // The clients still to be called are owed their stale message
        // whatever comes, a close included.
        m.mark_owed();
        ++m_batch.m_owed;
    }
    if (m.owed() || (m.called() && m_disconnects == m_disconnects_before))
        m_batch.m_hand_state = UNFINISHED;
    else
        m_batch.release_hand();
}

void DispatchBatch::ControlInHand::delivered()
{
    if (m_batch.m_hand.owed()) --m_batch.m_owed;
    m_batch.release_hand();
}

DispatchBatch::DataInHand::DataInHand(DispatchBatch& batch) : m_batch(batch), m_msg(std::move(batch.m_list.front()))
{
    batch.m_list.pop_front();
}

}  // namespace WOX
