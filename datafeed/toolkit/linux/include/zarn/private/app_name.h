#ifndef ZARN_PRIVATE_APP_NAME_H
#define ZARN_PRIVATE_APP_NAME_H

#include <zarn/sys/time.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace WOX {

// The name the post office and the statistics registry give a process until
// the application names it: "?<pid>unknown<seconds since the epoch>?", both
// written as 32-bit signed numbers.
inline std::string placeholder_app_name(int pid, sys_time_t now)
{
    char text[64];
    std::snprintf(text, sizeof text, "?%iunknown%i?", pid, static_cast<int32_t>(now));
    return text;
}

}  // namespace WOX

#endif
