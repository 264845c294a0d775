#ifndef ZARN_TIMERMANAGER_H
#define ZARN_TIMERMANAGER_H

#include <zarn/detail/export.h>
#include <zarn/sys/time.h>

#include <cstdint>
#include <iosfwd>
#include <list>
#include <vector>

// Periodic millisecond timers of one owner, run when the owner calls
// dispatch().  Every timer repeats until it is removed.
//
// The timers form a delta list: each entry holds the milliseconds from the
// expiry of the entry before it (the head: from the last dispatch), so only
// the head is charged with elapsed time and the next wait is read from it.
//
// No thread and no lock of its own: the owner serialises every call.
// Callbacks run inside dispatch() on the caller's thread and may add or
// remove timers, their own included (an entry is re-armed before its
// callback runs).  The manager owns its entries; destroying it frees them
// without calling any callback.
namespace WOX {

class ZARN_API TimerManager {
public:
    // Timer id, closure, and the time of the dispatch that runs the callback
    // (seconds and the milliseconds within that second).
    typedef void (*TimerCB)(uint32_t tid, void* closure, sys_time_t curr_time, int curr_time_ms);

    // Id of no timer; the owner marks a cancelled timer's id with it.
    static constexpr uint32_t INVALID_TIMER_ID = 0xFFFFFFFFu;

    class TimerEntry {
    public:
        TimerEntry(uint32_t a_time, uint32_t r_time, TimerCB cb, void* close)
            : tid(INVALID_TIMER_ID), actual_expiry(a_time), relative_expiry(r_time), func_cb(cb), closure(close)
        {
        }
        void set_id(uint32_t id) { tid = id; }
        uint32_t get_id() const { return tid; }

        uint32_t tid;              // INVALID_TIMER_ID until add_timer names it
        uint32_t actual_expiry;    // the period
        uint32_t relative_expiry;  // ms after the previous entry's expiry
        TimerCB func_cb;
        void* closure;  // handed back to func_cb unchanged
    };
    typedef std::list<TimerEntry> timer_list;

    // Reads the time of day; a failed reading stores -1 s and 4294967 ms.
    TimerManager();

    // Arms a timer that is first due time_in_msecs after this call and then
    // every time_in_msecs after the dispatch that ran it.  The time since the
    // list's reference reading is first charged to the armed timers (none
    // runs here: a timer that falls due waits for the next dispatch), so that
    // a timer added long after the last dispatch does not fall due early.  A period
    // of 0 runs as 1 ms: a timer due again at once would keep dispatch from
    // ever returning.  Writes the id (the last freed one, else a new one) to
    // *timer_id; always 0.
    int add_timer(unsigned time_in_msecs, TimerCB cb, void* closure, unsigned* timer_id);
    // 0, or 22 when timer_id names no armed timer.  Later timers keep their
    // expiry.
    int remove_timer(unsigned timer_id);

    // Reads the clock, stores the reading and charges the time since the
    // previous one.
    void dispatch();
    // Charges time_elapsed_ms (a negative value is warned about and counts
    // as 0) and runs every due timer once, in expiry order, newer first on
    // ties; a timer late by several periods runs once.
    void dispatch(int time_elapsed_ms);

    // "tid/relative/period|" for each entry in list order; nothing else.
    std::ostream& print_state(std::ostream& os) const;

    bool empty() const { return m_timers.empty(); }
    // Milliseconds from the list's reference reading (the last dispatch, or
    // the last add_timer) until the head is due; 4294967295 when no timer is
    // armed.
    unsigned get_next_dispatch_time_ms() const;
    // Milliseconds from now until the head is due (0 when overdue);
    // 4294967295 when no timer is armed.  Reads the clock.
    unsigned get_wait_time_ms() const;

    sys_time_t get_time() const { return m_curr_time; }
    unsigned get_time_ms() const { return m_curr_time_ms; }
    // Stores a time reading as the one of the last dispatch and as the list's
    // reference reading; always 0.
    int set_time(sys_time_t curr, unsigned curr_ms);
    // (curr - prev) in ms, in 32-bit signed arithmetic.
    static int difftime_ms(sys_time_t curr, unsigned curr_ms, sys_time_t prev, unsigned prev_ms);

private:
    // Moves a due entry (relative expiry 0) to where its next period ends.
    void reinstall_timer(timer_list::iterator pos);
    // The first entry that expires at or after `remaining` ms counted from
    // the head of `from`; that entry is charged with `remaining` and
    // `remaining` becomes the new entry's relative expiry.
    timer_list::iterator find_slot(timer_list::iterator from, uint32_t& remaining);
    // Takes elapsed ms off the front of the list without running anything.
    void charge(uint32_t elapsed);
    // Whole ms from the reference reading to now_us; negative when the
    // clock went back.
    int64_t ms_since_reference(int64_t now_us) const;

    timer_list m_timers;
    std::vector<timer_list::iterator> m_timers_by_id;  // a free id's slot holds m_timers.end()
    std::vector<uint32_t> m_free_timer_ids;            // a stack: the last freed id is reused first
    sys_time_t m_curr_time;
    uint32_t m_curr_time_ms;
    int64_t m_reference_us;  // time of day, in µs, that the head's delay counts from
};

}  // namespace WOX

#endif
