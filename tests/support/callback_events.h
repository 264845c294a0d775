#ifndef ZARN_TESTS_CALLBACK_EVENTS_H
#define ZARN_TESTS_CALLBACK_EVENTS_H

// What a consumer's callbacks saw, as one line each, for tests that record
// the order of deliveries: "msg <tag> <key>[ stale]" and
// "ctrl <connected> <key> <error> <text>".

#include <zarn/detail/RT_Message.h>

#include "feed_wire.h"

#include <string>

namespace zarn_test {

inline std::string message_event(int tag, const WOX::RT_Message& msg)
{
    return "msg " + std::to_string(tag) + " " + key_of(msg) + (msg.is_stale() ? " stale" : "");
}

inline std::string control_event(bool connected, const WOX::RT_Message& msg)
{
    int len = 0;
    const char* text = msg.get_error_description(&len);
    return "ctrl " + std::to_string(connected) + " " + key_of(msg) + " " + std::to_string(msg.get_error()) + " " +
           std::string(text ? text : "", text ? static_cast<size_t>(len) : 0);
}

}  // namespace zarn_test

#endif
