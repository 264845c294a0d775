/*
 * Exports two identification strings and three hooks that do nothing and return 0, plus an error
 * check that aborts the process on a nonzero code.
 */
#include <zarn/zarn_dll.h>

#include <cstdio>
#include <cstdlib>

#ifndef ZARN_BUILD_USER
#define ZARN_BUILD_USER "unknown"
#endif

extern "C" {

const char* zarn_label = "@(#) release zarn library version 1.1.1 build 1 built " __DATE__
                         " - " __TIME__ " by " ZARN_BUILD_USER;

const char* woxrt_label = "JOR Linux C++ 5.5.0.4";

int zarn_initialize(void) { return 0; }

int zarn_cleanup(void) { return 0; }

int zarn_checked_initialize(void) { return 0; }

int zarn_abort_on_err(int err, const char* file, int lineno)
{
    if (err == 0) return 0;
    // A null file name must not turn the report into a second crash.
    std::fprintf(stderr, "PANIC: Err:%i File: %s Line: %i\n", err, file ? file : "(null)", lineno);
    // abort does not return, so a caller that regains control knows err was 0.
    std::abort();
}
}
