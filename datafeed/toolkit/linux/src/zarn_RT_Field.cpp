#include <zarn/detail/RT_FidField.h>
#include <zarn/detail/RT_Field.h>
#include <zarn/detail/RT_FieldMap.h>
#include <zarn/private/ascii_space.h>
#include <zarn/utils/string.h>

#include <string>

namespace WOX {

namespace {

size_t checked_size(int size)
{
    return size > 0 ? static_cast<size_t>(size) : 0;
}

// White space skipped, then one '-' or '+'; the digits go to the unsigned
// conversion and a '-' negates in the unsigned width (two's complement wrap).
template <typename U>
U signed_value(const char* p, int size, U (*to_unsigned)(const char*, size_t))
{
    if (!p) return 0;
    const char* end = p + checked_size(size);
    while (p != end && is_ascii_space(*p)) ++p;
    if (p == end) return 0;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    const U value = to_unsigned(p, static_cast<size_t>(end - p));
    return negative ? U(0) - value : value;
}

}  // namespace

int str_to_int(const char* p, int size)
{
    return static_cast<int>(signed_value<uint32_t>(p, size, fast_atoui32));
}

unsigned int str_to_uint(const char* p, int size)
{
    return p ? fast_atoui32(p, checked_size(size)) : 0;
}

double str_to_double(const char* p, int size)
{
    return p ? fast_atof(p, checked_size(size)) : 0.0;
}

int64_t str_to_int64(const char* p, int size)
{
    return static_cast<int64_t>(signed_value<uint64_t>(p, size, fast_atoui64));
}

uint64_t str_to_uint64(const char* p, int size)
{
    return p ? fast_atoui64(p, checked_size(size)) : 0;
}

// Numbers print in decimal whatever the stream's flags: debug lines often
// print addresses in hex just before.
std::ostream& operator<<(std::ostream& os, const RT_Field& fld)
{
    os << "Val = ";
    if (!fld) return os << "{#NF#} Size=0";
    if (fld.size <= 0) return os << "{} Size = 0";
    return os.write(fld.ptr, fld.size) << " Size=" << std::to_string(fld.size);
}

std::ostream& operator<<(std::ostream& os, const RT_FidField& fld)
{
    const RT_FieldMap* map = RT_FieldMap::get_default();
    return os << (map ? map->get_name(fld.fid, "????") : "{NOMAP}") << '[' << std::to_string(fld.fid) << "] "
              << fld.data;
}

}  // namespace WOX
