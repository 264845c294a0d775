#ifndef ZARN_PRIVATE_FEATURE_HOST_H
#define ZARN_PRIVATE_FEATURE_HOST_H

// The consumer body's operations that feature implementations and filters
// call.  They know the body only by name, so they reach it through these
// functions, which the consumer body's source defines over its own
// enable, disable, is_active and produced-message queue.  Each takes the
// consumer lock (recursive: a filter may call from inside on_message).
namespace WOX {

class RT_ConsumerImpl;
class RT_Feature;
class RT_Message;

bool consumer_enable(RT_ConsumerImpl& consumer, RT_Feature& ftr);
bool consumer_disable(RT_ConsumerImpl& consumer, RT_Feature& ftr);
bool consumer_is_active(const RT_ConsumerImpl& consumer, RT_Feature& ftr);
// Queues a copy of msg for delivery before the rest of the dispatch batch.
void consumer_produce(RT_ConsumerImpl& consumer, const RT_Message& msg);

}  // namespace WOX

#endif
