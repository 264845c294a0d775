#ifndef ZARN_DETAIL_RT_FIELD_H
#define ZARN_DETAIL_RT_FIELD_H

#include <zarn/detail/export.h>

#include <cstdint>
#include <ostream>

namespace WOX {

// Numbers from exactly size bytes of a field value; no terminator needed and
// nothing outside [p, p + size) is read.  A null p, or a size of 0 or less,
// gives 0.  The signed forms skip leading white space and take one '-' or
// '+' (a '-' negates in the target width); the unsigned forms and the double
// apply no sign.
ZARN_API int str_to_int(const char* p, int size);
ZARN_API unsigned int str_to_uint(const char* p, int size);
ZARN_API double str_to_double(const char* p, int size);
ZARN_API int64_t str_to_int64(const char* p, int size);
ZARN_API uint64_t str_to_uint64(const char* p, int size);

// A non-owning view of one field value inside a message or record image,
// valid while that object lives unmodified.  An absent field has no pointer;
// a present empty one has a pointer and size 0.  A plain value: copy freely,
// any thread.
class ZARN_API RT_Field {
public:
    RT_Field() = default;
    RT_Field(const char* p, int s) : ptr(p), size(s) {}

    explicit operator bool() const { return ptr != nullptr; }  // exists, maybe empty
    bool empty() const { return size == 0; }

    int to_int() const { return str_to_int(ptr, size); }
    unsigned int to_uint() const { return str_to_uint(ptr, size); }
    double to_double() const { return str_to_double(ptr, size); }
    int64_t to_int64() const { return str_to_int64(ptr, size); }
    uint64_t to_uint64() const { return str_to_uint64(ptr, size); }

    const char* ptr = nullptr;  // first value byte; not NUL-terminated
    int size = 0;
};

// "Val = " then "{#NF#} Size=0" when absent, "{} Size = 0" when empty, else
// the value bytes, " Size=" and the size.
ZARN_API std::ostream& operator<<(std::ostream& os, const RT_Field& fld);

}  // namespace WOX

#endif
