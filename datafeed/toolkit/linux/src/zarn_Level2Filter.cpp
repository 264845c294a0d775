#include <zarn/detail/RT_Message.h>
#include <zarn/detail/RT_Request.h>
#include <zarn/private/Level2Filter.h>

namespace wox {
namespace datafeed {

Level2Filter::Level2Filter(WOX::RT_ConsumerImpl& consumer) : RT_FilterBase(consumer)
{
    load_sorting();
}

Level2Filter::~Level2Filter() = default;

void Level2Filter::load_sorting()
{
    load_sort_rules("Level2Markets.xml", m_sorting);
}

// The book's orders come from the subscription's own key, which every data
// message of the subscription carries.
bool Level2Filter::on_request(int srv_tag, const WOX::RT_RequestRep& req)
{
    if (!is_level2_key(req.key.data(), req.key.size())) return false;
    if (m_cache.count(srv_tag) == 0) {
        const std::string market = market_code_of(req.key.data(), req.key.size());
        m_cache.emplace(
            std::piecewise_construct, std::forward_as_tuple(srv_tag),
            std::forward_as_tuple(m_sorting.order_for(L2_BID, market), m_sorting.order_for(L2_ASK, market)));
    }
    return true;
}

bool Level2Filter::filter_off(int srv_tag, const WOX::RT_Message& msg)
{
    int key_len = 0;
    const char* key = msg.get_key(&key_len);
    if (key_len == 0 && msg.is_stale() && m_cache.count(srv_tag) != 0) return false;
    return !is_level2_key(key, static_cast<size_t>(key_len));
}

bool Level2Filter::on_message(int srv_tag, WOX::RT_Message& msg, WOX::RT_Record&)
{
    const auto book = m_cache.find(srv_tag);
    if (book == m_cache.end()) return false;
    if (msg.is_stale()) {
        book->second.clear();
        return true;
    }
    return book->second.apply(msg);
}

void Level2Filter::on_cancel(int srv_tag)
{
    m_cache.erase(srv_tag);
}

const std::type_info& Level2Filter::feature_type() const
{
    return typeid(Level2Filter);
}

}  // namespace datafeed
}  // namespace wox
