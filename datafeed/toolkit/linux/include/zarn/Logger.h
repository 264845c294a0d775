#ifndef ZARN_LOGGER_H
#define ZARN_LOGGER_H

#include <zarn/detail/debugcat.h>
#include <zarn/detail/export.h>

#include <atomic>
#include <cstddef>
#include <sstream>
#include <string>

// The one process-wide log of the library and of the application linking it.
//
// Destination: stderr until open() names "stdout" or a file; a file is rolled
// to name + ".old" once it grows past get_max_size() bytes.  Every line is
// written and flushed whole under the logger's recursive lock, so lines of
// different threads never interleave; any thread may log.
//
// Lock order: the logger's lock is the last one taken.  Code holding it takes
// no other lock; the post office's lock (zarn_global_lock_r), where both are
// needed, is taken first.  Callers may hold locks of their own when they log.
//
// Texts are (pointer, length) byte ranges written verbatim: the caller ends
// them with "\n" and passes __FILE__ and __LINE__.  The level test is made
// inside the writers; debug texts are built only after the caller's inline
// category test (zarn/detail/debugcat.h).  No writer reports a failure.
// Every text (a debug line's subject included) is written with each
// password the library has been handed shown as "****", whoever built it.
namespace WOX {

enum LogLevel : int {
    ZARN_LOG_ALL = 0,
    ZARN_LOG_DEBUG = 1,
    ZARN_LOG_INFO = 2,
    ZARN_LOG_WARN = 3,
    ZARN_LOG_ERROR = 4,
    ZARN_LOG_PANIC = 5,
    ZARN_LOG_NONE = 6
};

// The current level: a line of level L is written when L >= the current
// level (unsigned).  Read without the lock by every writer's level test;
// written under the lock by Logger::log_level.
ZARN_API extern std::atomic<LogLevel> g_currloglevel;
static_assert(sizeof(std::atomic<LogLevel>) == sizeof(LogLevel), "the level stays 32 bits");

class ZARN_API Logger {
public:
    Logger() = delete;

    // --- writers
    // Warning, error and panic lines; always the full header
    // "LEVEL[time] base:line t:0xTID ".
    static void log_p(LogLevel lvl, const char* file, int line, const void* data, size_t size);
    // Information lines, written while the level is at most ZARN_LOG_INFO.
    static void log_info_p(const char* file, int line, const void* data, size_t size);
    // Debug lines, written while the level is at most ZARN_LOG_DEBUG.  The
    // header names the lowest bit of cat and, when not empty, the filter.
    static void log_debg_p(const char* file, int line, const void* data, size_t size, DebugCategory cat,
                           const std::string& filt);
    // printf-style line; the logger adds the newline.
    static void log(LogLevel level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // Raw bytes without header, written only at ZARN_LOG_ALL.
    static void log(const void* data, size_t size);
    // Written whatever the level.
    static void log_activity_p(const void* data, size_t size);
    static void log_always_p(const std::string& s);
    // Appends a header for a line of `level` to dest; false (nothing
    // appended) when the level is below the current one.  Takes no lock.
    static bool log_hdr_p(std::ostringstream* dest, LogLevel level, const char* file, int line);

    // --- statement limits: one counter per (file base name, line, key)
    // Counts one occurrence, stores the count, true while within the limit.
    static bool log_limited_check(unsigned stmt_limit, const char* file, int line, const std::string& stmt_key,
                                  unsigned& stmt_count);
    // log_p written at most stmt_limit times per statement; the last one is
    // followed by a suppression notice.  A stmt_count of 0 means "count
    // here"; otherwise the caller counted with log_limited_check.
    static void log_limited_p(LogLevel lvl, const char* file, int line, const void* data, size_t size,
                              unsigned stmt_limit, const std::string& stmt_key, unsigned stmt_count);
    static void log_limited_p(LogLevel lvl, const char* file, int line, const void* data, size_t size,
                              unsigned stmt_limit, const std::string& stmt_key)
    {
        log_limited_p(lvl, file, line, data, size, stmt_limit, stmt_key, 0);
    }

    // --- destination
    // "stderr", "stdout" or a file name (append, or start fresh keeping the
    // previous file as name + ".old").  0 or an error number.  First, whatever
    // the outcome, the "LOGGER.*" control subjects are subscribed on the post
    // office (once, until close) and the LOGGER_ environment variables are
    // applied again; this takes the post office lock before the logger's.
    static int open(const std::string& file_name, bool append);
    // Withdraws the control subscription, closes a file destination and falls
    // back to stderr; drops every debug setting.  Level, header switches and
    // size limit stay.
    static void close();
    // "stderr", "stdout" or the file's name.
    static std::string get_filename();

    // --- level and header switches; each returns the previous value
    // Values above ZARN_LOG_NONE are ignored.
    static LogLevel log_level(LogLevel level);
    static size_t get_max_size();
    static size_t set_max_size(size_t sz);
    // Time stamps (with or without milliseconds) in information, debug and
    // activity headers; returns the previous time-stamp switch.
    static bool log_timestamps(bool should_log_timestamps, bool milli_sec_prec);
    static bool log_thread_id(bool should_log_thread_id);
    static bool log_lineno(bool should_log_line);

    // --- debug categories
    // Inline, lock-free tests for call sites.
    static int is_debug() { return g_logDebugFlags.load(std::memory_order_relaxed) != 0; }
    static int is_debug(DebugCategory category)
    {
        return (g_logDebugFlags.load(std::memory_order_relaxed) & category) != 0;
    }
    // Non-zero only when the category is enabled with a subject filter (for
    // its lowest bit) that the upper-cased subject matches.
    static int is_debug(DebugCategory category, const std::string& log_filt);
    // set_debug(DEB_APP).
    static void set_debug();
    // Enables every bit of category, dropping their filters.
    static void set_debug(DebugCategory category);
    // Enables every bit of category with the upper-cased filter, a list of
    // '|'-separated subject patterns.
    static void set_debug(DebugCategory category, const std::string& filter);
    // Disables every category; filters stay stored.
    static void clear_debug() { g_logDebugFlags.store(0, std::memory_order_relaxed); }
    // Description of the filter of category's lowest bit, shown by the
    // "PRINT" listing.
    static void set_filt_info(DebugCategory category, const std::string& filt_info);
    static void clr_filt_info(DebugCategory category);
    // The category named exactly cat (without "DEB_"), else 0 after an
    // error line.
    static DebugCategory category_to_enum(const std::string& cat);
};

}  // namespace WOX

#endif
