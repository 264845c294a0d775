#ifndef ZARN_DETAIL_RT_FEATURE_H
#define ZARN_DETAIL_RT_FEATURE_H

#include <zarn/detail/export.h>

#include <typeinfo>

// A feature is an optional processing step an application switches on for
// one consumer (the level 2 book is one).  The feature object is only a
// handle naming the kind of feature: it holds no consumer and no filter, so
// one object may be enabled on several consumers, and a temporary of the
// same kind names the same feature.  The consumer builds, owns and runs the
// feature's filter.
//
// A feature owns its implementation and deletes it with itself; it is not
// copyable.  It keeps no state of its own, so any thread may use it; enable,
// disable and is_active take the consumer's lock (see RT_Consumer).
namespace WOX {

class RT_FeatureImpl;
class RT_ConsumerImpl;
class RT_Consumer;

class ZARN_API RT_Feature {
public:
    virtual ~RT_Feature();
    RT_Feature(const RT_Feature&) = delete;
    RT_Feature& operator=(const RT_Feature&) = delete;

    // Switch this feature on or off for consumer, or ask whether it is on
    // there; false for a destroyed consumer.  The first enable builds the
    // consumer's filter for this feature; disable keeps it, switched off.
    bool enable(RT_Consumer& consumer);
    bool disable(RT_Consumer& consumer);
    bool is_active(const RT_Consumer& consumer) const;

    // Identity shared with the filters of this kind of feature.
    const std::type_info& feature_type() const;

protected:
    // Takes ownership of impl; std::runtime_error "NULL impl ctor parameter"
    // when it is null.
    explicit RT_Feature(RT_FeatureImpl* impl);

    RT_FeatureImpl* m_feature_impl;  // owned, never null

private:
    // The consumer body asks the implementation for a new filter.
    friend class RT_ConsumerImpl;
};

}  // namespace WOX

#endif
