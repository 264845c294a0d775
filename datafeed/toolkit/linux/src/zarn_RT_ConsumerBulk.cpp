#include <zarn/private/RT_Consumer.h>
#include <zarn/private/RT_FilterBase.h>
#include <zarn/private/logger_internal.h>

#include <string>
#include <vector>

// Bulk requests: many symbols of one service in one call.  Every symbol gets
// a client and a server subscription of its own, a master subscription
// stands for the whole request, and the symbols travel in as few batch
// requests as the key limit allows.
namespace WOX {

namespace {

// Longest symbol, and longest joined key of one batch request.
constexpr size_t BULK_KEY_LIMIT = 10000;
const char OPTION_PATTERN[] = "#";
const char LEVEL2_PATTERN[] = ":l2";
const char LEVEL2_PATTERN_UPPER[] = ":L2";

bool bulk_supported(const std::string& symbol)
{
    return symbol.find(OPTION_PATTERN) == std::string::npos && symbol.find(LEVEL2_PATTERN) == std::string::npos &&
           symbol.find(LEVEL2_PATTERN_UPPER) == std::string::npos;
}

// Drops the symbols bulk requests do not serve (only from a list of two or
// more); false when none is left.
bool drop_unsupported(std::vector<std::string>& symbols)
{
    if (symbols.size() < 2) return true;
    std::vector<std::string> kept;
    for (std::string& s : symbols)
        if (bulk_supported(s)) kept.push_back(std::move(s));
    const bool dropped = kept.size() != symbols.size();
    symbols.swap(kept);
    if (symbols.empty()) {
        log_error_text(__FILE__, __LINE__,
                       "All requested symbols are option symbols or Level II (total view) symbols. These symbols "
                       "are currently not supported in bulk subscription request.\n");
        return false;
    }
    if (dropped)
        log_warn_text(__FILE__, __LINE__,
                      "Option symbols or Level II (total view) symbols are found and removed from the request. "
                      "Option symbols and Level II (total view) symbols are currently not supported in bulk "
                      "subscription request.\n");
    return true;
}

// Groups symbols greedily, in their order, so that each group's joined key
// fits the limit; a symbol over the limit is skipped.
std::vector<std::vector<std::string>> bulk_groups(const std::vector<std::string>& symbols)
{
    std::vector<std::vector<std::string>> groups(1);
    size_t len_sum = 0;
    for (const std::string& s : symbols) {
        if (len_sum + s.size() > BULK_KEY_LIMIT && !groups.back().empty()) {
            groups.emplace_back();
            len_sum = 0;
        }
        if (s.size() > BULK_KEY_LIMIT) {
            log_warn_text(__FILE__, __LINE__,
                          "The size of the symbol '" + s + "' exceeds the limit. The limit is" +
                              std::to_string(BULK_KEY_LIMIT) + " bytes. The symbol will be ignored.\n");
            continue;
        }
        groups.back().push_back(s);
        len_sum += s.size() + 1;
    }
    if (groups.back().empty()) groups.pop_back();
    return groups;
}

}  // namespace

rt_errno RT_ConsumerImpl::request_internal(const RT_Request& req, RT_Consumer::MesgCB cb, void* closure,
                                           std::vector<int>& tags,
                                           std::list<std::shared_ptr<RT_RequestRep>>& tagged_reqs)
{
    std::vector<std::string> symbols;
    if (req.rep->decode_key(symbols) != RT_NO_ERROR || symbols.empty()) {
        log_error_text(__FILE__, __LINE__, "Failed to decode the requested key.\n");
        return RT_E_PROTOCOL;
    }
    if (!drop_unsupported(symbols)) return RT_E_INVAL;

    const RT_RequestRep& asked = *req.rep;
    const std::string service = asked.service.empty() ? default_service : asked.service;
    const bool line_current = line_is_current();  // as for a single request
    bool available = line_current && available_services.count(service) != 0;
    const SrvSubscription::State state =
        available ? SrvSubscription::STATE_PENDING_CONNECT : SrvSubscription::STATE_PENDING_SERVICE_ATTACH;

    tags.clear();
    RT_Request master_req(asked.type, "", "", "", "");
    master_req.rep->service = asked.service;
    master_req.rep->options = asked.options;
    master_req.rep->auth_token = asked.auth_token;
    const std::shared_ptr<ClntSubscription> master = new_clnt_subscription(master_req, service, state, cb, closure, true);
    master->is_bulk = true;
    master->bulk_info.is_master = true;
    master->bulk_info.tags = std::make_shared<TagsType>();
    tags.push_back(master->tag);

    for (const std::vector<std::string>& group : bulk_groups(symbols)) {
        auto batch = std::make_shared<RT_RequestRep>();
        batch->type = asked.type;
        batch->options = asked.options;
        batch->auth_token = asked.auth_token;
        batch->service = service;
        batch->encode_key(group);
        std::vector<RT_Request> singles;
        if (batch->split(group, singles) != RT_NO_ERROR || singles.size() != group.size()) {
            log_error_text(__FILE__, __LINE__, "Failed to split the request.\n");
            return RT_E_PROTOCOL;
        }
        for (const RT_Request& single : singles) {
            const std::shared_ptr<ClntSubscription> member =
                new_clnt_subscription(single, service, state, cb, closure, false);
            member->is_bulk = true;
            member->bulk_info.master_tag = master->tag;
            {
                ScopedLock<ClntSubscription> bulk_guard(*master);
                master->bulk_info.tags->insert(member->tag);
            }
            tags.push_back(member->tag);
            batch->tags.push_back(member->srv_tag);
            batch->tag = member->srv_tag;
        }
        tagged_reqs.push_back(batch);
        if (available) available = connection.add_request_on_line(batch, seen_line);
    }

    if (available) return RT_NO_ERROR;
    if (state == SrvSubscription::STATE_PENDING_CONNECT) {
        // The line ended while the batches were queued: the whole request is
        // held, as while disconnected; those queued went with that line.
        for (int tag : tags) hold_for_next_line(tag);
        return RT_E_NO_CONN;
    }
    // Held until the service comes up; recovery then sends each member's
    // own request.
    if (!is_connected || !line_current) return RT_E_NO_CONN;
    log_warn_text(__FILE__, __LINE__, "RT: No service, queuing req:" + to_string(req) + "\n");
    return RT_E_NO_SERV;
}

rt_errno RT_ConsumerImpl::request(const RT_Request& req, RT_Consumer::MesgCB cb, void* closure,
                                  std::vector<int>& tags)
{
    ScopedLock<RT_ConsumerImpl> guard(*this);
    std::list<std::shared_ptr<RT_RequestRep>> tagged_reqs;
    const rt_errno rc = request_internal(req, cb, closure, tags, tagged_reqs);
    if (rc != RT_NO_ERROR || req.rep->m_bypass_filters) return rc;
    for (const std::shared_ptr<RT_RequestRep>& batch : tagged_reqs)
        for (int tag : tags) tell_filters_request(tag, *batch);
    return rc;
}

rt_errno RT_Consumer::request(const RT_Request& req, MesgCB cb, void* closure, std::vector<int>& tags)
{
    consumer_trace(__FILE__, __LINE__, [&](std::ostream& os) {
        os << "request(" << req << ", " << (cb != nullptr) << ", " << closure << ", tags";
    });
    if (!impl) return RT_E_INVAL;
    return impl->request(req, cb, closure, tags);
}

}  // namespace WOX
