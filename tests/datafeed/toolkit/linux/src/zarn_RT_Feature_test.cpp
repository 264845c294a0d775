#include <Level2Feature.h>
#include <zarn/private/Level2FeatureImpl.h>
#include <zarn/private/Level2Filter.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <typeinfo>

namespace {

class NoImplFeature : public WOX::RT_Feature {
public:
    NoImplFeature() : RT_Feature(nullptr) {}
};

TEST(RT_Feature, AFeatureWithoutImplementationThrows)
{
    try {
        NoImplFeature feature;
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "NULL impl ctor parameter");
    }
}

// The consumer pairs a feature with its filter by this identity, so every
// Level2Feature, its implementation and its filter share it.
TEST(RT_Feature, Level2FeaturesNameTheirFilterType)
{
    const WOX::Level2Feature one;
    const WOX::Level2Feature other;
    EXPECT_EQ(one.feature_type(), typeid(wox::datafeed::Level2Filter));
    EXPECT_EQ(one.feature_type(), other.feature_type());
    EXPECT_EQ(wox::datafeed::Level2FeatureImpl().feature_type(), typeid(wox::datafeed::Level2Filter));
    EXPECT_NE(one.feature_type(), typeid(WOX::Level2Feature));
}

}  // namespace
