#ifndef ZARN_PRIVATE_LOGGER_INTERNAL_H
#define ZARN_PRIVATE_LOGGER_INTERNAL_H

#include <zarn/Logger.h>
#include <zarn/sys/mutex.h>

#include <string>

// What the logger's sources share among themselves; not part of the
// library's interface.
namespace WOX {

// Recursive, statically initialised; guards all logger and debug state.  It
// is the last lock taken: whoever holds it takes no other lock, and the post
// office's lock (zarn_global_lock_r) is taken before it where both are held.
extern sys_mutex_t zarn_logger_lock;

// Applies a debug command text ("CLEAR", "PRINT", "[DEBUG] [category
// [filter]]") and returns the reply.  Takes the logger lock (recursively
// when the caller already holds it).
std::string change_debug(const std::string& body);

// Disables every category and frees every filter and description.  The
// caller holds the logger lock.
void clear_debug_settings();

// Settings read by the run-time control; the caller holds the logger lock.
bool logger_append_mode();
bool logger_timestamps();
bool logger_milli_secs();

// One line of a text already put together, with the caller's file and line.
inline void log_error_text(const char* file, int line, const std::string& text)
{
    Logger::log_p(ZARN_LOG_ERROR, file, line, text.data(), text.size());
}
inline void log_warn_text(const char* file, int line, const std::string& text)
{
    Logger::log_p(ZARN_LOG_WARN, file, line, text.data(), text.size());
}
inline void log_info_text(const char* file, int line, const std::string& text)
{
    Logger::log_info_p(file, line, text.data(), text.size());
}
// A debug line under cat, without a filter; the caller has tested the bit.
inline void log_debug_text(const char* file, int line, DebugCategory cat, const std::string& text)
{
    Logger::log_debg_p(file, line, text.data(), text.size(), cat, std::string());
}

// A secret (password, passcode, key, token) as log and trace lines show it:
// "***" when it is set, nothing when it is empty, never its text.
inline std::string masked(const std::string& secret)
{
    return secret.empty() ? std::string() : std::string("***");
}

}  // namespace WOX

#endif
