/*
 * Bridges C callbacks to the consumer's C++ callback interface. For a subscription the book stores
 * a record of the C function and its closure and gives the consumer the record's address;
 * msg_cb_wrapper reads the record back and calls the C function. m_tags leads from tag to id and
 * m_closures from id to record, so a record must stay in place as long as the consumer points to
 * it. Connection events take a similar path through a CtrlCbWrapperClosure.
 */
#include <private/closures_c.h>

#include <RT_Message_C.h>
#include <RT_Record_C.h>
#include <private/handles_c.h>

#include <zarn/private/RT_Consumer.h>

#include <memory>

namespace WOX {
namespace CApi {

rt_errno ClosureBook::request(RT_Consumer& c, const RT_Request& req, MesgCB_C cb, void* closure, int* tag)
{
    // Keyed by a fresh id, as the tag is unknown until the consumer answers. With id 7 and tag 3,
    // m_closures holds 7 and m_tags maps 3 to 7.
    const int id = ++m_next_map_id;
    MsgCbWrapperClosure& record = m_closures.emplace(id, MsgCbWrapperClosure{cb, closure}).first->second;
    const rt_errno rc = c.request(req, msg_cb_wrapper, &record, tag);
    // RT_E_INVAL is the one answer that leaves no subscription behind (and
    // maybe no tag written); every other one holds the record's address.
    if (rc == RT_E_INVAL || tag == nullptr)
        m_closures.erase(id);
    else
        m_tags.emplace(*tag, id);
    return rc;
}

rt_errno ClosureBook::cancel(RT_Consumer& c, int tag, void** closure_out)
{
    void* held = nullptr;
    const rt_errno rc = c.cancel(tag, &held);
    // Read through the record before forget() frees it.
    if (closure_out) *closure_out = unwrap(tag, held);
    if (rc == RT_NO_ERROR) forget(tag);
    return rc;
}

rt_errno ClosureBook::update_cb(RT_Consumer& c, int tag, MesgCB_C cb, void* closure, void** old_closure_out)
{
    // Both records exist until the consumer answers. If tag 3 had id 7 and this is 8, success
    // drops 7 and maps 3 to 8; failure drops 8 and leaves 3 on 7.
    const int id = ++m_next_map_id;
    MsgCbWrapperClosure& record = m_closures.emplace(id, MsgCbWrapperClosure{cb, closure}).first->second;
    void* held = nullptr;
    const rt_errno rc = c.update_cb(tag, msg_cb_wrapper, &record, &held);
    if (old_closure_out) *old_closure_out = unwrap(tag, held);
    if (rc != RT_NO_ERROR) {
        m_closures.erase(id);
        return rc;
    }
    // Must precede the emplace, which would leave an existing entry for the tag unchanged.
    forget(tag);
    m_tags.emplace(tag, id);
    return rc;
}

rt_errno ClosureBook::get_record(const RT_Consumer& c, int tag, RT_Record& r, void** closure_out) const
{
    void* held = nullptr;
    const rt_errno rc = c.get_record(tag, r, closure_out ? &held : nullptr);
    if (closure_out) *closure_out = unwrap(tag, held);
    return rc;
}

// Clears the consumer's pointers to this book's records and to ctrl under the body's lock, so they
// can be freed while the consumer lives on. Subscriptions holding another closure are left alone.
void ClosureBook::detach(RT_Consumer& c, const CtrlCbWrapperClosure& ctrl) const noexcept
{
    RT_ConsumerImpl* body = c.impl;
    if (body == nullptr) return;
    ScopedLock<RT_ConsumerImpl> guard(*body);
    for (const auto& entry : body->client_subs) {
        ClntSubscription& clnt_s = *entry.second;
        const MsgCbWrapperClosure* ours = record_of(entry.first);
        if (ours == nullptr || clnt_s.closure != ours) continue;
        clnt_s.cb = nullptr;
        clnt_s.closure = nullptr;
    }
    if (body->conn_ctrl_closure == &ctrl) {
        body->connection_ctrl_cb = nullptr;
        body->conn_ctrl_closure = nullptr;
    }
}

// Turns the record's address back into the C caller's closure. Anything else, null included, is
// returned unchanged.
void* ClosureBook::unwrap(int tag, void* held) const
{
    const MsgCbWrapperClosure* ours = record_of(tag);
    return ours != nullptr && ours == held ? ours->closure : held;
}

const MsgCbWrapperClosure* ClosureBook::record_of(int tag) const
{
    const auto t = m_tags.find(tag);
    if (t == m_tags.end()) return nullptr;
    const auto r = m_closures.find(t->second);
    return r == m_closures.end() ? nullptr : &r->second;
}

void ClosureBook::forget(int tag)
{
    const auto t = m_tags.find(tag);
    if (t == m_tags.end()) return;
    // The tag entry goes last, because t still supplies the record's id here.
    m_closures.erase(t->second);
    m_tags.erase(t);
}

void set_ctrl_cb(RT_Consumer& c, CtrlCbWrapperClosure& ctrl, CtrlCB_C cb, void* closure, void** old_closure)
{
    struct Held {
        const RT_Consumer& c;
        explicit Held(const RT_Consumer& k) : c(k) { c.lock(); }
        ~Held() { c.unlock(); }
    } held(c);
    // Read from ctrl, since the consumer itself is given only the address of ctrl. The lock keeps
    // cb and closure a matching pair for code that takes it too.
    if (old_closure) *old_closure = ctrl.closure;
    ctrl.cb = cb;
    ctrl.closure = closure;
    c.set_connection_ctrl_cb(ctrl_cb_wrapper, &ctrl, nullptr);
}

} // namespace CApi
} // namespace WOX

namespace {

struct MessageDeleter {
    void operator()(RTMessage* m) const { RT_Message_delete(m); }
};
struct RecordDeleter {
    void operator()(RTRecord* r) const { RT_Record_delete(r); }
};

} // namespace

extern "C" {

void msg_cb_wrapper(int tag, const WOX::RT_Message* msg, const WOX::RT_Record* rec, void* closure)
{
    if (closure == nullptr) return;
    // A copy: the callback may cancel the subscription, which frees the record.
    const MsgCbWrapperClosure wrapped = *static_cast<const MsgCbWrapperClosure*>(closure);
    if (wrapped.cb == nullptr) return;
    // The handles are deleted on return, so the C callback must neither keep nor delete them.
    std::unique_ptr<RTMessage, MessageDeleter> m(RT_Message_new_impl(msg));
    std::unique_ptr<RTRecord, RecordDeleter> r(RT_Record_new_impl(rec));
    // Without its handles (out of memory, logged) the message is not handed on.
    if (m && r) wrapped.cb(tag, m.get(), r.get(), wrapped.closure);
}

void ctrl_cb_wrapper(bool is_connected, const WOX::RT_Message* msg, void* closure)
{
    if (closure == nullptr) return;
    // Copied because the callback may install another pair in the same ctrl.
    const CtrlCbWrapperClosure wrapped = *static_cast<const CtrlCbWrapperClosure*>(closure);
    if (wrapped.cb == nullptr) return;
    std::unique_ptr<RTMessage, MessageDeleter> m(RT_Message_new_impl(msg));
    if (m) wrapped.cb(is_connected, m.get(), wrapped.closure);
}
}
