/*
 * Takes a client tag through client_subs to its entry in server_subs and, once no client is left
 * there, lets the state decide between erasing the entry, sending a cancel and waiting for a
 * running callback. Calls enter under the consumer lock and go through cancel_internal and
 * cancel_client to detach_from_server, which calls cancel_server. An entry whose cancel was sent
 * stays as STATE_PENDING_DISCONNECT until handle_data sees the closing message and calls
 * cancel_server again. The clear functions empty the tables for disconnect without sending
 * cancels.
 */
#include <zarn/private/RT_Consumer.h>
#include <zarn/private/RT_FilterBase.h>
#include <zarn/private/logger_internal.h>

#include <string>
#include <vector>

// Cancels: a client leaves its server subscription, and the server
// subscription is cancelled as its state requires once its last client has
// gone; bulk masters take their members with them.
namespace WOX {

namespace {

void debug_app(const char* file, int line, const char* text)
{
    if (Logger::is_debug(DEB_APP)) log_debug_text(file, line, DEB_APP, text);
}

}  // namespace

rt_errno RT_Consumer::cancel(int tag, void** closure)
{
    consumer_trace(__FILE__, __LINE__,
                   [&](std::ostream& os) { os << "cancel(" << tag << ", " << static_cast<void*>(closure); });
    if (!impl) return RT_E_INVAL;
    return impl->cancel(tag, closure);
}

rt_errno RT_ConsumerImpl::cancel(int tag, void** closure)
{
    // The lock is recursive, so a callback run by dispatch may cancel a tag, its own included.
    ScopedLock<RT_ConsumerImpl> guard(*this);
    return cancel_internal(tag, closure);
}

rt_errno RT_ConsumerImpl::cancel_internal(int tag, void** closure)
{
    const auto it = client_subs.find(tag);
    if (it == client_subs.end() || it->second->tag == -1) {
        log_invalid_client_tag(__FILE__, __LINE__, tag);
        if (closure) *closure = nullptr;
        return RT_E_INVAL;
    }
    // A copy of the share: the entry goes away inside.
    const std::shared_ptr<ClntSubscription> clnt_s = it->second;
    return cancel_client(clnt_s, closure);
}

// Call it after the erase from client_subs, which is how it knows a tag is gone. It trims from the
// back, where next_cb_client takes its tags: with {4, 7, 9} and 9 cancelled, {4, 7} remains. A
// cancelled tag further forward stays until next_cb_client finds no entry for it.
void RT_ConsumerImpl::drop_cancelled_clients()
{
    std::vector<int>& tags = dispatch_batch.clients();
    while (!tags.empty() && !client_subs.get(tags.back())) tags.pop_back();
    if (tags.empty()) dispatch_batch.end_empty_round();
}

void RT_ConsumerImpl::detach_from_server(const ClntSubscription& clnt_s)
{
    const auto it = server_subs.find(clnt_s.srv_tag);
    if (it == server_subs.end()) {
        log_error_text(__FILE__, __LINE__,
                       "Subscription with tag " + std::to_string(clnt_s.tag) + " has a server tag of " +
                           std::to_string(clnt_s.srv_tag) + ", but no server subscription with this tag exists\n");
        return;
    }
    SrvSubscription& srv_s = *it->second;
    // tag_pointer is the client's own position in this list; handle_pending renews it when it
    // moves a client to another subscription.
    srv_s.clnt_tags.erase(clnt_s.tag_pointer);
    // This may erase the entry, so srv_s must not be used afterwards.
    if (srv_s.clnt_tags.empty()) cancel_server(srv_s.tag);
}

rt_errno RT_ConsumerImpl::cancel_client(const std::shared_ptr<ClntSubscription>& clnt_s, void** closure)
{
    if (clnt_s->is_bulk_master()) return cancel_bulk_client(clnt_s, closure);

    std::shared_ptr<ClntSubscription> master;
    if (clnt_s->is_bulk) {
        const auto it = client_subs.find(clnt_s->bulk_info.master_tag);
        if (it != client_subs.end()) master = it->second;
        ScopedLock<ClntSubscription> bulk_guard(master ? *master : *clnt_s, master != nullptr);
        if (!master || !master->is_bulk_master() || !master->bulk_info.tags) {
            log_error_text(__FILE__, __LINE__,
                           "Invalid master bulk subscription or the master bulk subscription has been cancelled "
                           "while cancelling this non-master bulk subscription.\n");
            return RT_E_NOT_FOUND;
        }
        // Taken out before the master is looked at below, so that cancelling the master cannot
        // detach this client a second time. With members {11, 12}, cancelling 11 leaves {12};
        // cancelling 12 then empties the set and ends the master too.
        master->bulk_info.tags->erase(clnt_s->tag);
    }

    detach_from_server(*clnt_s);
    if (closure) *closure = clnt_s->closure;

    rt_errno rc = RT_NO_ERROR;
    if (master && master->bulk_info.tags->empty()) {
        debug_app(__FILE__, __LINE__, "Cancelling empty master bulk subscription.\n");
        // Writes the closure again, with the master's; request_internal gives master and members
        // the same one.
        rc = cancel_bulk_client(master, closure);
    }
    client_subs.erase(clnt_s->tag);
    drop_cancelled_clients();
    return rc;
}

rt_errno RT_ConsumerImpl::cancel_bulk_client(const std::shared_ptr<ClntSubscription>& bulk_clnt_s, void** closure)
{
    ScopedLock<ClntSubscription> bulk_guard(*bulk_clnt_s);
    if (!bulk_clnt_s->is_bulk_master() || !bulk_clnt_s->local_only || !bulk_clnt_s->bulk_info.tags) {
        debug_app(__FILE__, __LINE__, "Invalid function call or subscription has already been cancelled.\n");
        return RT_NO_ERROR;
    }
    debug_app(__FILE__, __LINE__, "Cancelling master bulk subscription.\n");
    const TagsType& members = *bulk_clnt_s->bulk_info.tags;
    debug_app(__FILE__, __LINE__, "Cancelling all underlying tags.\n");
    for (int member_tag : members) {
        const auto it = client_subs.find(member_tag);
        if (it == client_subs.end()) continue;  // a member set naming no member: nothing of ours to touch
        const std::shared_ptr<ClntSubscription> member = it->second;
        // Not cancel_client, which would erase the tag from the set this loop is walking.
        detach_from_server(*member);
        client_subs.erase(member_tag);
    }
    bulk_clnt_s->bulk_info.tags->clear();
    if (closure) *closure = bulk_clnt_s->closure;
    // The caller's share keeps the master alive past this erase, as bulk_guard still has to unlock
    // it.
    client_subs.erase(bulk_clnt_s->tag);
    drop_cancelled_clients();
    return RT_NO_ERROR;
}

// A filter can hear of one tag twice: when the cancel is sent, and when the server's closing
// message brings handle_data back here.
rt_errno RT_ConsumerImpl::cancel_server(int srv_tag)
{
    // Filters hear of every cancel, also of one that fails below.
    for (RT_FilterBase* filter : m_filters)
        if (filter && filter->is_active()) filter->on_cancel(srv_tag);

    const auto it = server_subs.find(srv_tag);
    if (it == server_subs.end()) {
        log_error_text(__FILE__, __LINE__, "cancel_server on tag that does not exist:" + std::to_string(srv_tag) + "\n");
        return RT_E_INVAL;
    }
    SrvSubscription& srv_s = *it->second;
    switch (srv_s.state) {
    case SrvSubscription::STATE_EMPTY:
    case SrvSubscription::STATE_PENDING_DISCONNECT:
        log_error_text(__FILE__, __LINE__,
                       "cancel_server on empty, or cancelled already tag:" + std::to_string(srv_tag) + "\n");
        return RT_E_INVAL;
    case SrvSubscription::STATE_PENDING_SERVICE_ATTACH:
    case SrvSubscription::STATE_STALE_DISCONNECTED:
        // The server never heard of it, or has dropped it already.
        server_subs.erase(it);
        return RT_NO_ERROR;
    case SrvSubscription::STATE_CONNECTED:
    case SrvSubscription::STATE_STALE_CONNECTED:
        // Without this, handle_pending would attach a new request for the same record to a
        // subscription that is ending.
        srv_sub_map.erase(std::make_pair(srv_s.service, srv_s.key));
        srv_s.state = SrvSubscription::STATE_PENDING_DISCONNECT;
        connection.add_cancel(srv_tag);
        return RT_NO_ERROR;
    // srv_sub_map is left alone: an entry is made with the first complete image, and for a
    // duplicate found by handle_pending it belongs to the older subscription, which goes on
    // serving.
    case SrvSubscription::STATE_PENDING_CONNECT:
        srv_s.state = SrvSubscription::STATE_PENDING_DISCONNECT;
        connection.add_cancel(srv_tag);
        return RT_NO_ERROR;
    case SrvSubscription::STATE_DISCONNECTED:
        // The stream has ended, so no cancel is sent. end_cb calls again with CB_CANCEL_DEFERRED
        // set, which passes this test and reaches the erase.
        if (srv_s.in_cb == SrvSubscription::CB_RUNNING) {
            // Removed by dispatch once the running callback returns.
            srv_s.in_cb = SrvSubscription::CB_CANCEL_DEFERRED;
            return RT_NO_ERROR;
        }
        srv_s.in_cb = SrvSubscription::CB_NONE;
        server_subs.erase(it);
        return RT_NO_ERROR;
    }
    log_error_text(__FILE__, __LINE__,
                   "Unknown tag state: " + std::to_string(static_cast<uint32_t>(srv_s.state)) +
                       " tag:" + std::to_string(srv_tag) + "\n");
    return RT_NO_ERROR;
}

void RT_ConsumerImpl::clear_server_subs()
{
    for (const auto& entry : server_subs) {
        for (RT_FilterBase* filter : m_filters)
            if (filter) filter->on_cancel(entry.first);
        // Tells end_cb, once the callback returns, that the tables are gone; it then clears the
        // subscription and returns RT_E_NO_CONN. This replaces a deferred cancel as well, whose
        // entry no longer exists.
        if (entry.second->in_cb != SrvSubscription::CB_NONE) entry.second->in_cb = SrvSubscription::CB_TABLES_CLEARED;
    }
    server_subs.clear();
    srv_sub_map.clear();
}

// Skips cancel_client: disconnect has already dropped the server subscriptions these clients
// pointed to.
void RT_ConsumerImpl::clear_clnt_subs()
{
    client_subs.clear();
}

}  // namespace WOX
