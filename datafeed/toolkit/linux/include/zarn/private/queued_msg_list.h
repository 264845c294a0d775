#ifndef ZARN_PRIVATE_QUEUED_MSG_LIST_H
#define ZARN_PRIVATE_QUEUED_MSG_LIST_H

#include <zarn/detail/RT_Message.h>
#include <zarn/private/block_pool.h>
#include <zarn/sys/time.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <type_traits>
#include <utility>

namespace WOX {

// One queued message: owns its RT_Message and carries the monotonic clock
// reading of the moment it was queued (for a received message, the reading
// taken once for the socket read it came from).  Move-only, so exactly one
// wrapper owns a message at any time.
//
// A received body may be queued as it came, checked but not decoded: the
// engine's thread then only copies its bytes, and the message is decoded
// on the thread that first asks for it (get, release or the conversion),
// the application's.  Either way the owner sees one RT_Message.
class QueuedMsg {
public:
    QueuedMsg() : m_item(0), m_enqueue_time{0} {}
    // Takes ownership of msg (created with new).
    QueuedMsg(RT_Message* msg, mono_clock_type enqueue_time)
        : m_item(reinterpret_cast<uintptr_t>(msg)), m_enqueue_time(enqueue_time)
    {
    }
    // A copy of a body that check_body accepted, stamped with msg_time (in
    // RT_Message::get_msg_time's form); std::bad_alloc when it cannot be
    // copied.
    QueuedMsg(const void* body, unsigned int body_len, uint64_t msg_time, mono_clock_type enqueue_time);
    QueuedMsg(QueuedMsg&& other) noexcept : m_item(other.m_item), m_enqueue_time(other.m_enqueue_time)
    {
        other.m_item = 0;
    }
    QueuedMsg& operator=(QueuedMsg&& other) noexcept
    {
        if (this != &other) {
            clear();
            m_item = other.m_item;
            m_enqueue_time = other.m_enqueue_time;
            other.m_item = 0;
        }
        return *this;
    }
    QueuedMsg(const QueuedMsg&) = delete;
    QueuedMsg& operator=(const QueuedMsg&) = delete;
    ~QueuedMsg() { drop(); }

    // The message, decoded now if it came as a body (std::bad_alloc leaves
    // the body queued).
    operator RT_Message*() const { return get(); }
    RT_Message* get() const
    {
        if (m_item & kBody) decode();
        return reinterpret_cast<RT_Message*>(m_item & ~kMarks);
    }
    explicit operator bool() const { return m_item != 0; }
    // Gives the message up without destroying it.
    RT_Message* release()
    {
        RT_Message* m = get();
        m_item = 0;
        return m;
    }
    // Destroys the message, if any.
    void clear()
    {
        drop();
        m_item = 0;
        m_enqueue_time = mono_clock_type{0};
    }
    // Asks for the first bytes of the message or body, without decoding.
    void prefetch() const { __builtin_prefetch(reinterpret_cast<const void*>(m_item & ~kMarks)); }
    // A notice a disconnect posted for the application (a made message,
    // never a received body): owed until delivered, so a dispatch does not
    // stop for its time before it, and a close keeps it.
    void mark_owed() { m_item |= kOwed; }
    bool owed() const { return (m_item & kOwed) != 0; }
    // Its control callback has run (returned or thrown): what is left of it
    // is the consumer's own step after the callback.
    void mark_called() { m_item |= kCalled; }
    bool called() const { return (m_item & kCalled) != 0; }
    // Microseconds waited by `now`; -1 without a message.
    double age(mono_clock_type now) const
    {
        if (!m_item) return -1;
        return static_cast<double>(now.value - m_enqueue_time.value) * 1000000.0 /
               static_cast<double>(mono_clock_type::frequency);
    }
    mono_clock_type enqueue_time() const { return m_enqueue_time; }
    // Whether it holds a control message (tag 0), read without decoding a body.
    bool is_control() const;
    // Memory it takes now, as footprint() below counts it.
    size_t footprint() const;

    // Memory a queued message takes, its entry in a list included: a copy of
    // a checked body of body_len bytes, or a decoded message (about its
    // wire size beside the object).
    static size_t footprint(unsigned int body_len)
    {
        return sizeof(QueuedMsg) + block_pool::run_block_bytes(BODY_HEADER_BYTES + body_len);
    }
    static size_t footprint(const RT_Message& msg) { return sizeof(QueuedMsg) + sizeof(RT_Message) + msg.size(); }

private:
    enum : size_t { BODY_HEADER_BYTES = 16 };  // in front of a queued body's bytes
    static constexpr uintptr_t kBody = 1;  // m_item points to a body, not a message
    // The marks of a made message, in the low bits left free by the
    // 8-byte alignment of every message and body (block_pool).
    static constexpr uintptr_t kOwed = 2;
    static constexpr uintptr_t kCalled = 4;
    static constexpr uintptr_t kMarks = kBody | kOwed | kCalled;
    void decode() const;
    void drop();

    mutable uintptr_t m_item;  // RT_Message* | marks, or a body's copy | kBody, or 0
    mono_clock_type m_enqueue_time;
};

// Queued messages in order, kept in fixed-size segments of entries (from the
// block pool) rather than a node per message: appending is a store, and
// splicing a whole list moves segments.  Owns its messages: clear, pop_front
// and the destructor delete them.  Not thread-safe; the queues lock around it.
class QueuedMsgList {
    struct Segment;

public:
    enum : unsigned { SEGMENT_ENTRIES = 60 };

    template <bool Const>
    class Iter {
    public:
        typedef std::forward_iterator_tag iterator_category;
        typedef QueuedMsg value_type;
        typedef std::ptrdiff_t difference_type;
        typedef typename std::conditional<Const, const QueuedMsg*, QueuedMsg*>::type pointer;
        typedef typename std::conditional<Const, const QueuedMsg&, QueuedMsg&>::type reference;

        Iter() = default;
        operator Iter<true>() const { return Iter<true>(m_seg, m_i); }
        reference operator*() const { return m_seg->at(m_i); }
        pointer operator->() const { return &m_seg->at(m_i); }
        Iter& operator++()
        {
            if (++m_i == m_seg->last) {
                m_seg = m_seg->next;
                m_i = m_seg ? m_seg->first : 0;
            }
            return *this;
        }
        Iter operator++(int)
        {
            Iter before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iter& o) const { return m_seg == o.m_seg && m_i == o.m_i; }
        bool operator!=(const Iter& o) const { return !(*this == o); }

    private:
        friend class QueuedMsgList;
        template <bool>
        friend class Iter;
        Iter(Segment* seg, unsigned i) : m_seg(seg), m_i(i) {}
        Segment* m_seg = nullptr;
        unsigned m_i = 0;
    };
    typedef Iter<false> iterator;
    typedef Iter<true> const_iterator;

    QueuedMsgList() = default;
    QueuedMsgList(QueuedMsgList&& other) noexcept { swap(other); }
    QueuedMsgList& operator=(QueuedMsgList&& other) noexcept
    {
        QueuedMsgList taken(std::move(other));
        swap(taken);
        return *this;
    }
    QueuedMsgList(const QueuedMsgList&) = delete;
    QueuedMsgList& operator=(const QueuedMsgList&) = delete;
    ~QueuedMsgList() { clear(); }

    bool empty() const { return m_size == 0; }
    size_t size() const { return m_size; }
    // Takes ownership of msg (made with new) once queued; std::bad_alloc
    // leaves it with the caller.
    void emplace_back(RT_Message* msg, mono_clock_type enqueue_time) { emplace(msg, enqueue_time); }
    // Queues a copy of a checked body, decoded when first asked for.
    void emplace_back(const void* body, unsigned int body_len, uint64_t msg_time, mono_clock_type enqueue_time)
    {
        emplace(body, body_len, msg_time, enqueue_time);
    }
    void push_back(QueuedMsg&& m);
    // The oldest entry; the list must not be empty.
    QueuedMsg& front() { return m_head->at(m_head->first); }
    // Destroys the oldest entry (and its message); the list must not be empty.
    void pop_front();
    // Moves all of other in front of pos (an iterator of this list), in
    // order; other is left empty.  Segments move whole, except that at the
    // end other's first segment is copied into the room left in the last one
    // when it fits, and elsewhere than the front pos's segment is split.
    void splice(const_iterator pos, QueuedMsgList& other);
    void clear();
    // Destroys every data message, in place: the control messages (tag 0)
    // stay, in order.  The memory they take (QueuedMsg::footprint).
    size_t keep_control() noexcept;
    // The same for the owed messages (QueuedMsg::owed): the rest is destroyed.
    size_t keep_owed() noexcept;
    void swap(QueuedMsgList& other) noexcept;

    iterator begin() { return m_head ? iterator(m_head, m_head->first) : iterator(); }
    iterator end() { return iterator(); }
    const_iterator begin() const { return m_head ? const_iterator(m_head, m_head->first) : const_iterator(); }
    const_iterator end() const { return const_iterator(); }

private:
    // Entries [first, last) are alive; a segment in the list holds at least one.
    struct Segment {
        Segment* next;
        unsigned first;
        unsigned last;
        alignas(QueuedMsg) unsigned char entries[SEGMENT_ENTRIES * sizeof(QueuedMsg)];
        QueuedMsg& at(unsigned i) { return reinterpret_cast<QueuedMsg*>(entries)[i]; }
    };
    static Segment* new_segment();
    // Destroys every entry keep(entry) refuses, in place; the memory of those kept.
    template <class Keep>
    size_t keep_where(Keep keep) noexcept;
    void add_segment();
    // An entry made from args at the end, room first: a failed allocation
    // leaves what args hold with the caller.
    template <class... Args>
    void emplace(Args&&... args)
    {
        if (!m_tail || m_tail->last == SEGMENT_ENTRIES) add_segment();
        new (&m_tail->at(m_tail->last)) QueuedMsg(std::forward<Args>(args)...);
        ++m_tail->last;
        ++m_size;
    }

    Segment* m_head = nullptr;
    Segment* m_tail = nullptr;
    size_t m_size = 0;
};

}  // namespace WOX

#endif
