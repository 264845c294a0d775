#include <zarn/private/block_pool.h>
#include <zarn/private/message_frames.h>
#include <zarn/private/queued_msg_list.h>

#include <cstring>
#include <utility>

namespace WOX {

namespace {

// A received body as queued: its receipt time and length, then its bytes.
struct QueuedBody {
    uint64_t msg_time;
    uint32_t len;
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
};
static_assert(sizeof(QueuedBody) == 16, "QueuedMsg::footprint counts a body's header as 16 bytes");

}  // namespace

QueuedMsg::QueuedMsg(const void* body, unsigned int body_len, uint64_t msg_time, mono_clock_type enqueue_time)
    : m_item(0), m_enqueue_time(enqueue_time)
{
    // In the engine's run of blocks: the bytes lie next to the ones before.
    QueuedBody* b = static_cast<QueuedBody*>(block_pool::allocate_in_run(sizeof(QueuedBody) + body_len));
    b->msg_time = msg_time;
    b->len = body_len;
    std::memcpy(b->bytes(), body, body_len);
    m_item = reinterpret_cast<uintptr_t>(b) | kBody;
}

void QueuedMsg::decode() const
{
    QueuedBody* b = reinterpret_cast<QueuedBody*>(m_item & ~kBody);
    rt_errno rc = RT_NO_ERROR;
    // The body was checked when it was queued, so only an allocation can
    // fail here, and that throws.
    RT_Message* msg = decode_new_message(b->bytes(), b->len, b->msg_time, &rc);
    block_pool::release(b);
    m_item = reinterpret_cast<uintptr_t>(msg);
}

bool QueuedMsg::is_control() const
{
    if (m_item & kBody) return get_be32(reinterpret_cast<QueuedBody*>(m_item & ~kBody)->bytes()) == 0;
    return m_item != 0 && reinterpret_cast<const RT_Message*>(m_item & ~kMarks)->get_tag() == 0;
}

size_t QueuedMsg::footprint() const
{
    if (m_item & kBody) return footprint(reinterpret_cast<QueuedBody*>(m_item & ~kBody)->len);
    return m_item != 0 ? footprint(*reinterpret_cast<const RT_Message*>(m_item & ~kMarks)) : 0;
}

void QueuedMsg::drop()
{
    if (m_item & kBody)
        block_pool::release(reinterpret_cast<void*>(m_item & ~kBody));
    else
        delete reinterpret_cast<RT_Message*>(m_item & ~kMarks);
}

QueuedMsgList::Segment* QueuedMsgList::new_segment()
{
    Segment* seg = static_cast<Segment*>(block_pool::allocate(sizeof(Segment)));
    seg->next = nullptr;
    seg->first = 0;
    seg->last = 0;
    return seg;
}

void QueuedMsgList::add_segment()
{
    Segment* seg = new_segment();
    if (m_tail)
        m_tail->next = seg;
    else
        m_head = seg;
    m_tail = seg;
}

void QueuedMsgList::push_back(QueuedMsg&& m) { emplace(std::move(m)); }

void QueuedMsgList::pop_front()
{
    Segment* seg = m_head;
    seg->at(seg->first).~QueuedMsg();
    ++seg->first;
    --m_size;
    if (seg->first < seg->last) return;
    m_head = seg->next;
    if (!m_head) m_tail = nullptr;
    block_pool::release(seg);
}

void QueuedMsgList::splice(const_iterator pos, QueuedMsgList& other)
{
    if (&other == this || other.empty()) return;
    Segment* at = pos.m_seg;
    if (at && pos.m_i != at->first) {
        // Split at's entries: those from pos on go to a segment of their own.
        Segment* rest = new_segment();
        for (unsigned i = pos.m_i; i < at->last; ++i)
            new (&rest->at(rest->last++)) QueuedMsg(std::move(at->at(i)));
        for (unsigned i = pos.m_i; i < at->last; ++i) at->at(i).~QueuedMsg();
        at->last = pos.m_i;
        rest->next = at->next;
        at->next = rest;
        if (m_tail == at) m_tail = rest;
        at = rest;
    }
    if (!at && m_tail && other.m_head->last - other.m_head->first <= SEGMENT_ENTRIES - m_tail->last) {
        // A short list appended (a socket read's worth) fills the room left
        // in the tail, so a queue of many small appends stays in full segments.
        Segment* from = other.m_head;
        for (unsigned i = from->first; i < from->last; ++i) {
            new (&m_tail->at(m_tail->last++)) QueuedMsg(std::move(from->at(i)));
            from->at(i).~QueuedMsg();
        }
        const size_t moved = from->last - from->first;
        m_size += moved;
        other.m_size -= moved;
        other.m_head = from->next;
        if (!other.m_head) other.m_tail = nullptr;
        block_pool::release(from);
        if (other.empty()) return;
    }
    // other's segments go in front of at, or at the end without one.
    Segment** link = at ? &m_head : (m_tail ? &m_tail->next : &m_head);
    while (*link != at) link = &(*link)->next;
    other.m_tail->next = at;
    *link = other.m_head;
    if (!at) m_tail = other.m_tail;
    m_size += other.m_size;
    other.m_head = other.m_tail = nullptr;
    other.m_size = 0;
}

void QueuedMsgList::clear()
{
    while (m_head) {
        Segment* seg = m_head;
        for (unsigned i = seg->first; i < seg->last; ++i) seg->at(i).~QueuedMsg();
        m_head = seg->next;
        block_pool::release(seg);
    }
    m_tail = nullptr;
    m_size = 0;
}

size_t QueuedMsgList::keep_control() noexcept
{
    return keep_where([](const QueuedMsg& m) { return m.is_control(); });
}

size_t QueuedMsgList::keep_owed() noexcept
{
    return keep_where([](const QueuedMsg& m) { return m.owed(); });
}

template <class Keep>
size_t QueuedMsgList::keep_where(Keep keep) noexcept
{
    // Kept entries move down over the emptied ones: no allocation, so no
    // control message can be lost to a failed one.
    Segment* to_seg = m_head;
    unsigned to = to_seg ? to_seg->first : 0;
    Segment* last_seg = nullptr;  // holds the last entry kept
    size_t kept = 0;
    size_t bytes = 0;
    for (Segment* seg = m_head; seg; seg = seg->next) {
        for (unsigned i = seg->first; i < seg->last; ++i) {
            QueuedMsg& m = seg->at(i);
            if (!keep(m)) {
                m.clear();
                continue;
            }
            bytes += m.footprint();
            if (&to_seg->at(to) != &m) to_seg->at(to) = std::move(m);
            ++kept;
            last_seg = to_seg;
            if (++to == to_seg->last) {
                to_seg = to_seg->next;
                to = to_seg ? to_seg->first : 0;
            }
        }
    }
    if (!last_seg) {
        clear();
        return 0;
    }
    // What lies behind the last entry kept is empty now.
    const unsigned end = to_seg == last_seg ? to : last_seg->last;
    for (unsigned i = end; i < last_seg->last; ++i) last_seg->at(i).~QueuedMsg();
    last_seg->last = end;
    QueuedMsgList rest;
    rest.m_head = last_seg->next;
    rest.m_tail = rest.m_head ? m_tail : nullptr;
    last_seg->next = nullptr;
    m_tail = last_seg;
    m_size = kept;
    return bytes;  // rest goes with its empty entries
}

void QueuedMsgList::swap(QueuedMsgList& other) noexcept
{
    std::swap(m_head, other.m_head);
    std::swap(m_tail, other.m_tail);
    std::swap(m_size, other.m_size);
}

}  // namespace WOX
