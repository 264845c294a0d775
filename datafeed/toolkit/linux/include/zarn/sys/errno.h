#ifndef ZARN_SYS_ERRNO_H
#define ZARN_SYS_ERRNO_H

// Error numbers the runtime and socket layer return, with their Linux values,
// so callers can compare results without including the system headers.
namespace WOX {

enum : int {
    SYS_ERROR_E2BIG = 7,
    SYS_ERROR_EINTR = 4,
    SYS_ERROR_EBADF = 9,
    SYS_ERROR_EWOULDBLOCK = 11,
    SYS_ERROR_EACCESS = 13,
    SYS_ERROR_EEXIST = 17,
    SYS_ERROR_EINVAL = 22,
    SYS_ERROR_ELIMIT = 24,
    SYS_ERROR_ECLOSED = 32,
    SYS_ERROR_ELOOP = 40,
    SYS_ERROR_EOPNOTSUPP = 95,
    SYS_ERROR_EAFNOSUPPORT = 97,
    SYS_ERROR_ENETUNREACH = 101,
    SYS_ERROR_ECONNABORTED = 103,
    SYS_ERROR_ECONNRESET = 104,
    SYS_ERROR_ETIMEDOUT = 110,
    SYS_ERROR_ECONNREFUSED = 111,
    SYS_ERROR_EHOSTUNREACH = 113,
    SYS_ERROR_EINPROGRESS = 115,
    SYS_ERROR_ESTALE = 116,
};

}  // namespace WOX

#endif
