#ifndef ZARN_PRIVATE_RT_FILTERBASE_H
#define ZARN_PRIVATE_RT_FILTERBASE_H

#include <typeinfo>

// The filter of a feature: built by the feature's implementation for one
// consumer body, then owned by that body, which calls it at fixed points:
// on_request when a server subscription's request is sent, filter_off and
// on_message for every data message in dispatch before the callbacks, and
// on_cancel when a server subscription goes away.
//
// Every operation runs on an application thread that holds the consumer's
// recursive lock; a filter needs no lock of its own.  produce_msg takes the
// consumer lock itself, so a filter may call it from on_message.
namespace WOX {

class RT_ConsumerImpl;
class RT_Message;
class RT_Record;
class RT_RequestRep;

class RT_FilterBase {
public:
    virtual ~RT_FilterBase();
    RT_FilterBase(const RT_FilterBase&) = delete;
    RT_FilterBase& operator=(const RT_FilterBase&) = delete;

    bool is_active() { return m_on_off; }

    // A request for server tag srv_tag is being sent.  The consumer ignores
    // the result.  The base does nothing and returns true.
    virtual bool on_request(int srv_tag, const RT_RequestRep& req);
    // True: msg is not for this filter.  The base takes no message.
    virtual bool filter_off(int srv_tag, const RT_Message& msg);
    // Never called in this library; the base does nothing.
    virtual void on_control(bool connected, RT_Message& msg);
    // True: msg was changed and is to be applied to the record again.
    virtual bool on_message(int srv_tag, RT_Message& msg, RT_Record& rec) = 0;
    // The server subscription srv_tag is cancelled or dropped.
    virtual void on_cancel(int srv_tag) = 0;
    // Switch on and off; both return true.
    virtual bool start();
    virtual bool stop();
    // The identity shared with the feature that built the filter.
    virtual const std::type_info& feature_type() const = 0;
    // Hands the consumer a copy of msg, to be delivered before the rest of
    // the current dispatch batch.  msg is first stamped with the name of
    // the filter's feature type as its originator; the caller keeps it.
    virtual void produce_msg(RT_Message& msg);

protected:
    // A new filter is switched on.
    explicit RT_FilterBase(RT_ConsumerImpl& consumer);

    RT_ConsumerImpl& Consumer() { return *m_consumer; }
    const RT_ConsumerImpl& Consumer() const { return *m_consumer; }
    void Consumer(RT_ConsumerImpl* consumer) { m_consumer = consumer; }

private:
    RT_ConsumerImpl* m_consumer;  // the body that owns the filter; not owned
    bool m_on_off;
};

}  // namespace WOX

#endif
