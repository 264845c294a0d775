/*
 * Turns the SERVICE_NAME fields of a message into changes to the set of available services and to
 * the state of the server subscriptions on those services. A disconnect walks the server
 * subscriptions, queues their clients in the dispatch batch, shows the stale message to the
 * filters, then calls the clients one by one. A reconnect walks the client subscriptions instead,
 * since each holds the request to send again. Stale subscriptions shared by several clients are
 * split on the way, so that each client recovers under its own server tag. Only the public query
 * takes the consumer lock here; the RT_ConsumerImpl methods take none themselves.
 */
#include <zarn/detail/fids.h>
#include <zarn/private/RT_Consumer.h>
#include <zarn/private/logger_internal.h>
#include <zarn/utils/string.h>

#include <algorithm>
#include <string>
#include <vector>

// Services coming and going: the set of services up, and the subscriptions
// of a lost service or connection marked stale and requested again when it
// comes back.
namespace WOX {

namespace {

// The SERVICE_NAME fields of msg, in field order.
std::vector<std::string> service_names(const RT_Message& msg)
{
    std::vector<std::string> names;
    for (int i = 0; i < msg.count(); ++i) {
        int fid = 0;
        int len = 0;
        const char* value = msg.get_by_idx(i, &fid, &len);
        // A field without a value still gives an entry, an empty name, so the list has one element
        // per SERVICE_NAME field and the null pointer never reaches the string constructor with a
        // length.
        if (fid == FIDS::SERVICE_NAME) names.emplace_back(value ? value : "", value ? static_cast<size_t>(len) : 0);
    }
    return names;
}

// Arrays, not pointers: sizeof then gives the text length, here 25 - 1 = 24 without the
// terminator. With a const char* it would give the pointer size.
const char SERVER_CLOSED[] = "Server Closed Connection";
const char RECONNECTING[] = "Reconnecting";

void set_stale_text(WOX::RT_Message& stale, bool line_gone)
{
    stale.set_stale(true, line_gone ? SERVER_CLOSED : "Service Closed Connection");
}

}  // namespace

void RT_ConsumerImpl::insert_services(const RT_Message* msg)
{
    for (const std::string& name : service_names(*msg)) {
        log_info_text(__FILE__, __LINE__, "Service: " + name + " connected and ready\n");
        available_services.insert(name);
    }
    // The default service changes only when the message brings a non-empty value; otherwise the
    // earlier one stays.
    int len = 0;
    const char* def = msg->get(FIDS::DEFAULT_SERVICE, &len);
    if (def && len > 0) default_service.assign(def, static_cast<size_t>(len));
}

void RT_ConsumerImpl::remove_services(const RT_Message* msg)
{
    for (const std::string& name : service_names(*msg)) available_services.erase(name);
}

void RT_ConsumerImpl::reconnect_services(const RT_Message* msg)
{
    for (const std::string& name : service_names(*msg)) handle_server_reconnect(name);
}

rt_errno RT_ConsumerImpl::disconnect_services(const RT_Message* msg, DispatchBatch::ControlInHand& control)
{
    const std::vector<std::string> names = service_names(*msg);
    // An empty list means every service to handle_server_disconnect, so a message that names none
    // must stop here or it would mark all subscriptions stale.
    if (names.empty()) return RT_NO_ERROR;
    return handle_server_disconnect(names, control);
}

// Replaces the content of msg with one field per available service. The first append that fails
// ends the list, so the result counts the fields that went in, which can be fewer than the
// services up.
size_t RT_ConsumerImpl::get_services(RT_Message* msg) const
{
    msg->clear();
    for (const std::string& name : available_services)
        if (msg->append(FIDS::SERVICE_NAME, name.c_str(), static_cast<int>(name.size())) != RT_NO_ERROR) break;
    return static_cast<size_t>(msg->count());
}

// An empty services list stands for the loss of the whole line. States change first, then the
// filters see the stale message, and the clients are called last, so a callback already finds its
// subscription in the new state.
rt_errno RT_ConsumerImpl::handle_server_disconnect(const std::vector<std::string>& services,
                                                   DispatchBatch::ControlInHand& control)
{
    const bool disconnect_all = services.empty();
    if (disconnect_all) {
        // Emptied in one go, which is why the walk below erases single entries only when services
        // are named.
        srv_sub_map.clear();
        log_error_text(__FILE__, __LINE__, "Service: ALL is disconnected\n");
    }
    for (const std::string& name : services) log_error_text(__FILE__, __LINE__, "Service: " + name + " is disconnected\n");
    // One round for every service named: an exception leaves one list of
    // the clients still to be called.
    std::vector<int>& clients = dispatch_batch.clients();

    // Shown the stale message: the streaming subscriptions, and the pending
    // ones, whose filters may hold part of an image that the re-request
    // will bring again whole.
    std::vector<int> stale_subs;
    std::vector<int> pending_cancels;
    for (const auto& entry : server_subs) {
        SrvSubscription& s = *entry.second;
        if (!disconnect_all && std::find(services.begin(), services.end(), s.service) == services.end()) continue;
        switch (s.state) {
        case SrvSubscription::STATE_PENDING_CONNECT:
            stale_subs.push_back(s.tag);
            // Only the first client is called while the request is still pending. With clients 3
            // and 4 waiting on one subscription, 3 gets the stale message; had the subscription
            // been connected, both would.
            if (!s.clnt_tags.empty()) clients.push_back(s.clnt_tags.front());
            s.state = SrvSubscription::STATE_STALE_DISCONNECTED;
            break;
        case SrvSubscription::STATE_CONNECTED:
        case SrvSubscription::STATE_STALE_CONNECTED:
            stale_subs.push_back(s.tag);
            clients.insert(clients.end(), s.clnt_tags.begin(), s.clnt_tags.end());
            if (caching_enabled) s.rec->set_stale(true, SERVER_CLOSED, static_cast<int>(sizeof SERVER_CLOSED - 1));
            s.state = SrvSubscription::STATE_STALE_DISCONNECTED;
            if (!disconnect_all && !s.key.empty()) srv_sub_map.erase(std::make_pair(s.service, s.key));
            break;
        case SrvSubscription::STATE_PENDING_DISCONNECT:
            // The stream is gone: its cancel needs no confirmation.
            s.state = SrvSubscription::STATE_DISCONNECTED;
            pending_cancels.push_back(s.tag);
            break;
        default:
            break;
        }
    }
    // Removed after the walk, which cancel_server would otherwise cut short.
    for (int tag : pending_cancels) cancel_server(tag);

    RT_Message stale;
    set_stale_text(stale, disconnect_all);
    // One message serves all subscriptions, with its tag rewritten for each. Only tags were kept
    // from the walk, so each is looked up again. As the message is stale, process_filters does not
    // apply it to the record.
    for (int srv_tag : stale_subs) {
        stale.set_tag(srv_tag);
        const auto it = server_subs.find(srv_tag);
        if (it == server_subs.end()) {
            log_error_text(__FILE__, __LINE__, "No server subscription with tag " + std::to_string(srv_tag) + " exists\n");
            continue;
        }
        process_filters(stale, *it->second->rec);
    }
    control.start_round();
    return call_stale_clients(stale);
}

// Calls the clients still left in the dispatch batch with a newly built stale message. States,
// records and filters are not touched again; line_gone only selects the text.
rt_errno RT_ConsumerImpl::run_stale_round(bool line_gone)
{
    RT_Message stale;
    set_stale_text(stale, line_gone);
    return call_stale_clients(stale);
}

// Works on the live client list of the dispatch batch, so the loop ends only because the calls
// inside it shorten that list. A callback result other than RT_NO_ERROR ends the round at once and
// is returned, with the remaining clients still listed.
rt_errno RT_ConsumerImpl::call_stale_clients(RT_Message& stale)
{
    const std::vector<int>& clients = dispatch_batch.clients();
    while (!clients.empty()) {
        const ClntSubscription* const clnt_s = next_cb_client(stale);
        // An exception from this callback then leaves the round owed only
        // while a client is left to call.
        drop_cancelled_clients();
        if (!clnt_s) continue;
        const auto srv = server_subs.find(clnt_s->srv_tag);
        if (srv == server_subs.end()) {
            log_error_text(__FILE__, __LINE__,
                           "No server subscription for tag " + std::to_string(clnt_s->srv_tag) + " exists\n");
            continue;
        }
        // This copy keeps the subscription and its record alive through the callback, even if its
        // entry leaves server_subs meanwhile.
        const std::shared_ptr<SrvSubscription> srv_s = srv->second;
        // Falls back to the key of the client's own request when the server subscription has none.
        const std::string& key = srv_s->key.empty() ? clnt_s->req.rep->key : srv_s->key;
        stale.set_key(key.c_str(), static_cast<int>(key.size()));
        // A subscription whose first answer never came shows the stale message itself.
        RT_Record local;
        RT_Record* rec = srv_s->rec.get();
        if (caching_enabled && !holds_image(*rec)) {
            local = RT_Record(stale);
            rec = &local;
        }
        const rt_errno rc = invoke_cb(srv_s.get(), clnt_s->cb, clnt_s->tag, &stale, rec, clnt_s->closure);
        if (rc != RT_NO_ERROR) return rc;
    }
    return RT_NO_ERROR;
}

// Moves one client to a new server subscription with the same state, key and service, and with a
// copy of the image when caching. The client's list position, its server tag and the tag in its
// request must change together, since the request is sent under that tag and later lookups go
// through it.
std::shared_ptr<SrvSubscription> RT_ConsumerImpl::split_off(ClntSubscription& clnt_s, SrvSubscription& srv_s)
{
    // Must come before tag_pointer is reassigned below, as it still refers to the old list.
    srv_s.clnt_tags.erase(clnt_s.tag_pointer);
    const int new_tag = next_server_tag++;
    auto own = std::make_shared<SrvSubscription>();
    server_subs.set(new_tag, own);
    own->tag = new_tag;
    own->state = srv_s.state;
    own->key = srv_s.key;
    own->service = srv_s.service;
    if (caching_enabled) *own->rec = *srv_s.rec;
    clnt_s.tag_pointer = own->clnt_tags.insert(own->clnt_tags.end(), clnt_s.tag);
    clnt_s.srv_tag = new_tag;
    clnt_s.req.rep->tag = new_tag;
    return own;
}

void RT_ConsumerImpl::handle_server_reconnect(const std::string& serv_name)
{
    // Counts stale subscriptions requested again; held requests sent for the first time are not
    // included.
    unsigned num_recovered = 0;
    for (const auto& entry : client_subs) {
        ClntSubscription& clnt_s = *entry.second;
        // Skipped before the server tag is looked up, so these entries do not log a missing server
        // subscription.
        if (clnt_s.tag == -1 || clnt_s.local_only) continue;
        const auto srv = server_subs.find(clnt_s.srv_tag);
        if (srv == server_subs.end()) {
            log_error_text(__FILE__, __LINE__,
                           "Subscription with tag " + std::to_string(clnt_s.tag) + " has a server tag of " +
                               std::to_string(clnt_s.srv_tag) +
                               ", but no server subscription with this tag exists\n");
            continue;
        }
        std::shared_ptr<SrvSubscription> srv_s = srv->second;
        if (srv_s->service != serv_name) continue;
        const bool bypass = clnt_s.req.rep->m_bypass_filters;
        if (srv_s->state == SrvSubscription::STATE_PENDING_SERVICE_ATTACH) {
            // Not on a line that has ended: still held, for the next "CONNECTED".
            if (!send_on_line(*clnt_s.req.rep)) continue;
            log_info_text(__FILE__, __LINE__,
                          "DEBUG: send held request S:" + srv_s->service + " K:" + srv_s->key +
                              " Req:" + to_string(clnt_s.req) + "\n");
            // The state change also stops other clients of this subscription from sending the
            // request again later in the walk.
            srv_s->state = SrvSubscription::STATE_PENDING_CONNECT;
            if (!bypass) tell_filters_request(clnt_s.tag, *clnt_s.req.rep);
        } else if (srv_s->state == SrvSubscription::STATE_STALE_DISCONNECTED) {
            // The last client keeps the old tag. With clients 7, 8 and 9 on server tag 40 and 41
            // as the next free tag, 7 moves to 41 and 8 to 42; 9 is then alone and stays on 40. If
            // a send fails, the split remains and the next reconnect finds a single client.
            const bool own_tag = srv_s->clnt_tags.size() > 1;
            if (own_tag) srv_s = split_off(clnt_s, *srv_s);
            if (Logger::is_debug(DEB_APP))
                log_debug_text(__FILE__, __LINE__, DEB_APP,
                               "DEBUG: recover S:" + srv_s->service + " K:" + srv_s->key +
                                   " Req:" + to_string(clnt_s.req) + "\n");
            if (caching_enabled && holds_image(*srv_s->rec))
                srv_s->rec->set_stale(true, RECONNECTING, static_cast<int>(sizeof RECONNECTING - 1));
            // Not on a line that has ended: still held for recovery.
            if (send_on_line(*clnt_s.req.rep)) {
                srv_s->state = SrvSubscription::STATE_PENDING_CONNECT;
                ++num_recovered;
            }
            // Under a new tag the request is new to the filters (a book per tag).
            if (own_tag && !bypass) tell_filters_request(clnt_s.tag, *clnt_s.req.rep);
        }
    }
    log_info_text(__FILE__, __LINE__,
                  "DEBUG: server reconnect: " + serv_name + ", recovered: " + std::to_string(num_recovered) + "\n");
}

// --- public ------------------------------------------------------------------

size_t RT_Consumer::get_services(RT_Message* msg) const
{
    consumer_trace(__FILE__, __LINE__, [&](std::ostream& os) {
        os << "get_services(";
        if (msg) os << *msg;
    });
    if (!impl || !msg) return 0;
    // Taken here because the RT_ConsumerImpl method walks available_services without locking.
    ScopedLock<RT_ConsumerImpl> guard(*impl);
    return impl->get_services(msg);
}

}  // namespace WOX
