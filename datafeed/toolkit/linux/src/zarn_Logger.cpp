#include <zarn/HashMap.h>
#include <zarn/Logger.h>
#include <zarn/PostOffice.h>
#include <zarn/detail/Lock.h>
#include <zarn/private/logger_control.h>
#include <zarn/private/logger_internal.h>
#include <zarn/private/secret_registry.h>
#include <zarn/utils/string.h>
#include <zarn/zarn_dll.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace WOX {

std::atomic<LogLevel> g_currloglevel{ZARN_LOG_ALL};
sys_mutex_t zarn_logger_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

namespace {

using Guard = ScopedLock<sys_mutex_t>;
constexpr auto relaxed = std::memory_order_relaxed;

// Every non-empty name is 5 characters wide so that headers line up.
const char* const _loglevels[6] = {"", "DEBUG", "INFO ", "WARN ", "ERROR", "PANIC"};

// Destination state, guarded by zarn_logger_lock.  _logfile and _logfile_old
// are both set (malloc'ed) exactly while _theLog is a file.
FILE* _theLog = nullptr;  // null until the first line: stands for stderr
char* _logfile = nullptr;
char* _logfile_old = nullptr;
size_t _log_max_size = 40000000;
bool _log_append = false;
bool _disable_roll = false;  // set for good by the first roll that cannot rename

// Header switches: written under the lock, read by log_hdr_p without it.
std::atomic<bool> _log_timestamps{true};
std::atomic<bool> _log_milli_secs{false};
std::atomic<bool> _log_thread_id{false};
std::atomic<bool> _log_line_num{true};

const char* level_name(LogLevel lvl)
{
    unsigned l = static_cast<unsigned>(lvl);
    return l < 6 ? _loglevels[l] : "?????";
}

bool level_passes(LogLevel lvl)
{
    return static_cast<unsigned>(lvl) >= static_cast<unsigned>(g_currloglevel.load(relaxed));
}

bool is_file(FILE* fp)
{
    return fp && fp != stderr && fp != stdout;
}

unsigned long thread_id()
{
    return static_cast<unsigned long>(pthread_self());
}

enum { TIME_BUFF_SIZE = 80 };

// "MM/DD hh:mm:ss" in local time, ".mmm" appended while milliseconds are on.
void current_time_r(char* buff)
{
    struct tm parts {};
    if (_log_milli_secs.load(relaxed)) {
        timeval tv{};
        if (gettimeofday(&tv, nullptr) != 0) tv.tv_sec = time(nullptr);
        time_t secs = tv.tv_sec;
        localtime_r(&secs, &parts);
        std::snprintf(buff, TIME_BUFF_SIZE, "%02d/%02d %02d:%02d:%02d.%03d", parts.tm_mon + 1, parts.tm_mday,
                      parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    } else {
        time_t secs = time(nullptr);
        localtime_r(&secs, &parts);
        std::snprintf(buff, TIME_BUFF_SIZE, "%02d/%02d %02d:%02d:%02d", parts.tm_mon + 1, parts.tm_mday,
                      parts.tm_hour, parts.tm_min, parts.tm_sec);
    }
}

// A line header, put together first and written in one piece.
class LineHeader {
public:
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (m_len + 1 >= sizeof(m_buf)) return;
        va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(m_buf + m_len, sizeof(m_buf) - m_len, fmt, ap);
        va_end(ap);
        if (n > 0) m_len = std::min(m_len + static_cast<size_t>(n), sizeof(m_buf) - 1);
    }
    // name "[time] ", or name and one space.
    void add_level_time(const char* name, bool with_time)
    {
        if (with_time) {
            char now[TIME_BUFF_SIZE];
            current_time_r(now);
            add("%s[%s] ", name, now);
        } else {
            add("%s ", name);
        }
    }
    void add_source(const char* file, int line) { add("%s:%i ", get_basename(file), line); }
    void add_thread() { add("t:0x%lx ", thread_id()); }
    // The parts the line-number and thread-id switches govern.
    void add_switched(const char* file, int line)
    {
        if (_log_line_num.load(relaxed)) add_source(file, line);
        if (_log_thread_id.load(relaxed)) add_thread();
    }

    const char* data() const { return m_buf; }
    size_t size() const { return m_len; }
    void append_to(std::string& line) const { line.append(m_buf, m_len); }

private:
    char m_buf[512];
    size_t m_len = 0;
};

// Warning, error and panic lines carry every part whatever the switches.
LineHeader full_header(LogLevel lvl, const char* file, int line)
{
    LineHeader h;
    h.add_level_time(level_name(lvl), true);
    h.add_source(file, line);
    h.add_thread();
    return h;
}

// Information, debug and log_hdr_p headers: levels up to information show
// their time only while time stamps are on; line and thread as switched.
LineHeader switched_header(LogLevel lvl, const char* file, int line)
{
    LineHeader h;
    h.add_level_time(level_name(lvl), lvl > ZARN_LOG_INFO || _log_timestamps.load(relaxed));
    h.add_switched(file, line);
    return h;
}

void append_bytes(std::string& line, const void* data, size_t size)
{
    if (data)
        line.append(static_cast<const char*>(data), size);
    else
        line += "(null)";
}

// The bytes of a line as written: every registered password masked, the
// last net under the masks of the sites that built the line.  Made before
// the logger's lock is taken; a line holding none costs a scan, and none
// at all while nothing is registered.
class ShownText {
public:
    ShownText(const void* data, size_t size) : m_data(data), m_size(size)
    {
        if (data && !secret_registry::empty()) mask();
    }
    ShownText(const ShownText&) = delete;
    ShownText& operator=(const ShownText&) = delete;
    const void* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    __attribute__((noinline)) void mask()
    {
        if (!secret_registry::mask_text(static_cast<const char*>(m_data), m_size, &m_masked)) return;
        m_data = m_masked.data();
        m_size = m_masked.size();
    }

    const void* m_data;
    size_t m_size;
    std::string m_masked;
};

void forget_names()
{
    std::free(_logfile);
    std::free(_logfile_old);
    _logfile = nullptr;
    _logfile_old = nullptr;
}

// fopen(name, "a" or "w"), except that a file it creates has mode 0600: the
// log can hold wire dumps of a market-data entitlement.  A file that exists
// keeps its mode.  Null with errno set on failure.
FILE* open_log_file(const char* name, bool append)
{
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
    if (fd < 0) return nullptr;
    FILE* fp = ::fdopen(fd, append ? "a" : "w");
    if (fp == nullptr) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    // As fopen does: the position, which the roll check reads, starts at the end.
    if (append) std::fseek(fp, 0, SEEK_END);
    return fp;
}

// Closes a file destination without a closing line; stderr takes over.
void close_file_destination()
{
    if (!is_file(_theLog)) return;
    std::fclose(_theLog);
    _theLog = stderr;
}

// Moves the full file aside as name + ".old" and starts a new one.  Its lines
// are written whatever the level and the switches.
void roll()
{
    char now[TIME_BUFF_SIZE];
    current_time_r(now);
    const int pid = getpid();
    const int line = __LINE__;
    std::fprintf(_theLog, "INFO [%s] %s:%i [pid:%i] Rolling Log\n", now, __FILE__, line, pid);
    std::fclose(_theLog);
    _theLog = stderr;

    std::remove(_logfile_old);
    if (std::rename(_logfile, _logfile_old) != 0) _disable_roll = true;
    // A file that could not be moved aside keeps its lines: it is appended to.
    errno = 0;
    FILE* fp = open_log_file(_logfile, _log_append || _disable_roll);
    if (!fp) {
        std::fprintf(stderr, "ERROR[%s] %s:%i t:0x%lx Unable to re-open e:%i\n", now, __FILE__, line, thread_id(),
                     errno);
        std::fflush(stderr);
        forget_names();
        return;
    }
    _theLog = fp;
    std::fprintf(fp, "INFO [%s] %s:%i [pid:%i] %s\n", now, __FILE__, line, pid,
                 _disable_roll ? "Unable to roll log, rolling disabled" : "Log file rolled");
    std::fflush(fp);
}

void check_limit()
{
    if (_disable_roll || !is_file(_theLog)) return;
    long pos = std::ftell(_theLog);
    // A pipe or FIFO has no position and nothing to roll.
    if (pos < 0 || static_cast<size_t>(pos) <= _log_max_size) return;
    roll();
}

// The steps every locked writer starts with: the destination defaults to
// stderr, the level test is applied, the file is rolled when due.  Returns
// the destination, or null when the line is not to be written.
FILE* begin_line(bool level_ok)
{
    if (!_theLog) _theLog = stderr;
    if (!level_ok) return nullptr;
    check_limit();
    return _theLog;
}

// The bytes of the line being written, under the lock.  Reused, so that a
// line costs no allocation once it has grown, and never destroyed: exit
// handlers log after static destructors have run.
std::string& line_buffer()
{
    static std::string* const line = new std::string;
    line->clear();
    return *line;
}

// Hands the line to the stream in one call, so that on an unbuffered stderr
// it leaves in one system call: what other processes or the application
// write to the same descriptor never lands inside it.
void end_line(FILE* fp, std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), fp);
    std::fflush(fp);
    // A long dump's buffer is not kept for the short lines after it.
    enum { KEPT_CAPACITY = 64 * 1024 };
    if (line.capacity() > KEPT_CAPACITY) std::string().swap(line);
}

// A line below the level: the destination still defaults to stderr, as the
// first line of any level makes it.
void skip_line()
{
    Guard guard(zarn_logger_lock);
    begin_line(false);
}

// Counter of one statement; called with the lock held.
unsigned get_stmt_count(const char* file, int line, const std::string& stmt_key)
{
    static HashMap<std::string, uint32_t> stmt_count_map;
    std::string key = get_basename(file);
    key += ':';
    key += std::to_string(line);
    key += ':';
    key += stmt_key;
    return ++stmt_count_map[key];
}

}  // namespace

void Logger::log_p(LogLevel lvl, const char* file, int line, const void* data, size_t size)
{
    if (!level_passes(lvl)) return skip_line();
    const ShownText text(data, size);
    Guard guard(zarn_logger_lock);
    FILE* fp = begin_line(true);
    if (!fp) return;
    std::string& out = line_buffer();
    full_header(lvl, file, line).append_to(out);
    append_bytes(out, data ? text.data() : nullptr, text.size());
    end_line(fp, out);
}

void Logger::log_info_p(const char* file, int line, const void* data, size_t size)
{
    if (!level_passes(ZARN_LOG_INFO)) return skip_line();
    const ShownText text(data, size);
    Guard guard(zarn_logger_lock);
    FILE* fp = begin_line(true);
    if (!fp) return;
    std::string& out = line_buffer();
    switched_header(ZARN_LOG_INFO, file, line).append_to(out);
    append_bytes(out, data ? text.data() : nullptr, text.size());
    end_line(fp, out);
}

void Logger::log_debg_p(const char* file, int line, const void* data, size_t size, DebugCategory cat,
                        const std::string& filt)
{
    if (!level_passes(ZARN_LOG_DEBUG)) return skip_line();
    const ShownText text(data, size);
    const std::string subject = secret_registry::as_logged(filt);
    Guard guard(zarn_logger_lock);
    FILE* fp = begin_line(true);
    if (!fp) return;
    LineHeader h = switched_header(ZARN_LOG_DEBUG, file, line);
    if (cat != DEB_NONE) h.add("cat:%s ", _deb_categories[ffs(static_cast<int>(cat))].category);
    std::string& out = line_buffer();
    h.append_to(out);
    // The subject can be longer than the header buffer holds: added apart.
    if (!subject.empty()) {
        out += "flt:";
        out += subject;
        out += ' ';
    }
    append_bytes(out, data ? text.data() : nullptr, text.size());
    end_line(fp, out);
}

void Logger::log(LogLevel level, const char* fmt, ...)
{
    if (!level_passes(level)) return skip_line();
    // Formatted first, so the text passes the mask like every other line.
    std::string formatted = "(null)";
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        va_list again;
        va_copy(again, ap);
        const int n = std::vsnprintf(nullptr, 0, fmt, ap);
        va_end(ap);
        formatted.assign(n > 0 ? static_cast<size_t>(n) : 0, '\0');
        if (n > 0) std::vsnprintf(&formatted[0], formatted.size() + 1, fmt, again);
        va_end(again);
    }
    const ShownText text(formatted.data(), formatted.size());
    Guard guard(zarn_logger_lock);
    FILE* fp = begin_line(true);
    if (!fp) return;
    LineHeader h;
    h.add_level_time(level_name(level), level > ZARN_LOG_INFO || _log_timestamps.load(relaxed));
    std::string& out = line_buffer();
    h.append_to(out);
    append_bytes(out, text.data(), text.size());
    out += '\n';
    end_line(fp, out);
}

void Logger::log(const void* data, size_t size)
{
    if (g_currloglevel.load(relaxed) != ZARN_LOG_ALL) return skip_line();
    const ShownText text(data, size);
    Guard guard(zarn_logger_lock);
    FILE* fp = begin_line(true);
    if (!fp) return;
    std::string& out = line_buffer();
    append_bytes(out, data ? text.data() : nullptr, text.size());
    end_line(fp, out);
}

void Logger::log_activity_p(const void* data, size_t size)
{
    const ShownText text(data, size);
    Guard guard(zarn_logger_lock);
    FILE* fp = begin_line(true);
    LineHeader h;
    if (_log_timestamps.load(relaxed)) {
        char now[TIME_BUFF_SIZE];
        current_time_r(now);
        h.add("[%s] ", now);
    }
    if (_log_thread_id.load(relaxed)) h.add_thread();
    std::string& out = line_buffer();
    h.append_to(out);
    append_bytes(out, data ? text.data() : nullptr, text.size());
    end_line(fp, out);
}

void Logger::log_always_p(const std::string& s)
{
    const ShownText text(s.data(), s.size());
    Guard guard(zarn_logger_lock);
    FILE* fp = begin_line(true);
    std::string& out = line_buffer();
    append_bytes(out, text.data(), text.size());
    end_line(fp, out);
}

bool Logger::log_hdr_p(std::ostringstream* dest, LogLevel level, const char* file, int line)
{
    if (!dest || !level_passes(level)) return false;
    const LineHeader h = switched_header(level, file, line);
    dest->write(h.data(), static_cast<std::streamsize>(h.size()));
    return true;
}

bool Logger::log_limited_check(unsigned stmt_limit, const char* file, int line, const std::string& stmt_key,
                               unsigned& stmt_count)
{
    Guard guard(zarn_logger_lock);
    stmt_count = get_stmt_count(file, line, stmt_key);
    return stmt_count <= stmt_limit;
}

void Logger::log_limited_p(LogLevel lvl, const char* file, int line, const void* data, size_t size,
                           unsigned stmt_limit, const std::string& stmt_key, unsigned stmt_count)
{
    if (!level_passes(lvl)) return skip_line();
    const ShownText text(data, size);
    Guard guard(zarn_logger_lock);
    FILE* fp = begin_line(true);
    if (!fp) return;
    if (stmt_count == 0) {
        stmt_count = get_stmt_count(file, line, stmt_key);
        if (stmt_count > stmt_limit) return;
    }
    std::string& out = line_buffer();
    full_header(lvl, file, line).append_to(out);
    append_bytes(out, data ? text.data() : nullptr, text.size());
    if (stmt_count == stmt_limit && stmt_limit > 1) {
        full_header(lvl, file, line).append_to(out);
        const std::string notice = "Supressing future occurances of this statement; key=[" + secret_registry::as_logged(stmt_key) +
                                   "] limit=[" + std::to_string(stmt_limit) + "]\n";
        append_bytes(out, notice.data(), notice.size());
    }
    end_line(fp, out);
}

// The LOGGER_ environment variables apply from the moment the library is
// loaded, before any destination is chosen.
struct LogEnvironmentReader {
    LogEnvironmentReader() { read_environment_variables(); }
};
LogEnvironmentReader g_zarn_environment_reader;

bool logger_append_mode()
{
    return _log_append;
}

bool logger_timestamps()
{
    return _log_timestamps.load(relaxed);
}

bool logger_milli_secs()
{
    return _log_milli_secs.load(relaxed);
}

int Logger::open(const std::string& file_name, bool append)
{
    // The control subscription and the environment come first; the post
    // office lock is taken before the logger lock and let go once they are
    // done, while the logger lock stays held to the end of open.
    PostOffice::lock();
    Guard guard(zarn_logger_lock);
    logger_control_attach();
    read_environment_variables();
    PostOffice::unlock();

    _log_append = append;

    if (file_name == "stderr" || file_name == "stdout") {
        close_file_destination();
        _theLog = file_name == "stderr" ? stderr : stdout;
        forget_names();
        return 0;
    }

    char* name = strdup(file_name.c_str());
    char* name_old = strdup((file_name + ".old").c_str());
    if (!name || !name_old) {
        int err = errno;
        log_error_text(__FILE__, __LINE__, "Logger::open malloc err:" + std::to_string(err) + "\n");
        std::free(name);
        std::free(name_old);
        return err != 0 ? err : -1;
    }
    close_file_destination();
    forget_names();
    _logfile = name;
    _logfile_old = name_old;

    bool moved_aside = false;
    bool keep_content = append;
    if (!append) {
        // The previous log survives as the ".old" copy; one that cannot be
        // moved aside keeps its lines and is appended to.
        std::remove(_logfile_old);
        moved_aside = std::rename(_logfile, _logfile_old) == 0;
        keep_content = !moved_aside && errno != ENOENT;
    }
    errno = 0;
    FILE* fp = open_log_file(_logfile, keep_content);
    if (!fp) {
        int err = errno;
        log_error_text(__FILE__, __LINE__,
                       "Logger::open Unable to open " + file_name + " err:" + std::to_string(err) + "\n");
        if (moved_aside) std::rename(_logfile_old, _logfile);
        forget_names();
        return err != 0 ? err : -1;
    }
    _theLog = fp;
    log_info_text(__FILE__, __LINE__, file_name + "[" + std::to_string(getpid()) + "], Opened fresh\n");
    log_info_text(__FILE__, __LINE__, std::string(zarn_label) + "\n");
    return 0;
}

void Logger::close()
{
    PostOffice::lock();
    Guard guard(zarn_logger_lock);
    logger_control_detach();
    PostOffice::unlock();

    if (is_file(_theLog)) {
        log_info_text(__FILE__, __LINE__,
                      std::string(_logfile) + "[" + std::to_string(getpid()) + "] Closing Log\n");
        std::fclose(_theLog);
    }
    _theLog = stderr;
    forget_names();
    clear_debug_settings();
}

std::string Logger::get_filename()
{
    Guard guard(zarn_logger_lock);
    if (_theLog == stdout) return "stdout";
    if (!is_file(_theLog) || !_logfile) return "stderr";
    return _logfile;
}

LogLevel Logger::log_level(LogLevel level)
{
    Guard guard(zarn_logger_lock);
    LogLevel previous = g_currloglevel.load(relaxed);
    if (static_cast<unsigned>(level) <= ZARN_LOG_NONE) g_currloglevel.store(level, relaxed);
    return previous;
}

size_t Logger::get_max_size()
{
    Guard guard(zarn_logger_lock);
    return _log_max_size;
}

size_t Logger::set_max_size(size_t sz)
{
    Guard guard(zarn_logger_lock);
    return std::exchange(_log_max_size, sz);
}

bool Logger::log_timestamps(bool should_log_timestamps, bool milli_sec_prec)
{
    Guard guard(zarn_logger_lock);
    _log_milli_secs.store(milli_sec_prec, relaxed);
    return _log_timestamps.exchange(should_log_timestamps, relaxed);
}

bool Logger::log_thread_id(bool should_log_thread_id)
{
    Guard guard(zarn_logger_lock);
    return _log_thread_id.exchange(should_log_thread_id, relaxed);
}

bool Logger::log_lineno(bool should_log_line)
{
    Guard guard(zarn_logger_lock);
    return _log_line_num.exchange(should_log_line, relaxed);
}

}  // namespace WOX
