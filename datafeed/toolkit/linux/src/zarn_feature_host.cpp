#include <zarn/private/feature_host.h>
#include <zarn/private/logger_internal.h>

// Stand-ins while this build carries no consumer body: no body exists to
// enable a feature on or to queue a message to, so each refuses and says so.
// The consumer body's source replaces this file.
namespace WOX {

namespace {

bool no_consumer_body(const char* operation)
{
    log_error_text(__FILE__, __LINE__, std::string(operation) + ": this build has no consumer body\n");
    return false;
}

}  // namespace

bool consumer_enable(RT_ConsumerImpl&, RT_Feature&)
{
    return no_consumer_body("enable");
}
bool consumer_disable(RT_ConsumerImpl&, RT_Feature&)
{
    return no_consumer_body("disable");
}
bool consumer_is_active(const RT_ConsumerImpl&, RT_Feature&)
{
    return no_consumer_body("is_active");
}
void consumer_produce(RT_ConsumerImpl&, const RT_Message&)
{
    no_consumer_body("produce_msg");
}

}  // namespace WOX
