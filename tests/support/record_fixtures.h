#ifndef ZARN_TESTS_RECORD_FIXTURES_H
#define ZARN_TESTS_RECORD_FIXTURES_H

// Test helpers for records and the record cache: messages written as a key
// and a list of (FID, value) pairs, and field values read back as text.

#include <zarn/detail/RT_Message.h>
#include <zarn/detail/RT_Record.h>

#include <string>
#include <utility>
#include <vector>

namespace zarn_test {

inline WOX::RT_Message message(const std::string& key, const std::vector<std::pair<int, std::string>>& fields)
{
    WOX::RT_Message m;
    m.set_key(key.data(), int(key.size()));
    for (const auto& f : fields) m.append(f.first, f.second.data(), int(f.second.size()));
    return m;
}

// The value, or "<absent>" for a FID the record or message does not hold.
inline std::string value_of(const WOX::RT_Record& r, int fid)
{
    WOX::RT_Field f = r.get(fid);
    return f ? std::string(f.ptr, f.size) : "<absent>";
}

inline std::string value_of(const WOX::RT_Message& m, int fid)
{
    WOX::RT_Field f = m.get(fid);
    return f ? std::string(f.ptr, f.size) : "<absent>";
}

}  // namespace zarn_test

#endif
