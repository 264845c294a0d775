/*
 * Turns text commands into changes of the logger's settings and answers each with a line of text.
 * Commands come as post office messages under LOGGER subjects or from LOGGER_ environment
 * variables, and both kinds pass through handle_logger_control, which holds the post office lock
 * and then the logger lock while the command is applied, logged and answered. Attach and detach
 * keep at most one subscription alive between Logger::open and Logger::close. The logger lock is
 * recursive, which lets a command call Logger methods that take it again.
 */
#include <zarn/Logger.h>
#include <zarn/PostOffice.h>
#include <zarn/detail/Lock.h>
#include <zarn/private/logger_control.h>
#include <zarn/private/logger_internal.h>
#include <zarn/utils/string.h>

#include <cstdlib>
#include <limits>
#include <sstream>

namespace WOX {

const char* const kLoggerControlSubject = "LOGGER.*";

const char* const kLoggerControlHelp =
    "LOGGER.DEBUG         [category] [filter]\n"
    "LOGGER.DEBUG_ALL     Turn on all the categories\n"
    "LOGGER.PRINT         Prints the current debugs\n"
    "LOGGER.CLEAR         Clear all the debugs\n"
    "LOGGER.SEVERITY      [ALL|DEBUG|INFO|WARN|ERROR|PANIC|NONE]\n"
    "LOGGER.LIMIT         {specify log limit in MB}\n"
    "LOGGER.OPEN          [filename] re-opens the Logger\n"
    "LOGGER.TSTAMP        {true|false to turn on timestamps}\n"
    "LOGGER.TSTAMP_MS     {true|false to turn on milliseconds}\n"
    "LOGGER.THREAD_ID     {true|false to log thread id}\n"
    "LOGGER.LINE_NUM      {true|false to log file/line information}";

namespace {

// Guarded by zarn_logger_lock (taken after the post office lock).
unsigned int post_office_sub_id = PostOffice::INVALID_SUBSCRIPTION_ID;

// Lower bound of a usable size limit: anything smaller would roll the log at
// nearly every line.
const size_t kMinLogLimit = 10000;

// A megabyte is 1,000,000 bytes here: a body of "40" sets the limit to 40000000. A rejected body
// leaves the old limit in force.
std::string change_limit(const std::string& body)
{
    std::istringstream in(body);
    unsigned long megabytes = 0;
    if (!(in >> megabytes)) megabytes = 0;  // no number, or one out of range
    const size_t old_limit = Logger::get_max_size();
    // The product is exact text even where it would not fit a size_t.
    if (megabytes > std::numeric_limits<size_t>::max() / 1000000)
        return "ERROR: Invalid logger limit: " + std::to_string(megabytes) + "000000";
    const size_t new_limit = megabytes * 1000000;
    // The product is a multiple of 1000000, so zero is the one value caught here. That covers a
    // body of "0" and one that held no usable number, such as "abc".
    if (new_limit < kMinLogLimit) return "ERROR: Invalid logger limit: " + std::to_string(new_limit);
    Logger::set_max_size(new_limit);
    return "Changed limit from " + std::to_string(old_limit) + " to " + std::to_string(new_limit);
}

// Without a name the current log file is opened again. If the last open did not ask for appending,
// Logger::open first moves that file to its ".old" name, so an empty command starts a fresh log.
std::string reopen(const std::string& body)
{
    std::string name = body;
    if (name.empty()) {
        const std::string current = Logger::get_filename();
        if (current == "stderr" || current == "stdout") return "ERROR: Logfile is opened as stdout and or stderr";
        name = current;
    }
    // Logger::open also reads the environment again, so settings changed by message since then
    // fall back to whatever the LOGGER_ variables say.
    if (Logger::open(name, logger_append_mode()) != 0) return "ERROR: opening logfile: " + name;
    return "Opened logfile: " + name;
}

// The position in kLevels is the numeric level, so the table must keep the order of LogLevel.
// "warn" becomes "WARN", matches at index 3 and sets that level; "WARNING" matches nothing and
// changes nothing.
std::string change_severity(const std::string& body)
{
    static const char* const kLevels[] = {"ALL", "DEBUG", "INFO", "WARN", "ERROR", "PANIC", "NONE"};
    const std::string s = to_upper(body);
    for (int level = ZARN_LOG_ALL; level <= ZARN_LOG_NONE; ++level) {
        if (s != kLevels[level]) continue;
        Logger::log_level(static_cast<LogLevel>(level));
        return "Log Severity changed to ZARN_LOG_" + s;
    }
    return "ERROR: Invalid severity: " + s;
}

std::string switched(bool on, const char* what)
{
    return std::string(on ? "Start logging " : "Stop logging ") + what;
}

}  // namespace

std::string apply_logger_control(const std::string& subj, const std::string& body)
{
    if (subj == "LOGGER.DEBUG") return change_debug(to_upper(body));
    if (subj == "LOGGER.DEBUG_ALL") return change_debug("ALL");
    if (subj == "LOGGER.CLEAR") return change_debug("CLEAR");
    if (subj == "LOGGER.PRINT") return change_debug("PRINT");
    if (subj == "LOGGER.LIMIT") return change_limit(body);
    if (subj == "LOGGER.OPEN") return reopen(body);
    if (subj == "LOGGER.SEVERITY") return change_severity(body);
    if (subj == "LOGGER.TSTAMP") {
        const bool on = from_string<bool>(body);
        // log_timestamps sets both switches at once, so the one not being changed is passed back
        // with its present value.
        Logger::log_timestamps(on, logger_milli_secs());
        return switched(on, "timestamps");
    }
    if (subj == "LOGGER.TSTAMP_MS") {
        const bool on = from_string<bool>(body);
        Logger::log_timestamps(logger_timestamps(), on);
        return switched(on, "milli-seconds");
    }
    if (subj == "LOGGER.THREAD_ID") {
        const bool on = from_string<bool>(body);
        Logger::log_thread_id(on);
        return switched(on, "thread-id");
    }
    if (subj == "LOGGER.LINE_NUM") {
        const bool on = from_string<bool>(body);
        Logger::log_lineno(on);
        return switched(on, "file/line information");
    }
    return "Invalid Logger Subject: " + subj;
}

void handle_logger_control(unsigned int sub_id, const std::string& from, const std::string& subj,
                           const std::string& body, void*)
{
    // The same order as in Logger::open and Logger::close: post office first, logger second.
    // Taking them the other way round could deadlock against a thread that is opening the log.
    PostOffice::lock();
    {
        ScopedLock<sys_mutex_t> guard(zarn_logger_lock);
        const std::string reply = apply_logger_control(subj, body);
        log_info_text(__FILE__, __LINE__, subj + " " + body + " <" + from + ">" + " reply ==>\n" + reply + "\n");
        // Commands from the environment carry the invalid id: they have no sender to answer, and
        // the log line is their only result.
        if (sub_id != PostOffice::INVALID_SUBSCRIPTION_ID) PostOffice::reply(from, subj, reply);
    }
    PostOffice::unlock();
}

void read_environment_variables()
{
    // OPEN must stay out of this list: Logger::open calls this function, so a variable for it
    // would recurse without end.
    static const char* const kNames[] = {"DEBUG", "LIMIT", "SEVERITY", "TSTAMP", "TSTAMP_MS", "THREAD_ID",
                                         "LINE_NUM"};
    // Row 0 stands for no category and is skipped; the row with DEB_NONE ends the table. These
    // variables are applied directly, not through the handler.
    for (const DebCat* row = _deb_categories + 1; row->bit_number != DEB_NONE; ++row) {
        const char* value = std::getenv((std::string("LOGGER_DEBUG_") + row->category).c_str());
        if (!value) continue;
        const std::string filter = to_upper(std::string(value));
        // A variable that is set but empty still turns its category on, only without a filter.
        if (filter.empty())
            Logger::set_debug(row->bit_number);
        else
            Logger::set_debug(row->bit_number, filter);
    }
    for (const char* name : kNames) {
        const char* value = std::getenv((std::string("LOGGER_") + name).c_str());
        if (!value) continue;
        handle_logger_control(PostOffice::INVALID_SUBSCRIPTION_ID, "ENVIRONMENT", std::string("LOGGER.") + name,
                              to_upper(std::string(value)), nullptr);
    }
}

void logger_control_attach()
{
    // Each Logger::open comes through here, so a second open keeps the subscription it finds. If
    // subscribing fails the id stays invalid, and the next open tries again.
    if (post_office_sub_id != PostOffice::INVALID_SUBSCRIPTION_ID) return;
    unsigned int id = PostOffice::INVALID_SUBSCRIPTION_ID;
    if (PostOffice::subscribe(kLoggerControlSubject, kLoggerControlHelp, handle_logger_control, nullptr, &id, true,
                              true) == 0)
        post_office_sub_id = id;
}

void logger_control_detach()
{
    if (post_office_sub_id == PostOffice::INVALID_SUBSCRIPTION_ID) return;
    PostOffice::unsubscribe(post_office_sub_id);
    // Resetting the id is what lets a later Logger::open subscribe anew.
    post_office_sub_id = PostOffice::INVALID_SUBSCRIPTION_ID;
}

}  // namespace WOX
