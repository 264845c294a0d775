#include <zarn/detail/RT_Message.h>
#include <zarn/private/RT_FilterBase.h>
#include <zarn/private/feature_host.h>

namespace WOX {

RT_FilterBase::RT_FilterBase(RT_ConsumerImpl& consumer) : m_consumer(&consumer), m_on_off(true) {}

RT_FilterBase::~RT_FilterBase() = default;

bool RT_FilterBase::on_request(int, const RT_RequestRep&)
{
    return true;
}

bool RT_FilterBase::filter_off(int, const RT_Message&)
{
    return true;
}

void RT_FilterBase::on_control(bool, RT_Message&) {}

bool RT_FilterBase::start()
{
    m_on_off = true;
    return true;
}

bool RT_FilterBase::stop()
{
    m_on_off = false;
    return true;
}

void RT_FilterBase::produce_msg(RT_Message& msg)
{
    // Some ABIs mark a type name with a leading '*' to force comparison by
    // address; it is not part of the name.
    const char* name = feature_type().name();
    if (*name == '*') ++name;
    msg.mb_rep->rare_texts().originator_id = name;
    consumer_produce(*m_consumer, msg);
}

}  // namespace WOX
