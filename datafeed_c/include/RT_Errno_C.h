#ifndef WOXRTC_RT_ERRNO_C_H
#define WOXRTC_RT_ERRNO_C_H

/* Result codes of the C interface: the same values as the library's
 * rt_errno.  0 is success, negative values are failures.  The type is 32
 * bits wide in C and C++ alike, so err_out parameters hold any rt_errno. */

#ifdef __cplusplus
#define RT_C_ENUM_INT : int
#else
#define RT_C_ENUM_INT
#endif

typedef enum rt_errno_c RT_C_ENUM_INT {
    RT_NO_ERROR = 0,
    RT_E_START = -50,
    RT_E_UNKNOWN = -51,
    RT_E_NO_SERV = -52,
    RT_E_NOT_FOUND = -53,
    RT_E_RENAME = -54,
    RT_E_TIMEDOUT = -55,
    RT_E_EXISTS = -56,
    RT_E_LIMIT = -57,
    RT_E_PROTOCOL = -58,
    RT_E_INVAL = -59,
    RT_E_RESOURCE = -60,
    RT_E_NO_CONN = -61,
    RT_E_VERSION = -62,
    RT_E_SHUTDOWN = -63,
    RT_E_ACCESS = -64,
    RT_E_END = -65
} rt_errno_c;

#endif
