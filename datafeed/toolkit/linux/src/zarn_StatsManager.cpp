/*
 * Keeps a process-wide list of statistics subscribers and calls them to print or clear their
 * figures. The state behind it is built in a static buffer by the first call that needs it, and
 * destroyed when no subscription, open file or running walk is left. The methods work on it under
 * zarn_global_lock_r and run the callbacks with that lock held. A callback may therefore call back
 * in on the same thread, to subscribe, unsubscribe or report, and the walk cursors and depth
 * counters keep that consistent.
 */
#include <zarn/Logger.h>
#include <zarn/StatsManager.h>
#include <zarn/detail/Lock.h>
#include <zarn/private/app_name.h>
#include <zarn/private/id_list.h>
#include <zarn/sys/mutex.h>
#include <zarn/utils/ostream.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

namespace WOX {

namespace {

const char dashed_line[] = "----------------------------------------\n";
const unsigned NO_ID = ~0u;

struct SubEntry {
    SubEntry(const std::string& module_, StatsManager::OnPrintStatsCB print, StatsManager::OnClearStatsCB clear,
             void* closure_, bool enabled_)
        : sid(NO_ID), module(module_), closure(closure_), enabled(enabled_), print_cb(print), clear_cb(clear)
    {
    }

    unsigned sid;
    std::string module;
    void* closure;
    bool enabled;
    StatsManager::OnPrintStatsCB print_cb;
    StatsManager::OnClearStatsCB clear_cb;
};

typedef IdList<SubEntry>::List subscriptions;

struct StatsManagerImpl {
    StatsManagerImpl()
        : pid(static_cast<uint32_t>(getpid())),
          print_depth(0),
          walk_depth(0),
          last_time(std::time(nullptr)),
          destroy_pending(false)
    {
        // Set in the body because it needs pid and last_time: both are declared after app_name, so
        // they are initialised later than it.
        app_name = placeholder_app_name(static_cast<int>(pid), last_time);
    }

    bool in_print_stats() const { return print_depth > 0; }
    bool file_opened() const { return file != nullptr; }
    // Where reports go: the open file, else std::cout.
    std::ostream& stat_file() const { return file ? static_cast<std::ostream&>(*file) : std::cout; }

    std::string app_name;
    std::string file_name;
    uint32_t pid;
    std::unique_ptr<std::ofstream> file;  // set while a stats file is open
    int print_depth;                    // reports in progress (callbacks may nest them)
    int walk_depth;                     // reports and clears in progress
    // The time the next report's delta is measured from; both a report and a clear move it.
    sys_time_t last_time;
    IdList<SubEntry> subs;
    // For every walk in progress, the entry it continues with after the
    // running callback.  unsubscribe moves these past an entry it removes,
    // so no walk ever steps onto a freed entry.
    std::vector<subscriptions::iterator*> walk_cursors;
    // The state became due for destruction while a walk was using it.
    bool destroy_pending;
};

// Raw storage filled by placement new, so no destructor runs by itself at process exit. impl_p is
// null while no object lives in it.
alignas(StatsManagerImpl) unsigned char state_buff[sizeof(StatsManagerImpl)];
StatsManagerImpl* impl_p = nullptr;

// Callers hold zarn_global_lock_r.
StatsManagerImpl& state()
{
    if (!impl_p) impl_p = new (state_buff) StatsManagerImpl();
    return *impl_p;
}

void cleanup_stats_manager()
{
    // The next call to state() builds a fresh object, so an application name set earlier is lost
    // and the placeholder returns.
    impl_p->~StatsManagerImpl();
    std::fill(std::begin(state_buff), std::end(state_buff), 0);
    impl_p = nullptr;
}

// Destroys the state once nothing keeps it: no subscription, no file and
// no report or clear still using it (the last of those does it then).
void destroy_if_unused(StatsManagerImpl& s)
{
    if (!s.subs.empty() || s.file_opened()) {
        // A callback may have subscribed or opened a file after destruction became due; the
        // request is then cancelled.
        s.destroy_pending = false;
        return;
    }
    if (s.walk_depth > 0) {
        s.destroy_pending = true;
        return;
    }
    cleanup_stats_manager();
}

// Marks a report or a clear as using the state, which lives at least until
// the outermost one ends.
class WalkScope {
public:
    WalkScope(StatsManagerImpl& s, bool printing) : m_s(s), m_printing(printing)
    {
        ++m_s.walk_depth;
        if (m_printing) ++m_s.print_depth;
    }
    ~WalkScope()
    {
        if (m_printing) --m_s.print_depth;
        // Only the end of the outermost walk may destroy the state, since outer walks still hold
        // references into it.
        if (--m_s.walk_depth == 0 && m_s.destroy_pending) destroy_if_unused(m_s);
    }
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;

private:
    StatsManagerImpl& m_s;
    bool m_printing;
};

// Calls visit on every enabled entry in list order, tolerating entries that
// the callbacks add or remove on this thread.
template <typename Visit>
void walk_enabled(StatsManagerImpl& s, Visit visit)
{
    subscriptions& list = s.subs.entries();
    subscriptions::iterator next = list.end();
    // Nested walks end in reverse order, so the last cursor is the one belonging to this walk. The
    // destructor removes it even when a callback throws.
    struct Cursor {
        StatsManagerImpl& s;
        ~Cursor() { s.walk_cursors.pop_back(); }
    } cursor{s};
    s.walk_cursors.push_back(&next);
    for (subscriptions::iterator it = list.begin(); it != list.end(); it = next) {
        // The successor is fixed before the callback runs. With entries A, B and C, next is B
        // during A's callback; if that removes B, unsubscribe moves next on to C. If A removes
        // itself, next still stands on B.
        next = std::next(it);
        // enabled is read when the walk arrives, so a callback that disables a later module keeps
        // it out of this same walk.
        if (it->enabled) visit(*it);
    }
}

void log_text(LogLevel level, const char* file, int line, const std::string& text)
{
    if (level == ZARN_LOG_INFO)
        Logger::log_info_p(file, line, text.data(), text.size());
    else
        Logger::log_p(level, file, line, text.data(), text.size());
}

// Changes every entry of the given module name, or all entries for "ALL". The result is -1 when
// nothing matched, which includes "ALL" on an empty list.
int set_enabled(const std::string& module, bool on)
{
    ScopedLock<sys_mutex_t> guard(zarn_global_lock_r);
    StatsManagerImpl& s = state();
    bool all = module == "ALL";
    bool matched = false;
    for (SubEntry& e : s.subs.entries()) {
        if (all || e.module == module) {
            e.enabled = on;
            matched = true;
        }
    }
    return matched ? 0 : -1;
}

}  // namespace

int StatsManager::subscribe(const std::string& module, OnPrintStatsCB print_cb, OnClearStatsCB clear_cb,
                            void* closure, unsigned* sid, bool enabled)
{
    // Without either callback a walk would call through null; without sid
    // the entry could never be removed.
    if (!print_cb || !clear_cb || !sid) return EINVAL;
    ScopedLock<sys_mutex_t> guard(zarn_global_lock_r);
    StatsManagerImpl& s = state();
    *sid = s.subs.add(SubEntry(module, print_cb, clear_cb, closure, enabled));
    return 0;
}

int StatsManager::unsubscribe(unsigned sid)
{
    ScopedLock<sys_mutex_t> guard(zarn_global_lock_r);
    StatsManagerImpl& s = state();
    const subscriptions::iterator it = s.subs.find(sid);
    if (it == s.subs.entries().end()) return EINVAL;
    // This has to come before the removal, because a cursor cannot be advanced from an entry that
    // is already freed.
    for (subscriptions::iterator* cursor : s.walk_cursors)
        if (*cursor == it) ++*cursor;
    s.subs.remove(sid);
    // When called from a callback this just marks the state, and the outermost WalkScope destroys
    // it later.
    if (s.subs.empty()) destroy_if_unused(s);
    return 0;
}

int StatsManager::enable(const std::string& module)
{
    return set_enabled(module, true);
}

int StatsManager::disable(const std::string& module)
{
    return set_enabled(module, false);
}

int StatsManager::set_application_name(const std::string& name)
{
    ScopedLock<sys_mutex_t> guard(zarn_global_lock_r);
    state().app_name = name;
    return 0;
}

int StatsManager::open(const std::string& file_name)
{
    ScopedLock<sys_mutex_t> guard(zarn_global_lock_r);
    StatsManagerImpl& s = state();
    if (s.file_opened()) {
        log_text(ZARN_LOG_ERROR, __FILE__, __LINE__, "StatsManager stats file already opened\n");
        return EINVAL;
    }
    // No file is set for this name, and stat_file then falls back to std::cout.
    if (file_name == "stdout") return 0;
    // With the application name feed, an empty file_name gives stat/feed.stat. The stream does not
    // create directories, so stat must already exist.
    s.file_name = file_name.empty() ? "stat/" + s.app_name + ".stat" : file_name;
    // Cleared so that an old error is not reported as the reason; if the failed open leaves it
    // zero, EACCES is returned.
    errno = 0;
    std::unique_ptr<std::ofstream> file(new std::ofstream(s.file_name.c_str(), std::ios::out | std::ios::trunc));
    if (!file->is_open()) {
        // Taken before the log call, which could change errno.
        int err = errno != 0 ? errno : EACCES;
        log_text(ZARN_LOG_ERROR, __FILE__, __LINE__, "StatsManager open failed for " + s.file_name + "\n");
        return err;
    }
    log_text(ZARN_LOG_INFO, __FILE__, __LINE__, "Stat File opened: " + s.file_name + "\n");
    s.file = std::move(file);
    return 0;
}

int StatsManager::close()
{
    ScopedLock<sys_mutex_t> guard(zarn_global_lock_r);
    StatsManagerImpl& s = state();
    if (s.file_opened()) {
        // A callback must not close the file its own report is being written to, as the report
        // still holds a reference to that stream. A clear in progress does not prevent closing.
        if (s.in_print_stats()) {
            log_text(ZARN_LOG_ERROR, __FILE__, __LINE__, "StatsManager::close() currently printing stats\n");
            return EINVAL;
        }
        s.file.reset();
    }
    destroy_if_unused(s);
    return 0;
}

std::string StatsManager::get_filename()
{
    ScopedLock<sys_mutex_t> guard(zarn_global_lock_r);
    StatsManagerImpl& s = state();
    return s.file_opened() ? s.file_name : "stdout";
}

int StatsManager::print_stats(sys_time_t now)
{
    ScopedLock<sys_mutex_t> guard(zarn_global_lock_r);
    StatsManagerImpl& s = state();
    // Each report overwrites the previous one from the start of the file, which therefore holds
    // the latest figures instead of growing.
    if (s.file_opened()) s.file->seekp(0);
    // The overload takes the lock again on this thread, so zarn_global_lock_r has to be recursive.
    return print_stats(now, s.stat_file());
}

int StatsManager::print_stats(sys_time_t now, std::ostream& os)
{
    ScopedLock<sys_mutex_t> guard(zarn_global_lock_r);
    StatsManagerImpl& s = state();
    // 32-bit wrap-around, as the times are cut to ints.
    int delta = static_cast<int>(static_cast<uint32_t>(now) - static_cast<uint32_t>(s.last_time));
    bool header_written = false;
    // Declared after guard, so it ends first and any destruction of the state happens under the
    // lock.
    WalkScope scope(s, true);
    walk_enabled(s, [&](SubEntry& e) {
        // The header waits for the first enabled entry; a report without one writes nothing at
        // all.
        if (!header_written) {
            os << s.app_name << ':' << s.pid << " Statistics - " << print_time(now) << "[Delta:" << delta << "]\n"
               << dashed_line;
            header_written = true;
        }
        os << "Module: " << e.module << '\n';
        // The callback may unsubscribe its own entry, so e must not be read after this call.
        e.print_cb(e.sid, os, now, delta, e.closure);
        os << dashed_line;
    });
    // Rewinding does not shorten the file. If 900 bytes overwrite a report of 1000, the last 100
    // old bytes remain after this marker.
    if (header_written) os << "   ----- Anything after this line is junk!! ----- \n" << std::flush;
    // The state still exists here even if a callback removed the last subscription, because scope
    // is alive.
    s.last_time = now;
    return 0;
}

int StatsManager::clear_stats()
{
    ScopedLock<sys_mutex_t> guard(zarn_global_lock_r);
    StatsManagerImpl& s = state();
    s.last_time = std::time(nullptr);
    // A copy, so that every callback gets the same time even if one of them starts a report that
    // moves last_time.
    sys_time_t now = s.last_time;
    WalkScope scope(s, false);
    walk_enabled(s, [now](SubEntry& e) { e.clear_cb(e.sid, now, e.closure); });
    return 0;
}

void StatsManager::print_modules_to_log()
{
    ScopedLock<sys_mutex_t> guard(zarn_global_lock_r);
    for (const SubEntry& e : state().subs.entries())
        log_text(ZARN_LOG_INFO, __FILE__, __LINE__,
                 "Stats Module:" + e.module + " Enabled: " + (e.enabled ? "1" : "0") + "\n");
}

void StatsManager::lock()
{
    // Lets a caller keep other threads out over several calls; the same thread has to match it
    // with unlock().
    pthread_mutex_lock(&zarn_global_lock_r);
}

void StatsManager::unlock()
{
    pthread_mutex_unlock(&zarn_global_lock_r);
}

StatsClient::StatsClient(const std::string& module, bool enabled) : statsclient_cb(this)
{
    statsclient_cb.subscribe(module, &StatsClient::call_print, &StatsClient::call_clear, enabled);
}

StatsClient::~StatsClient() {}

}  // namespace WOX
