#ifndef ZARN_ZARN_DLL_H
#define ZARN_ZARN_DLL_H

#include <zarn/detail/export.h>

// Runtime entry points.  The library sets itself up while it is loaded and
// undoes that when it is unloaded, so the first three exist for callers that
// expect them and do nothing.  All may be called from any thread.
extern "C" {

ZARN_API int zarn_initialize(void);
ZARN_API int zarn_cleanup(void);
ZARN_API int zarn_checked_initialize(void);

// 0 returns 0.  Any other value writes "PANIC: Err:<err> File: <file>
// Line: <lineno>" straight to stderr (never through the logger, so it shows
// whatever the log level or destination) and aborts the process.
ZARN_API int zarn_abort_on_err(int err, const char* file, int lineno);

// Identification text of the runtime, in the form what(1) finds.
ZARN_API extern const char* zarn_label;
// The product's version label.
ZARN_API extern const char* woxrt_label;
}

#endif
