/*
 * Turns a single request into a client entry in client_subs and, unless it is local-only, a server
 * entry in server_subs, each numbered from its own counter. The request then goes out on the
 * current line if its service is available, or waits in a pending state while the caller still
 * gets its tag. Later look-ups start at the client tag and follow srv_tag to the server entry,
 * which holds the record. The RT_Consumer methods trace, reject a missing body and take the
 * consumer lock; the RT_ConsumerImpl methods rely on that lock, except request, which takes it
 * itself.
 */
#include <zarn/private/RT_Consumer.h>
#include <zarn/private/RT_FilterBase.h>
#include <zarn/private/logger_internal.h>
#include <zarn/utils/string.h>

#include <sstream>
#include <string>

// Client and server subscriptions: making them for a single request, and
// looking them up by client tag.
namespace WOX {

// A key alone is enough: a record without fields but with a 5-byte key still counts as an image.
bool holds_image(const RT_Record& rec)
{
    int key_size = 0;
    rec.get_key(&key_size);
    return !rec.empty() || key_size > 0;
}

void log_invalid_client_tag(const char* file, int line, int tag)
{
    log_error_text(file, line, "Invalid client tag: " + std::to_string(tag) + "\n");
}

namespace {

}  // namespace

// Service and key keep their values, so a cleared entry still prints them. The record is let go
// here, so a pointer obtained earlier through get_record must not be used afterwards.
void SrvSubscription::clear()
{
    tag = -1;
    state = STATE_EMPTY;
    clnt_tags.clear();
    rec.reset();
}

std::ostream& operator<<(std::ostream& os, const SrvSubscription& s)
{
    os << "Srv subs, tag: " << s.tag << ", state: " << static_cast<uint32_t>(s.state) << ", svc: " << s.service
       << ", key: " << s.key << ", clients #: " << s.clnt_tags.size() << ", rec: ";
    if (s.rec)
        os << *s.rec;
    else
        os << "NULL";
    return os;
}

std::ostream& operator<<(std::ostream& os, const ClntSubscription& c)
{
    return os << "Client subs, clnt/svr tags[" << c.tag << "/" << c.srv_tag << "], req: " << c.req;
}

// Runs over both strings without a separator, so ("ab", "c") and ("a", "bc") hash alike and the
// map's equality test has to tell them apart. "ab" gives 97 * 5 + 98 = 583. The cast through
// signed char makes byte 0xFF count as -1 whether or not plain char is signed, and the sum wraps
// at 64 bits.
size_t SrvKeyHasher::operator()(const std::pair<std::string, std::string>& k) const
{
    uint64_t hash = 0;
    for (const std::string* text : {&k.first, &k.second})
        for (char c : *text) hash = hash * 5 + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(c)));
    return static_cast<size_t>(hash);
}

// --- body --------------------------------------------------------------------

std::shared_ptr<ClntSubscription> RT_ConsumerImpl::new_clnt_subscription(const RT_Request& req,
                                                                         const std::string& service,
                                                                         SrvSubscription::State srv_state,
                                                                         RT_Consumer::MesgCB cb, void* closure,
                                                                         bool local_only)
{
    const int clnt_tag = next_client_tag++;
    auto clnt_s = std::make_shared<ClntSubscription>();
    client_subs.set(clnt_tag, clnt_s);
    if (is_send_unchanged_fields) caching_enabled = true;
    clnt_s->tag = clnt_tag;
    clnt_s->req = req;
    clnt_s->cb = cb;
    clnt_s->closure = closure;
    clnt_s->local_only = local_only;
    // A local-only subscription ends here: it uses up no server tag, and its request is not
    // tagged.
    if (local_only) return clnt_s;

    const int srv_tag = next_server_tag++;
    auto srv_s = std::make_shared<SrvSubscription>();
    server_subs.set(srv_tag, srv_s);
    srv_s->tag = srv_tag;
    srv_s->state = srv_state;
    // Client and server entries now refer to each other: the server lists the client's tag, and
    // the client keeps its position in that list, which is usable only as long as the list keeps
    // its iterators valid.
    clnt_s->tag_pointer = srv_s->clnt_tags.insert(srv_s->clnt_tags.end(), clnt_tag);
    clnt_s->srv_tag = srv_tag;
    // The request carries the server tag, not the client tag the caller sees. request_internal
    // hands out this same rep for sending.
    clnt_s->req.rep->tag = srv_tag;
    srv_s->service = service;
    return clnt_s;
}

// Creates the subscription in every case and sets *tag, even when it returns an error.
// RT_E_NO_CONN and RT_E_NO_SERV therefore mean "queued", not "refused". tagged_req is set only
// with RT_NO_ERROR, when the caller has to send it.
rt_errno RT_ConsumerImpl::request_internal(const RT_Request& req, RT_Consumer::MesgCB cb, void* closure, int* tag,
                                           RT_RequestRep*& tagged_req)
{
    const std::string& key = req.rep->key;
    const size_t comma = key.find(',');
    // This only warns and does not shorten the key: for "A,B" the text names "A", and the request
    // goes on with its key as given.
    if (comma != std::string::npos)
        log_warn_text(__FILE__, __LINE__,
                      "Only the part before first ',' of the key field: " + key.substr(0, comma) +
                          " will be processed. If this is a bulk request, please use the other bulk request "
                          "interface.\n");
    const std::string service = req.rep->service.empty() ? default_service : req.rep->service;
    // On a line other than the one this consumer saw come up the request
    // waits, as while disconnected, for that line's "CONNECTED".
    const bool line_current = line_is_current();
    const bool available = line_current && available_services.count(service) != 0;
    auto clnt_s = new_clnt_subscription(
        req, service, available ? SrvSubscription::STATE_PENDING_CONNECT : SrvSubscription::STATE_PENDING_SERVICE_ATTACH,
        cb, closure, false);
    *tag = clnt_s->tag;
    if (available) {
        tagged_req = clnt_s->req.rep;
        return RT_NO_ERROR;
    }
    // The missing connection is reported first, because without a current line the list of
    // available services says nothing about this request.
    if (!is_connected || !line_current) return RT_E_NO_CONN;
    log_warn_text(__FILE__, __LINE__, "RT: No service, queuing req:" + to_string(req) + "\n");
    return RT_E_NO_SERV;
}

// A null tag is refused before a subscription exists, since the caller would have no way to refer
// to it later. The lock is held from creation to sending, so others taking it never see the entry
// half made.
rt_errno RT_ConsumerImpl::request(const RT_Request& req, RT_Consumer::MesgCB cb, void* closure, int* tag)
{
    ScopedLock<RT_ConsumerImpl> guard(*this);
    if (!tag) return RT_E_INVAL;
    RT_RequestRep* tagged_req = nullptr;
    const rt_errno rc = request_internal(req, cb, closure, tag, tagged_req);
    if (rc != RT_NO_ERROR) return rc;
    if (!send_on_line(*tagged_req)) {
        // The line ended just now: held like one made while disconnected.
        hold_for_next_line(*tag);
        return RT_E_NO_CONN;
    }
    // Filters hear of the request only after the connection has accepted it; one that was queued
    // returns earlier and is not announced here.
    if (!req.rep->m_bypass_filters) tell_filters_request(*tag, *tagged_req);
    return rc;
}

// The connection gets its own RT_RequestRep, separate from the one in the subscription. seen_line
// goes with it so that a request meant for a line that has ended is turned down; false tells the
// caller to hold it.
bool RT_ConsumerImpl::send_on_line(const RT_RequestRep& req)
{
    return connection.add_request_on_line(std::make_shared<RT_RequestRep>(req), seen_line);
}

// The tag must belong to an existing subscription. The server entry goes back from
// STATE_PENDING_CONNECT to the state request_internal gives a request whose service is not
// available. A local-only subscription has no server entry to change.
void RT_ConsumerImpl::hold_for_next_line(int clnt_tag)
{
    const ClntSubscription& clnt_s = *client_subs.at(clnt_tag);
    if (!clnt_s.local_only) server_subs.at(clnt_s.srv_tag)->state = SrvSubscription::STATE_PENDING_SERVICE_ATTACH;
}

// Filters are given the server tag, matching the tag inside the request. Empty slots and inactive
// filters are passed over, and an unknown client tag is ignored.
void RT_ConsumerImpl::tell_filters_request(int clnt_tag, const RT_RequestRep& req)
{
    const auto it = client_subs.find(clnt_tag);
    if (it == client_subs.end()) return;
    for (RT_FilterBase* filter : m_filters)
        if (filter && filter->is_active()) filter->on_request(it->second->srv_tag, req);
}

// Gives a pointer to the record the server subscription owns, or null with RT_E_INVAL when caching
// is off, the tag is unknown or no image has arrived.
rt_errno RT_ConsumerImpl::get_record(int srv_tag, RT_Record** r) const
{
    *r = nullptr;
    if (!caching_enabled) return RT_E_INVAL;
    const auto it = server_subs.find(srv_tag);
    if (it == server_subs.end() || !it->second->rec || !holds_image(*it->second->rec)) return RT_E_INVAL;
    *r = it->second->rec.get();
    return RT_NO_ERROR;
}

// A bad tag gives RT_E_INVAL and leaves *r alone; a good tag without a record gives RT_E_NOT_FOUND
// and a null *r, with the closure still filled in. The public overloads depend on this difference.
rt_errno RT_ConsumerImpl::get_record(int clnt_tag, RT_Record** r, void** closure) const
{
    const auto it = client_subs.find(clnt_tag);
    if (it == client_subs.end() || it->second->tag == -1) {
        log_invalid_client_tag(__FILE__, __LINE__, clnt_tag);
        if (closure) *closure = nullptr;
        return RT_E_INVAL;
    }
    const ClntSubscription& clnt_s = *it->second;
    if (closure) *closure = clnt_s.closure;
    if (clnt_s.local_only) {
        log_warn_text(__FILE__, __LINE__,
                      "Record for tag: " + std::to_string(clnt_tag) +
                          " does not exist as the clnt sub is local-only subscription, clnt sub: " + to_string(clnt_s) +
                          "\n");
        *r = nullptr;
        return RT_E_NOT_FOUND;
    }
    // The inner RT_E_INVAL is not passed on, because to the caller it would look like a bad client
    // tag.
    if (get_record(clnt_s.srv_tag, r) == RT_NO_ERROR) return RT_NO_ERROR;
    const auto srv = server_subs.find(clnt_s.srv_tag);
    log_warn_text(__FILE__, __LINE__,
                  "Record for tag: " + std::to_string(clnt_tag) + " has not arrived, return NULL, clnt sub: " +
                      to_string(clnt_s) + ", svr sub: " + (srv == server_subs.end() ? "<none>" : to_string(*srv->second)) +
                      "\n");
    *r = nullptr;
    return RT_E_NOT_FOUND;
}

rt_errno RT_ConsumerImpl::update_cb(int clnt_tag, RT_Consumer::MesgCB cb, void* closure, void** old_closure)
{
    const auto it = client_subs.find(clnt_tag);
    if (it == client_subs.end() || it->second->tag == -1) {
        log_invalid_client_tag(__FILE__, __LINE__, clnt_tag);
        if (old_closure) *old_closure = nullptr;
        return RT_E_INVAL;
    }
    // Saved before the new closure overwrites it; a bad tag yields null instead.
    if (old_closure) *old_closure = it->second->closure;
    it->second->cb = cb;
    it->second->closure = closure;
    return RT_NO_ERROR;
}

// Local-only subscriptions count in the result but have no counterpart in *num_srv_subs.
unsigned RT_ConsumerImpl::num_tags(unsigned* num_srv_subs) const
{
    *num_srv_subs = static_cast<unsigned>(server_subs.size());
    return static_cast<unsigned>(client_subs.size());
}

// Finds the smallest usable tag above tag_after, so passing each result back in walks them all.
// With tag 3 local-only and tag 5 ordinary, 0 leads to 5, and 5 leads to 0, the end, where
// *srv_tag is left unchanged.
int RT_ConsumerImpl::get_next_tag(int tag_after, unsigned* srv_tag) const
{
    // Bulk masters have no server subscription of their own: walk past them
    // rather than end the walk there.
    for (auto it = client_subs.upper_bound(tag_after); it != client_subs.end(); ++it) {
        const ClntSubscription& clnt_s = *it->second;
        if (clnt_s.tag == -1 || clnt_s.local_only) continue;
        if (srv_tag) *srv_tag = static_cast<unsigned>(clnt_s.srv_tag);
        return clnt_s.tag;
    }
    return 0;
}

// --- public operations -------------------------------------------------------

rt_errno RT_Consumer::request(const RT_Request& req, MesgCB cb, void* closure, int* tag)
{
    consumer_trace(__FILE__, __LINE__, [&](std::ostream& os) {
        os << "request(" << req << ", " << (cb != nullptr) << ", " << closure << ", " << static_cast<void*>(tag);
    });
    if (!impl) return RT_E_INVAL;
    // No lock here, as the body's request takes it.
    return impl->request(req, cb, closure, tag);
}

// Hands out the subscription's own record rather than a copy, so the pointer lasts only as long as
// that record does.
rt_errno RT_Consumer::get_record(int tag, const RT_Record** r, void** closure) const
{
    consumer_trace(__FILE__, __LINE__, [&](std::ostream& os) {
        os << "get_record(" << tag << ", " << static_cast<const void*>(r) << ", " << static_cast<void*>(closure);
    });
    if (!impl || !r) return RT_E_INVAL;
    ScopedLock<RT_ConsumerImpl> guard(*impl);
    RT_Record* rec = nullptr;
    const rt_errno rc = impl->get_record(tag, &rec, closure);
    if (rc == RT_E_INVAL) return rc;  // *r left as it was for a bad tag
    *r = rec;
    return rc;
}

// Copies the record while the lock is held, so the caller's copy is independent of later updates.
// On an error r stays unchanged.
rt_errno RT_Consumer::get_record(int tag, RT_Record& r, void** closure) const
{
    consumer_trace(__FILE__, __LINE__,
                   [&](std::ostream& os) { os << "get_record(" << tag << ", " << static_cast<const void*>(&r); });
    if (!impl) return RT_E_INVAL;
    ScopedLock<RT_ConsumerImpl> guard(*impl);
    RT_Record* rec = nullptr;
    const rt_errno rc = impl->get_record(tag, &rec, closure);
    if (rc != RT_NO_ERROR) return rc;
    // A record with a key but no fields passes holds_image, yet there is nothing in it worth
    // copying.
    if (rec->count() == 0) return RT_E_NOT_FOUND;
    r = *rec;
    return RT_NO_ERROR;
}

rt_errno RT_Consumer::update_cb(int tag, MesgCB cb, void* closure, void** old_closure)
{
    consumer_trace(__FILE__, __LINE__,
                   [&](std::ostream& os) { os << "update_cb(" << tag << ", " << (cb != nullptr) << ", " << closure; });
    if (!impl) return RT_E_INVAL;
    ScopedLock<RT_ConsumerImpl> guard(*impl);
    return impl->update_cb(tag, cb, closure, old_closure);
}

unsigned RT_Consumer::num_tags(unsigned* num_srv_subs) const
{
    consumer_trace(__FILE__, __LINE__, [](std::ostream& os) { os << "num_tags("; });
    // A null num_srv_subs also gives 0, whatever the number of subscriptions.
    if (!impl || !num_srv_subs) return 0;
    ScopedLock<RT_ConsumerImpl> guard(*impl);
    return impl->num_tags(num_srv_subs);
}

int RT_Consumer::get_next_tag(int tag_after, unsigned* srv_tag) const
{
    consumer_trace(__FILE__, __LINE__, [&](std::ostream& os) { os << "get_next_tag(" << tag_after; });
    if (!impl) return 0;
    ScopedLock<RT_ConsumerImpl> guard(*impl);
    return impl->get_next_tag(tag_after, srv_tag);
}

}  // namespace WOX
