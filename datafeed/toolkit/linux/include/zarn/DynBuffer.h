#ifndef ZARN_DYNBUFFER_H
#define ZARN_DYNBUFFER_H

#include <zarn/detail/buffer_growth.h>

#include <cassert>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

// Growable byte buffer: bytes are added at the back and consumed at the front.
//
// Consuming from the front (erase) only advances the data pointer; the bytes
// slide back to the start of the allocation lazily, the next time room is
// needed, and only then is a larger allocation considered (capacity at least
// doubles, and never shrinks).  Every allocation holds one byte more than the
// capacity, so c_str() can always terminate the content in place.
//
// Producers that write in place: p = get_data_for_writing(n), write at most n
// bytes at p, commit_write(count).  Consumers read data() and drop with erase.
//
// A buffer may be given a maximum size (receive buffers fed by a peer are):
// it never grows its capacity past it, and an operation that would need more
// room than that throws std::length_error, as does one whose size would not
// fit in a size_t.  An operation that adds bytes may take them from this very
// buffer's content.
//
// The buffer owns its allocation; copies are deep and keep the maximum size;
// a copy assignment keeps the target's.  A move takes the storage and the
// maximum size; the source is left empty (a move construction gives it a new
// empty block, so it may throw std::bad_alloc).  Allocation failure throws
// std::bad_alloc and leaves the buffer as it was.  operator[] has no range
// check and commit_write trusts the caller.
// Not thread-safe: one owner, one thread at a time, guarded by the owner's
// lock where shared.
namespace WOX {

class DynBuffer {
public:
    static constexpr size_t NO_MAX_SIZE = std::numeric_limits<size_t>::max();

    explicit DynBuffer(size_t initial_capacity, size_t max_size = NO_MAX_SIZE)
        : m_avail(initial_capacity), m_size(0),
          m_buff(buffer_growth::alloc_copy(nullptr, 0, initial_capacity)), m_data(m_buff), m_max_size(max_size)
    {
    }
    DynBuffer(const DynBuffer& other)
        : m_avail(other.capacity()), m_size(other.m_size),
          m_buff(buffer_growth::alloc_copy(other.m_data, other.m_size, other.capacity())), m_data(m_buff),
          m_max_size(other.m_max_size)
    {
    }
    DynBuffer(DynBuffer&& other) : DynBuffer(0) { swap(other); }
    ~DynBuffer() { delete[] m_buff; }

    DynBuffer& operator=(const DynBuffer& other)
    {
        assign(other.m_data, other.m_size);
        return *this;
    }
    DynBuffer& operator=(DynBuffer&& other) noexcept
    {
        swap(other);
        other.clear();
        return *this;
    }
    void swap(DynBuffer& other) noexcept
    {
        std::swap(m_avail, other.m_avail);
        std::swap(m_size, other.m_size);
        std::swap(m_buff, other.m_buff);
        std::swap(m_data, other.m_data);
        std::swap(m_max_size, other.m_max_size);
    }

    // Later growth stops at max_size; content already held stays.
    void set_max_size(size_t max_size) { m_max_size = max_size; }
    size_t max_size() const { return m_max_size; }

    // Room for size_needed valid bytes from data(): nothing when they fit
    // behind the current start, else compaction when the consumed front makes
    // room, else a new allocation.  Size and content are unchanged.
    void reserve(size_t size_needed)
    {
        if (size_needed <= m_avail) return;
        const size_t cap = capacity();
        if (size_needed <= cap) {
            std::memmove(m_buff, m_data, m_size);
            m_data = m_buff;
            m_avail = cap;
            return;
        }
        replace_block(capacity_for(size_needed), m_data, m_size);
    }
    size_t capacity() const { return static_cast<size_t>(m_data - m_buff) + m_avail; }
    // The bytes between the old and the new size are not initialised.
    void resize(size_t sz)
    {
        reserve(sz);
        m_size = sz;
    }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    void clear()
    {
        m_avail = capacity();
        m_data = m_buff;
        m_size = 0;
    }

    // Replaces the content, always placed at the front; src may point into
    // this very buffer.
    void assign(const void* src, size_t len)
    {
        const size_t cap = capacity();
        if (len <= cap) {
            if (len) std::memmove(m_buff, src, len);
            m_data = m_buff;
            m_avail = cap;
        } else {
            replace_block(capacity_for(len), static_cast<const unsigned char*>(src), len);
        }
        m_size = len;
    }
    // The same over [first, last) of a byte type.
    template <typename Byte>
    void assign(const Byte* first, const Byte* last)
    {
        static_assert(sizeof(Byte) == 1, "DynBuffer holds bytes");
        assign(static_cast<const void*>(first), static_cast<size_t>(last - first));
    }
    size_t append(const void* src, size_t len)
    {
        const size_t inside = buffer_growth::offset_inside(m_data, m_size, src);
        unsigned char* to = reserve_write(len);
        if (len) std::memmove(to, inside < m_size ? m_data + inside : src, len);
        m_size += len;
        return len;
    }
    // Drops n bytes from the front; dropping all (or more) resets the start.
    void erase(size_t n)
    {
        if (n < m_size) {
            m_data += n;
            m_avail -= n;
            m_size -= n;
        } else {
            clear();
        }
    }

    const unsigned char& operator[](size_t off) const { return m_data[off]; }
    unsigned char& operator[](size_t off) { return m_data[off]; }
    const unsigned char* begin() const { return m_data; }
    unsigned char* begin() { return m_data; }
    const unsigned char* end() const { return m_data + m_size; }
    unsigned char* end() { return m_data + m_size; }
    const unsigned char* data() const { return m_data; }
    unsigned char* data() { return m_data; }

    // Terminates the content in the spare byte (so it writes, although const).
    const char* c_str() const { return c_str_nc(); }
    char* c_str_nc() const
    {
        m_data[m_size] = 0;
        return reinterpret_cast<char*>(m_data);
    }

    // Room for n more bytes; returns where they go.  The size is unchanged
    // until commit_write.
    unsigned char* reserve_write(size_t n)
    {
        reserve(buffer_growth::grown_size(m_size, n, m_max_size));
        return m_data + m_size;
    }
    unsigned char* get_data_for_writing(size_t n) { return reserve_write(n); }
    size_t commit_write(size_t n)
    {
        assert(m_size + n <= m_avail);
        m_size += n;
        return m_size;
    }

private:
    size_t capacity_for(size_t needed) const
    {
        if (needed > m_max_size) throw std::length_error("DynBuffer would pass its maximum size");
        return buffer_growth::next_capacity(capacity(), needed, m_max_size);
    }
    // Moves to a new block of new_cap (+1) bytes holding `keep` bytes from src.
    void replace_block(size_t new_cap, const unsigned char* src, size_t keep)
    {
        unsigned char* block = buffer_growth::alloc_copy(src, keep, new_cap);
        delete[] m_buff;
        m_buff = m_data = block;
        m_avail = new_cap;
    }

    size_t m_avail;  // room from m_data to the end of the capacity
    size_t m_size;   // valid bytes from m_data
    unsigned char* m_buff;  // the allocation: capacity + 1 bytes
    unsigned char* m_data;  // first valid byte, at or after m_buff
    size_t m_max_size;      // growth stops here; NO_MAX_SIZE when unbounded
};

}  // namespace WOX

#endif
