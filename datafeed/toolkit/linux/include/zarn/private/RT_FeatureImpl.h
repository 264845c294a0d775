#ifndef ZARN_PRIVATE_RT_FEATUREIMPL_H
#define ZARN_PRIVATE_RT_FEATUREIMPL_H

#include <zarn/private/RT_FilterBase.h>

#include <memory>
#include <typeinfo>

// What stands behind a public feature class: the factory of its filters and
// the feature's enable, disable and is_active on one consumer body.  Owned
// by the feature object; stateless, so any thread may call it (the consumer
// body's own operations take their locks).
namespace WOX {

class RT_ConsumerImpl;

class RT_FeatureImpl {
public:
    // The receiver takes the filter out and owns it.
    typedef std::unique_ptr<RT_FilterBase> filter_ptr_type;

    virtual ~RT_FeatureImpl();
    RT_FeatureImpl(const RT_FeatureImpl&) = delete;
    RT_FeatureImpl& operator=(const RT_FeatureImpl&) = delete;

    // A new filter of this feature's kind, built for consumer.
    virtual filter_ptr_type create_filter(RT_ConsumerImpl& consumer) = 0;
    // The identity the feature's filters also return from feature_type.
    virtual const std::type_info& feature_type() const = 0;
    // The consumer body's enable, disable or is_active, called with a
    // feature object of this kind.
    virtual bool enable(RT_ConsumerImpl& consumer) = 0;
    virtual bool disable(RT_ConsumerImpl& consumer) = 0;
    virtual bool is_active(const RT_ConsumerImpl& consumer) const = 0;

protected:
    RT_FeatureImpl() = default;
};

}  // namespace WOX

#endif
