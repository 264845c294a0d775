#ifndef ZARN_SYS_TIME_H
#define ZARN_SYS_TIME_H

#include <ctime>

namespace WOX {

// Calendar time in whole seconds since the epoch, as the system counts it.
typedef time_t sys_time_t;

}  // namespace WOX

#endif
