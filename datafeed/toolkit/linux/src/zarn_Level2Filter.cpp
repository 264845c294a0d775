/*
 * Passes a consumer's requests, messages and cancels on to m_books under their service tag, and
 * returns its answers unchanged. The sort rules are read while the filter is constructed, before
 * any request reaches the books.
 */
#include <zarn/detail/RT_Request.h>
#include <zarn/private/Level2Filter.h>

namespace wox {
namespace datafeed {

Level2Filter::Level2Filter(WOX::RT_ConsumerImpl& consumer) : RT_FilterBase(consumer), m_books(load_sorting())
{
}

Level2Filter::~Level2Filter() = default;

Level2SortRules Level2Filter::load_sorting()
{
    Level2SortRules rules;
    // When the file does not open, rules keeps its built-in orders, which sort by price alone.
    load_sort_rules("Level2Markets.xml", rules);
    return rules;
}

bool Level2Filter::on_request(int srv_tag, const WOX::RT_RequestRep& req)
{
    return m_books.on_request(srv_tag, req.key);
}

bool Level2Filter::filter_off(int srv_tag, const WOX::RT_Message& msg)
{
    return m_books.filter_off(srv_tag, msg);
}

bool Level2Filter::on_message(int srv_tag, WOX::RT_Message& msg, WOX::RT_Record&)
{
    return m_books.on_message(srv_tag, msg);
}

void Level2Filter::on_cancel(int srv_tag)
{
    m_books.on_cancel(srv_tag);
}

const std::type_info& Level2Filter::feature_type() const
{
    return typeid(Level2Filter);
}

}  // namespace datafeed
}  // namespace wox
