/*
 * Builds the public feature object around a newly allocated Level2FeatureImpl.
 */
#include <Level2Feature.h>
#include <zarn/private/Level2FeatureImpl.h>

namespace WOX {

Level2Feature::Level2Feature() : RT_Feature(new wox::datafeed::Level2FeatureImpl) {}

Level2Feature::~Level2Feature() = default;

}  // namespace WOX
