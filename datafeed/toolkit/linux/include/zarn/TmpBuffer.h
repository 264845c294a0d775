#ifndef ZARN_TMPBUFFER_H
#define ZARN_TMPBUFFER_H

#include <zarn/detail/buffer_growth.h>

#include <cassert>
#include <cstddef>
#include <cstring>

// Work-area byte buffer whose first INITIAL_CAPACITY bytes live inside the
// object, so a buffer in a function's frame costs no heap allocation for the
// usual sizes; asked for more, it moves its content to a heap block (capacity
// at least doubles).  One spare byte always follows the capacity for a
// terminator.
//
// It lives in its user's frame or inside another object: it cannot be copied,
// assigned or created with new.  Allocation failure throws std::bad_alloc and
// leaves the buffer as it was; a size that would not fit in a size_t throws
// std::length_error.  Not thread-safe; one owner.
namespace WOX {

template <int INITIAL_CAPACITY>
class TmpBuffer {
    static_assert(INITIAL_CAPACITY >= 0, "TmpBuffer capacity");

public:
    TmpBuffer() : _data(_tmp_buff), _capacity(INITIAL_CAPACITY), _size(0) {}
    ~TmpBuffer() { release(); }

    void reserve(size_t x)
    {
        if (x > _capacity) replace_storage(buffer_growth::next_capacity(_capacity, x), _data, _size);
    }
    // The bytes beyond the old size are not initialised.
    void resize(size_t n)
    {
        reserve(n);
        _size = n;
    }
    // src may point into this very buffer's content.
    void append(const void* src, size_t n)
    {
        const size_t inside = buffer_growth::offset_inside(_data, _size, src);
        unsigned char* to = reserve_write(n);
        if (n) std::memmove(to, inside < _size ? _data + inside : src, n);
        _size += n;
    }
    void append(unsigned char c)
    {
        *reserve_write(1) = c;
        ++_size;
    }

    size_t size() const { return _size; }
    size_t capacity() const { return _capacity; }
    bool empty() const { return _size == 0; }
    const unsigned char* data() const { return _data; }
    unsigned char* data() { return _data; }
    const unsigned char* begin() const { return _data; }
    unsigned char* begin() { return _data; }
    const unsigned char* end() const { return _data + _size; }
    unsigned char* end() { return _data + _size; }
    const unsigned char& operator[](size_t i) const { return _data[i]; }
    unsigned char& operator[](size_t i) { return _data[i]; }

    // The operations below mean what DynBuffer's of the same names mean; the
    // content always starts at data(), so erase moves the rest down.
    void clear() { _size = 0; }
    // src may point into this very buffer.
    void assign(const void* src, size_t len)
    {
        if (len <= _capacity) {
            if (len) std::memmove(_data, src, len);
        } else {
            replace_storage(buffer_growth::next_capacity(_capacity, len), static_cast<const unsigned char*>(src),
                            len);
        }
        _size = len;
    }
    template <typename Byte>
    void assign(const Byte* first, const Byte* last)
    {
        static_assert(sizeof(Byte) == 1, "TmpBuffer holds bytes");
        assign(static_cast<const void*>(first), static_cast<size_t>(last - first));
    }
    void erase(size_t n)
    {
        if (n < _size) {
            std::memmove(_data, _data + n, _size - n);
            _size -= n;
        } else {
            _size = 0;
        }
    }
    const char* c_str() const { return c_str_nc(); }
    char* c_str_nc() const
    {
        _data[_size] = 0;
        return reinterpret_cast<char*>(_data);
    }
    unsigned char* reserve_write(size_t n)
    {
        reserve(buffer_growth::grown_size(_size, n));
        return _data + _size;
    }
    unsigned char* get_data_for_writing(size_t n) { return reserve_write(n); }
    size_t commit_write(size_t n)
    {
        assert(_size + n <= _capacity);
        _size += n;
        return _size;
    }

    unsigned char* _data;                            // _tmp_buff or a heap block
    unsigned char _tmp_buff[INITIAL_CAPACITY + 1];  // inline storage, never released
    size_t _capacity;                                // bytes _data holds, spare byte not counted
    size_t _size;                                    // bytes in use from _data

private:
    TmpBuffer(const TmpBuffer&) = delete;
    TmpBuffer& operator=(const TmpBuffer&) = delete;
    static void* operator new(size_t) = delete;
    static void* operator new[](size_t) = delete;
    static void operator delete(void*) = delete;
    static void operator delete[](void*) = delete;

    void release()
    {
        if (_data != _tmp_buff) delete[] _data;
    }
    void replace_storage(size_t new_cap, const unsigned char* src, size_t keep)
    {
        unsigned char* block = buffer_growth::alloc_copy(src, keep, new_cap);
        release();
        _data = block;
        _capacity = new_cap;
    }
};

}  // namespace WOX

#endif
