#include <Level2Feature.h>
#include <zarn/private/Level2FeatureImpl.h>
#include <zarn/private/Level2Filter.h>
#include <zarn/private/feature_host.h>

namespace wox {
namespace datafeed {

Level2FeatureImpl::~Level2FeatureImpl() = default;

Level2FeatureImpl::filter_ptr_type Level2FeatureImpl::create_filter(WOX::RT_ConsumerImpl& consumer)
{
    return filter_ptr_type(new Level2Filter(consumer));
}

const std::type_info& Level2FeatureImpl::feature_type() const
{
    return typeid(Level2Filter);
}

// The consumer body pairs a feature with its filter by type, so a temporary
// feature object of this kind stands for every other.
bool Level2FeatureImpl::enable(WOX::RT_ConsumerImpl& consumer)
{
    WOX::Level2Feature feature;
    return WOX::consumer_enable(consumer, feature);
}

bool Level2FeatureImpl::disable(WOX::RT_ConsumerImpl& consumer)
{
    WOX::Level2Feature feature;
    return WOX::consumer_disable(consumer, feature);
}

bool Level2FeatureImpl::is_active(const WOX::RT_ConsumerImpl& consumer) const
{
    WOX::Level2Feature feature;
    return WOX::consumer_is_active(consumer, feature);
}

}  // namespace datafeed
}  // namespace wox
