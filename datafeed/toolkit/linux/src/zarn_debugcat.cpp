/*
 * Keeps the process-wide debug switches: one flag bit per category in g_logDebugFlags, plus an
 * optional subject filter and an optional description for each bit. Operator text enters through
 * change_debug, which resolves a category name by way of the table and hands it to one of the
 * set_debug overloads. Logger::is_debug then answers whether a subject passes the filter of an
 * enabled category. The filter and description slots are read and written under zarn_logger_lock.
 * change_debug calls set_debug while holding it, so the lock must allow the same thread to take it
 * again.
 */
#include <zarn/Logger.h>
#include <zarn/detail/Lock.h>
#include <zarn/detail/debugcat.h>
#include <zarn/private/logger_internal.h>
#include <zarn/utils/string.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace WOX {

// Row order matters: bit_name finds bit n at row n + 1, so the single-bit rows must follow bit
// order right after NONE. The combined masks come behind them, and the closing DEB_NONE row stops
// the search in category_to_enum.
const DebCat _deb_categories[MAX_DEBUG_CATEGORIES + 4] = {
    {"NONE", DEB_NONE},           {"INIT", DEB_INIT},           {"TRACE", DEB_TRACE},
    {"INPUT", DEB_INPUT},         {"SOCKET_IN", DEB_SOCKET_IN}, {"QUEUE_IN", DEB_QUEUE_IN},
    {"OUTPUT", DEB_OUTPUT},       {"SOCKET_OUT", DEB_SOCKET_OUT}, {"QUEUE_OUT", DEB_QUEUE_OUT},
    {"MAIN", DEB_MAIN},           {"MSG_INQ", DEB_MSG_INQ},     {"MSG_RESP", DEB_MSG_RESP},
    {"MSG_UPD", DEB_MSG_UPD},     {"MSG_IN", DEB_MSG_IN},       {"MSG_OUT", DEB_MSG_OUT},
    {"TIMER", DEB_TIMER},         {"TIMER_Q", DEB_TIMER_Q},     {"DB_LOOKUP", DEB_DB_LOOKUP},
    {"DB_UPDATE", DEB_DB_UPDATE}, {"DB_DELETE", DEB_DB_DELETE}, {"DB_INSERT", DEB_DB_INSERT},
    {"JOB1", DEB_JOB1},           {"JOB2", DEB_JOB2},           {"RESV0", DEB_RESV0},
    {"RESV1", DEB_RESV1},         {"RESV2", DEB_RESV2},         {"RESV3", DEB_RESV3},
    {"RESV4", DEB_RESV4},         {"RESV5", DEB_RESV5},         {"RESV6", DEB_RESV6},
    {"RESV7", DEB_RESV7},         {"APP", DEB_APP},             {"OPEN", DEB_OPEN},
    {"DB_ALL", DEB_DB_ALL},       {"ALL", DEB_ALL},             {"", DEB_NONE},
};

std::atomic<uint32_t> g_logDebugFlags{0};

namespace {

using Guard = ScopedLock<sys_mutex_t>;
constexpr auto relaxed = std::memory_order_relaxed;

// Indexed by bit; malloc'ed, null when unset; guarded by zarn_logger_lock.
// Filters are stored upper-cased.
char* _logfilters[MAX_DEBUG_CATEGORIES] = {};
char* _logfilterinfo[MAX_DEBUG_CATEGORIES] = {};

const char* bit_name(int bit)
{
    return _deb_categories[bit + 1].category;
}

bool has_bit(uint32_t set, int bit)
{
    return (set >> bit) & 1u;
}

// Takes ownership of value, which must come from malloc or be null; null empties the slot. The old
// text is freed here, so no pointer to it may be kept outside the lock.
void replace(char*& slot, char* value)
{
    std::free(slot);
    slot = value;
}

bool is_space(char c)
{
    // The cast is needed because std::isspace is undefined for negative values, which a plain char
    // can hold for bytes above 127.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

size_t skip_space(const std::string& s, size_t pos)
{
    while (pos < s.size() && is_space(s[pos])) ++pos;
    return pos;
}

size_t skip_word(const std::string& s, size_t pos)
{
    while (pos < s.size() && !is_space(s[pos])) ++pos;
    return pos;
}

// A plain array, not a std::string: the listing is built on the post
// office's detached delivery threads, which may still run while static
// objects are destroyed at exit.
const char kRule[] = "---------------------------------------------\n";

// Reads the slots without locking, so the caller must hold zarn_logger_lock, as change_debug does.
// The number in brackets is the bit index plus one: bit 0 is listed as [1].
std::string debug_listing()
{
    std::string out = std::string("The following filter descriptions are defined\n") + kRule;
    for (int i = 0; i < MAX_DEBUG_CATEGORIES; ++i) {
        if (!_logfilterinfo[i]) continue;
        out += std::string("  Debug Cat: ") + bit_name(i) + "  Filt Info: [" + _logfilterinfo[i] + "]\n";
    }
    out += std::string("\nThe following DEBUGS are set for this process\n") + kRule;
    const uint32_t flags = g_logDebugFlags.load(relaxed);
    for (int i = 0; i < MAX_DEBUG_CATEGORIES; ++i) {
        if (!has_bit(flags, i)) continue;
        out += std::string("  Debug Cat: ") + bit_name(i) + "[" + std::to_string(i + 1) + "] " + " Filt: [" +
               (_logfilters[i] ? _logfilters[i] : "{None}") + "]\n";
    }
    return out;
}

}  // namespace

// Returns 1 only when the category is enabled, has a filter, and the upper-cased subject matches
// it. An enabled category without a filter gives 0 here.
int Logger::is_debug(DebugCategory category, const std::string& log_filt)
{
    Guard guard(zarn_logger_lock);
    if (!(g_logDebugFlags.load(relaxed) & category)) return 0;
    // ffs counts from 1 and gives 0 for an empty mask, hence the i - 1: mask 0x10 gives 5 and uses
    // slot 4. With several bits set, only the lowest one's filter is consulted.
    const int i = ffs(static_cast<int>(category));
    const std::string subject = to_upper(log_filt);
    if (i == 0 || !_logfilters[i - 1]) return 0;
    return multisubjcmp(subject.c_str(), _logfilters[i - 1]) ? 1 : 0;
}

void Logger::set_debug()
{
    set_debug(DEB_APP);
}

// Enables every bit in the mask without a filter, dropping a filter set earlier. Bits outside the
// mask keep their state.
void Logger::set_debug(DebugCategory category)
{
    Guard guard(zarn_logger_lock);
    for (int i = 0; i < MAX_DEBUG_CATEGORIES; ++i) {
        if (!has_bit(category, i)) continue;
        replace(_logfilters[i], nullptr);
        log_info_text(__FILE__, __LINE__, std::string("Debug set for category: ") + bit_name(i) + "\n");
    }
    g_logDebugFlags.fetch_or(category, relaxed);
}

void Logger::set_debug(DebugCategory category, const std::string& filter)
{
    Guard guard(zarn_logger_lock);
    const std::string upper = to_upper(filter);
    uint32_t stored = 0;
    for (int i = 0; i < MAX_DEBUG_CATEGORIES; ++i) {
        if (!has_bit(category, i)) continue;
        // Each slot needs its own copy because replace frees slots one by one. Copying before
        // replacing also leaves the old filter in place when memory runs out.
        char* copy = strdup(upper.c_str());
        if (!copy) {
            log_error_text(__FILE__, __LINE__, "Logger::set_debug malloc err:" + std::to_string(errno) + "\n");
            break;
        }
        replace(_logfilters[i], copy);
        stored |= 1u << i;
        log_info_text(__FILE__, __LINE__, std::string("Debug set for cat: ") + bit_name(i) + " filt: " + upper + "\n");
    }
    // Only bits whose filter was stored are switched on. After a failed copy the earlier
    // categories stay enabled, and the remaining ones are unchanged.
    g_logDebugFlags.fetch_or(stored, relaxed);
}

void Logger::set_filt_info(DebugCategory category, const std::string& filt_info)
{
    Guard guard(zarn_logger_lock);
    const int i = ffs(static_cast<int>(category));
    if (i == 0) return;
    char* copy = strdup(filt_info.c_str());
    if (!copy) {
        log_error_text(__FILE__, __LINE__, "Logger::set_filt_info malloc err:" + std::to_string(errno) + "\n");
        return;
    }
    replace(_logfilterinfo[i - 1], copy);
}

void Logger::clr_filt_info(DebugCategory category)
{
    Guard guard(zarn_logger_lock);
    const int i = ffs(static_cast<int>(category));
    if (i != 0) replace(_logfilterinfo[i - 1], nullptr);
}

DebugCategory Logger::category_to_enum(const std::string& cat)
{
    // Starts past the NONE row, so the name "NONE" is reported as invalid like an unknown one. The
    // comparison is case-sensitive.
    for (const DebCat* row = _deb_categories + 1; row->bit_number != DEB_NONE; ++row)
        if (cat == row->category) return row->bit_number;
    log_error_text(__FILE__, __LINE__, "Invalid debug category: " + cat + "\n");
    return DEB_NONE;
}

// Runs one text command and returns the reply for the operator. "CLEAR" and "PRINT" must match the
// whole body. "DEBUG MSG_IN abc" skips to position 6, takes "MSG_IN" as the name and "abc" as the
// filter.
std::string change_debug(const std::string& body)
{
    Guard guard(zarn_logger_lock);
    if (body == "CLEAR") {
        Logger::clear_debug();
        return "Debug's cleared";
    }
    if (body == "PRINT") return debug_listing();

    // The command may be introduced by a first word beginning "DEBUG".
    size_t pos = body.size() > 5 && body.compare(0, 5, "DEBUG") == 0 ? skip_word(body, 0) : 0;
    pos = skip_space(body, pos);
    // Nothing but blanks after the optional first word selects DEB_APP, as "DEBUG " does.
    if (pos == body.size()) {
        Logger::set_debug(DEB_APP);
        return "Debug set for non-category debug information";
    }
    const size_t name_end = skip_word(body, pos);
    const std::string name = body.substr(pos, name_end - pos);
    // skip_space may return body.size(), which substr accepts and turns into an empty filter.
    // Blanks inside or after the filter text are kept.
    const std::string filter = body.substr(skip_space(body, name_end));

    const DebugCategory value = Logger::category_to_enum(name);
    if (value == DEB_NONE) return "Invalid debug category: DEB_" + name;
    if (filter.empty()) {
        Logger::set_debug(value);
        return "Debug set for DEB_" + name;
    }
    Logger::set_debug(value, filter);
    return "Debug set for DEB_" + name + " filter: " + filter;
}

// Takes no lock itself, so the caller must hold zarn_logger_lock while the slots are freed.
void clear_debug_settings()
{
    for (int i = 0; i < MAX_DEBUG_CATEGORIES; ++i) {
        replace(_logfilters[i], nullptr);
        replace(_logfilterinfo[i], nullptr);
    }
    g_logDebugFlags.store(0, relaxed);
}

}  // namespace WOX
