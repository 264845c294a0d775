#ifndef ZARN_PRIVATE_CONTROL_KEYS_H
#define ZARN_PRIVATE_CONTROL_KEYS_H

#include <cstddef>
#include <cstring>

// The keys of control messages (tag 0), as dispatch reads them.  Pure
// functions over (pointer, length); any thread.
namespace WOX {

// Whether a key of len bytes (not terminated) names the control message
// `name`: compared over the key's own length, so a leading part of a name
// names it too; an empty key names none.
inline bool names_control(const char* key, size_t len, const char* name)
{
    return len != 0 && std::strncmp(key, name, len) == 0;
}

// Whether a key names one of the connection events that the engine and the
// consumer alone report.  A message from the server never stands for one:
// it would stop or fake the delivery of every subscription while the line
// stays up.
inline bool names_engine_event(const char* key, size_t len)
{
    return names_control(key, len, "CONNECTED") || names_control(key, len, "DISCONNECTED") ||
           names_control(key, len, "RECONNECTING") || names_control(key, len, "HIGH_WATER");
}

}  // namespace WOX

#endif
