#ifndef WOXRTC_PRIVATE_CLOSURES_C_H
#define WOXRTC_PRIVATE_CLOSURES_C_H

// The C interface's callback wrapping and closure bookkeeping, shared by the
// consumer handles and the default-consumer functions.  Internal to the
// library.
//
// The object interface sees one C++ callback (msg_cb_wrapper or
// ctrl_cb_wrapper) whose closure is the address of a record holding the
// application's C callback and closure.  Records live in std::map nodes, so
// their addresses stay put while other records come and go; a record is
// erased only once the consumer no longer holds its address.  The wrappers
// copy the record before calling the application, so a callback may cancel
// its own subscription or delete the consumer handle.
//
// Threads: nothing here takes a lock.  The maps of one book are changed by
// request, cancel, update_cb and detach, which must not run at the same time
// on several threads; the consumer calls the wrappers under its own lock.

#include <RT_Api_C.h>

#include <zarn/detail/RT_Consumer.h>
#include <zarn/detail/RT_Message.h>
#include <zarn/detail/RT_Record.h>
#include <zarn/detail/RT_Request.h>

#include <map>

struct MsgCbWrapperClosure {
    MesgCB_C cb;
    void* closure;
};

struct CtrlCbWrapperClosure {
    CtrlCB_C cb = nullptr;
    void* closure = nullptr;
};

namespace WOX {
namespace CApi {

typedef std::map<int, MsgCbWrapperClosure> WrappedClosures; // closure id -> record
typedef std::map<int, int> TagToMapId;                      // client tag -> closure id

// The closure records of one consumer, over maps and a counter that the
// owner keeps (a consumer handle, or the exported kzo_ data).  Ids start at 1.
class ClosureBook {
public:
    ClosureBook(int& next_map_id, WrappedClosures& closures, TagToMapId& tags)
        : m_next_map_id(next_map_id), m_closures(closures), m_tags(tags)
    {
    }

    // c.request with the callback wrapped; the tag's entry is made whenever
    // the consumer made a subscription (also on RT_E_NO_SERV, RT_E_NO_CONN).
    rt_errno request(RT_Consumer& c, const RT_Request& req, MesgCB_C cb, void* closure, int* tag);
    // c.cancel; on success the tag's record and entry go.  closure_out (when
    // given) receives the application closure, NULL when the consumer
    // returned none.
    rt_errno cancel(RT_Consumer& c, int tag, void** closure_out);
    // c.update_cb with the new callback wrapped like a requested one; on
    // success the tag points at the new record and the old record goes, on
    // failure the new record goes.  old_closure_out as closure_out above.
    rt_errno update_cb(RT_Consumer& c, int tag, MesgCB_C cb, void* closure, void** old_closure_out);
    // c.get_record(tag, r, ...) with the client's application closure
    // unwrapped into closure_out when given.
    rt_errno get_record(const RT_Consumer& c, int tag, RT_Record& r, void** closure_out) const;
    // Takes every callback of this book, and the control record ctrl, off c,
    // so that a consumer outliving the book calls none of them again.
    void detach(RT_Consumer& c, const CtrlCbWrapperClosure& ctrl) const noexcept;

private:
    // The application closure behind what the consumer holds for tag: the
    // record's closure when it is this book's record of the tag, else the
    // pointer as it is (a closure registered elsewhere).
    void* unwrap(int tag, void* held) const;
    // This book's record of tag, or null.
    const MsgCbWrapperClosure* record_of(int tag) const;
    void forget(int tag);

    int& m_next_map_id;
    WrappedClosures& m_closures;
    TagToMapId& m_tags;
};

// Stores cb and closure in ctrl (the closure held so far to old_closure when
// given) and makes ctrl_cb_wrapper over ctrl c's control callback, under c's
// lock, so that a dispatch never reads a half-written record.
void set_ctrl_cb(RT_Consumer& c, CtrlCbWrapperClosure& ctrl, CtrlCB_C cb, void* closure, void** old_closure);

} // namespace CApi
} // namespace WOX

extern "C" {
// The message callback the object interface calls: hands copies of msg and
// rec in new handles to the record's callback and deletes them afterwards.
// A NULL closure or a record without callback calls nothing.
RT_C_API void msg_cb_wrapper(int tag, const WOX::RT_Message* msg, const WOX::RT_Record* rec, void* closure);
// The same for connection events, over a CtrlCbWrapperClosure.
RT_C_API void ctrl_cb_wrapper(bool is_connected, const WOX::RT_Message* msg, void* closure);

// The closure book of the default consumer's KZO_ functions.
RT_C_API extern WOX::CApi::WrappedClosures kzo_wrapped_closures;
RT_C_API extern WOX::CApi::TagToMapId kzo_tag_to_map_id;
RT_C_API extern int kzo_next_map_id;
}

#endif
