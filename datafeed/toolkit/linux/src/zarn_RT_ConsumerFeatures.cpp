#include <zarn/detail/RT_Feature.h>
#include <zarn/private/RT_Consumer.h>
#include <zarn/private/RT_FeatureImpl.h>
#include <zarn/private/RT_FilterBase.h>
#include <zarn/private/feature_host.h>

// Features on one consumer: at most one filter per feature type, built by
// the first enable and kept (switched off) by disable until the body goes.
// Every operation runs under the consumer lock, so switching a filter never
// races with a dispatch that is showing it a message.
namespace WOX {

namespace {

RT_FilterBase* filter_of(const RT_ConsumerImpl::Filters_t& filters, const RT_Feature& ftr)
{
    for (RT_FilterBase* filter : filters)
        if (filter && filter->feature_type() == ftr.feature_type()) return filter;
    return nullptr;
}

}  // namespace

bool RT_ConsumerImpl::enable(RT_Feature& ftr)
{
    ScopedLock<RT_ConsumerImpl> guard(*this);
    if (RT_FilterBase* filter = filter_of(m_filters, ftr)) return filter->is_active() || filter->start();
    RT_FeatureImpl::filter_ptr_type made = ftr.m_feature_impl->create_filter(*this);
    RT_FilterBase* filter = made.get();
    if (!filter) return false;
    m_filters.push_back(filter);
    made.release();
    return filter->is_active();
}

bool RT_ConsumerImpl::disable(RT_Feature& ftr)
{
    ScopedLock<RT_ConsumerImpl> guard(*this);
    RT_FilterBase* filter = filter_of(m_filters, ftr);
    return !filter || !filter->is_active() || filter->stop();
}

bool RT_ConsumerImpl::is_active(RT_Feature& ftr) const
{
    ScopedLock<const RT_ConsumerImpl> guard(*this);
    RT_FilterBase* filter = filter_of(m_filters, ftr);
    return filter && filter->is_active();
}

bool RT_ConsumerImpl::process_filters(RT_Message& msg, RT_Record& rec)
{
    for (RT_FilterBase* filter : m_filters) {
        if (!filter || !filter->is_active()) continue;
        if (filter->filter_off(msg.tag, msg)) continue;
        if (!filter->on_message(msg.tag, msg, rec)) continue;
        // The filter wrote into the message: let the image show it too.
        if (!msg.is_error() && !msg.is_stale()) rec.apply(msg, true);
    }
    return true;
}

void RT_ConsumerImpl::produce(const RT_Message& msg)
{
    ScopedLock<RT_ConsumerImpl> guard(*this);
    m_produced_messages.emplace_back(new RT_Message(msg), mono_clock_type::now());
}

// --- what feature implementations and filters reach the body through -------

bool consumer_enable(RT_ConsumerImpl& consumer, RT_Feature& ftr)
{
    return consumer.enable(ftr);
}

bool consumer_disable(RT_ConsumerImpl& consumer, RT_Feature& ftr)
{
    return consumer.disable(ftr);
}

bool consumer_is_active(const RT_ConsumerImpl& consumer, RT_Feature& ftr)
{
    return consumer.is_active(ftr);
}

void consumer_produce(RT_ConsumerImpl& consumer, const RT_Message& msg)
{
    consumer.produce(msg);
}

// --- public ------------------------------------------------------------------

bool RT_Consumer::enable(RT_Feature& ftr)
{
    return impl && impl->enable(ftr);
}

bool RT_Consumer::disable(RT_Feature& ftr)
{
    return impl && impl->disable(ftr);
}

bool RT_Consumer::is_active(RT_Feature& ftr) const
{
    return impl && impl->is_active(ftr);
}

}  // namespace WOX
