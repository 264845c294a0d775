/*
 * Runs repeating timers from a list in which each relative_expiry counts milliseconds after the
 * entry before it: timers due in 10, 25 and 25 ms are held as 10, 15 and 0. add_timer and
 * dispatch() charge the list with the clock time passed since m_reference_us and move that mark
 * forward. Entries that reach zero are run by dispatch, which first puts each back for its next
 * period. No lock is taken here, so calls from several threads must be serialised by the caller.
 */
#include <zarn/TimerManager.h>

#include <zarn/Logger.h>

#include <sys/time.h>

#include <cstdint>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>

namespace WOX {

namespace {

// The values a failed clock reading leaves, as the owner's idle checks
// expect them.
const sys_time_t FAILED_READING_S = -1;
const uint32_t FAILED_READING_MS = 4294967u;

// The time of day in µs; false when it cannot be read.
bool read_clock_us(int64_t* us)
{
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return false;
    *us = static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
    return true;
}

void read_clock(sys_time_t* secs, uint32_t* msecs, int64_t* us)
{
    if (!read_clock_us(us)) {
        *secs = FAILED_READING_S;
        *msecs = FAILED_READING_MS;
        *us = static_cast<int64_t>(FAILED_READING_S) * 1000000 + static_cast<int64_t>(FAILED_READING_MS) * 1000;
        return;
    }
    *secs = static_cast<sys_time_t>(*us / 1000000);
    *msecs = static_cast<uint32_t>(*us % 1000000 / 1000);
}

}  // namespace

TimerManager::TimerManager()
{
    read_clock(&m_curr_time, &m_curr_time_ms, &m_reference_us);
}

int64_t TimerManager::ms_since_reference(int64_t now_us) const
{
    // Division truncates towards zero: 1999 µs count as 1 ms, and -500 µs as 0.
    return (now_us - m_reference_us) / 1000;
}

void TimerManager::charge(uint32_t elapsed)
{
    // Charging 12 to the list 10, 15, 0 makes the first entry 0, carries 2 over and leaves 13, 0
    // behind it. Later entries follow along without being touched.
    for (TimerEntry& e : m_timers) {
        if (e.relative_expiry > elapsed) {
            e.relative_expiry -= elapsed;
            break;
        }
        elapsed -= e.relative_expiry;
        e.relative_expiry = 0;
    }
}

TimerManager::timer_list::iterator TimerManager::find_slot(timer_list::iterator from, uint32_t& remaining)
{
    // Turns remaining from a delay measured at from into one measured from the new predecessor.
    // For 18 in the list 10, 15 it becomes 8 and the 15 becomes 7, so inserting gives 10, 8, 7.
    // The caller must insert exactly that value at the returned place, or later timers shift.
    for (; from != m_timers.end(); ++from) {
        if (from->relative_expiry >= remaining) {
            // Ties go behind the new entry, so the newer timer runs first.
            from->relative_expiry -= remaining;
            return from;
        }
        remaining -= from->relative_expiry;
    }
    return from;
}

int TimerManager::add_timer(unsigned time_in_msecs, TimerCB cb, void* closure, unsigned* timer_id)
{
    int64_t now_us;
    // Time already passed is charged first, so the new period counts from now and not from the
    // last dispatch. Timers this brings to zero wait for the next dispatch.
    if (read_clock_us(&now_us)) {
        const int64_t since = ms_since_reference(now_us);
        if (since > 0) {
            charge(since > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(since));
            m_reference_us += since * 1000;  // the sub-millisecond rest stays for the next charge
        }
    }
    // A period of zero would go back to the head already due, and the loop in dispatch would not
    // end.
    const uint32_t period = time_in_msecs == 0 ? 1u : time_in_msecs;
    uint32_t remaining = period;
    const timer_list::iterator before = find_slot(m_timers.begin(), remaining);
    const timer_list::iterator pos = m_timers.emplace(before, period, remaining, cb, closure);

    uint32_t id;
    // The id released last is reused first, so an id kept after remove_timer may come to name
    // another timer.
    if (!m_free_timer_ids.empty()) {
        id = m_free_timer_ids.back();
        m_free_timer_ids.pop_back();
        m_timers_by_id[id] = pos;
    } else {
        id = static_cast<uint32_t>(m_timers_by_id.size());
        m_timers_by_id.push_back(pos);
    }
    pos->set_id(id);
    *timer_id = id;
    return 0;
}

int TimerManager::remove_timer(unsigned timer_id)
{
    if (timer_id >= m_timers_by_id.size()) return 22;
    const timer_list::iterator pos = m_timers_by_id[timer_id];
    // end() marks an id that is not in use, which makes a second removal of the same id fail.
    if (pos == m_timers.end()) return 22;

    const uint32_t erased_delay = pos->relative_expiry;
    const timer_list::iterator next = m_timers.erase(pos);
    if (next != m_timers.end()) next->relative_expiry += erased_delay;  // later expiries stay put

    m_timers_by_id[timer_id] = m_timers.end();
    m_free_timer_ids.push_back(timer_id);
    return 0;
}

void TimerManager::reinstall_timer(timer_list::iterator pos)
{
    // Expects pos at the head with nothing left to wait, as dispatch ensures, so its successor
    // needs no correction when it moves. The full period counts from this dispatch; a late one
    // shifts the following runs too.
    uint32_t remaining = pos->actual_expiry;
    const timer_list::iterator before = find_slot(std::next(pos), remaining);
    pos->relative_expiry = remaining;
    // splice keeps the iterator held in m_timers_by_id valid.
    if (before != std::next(pos)) m_timers.splice(before, m_timers, pos);
}

void TimerManager::dispatch()
{
    sys_time_t curr;
    uint32_t curr_ms;
    int64_t now_us;
    read_clock(&curr, &curr_ms, &now_us);
    const int64_t since = ms_since_reference(now_us);
    const int elapsed = since > INT32_MAX ? INT32_MAX : since < INT32_MIN ? INT32_MIN : static_cast<int>(since);
    m_curr_time = curr;
    m_curr_time_ms = curr_ms;
    m_reference_us = now_us;
    dispatch(elapsed);
}

void TimerManager::dispatch(int time_elapsed_ms)
{
    uint32_t elapsed = static_cast<uint32_t>(time_elapsed_ms);
    if (time_elapsed_ms < 0) {
        // Subtracting in unsigned arithmetic gives the size of the step, 5 for -5, and also works
        // for INT32_MIN, whose negation does not fit an int.
        const std::string text =
            "TimerManager: Time went back by " + std::to_string(0u - elapsed) + " ms\n";
        Logger::log_p(ZARN_LOG_WARN, __FILE__, __LINE__, text.data(), text.size());
        elapsed = 0;
    }

    // Runs even with zero elapsed, as add_timer may already have brought timers to zero. Missed
    // periods are not made up: a 10 ms timer charged with 35 ms runs once.
    charge(elapsed);

    // The head is read again after every callback: a callback may have
    // added or removed timers.
    while (!m_timers.empty() && m_timers.front().relative_expiry == 0) {
        const timer_list::iterator head = m_timers.begin();
        const TimerCB cb = head->func_cb;
        void* const closure = head->closure;
        const uint32_t tid = head->tid;
        // Done before the callback, with the fields copied out, so that the callback finds a
        // consistent list and may remove its own timer.
        reinstall_timer(head);
        cb(tid, closure, m_curr_time, static_cast<int>(m_curr_time_ms));
    }
}

std::ostream& TimerManager::print_state(std::ostream& os) const
{
    for (const TimerEntry& e : m_timers)
        os << e.tid << '/' << e.relative_expiry << '/' << e.actual_expiry << '|';
    return os;
}

unsigned TimerManager::get_next_dispatch_time_ms() const
{
    // Counted from the last charge, not from the present moment; get_wait_time_ms also takes off
    // the time passed since.
    return m_timers.empty() ? std::numeric_limits<unsigned>::max() : m_timers.front().relative_expiry;
}

unsigned TimerManager::get_wait_time_ms() const
{
    if (m_timers.empty()) return std::numeric_limits<unsigned>::max();
    int64_t now_us;
    const int64_t since = read_clock_us(&now_us) ? ms_since_reference(now_us) : 0;
    // With 20 ms on the head, 5 ms passed leave 15 and 25 ms passed give 0. A clock that went back
    // counts as no time passed.
    const int64_t wait = static_cast<int64_t>(m_timers.front().relative_expiry) - (since > 0 ? since : 0);
    return wait > 0 ? static_cast<unsigned>(wait) : 0u;
}

int TimerManager::set_time(sys_time_t curr, unsigned curr_ms)
{
    m_curr_time = curr;
    m_curr_time_ms = curr_ms;
    // Moves the mark without charging the list, so the jump to the given time does not bring any
    // timer closer.
    m_reference_us = static_cast<int64_t>(curr) * 1000000 + static_cast<int64_t>(curr_ms) * 1000;
    return 0;
}

int TimerManager::difftime_ms(sys_time_t curr, unsigned curr_ms, sys_time_t prev, unsigned prev_ms)
{
    // Wraps like the 32-bit arithmetic the owner's waits are computed in.
    const uint32_t secs = static_cast<uint32_t>(curr - prev);
    // From 3 s 900 ms to 5 s 100 ms, secs is 2 and the millisecond part wraps to -800, which sums
    // to 1200.
    return static_cast<int>(secs * 1000u + (curr_ms - prev_ms));
}

}  // namespace WOX
