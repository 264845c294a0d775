#ifndef ZARN_DETAIL_RT_FIELDMAP_H
#define ZARN_DETAIL_RT_FIELDMAP_H

#include <zarn/detail/export.h>
#include <zarn/detail/rt_errno.h>

#include <cstddef>

namespace WOX {

class RT_FieldMapImpl;

// The field dictionary: FID to name and type, and name back to FID, read
// from XML documents whose elements "Field" carry the attributes name, id
// and type (other elements, and Fields lacking one of the three, are
// skipped).  Entries keep load order, duplicates included: a FID listed
// twice takes its later entry, a name listed twice keeps its earlier FID.
//
// One map may be installed as the process-wide default; the FID-pair,
// message and record printers name fields from it.  The default pointer is
// read without a lock: install the default before starting consumers and
// replace or destroy it only while nothing prints.  Look-ups change nothing
// and may run on several threads at once; append must not run alongside any
// other use of the same map.
class ZARN_API RT_FieldMap {
public:
    // The numeric value of the XML "type" attribute; any number read is kept.
    enum FieldType : int {
        RT_NullType = 0,  // also the answer for a FID without entry
        RT_CharType = 1,
        RT_StringType = 2,
        RT_IntegerType = 3,
        RT_PriceType = 4,
        RT_DecimalType = 5,
        RT_Reserved = 6,
        RT_Enumeration = 7,
        RT_DateType = 8,
        RT_TimeType = 9,
        RT_Integer64 = 10,
    };
    // For callers that size name buffers; loading does not enforce them.
    enum { MAX_FIELD_NAME_SIZE = 128, MAX_FIELD_NAME_DESCR = 256 };

    // A new map loaded from a file, or from size bytes of XML text; null when
    // the source cannot be opened (the current default is then kept).  The
    // caller owns the result.  With mk_default true the new map becomes the
    // default and the map installed before it is DESTROYED: pointers to the
    // old default are dangling afterwards.
    static RT_FieldMap* create(const char* filename, bool mk_default);
    static RT_FieldMap* create(const char* data, size_t size, bool mk_default);
    // Destroys map (null does nothing); a default map stops being it.
    static void destroy(RT_FieldMap* map);
    // Installs map (may be null) as the default and hands back the previous
    // default undestroyed, owned by the caller again.
    static RT_FieldMap* set_default(RT_FieldMap* map);
    static RT_FieldMap* get_default();

    RT_FieldMap();
    ~RT_FieldMap();  // a default map uninstalls itself
    RT_FieldMap(const RT_FieldMap&) = delete;
    RT_FieldMap& operator=(const RT_FieldMap&) = delete;

    // Adds the entries of one more document.  RT_E_NOT_FOUND when the file
    // cannot be opened, RT_E_RESOURCE when the text cannot; malformed XML
    // keeps what was read before the fault and succeeds.
    rt_errno append(const char* filename);
    rt_errno append(const char* data, size_t size);

    // Names returned are owned by the map and valid until it is destroyed or
    // appended to.  A FID without entry gives default_if_not_found itself.
    const char* get_name(int fid, const char* default_if_not_found) const;
    // A name that starts with a decimal digit is read as a number, without a
    // look-up; otherwise the FID of the name's entry, 0 when none (or null).
    int get_id(const char* name) const;
    // The same, also storing the entry's type (RT_NullType without entry)
    // when type is not null.
    int get_id(const char* name, FieldType* type) const;
    FieldType get_type(int fid) const;

    // Entries in load order, duplicates included; out of range gives null,
    // 0 and RT_NullType.
    unsigned int count() const;
    const char* get_name_by_idx(unsigned int idx) const;
    int get_id_by_idx(unsigned int idx) const;
    FieldType get_type_by_idx(unsigned int idx) const;

private:
    RT_FieldMapImpl* m_impl;  // owned
};

}  // namespace WOX

#endif
