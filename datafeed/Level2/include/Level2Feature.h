#ifndef ZARN_LEVEL2FEATURE_H
#define ZARN_LEVEL2FEATURE_H

#include <zarn/detail/RT_Feature.h>
#include <zarn/detail/export.h>

// The level 2 market-depth feature.  Enabled on a consumer, it keeps a
// sorted bid book and a sorted ask book for every subscription whose key
// ends in ":L2" or ":TV", and writes into each of that subscription's
// messages, before the application's callback sees it, the position at which
// its entry now stands or from which it was removed: FID 150 on the bid
// side, FID 250 on the ask side (a removal also sets FID 1 to "D").  The
// order within a side follows the sort rules read from "Level2Markets.xml"
// in the working directory when the feature is first enabled on a consumer.
//
// A small value naming the feature: making or destroying one changes no
// consumer, and any thread may make one.
namespace WOX {

class ZARN_API Level2Feature : public RT_Feature {
public:
    Level2Feature();
    ~Level2Feature() override;
};

}  // namespace WOX

#endif
