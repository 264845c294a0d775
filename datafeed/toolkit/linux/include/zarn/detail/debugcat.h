#ifndef ZARN_DETAIL_DEBUGCAT_H
#define ZARN_DETAIL_DEBUGCAT_H

#include <zarn/detail/export.h>

#include <atomic>
#include <cstdint>

// Debug categories: one named bit per kind of debug output, switched on and
// off while the process runs.  Call sites test their bit inline, without a
// lock, before they build a debug text:
//
//     if (g_logDebugFlags & DEB_SOCKET_IN) { ...build text...; Logger::log_debg_p(...); }
//
// or, where output is narrowed per subject, Logger::is_debug(DEB_X, subject)
// (see zarn/Logger.h, which also holds set_debug and friends).
namespace WOX {

enum DebugCategory : uint32_t {
    DEB_NONE = 0,
    DEB_INIT = 0x00000001,
    DEB_TRACE = 0x00000002,
    DEB_INPUT = 0x00000004,
    DEB_SOCKET_IN = 0x00000008,
    DEB_QUEUE_IN = 0x00000010,
    DEB_OUTPUT = 0x00000020,
    DEB_SOCKET_OUT = 0x00000040,
    DEB_QUEUE_OUT = 0x00000080,
    DEB_MAIN = 0x00000100,
    DEB_MSG_INQ = 0x00000200,
    DEB_MSG_RESP = 0x00000400,
    DEB_MSG_UPD = 0x00000800,
    DEB_MSG_IN = 0x00001000,
    DEB_MSG_OUT = 0x00002000,
    DEB_TIMER = 0x00004000,
    DEB_TIMER_Q = 0x00008000,
    DEB_DB_LOOKUP = 0x00010000,
    DEB_DB_UPDATE = 0x00020000,
    DEB_DB_DELETE = 0x00040000,
    DEB_DB_INSERT = 0x00080000,
    DEB_JOB1 = 0x00100000,
    DEB_JOB2 = 0x00200000,
    DEB_RESV0 = 0x00400000,
    DEB_RESV1 = 0x00800000,
    DEB_RESV2 = 0x01000000,
    DEB_RESV3 = 0x02000000,
    DEB_RESV4 = 0x04000000,
    DEB_RESV5 = 0x08000000,
    DEB_RESV6 = 0x10000000,
    DEB_RESV7 = 0x20000000,
    DEB_APP = 0x40000000,
    DEB_OPEN = 0x80000000,
    DEB_DB_ALL = 0x000F0000,
    DEB_ALL = 0xFFFFFFFF
};

inline DebugCategory operator|(DebugCategory a, DebugCategory b)
{
    return static_cast<DebugCategory>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

enum { MAX_DEBUG_CATEGORIES = 32 };

// One row of the category table.  bit_number holds the flag value.
struct DebCat {
    const char* category;  // name without the "DEB_" prefix
    DebugCategory bit_number;
};

// 36 rows: "NONE" (0), then row i + 1 names bit i ("INIT" .. "OPEN"), then
// "DB_ALL", "ALL" and a terminator with the empty name and value 0.  The name
// of a single category c is row ffs(c).  Name look-ups start at row 1 and stop
// at the first row whose value is 0.
ZARN_API extern const DebCat _deb_categories[MAX_DEBUG_CATEGORIES + 4];

// The enabled categories.  A plain 32-bit word read at every debug call site
// without a lock; it is atomic so that those reads race with nothing, and
// reads through its implicit conversion cost a single load.  Written under
// the logger's lock (set_debug) or by clear_debug.
ZARN_API extern std::atomic<uint32_t> g_logDebugFlags;
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the flag word stays 32 bits");

}  // namespace WOX

#endif
