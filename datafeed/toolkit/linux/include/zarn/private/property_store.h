#ifndef ZARN_PRIVATE_PROPERTY_STORE_H
#define ZARN_PRIVATE_PROPERTY_STORE_H

#include <string>

// The engine's read of a process-wide property: what KZO::get_property
// gives, and whether the value held was longer than that, so that a caller
// knows a value cut to the limit is cut.  Any thread; takes the property
// store's lock (innermost) for the read.
namespace WOX {

struct PropertyValue {
    std::string text;  // at most KZO::MAX_PROPERTY_SIZE - 1 bytes
    bool cut = false;  // the value held is longer than text
};

// The property's first value, or def_val (null: the empty text) when it is
// missing or has no value.
PropertyValue read_property(const char* name, const char* def_val);

}  // namespace WOX

#endif
