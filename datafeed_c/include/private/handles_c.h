#ifndef WOXRTC_PRIVATE_HANDLES_C_H
#define WOXRTC_PRIVATE_HANDLES_C_H

// What the C interface's handles hold, and the few exported functions whose
// arguments are C++ types (the callback wrappers and the view-filling
// functions use them).  Internal to the library.

#include <RT_Api_C.h>

#include <zarn/KeyCounter.h>
#include <zarn/detail/RT_FidField.h>
#include <zarn/detail/RT_Field.h>
#include <zarn/detail/RT_FieldMap.h>
#include <zarn/detail/RT_Message.h>
#include <zarn/detail/RT_Record.h>
#include <zarn/detail/RT_Request.h>

#include <memory>

namespace WOX {
namespace CApi {
// Each handle owns its object; ptr is null only in a handle whose object
// could not be made, and every function refuses such a handle.
template <typename Object> struct OwningHandle {
    std::unique_ptr<Object> ptr;
};
} // namespace CApi
} // namespace WOX

struct RTRequestHandle : WOX::CApi::OwningHandle<WOX::RT_Request> {};
struct RTMessageHandle : WOX::CApi::OwningHandle<WOX::RT_Message> {};
struct RTRecordHandle : WOX::CApi::OwningHandle<WOX::RT_Record> {};
struct RTFieldHandle : WOX::CApi::OwningHandle<WOX::RT_Field> {};
struct RTFidFieldHandle : WOX::CApi::OwningHandle<WOX::RT_FidField> {};
struct KeyCounterHandle : WOX::CApi::OwningHandle<WOX::KeyCounter> {};
// Made by RT_FieldMap::create and released through RT_FieldMap::destroy;
// null when the map's source could not be read.
struct RTFieldMapHandle {
    WOX::RT_FieldMap* ptr = nullptr;
};
// An iterator refers into the object it was taken from; initialized stays
// false until begin or end stores a position.
struct MessageIteratorHandle {
    WOX::RT_Message::const_iterator ptr;
    bool initialized = false;
};
struct RecordIteratorHandle {
    WOX::RT_Record::const_iterator ptr;
    bool initialized = false;
};

// The C enumerations travel by value into the object interface.
namespace WOX {
namespace CApi {
constexpr bool same_value(int c_value, int object_value)
{
    return c_value == object_value;
}
} // namespace CApi
} // namespace WOX
static_assert(WOX::CApi::same_value(RT_NO_ERROR, WOX::RT_NO_ERROR) &&
                  WOX::CApi::same_value(RT_E_START, WOX::RT_E_START) &&
                  WOX::CApi::same_value(RT_E_INVAL, WOX::RT_E_INVAL) &&
                  WOX::CApi::same_value(RT_E_END, WOX::RT_E_END),
              "rt_errno_c mirrors rt_errno");
static_assert(WOX::CApi::same_value(REQUEST_TYPE_LOGOUT, WOX::RT_Request::REQUEST_TYPE_LOGOUT) &&
                  WOX::CApi::same_value(SYMBOL_TYPE_SEDOL, WOX::RT_Request::SYMBOL_TYPE_SEDOL),
              "the request enumerations mirror RT_Request's");
static_assert(WOX::CApi::same_value(RT_FieldType_Integer64, WOX::RT_FieldMap::RT_Integer64),
              "FieldType mirrors RT_FieldMap::FieldType");
static_assert(sizeof(rt_errno_c) == 4 && sizeof(FieldType) == 4, "32-bit enumerations");

extern "C" {
// New handles over copies of the objects the consumer hands its callbacks;
// a null pointer gives an empty object.
RT_C_API RTMessage* RT_Message_new_impl(const WOX::RT_Message* msg);
RT_C_API RTRecord* RT_Record_new_impl(const WOX::RT_Record* rec);
// f takes other's view when other has a pointer; otherwise f stays as it was.
RT_C_API void RT_Field_swap(RTField* f, WOX::RT_Field other);
// h takes other's FID and view.
RT_C_API void RT_FidField_swap(RTFidField* h, WOX::RT_FidField other);
}

#endif
