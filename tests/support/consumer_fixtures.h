#ifndef ZARN_TESTS_CONSUMER_FIXTURES_H
#define ZARN_TESTS_CONSUMER_FIXTURES_H

// A consumer without a configuration file, a feature whose filter writes
// down every call the consumer makes, and small readers of the consumer's
// body and of the requests it queued.

#include <zarn/detail/RT_Consumer.h>
#include <zarn/detail/RT_Feature.h>
#include <zarn/private/RT_Consumer.h>
#include <zarn/private/RT_FeatureImpl.h>
#include <zarn/private/RT_FilterBase.h>
#include <zarn/private/feature_host.h>

#include "connection_access.h"

#include <memory>
#include <string>
#include <vector>

namespace zarn_test {

// Every call a RecordingFilter received, in order: "request 3", "off 3",
// "message 3", "cancel 3", "start", "stop".
inline std::vector<std::string>& filter_calls()
{
    static std::vector<std::string> calls;
    return calls;
}

class RecordingFilter : public WOX::RT_FilterBase {
public:
    explicit RecordingFilter(WOX::RT_ConsumerImpl& c) : RT_FilterBase(c) {}
    bool on_request(int srv_tag, const WOX::RT_RequestRep&) override
    {
        filter_calls().push_back("request " + std::to_string(srv_tag));
        return true;
    }
    bool filter_off(int srv_tag, const WOX::RT_Message&) override
    {
        filter_calls().push_back("off " + std::to_string(srv_tag));
        return take_none;
    }
    bool on_message(int srv_tag, WOX::RT_Message& msg, WOX::RT_Record&) override
    {
        filter_calls().push_back("message " + std::to_string(srv_tag));
        if (write_fid != 0) msg.set(write_fid, "filtered", 8);
        if (produce) produce_msg(msg);
        return write_fid != 0;
    }
    void on_cancel(int srv_tag) override { filter_calls().push_back("cancel " + std::to_string(srv_tag)); }
    bool start() override
    {
        filter_calls().push_back("start");
        return RT_FilterBase::start();
    }
    bool stop() override
    {
        filter_calls().push_back("stop");
        return RT_FilterBase::stop();
    }
    const std::type_info& feature_type() const override { return typeid(RecordingFilter); }

    bool take_none = false;  // filter_off's answer
    int write_fid = 0;       // on_message writes "filtered" there and asks for a re-apply
    bool produce = false;    // on_message hands a copy back to the consumer
};

class RecordingFeatureImpl : public WOX::RT_FeatureImpl {
public:
    filter_ptr_type create_filter(WOX::RT_ConsumerImpl& consumer) override
    {
        return filter_ptr_type(new RecordingFilter(consumer));
    }
    const std::type_info& feature_type() const override { return typeid(RecordingFilter); }
    bool enable(WOX::RT_ConsumerImpl& consumer) override;
    bool disable(WOX::RT_ConsumerImpl& consumer) override;
    bool is_active(const WOX::RT_ConsumerImpl& consumer) const override;
};

class RecordingFeature : public WOX::RT_Feature {
public:
    RecordingFeature() : RT_Feature(new RecordingFeatureImpl) {}
};

inline bool RecordingFeatureImpl::enable(WOX::RT_ConsumerImpl& consumer)
{
    RecordingFeature ftr;
    return WOX::consumer_enable(consumer, ftr);
}
inline bool RecordingFeatureImpl::disable(WOX::RT_ConsumerImpl& consumer)
{
    RecordingFeature ftr;
    return WOX::consumer_disable(consumer, ftr);
}
inline bool RecordingFeatureImpl::is_active(const WOX::RT_ConsumerImpl& consumer) const
{
    RecordingFeature ftr;
    return WOX::consumer_is_active(consumer, ftr);
}

// The consumer's one filter, as the test feature built it.
inline RecordingFilter& recording_filter(WOX::RT_Consumer& c)
{
    return *static_cast<RecordingFilter*>(c.impl->m_filters.at(0));
}

// A consumer reading no configuration file.
inline std::unique_ptr<WOX::RT_Consumer> make_consumer()
{
    return std::unique_ptr<WOX::RT_Consumer>(new WOX::RT_Consumer("/nonexistent/woxrt.cfg"));
}

// (tag, type, key) of every request the consumer queued so far.
struct Queued {
    int tag;
    int type;
    std::string key;
};
inline std::vector<Queued> queued_requests(WOX::RT_Consumer& c)
{
    std::vector<Queued> out;
    for (const auto& r : WOX::ConsumerConnectionTestAccess::take_requests(c.impl->connection))
        out.push_back({r->tag, static_cast<int>(r->type), r->key});
    return out;
}

inline WOX::SrvSubscription& server_sub(WOX::RT_Consumer& c, int srv_tag)
{
    return *c.impl->server_subs.at(srv_tag);
}

inline WOX::RT_Request watch(const char* service, const char* key)
{
    return WOX::RT_Request(WOX::RT_Request::REQUEST_TYPE_WATCH, service, key, "", "");
}

}  // namespace zarn_test

#endif
