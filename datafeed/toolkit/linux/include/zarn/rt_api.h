#ifndef ZARN_RT_API_H
#define ZARN_RT_API_H

#include <zarn/KeyCounter.h>
#include <zarn/detail/RT_Consumer.h>
#include <zarn/detail/RT_Feature.h>
#include <zarn/detail/RT_FidField.h>
#include <zarn/detail/RT_Field.h>
#include <zarn/detail/RT_FieldMap.h>
#include <zarn/detail/RT_Message.h>
#include <zarn/detail/RT_Record.h>
#include <zarn/detail/RT_Request.h>
#include <zarn/detail/export.h>
#include <zarn/detail/rt_errno.h>

#include <cstddef>

namespace WOX {

// Process-wide operations that need no consumer.
//
// The property store: one name-to-text table per process, filled by the
// application from files or by calls and read by the connection engine for
// the settings an application leaves out (RT_CONNECTION, RT_HOST, RT_USER,
// RT_PASSWD).  It is built on first use and lives until the process ends.
// Every operation may be called from any thread; each holds the store's own
// lock for its whole run and takes no other lock inside it, so concurrent
// calls see whole updates.
class ZARN_API KZO {
public:
    // Bytes get_property writes into dest, the terminating NUL included.
    static const size_t MAX_PROPERTY_SIZE = 256;

    // Copies the property's first value, or def_val (null: the empty text)
    // when it is missing or has no value, into dest, which must hold
    // MAX_PROPERTY_SIZE bytes: the rest of them filled with NUL, a longer
    // value cut to its first 255 bytes.  Returns the length copied.  A null
    // name reads as a missing property; a null dest writes nothing.
    static size_t get_property(const char* name, char* dest, const char* def_val);
    // Makes value (null: the empty text) the property's only value.  A null
    // name is ignored.
    static void set_property(const char* name, const char* value);
    // Reads a configuration file or an http URL into the store, expanding
    // %variables%: with append false it replaces every property, with append
    // true it adds to them.  RT_E_NOT_FOUND when the source cannot be read.
    static rt_errno load_properties(const char* uri, bool append);
};

}  // namespace WOX

#endif
