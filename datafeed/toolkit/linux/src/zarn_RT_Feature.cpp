/*
 * Owns an RT_FeatureImpl and passes calls on to it with the consumer's body; a consumer without a
 * body makes enable, disable and is_active return false.
 */
#include <zarn/detail/RT_Consumer.h>
#include <zarn/detail/RT_Feature.h>
#include <zarn/private/RT_FeatureImpl.h>

#include <stdexcept>

namespace WOX {

RT_Feature::RT_Feature(RT_FeatureImpl* impl) : m_feature_impl(impl)
{
    // After this check the other methods can use m_feature_impl without testing it.
    if (!impl) throw std::runtime_error("NULL impl ctor parameter");
}

RT_Feature::~RT_Feature()
{
    delete m_feature_impl;
}

bool RT_Feature::enable(RT_Consumer& consumer)
{
    return consumer.impl != nullptr && m_feature_impl->enable(*consumer.impl);
}

bool RT_Feature::disable(RT_Consumer& consumer)
{
    return consumer.impl != nullptr && m_feature_impl->disable(*consumer.impl);
}

bool RT_Feature::is_active(const RT_Consumer& consumer) const
{
    return consumer.impl != nullptr && m_feature_impl->is_active(*consumer.impl);
}

const std::type_info& RT_Feature::feature_type() const
{
    return m_feature_impl->feature_type();
}

RT_FeatureImpl::~RT_FeatureImpl() = default;

}  // namespace WOX
