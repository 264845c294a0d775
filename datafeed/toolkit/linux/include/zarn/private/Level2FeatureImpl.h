#ifndef ZARN_PRIVATE_LEVEL2FEATUREIMPL_H
#define ZARN_PRIVATE_LEVEL2FEATUREIMPL_H

#include <zarn/private/RT_FeatureImpl.h>

// The implementation behind Level2Feature: builds Level2Filters and names
// their type.  Stateless; any thread may call it.
namespace wox {
namespace datafeed {

class Level2FeatureImpl : public WOX::RT_FeatureImpl {
public:
    Level2FeatureImpl() = default;
    ~Level2FeatureImpl() override;

    filter_ptr_type create_filter(WOX::RT_ConsumerImpl& consumer) override;
    // The type of Level2Filter.
    const std::type_info& feature_type() const override;
    bool enable(WOX::RT_ConsumerImpl& consumer) override;
    bool disable(WOX::RT_ConsumerImpl& consumer) override;
    bool is_active(const WOX::RT_ConsumerImpl& consumer) const override;
};

}  // namespace datafeed
}  // namespace wox

#endif
