#ifndef ZARN_DETAIL_RT_FIDFIELD_H
#define ZARN_DETAIL_RT_FIDFIELD_H

#include <zarn/detail/RT_Field.h>
#include <zarn/detail/export.h>

#include <ostream>

namespace WOX {

// A field number with a view of its value, as the message and record
// iterators yield it.  A plain value, like the view it holds.
class ZARN_API RT_FidField {
public:
    RT_FidField() = default;
    RT_FidField(int f, const RT_Field& d) : fid(f), data(d) {}

    int fid = 0;
    RT_Field data;
};

// The field's name, "[", the FID, "] " and the value's form.  The name comes
// from the default field map: "????" when it has no entry for the FID,
// "{NOMAP}" when no default map is installed.  Reads the default map without
// a lock (see RT_FieldMap).
ZARN_API std::ostream& operator<<(std::ostream& os, const RT_FidField& fld);

}  // namespace WOX

#endif
