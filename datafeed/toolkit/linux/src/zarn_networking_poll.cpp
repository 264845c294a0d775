// Waiting for descriptors: single polls and the wait that resumes after
// interruptions with the time that is left.
#include <zarn/private/networking_internal.h>

#include <poll.h>
#include <sys/time.h>

#include <cstddef>

namespace WOX {

// Waits for descriptors through the system's poll; a time-out is a result of 0 with no event
// ready. The assertions tie sys_poll_sock_t to pollfd, which lets sys_poll hand over the caller's
// array without copying. poll1_complete repeats sys_poll1 after interruptions, measuring the time
// left with the clock it is given, and sys_poll1_complete supplies gettimeofday as that clock.
static_assert(sizeof(sys_poll_sock_t) == sizeof(pollfd), "a poll entry is the system's own");
static_assert(offsetof(sys_poll_sock_t, sock) == offsetof(pollfd, fd), "poll entry: descriptor");
static_assert(offsetof(sys_poll_sock_t, events) == offsetof(pollfd, events), "poll entry: events");
static_assert(offsetof(sys_poll_sock_t, events_ready) == offsetof(pollfd, revents), "poll entry: revents");

namespace {

// An error wakes every event the caller asked for.
short with_error_widened(short interest, short reported)
{
    // With POLLIN asked for and only POLLERR reported, the result holds both, so a caller that
    // tests just POLLIN goes on to read and meets the error there.
    return (reported & POLLERR) ? static_cast<short>(reported | interest) : reported;
}

}  // namespace

int sys_poll1(sys_socket_t sock, int events_of_interest, int* events_ready, int max_wait_time_in_ms)
{
    pollfd entry;
    entry.fd = sock;
    entry.events = static_cast<short>(events_of_interest);
    entry.revents = 0;
    const int n = ::poll(&entry, 1, max_wait_time_in_ms);
    if (n < 0) {
        const int err = sys_get_socket_errno(-1);
        *events_ready = 0;
        return err;
    }
    *events_ready = with_error_widened(entry.events, entry.revents);
    return 0;
}

int sys_poll(sys_poll_sock_t* socks, int n_socks, int* n_socks_ready, int max_wait_time_in_ms)
{
    // The layout is the system's (asserted above), so the array goes as it is.
    pollfd* entries = reinterpret_cast<pollfd*>(socks);
    const int n = ::poll(entries, static_cast<nfds_t>(n_socks), max_wait_time_in_ms);
    if (n < 0) {
        const int err = sys_get_socket_errno(-1);
        *n_socks_ready = 0;
        return err;
    }
    // Widening adds bits only to entries that already report POLLERR, so the count in n stays
    // right.
    for (int i = 0; i < n_socks; ++i) entries[i].revents = with_error_widened(entries[i].events, entries[i].revents);
    *n_socks_ready = n;
    return 0;
}

int poll1_complete(sys_socket_t sock, int events_of_interest, int* events_ready, int max_wait_time_in_ms,
                   wall_clock_fn clock)
{
    // Zero returns at once and a negative value waits without limit; neither has a remainder to
    // work out, so an interrupted call is simply repeated.
    if (max_wait_time_in_ms <= 0) {
        int rc;
        do {
            rc = sys_poll1(sock, events_of_interest, events_ready, max_wait_time_in_ms);
        } while (rc == SYS_ERROR_EINTR);
        return rc;
    }
    // Only a limited wait counts the time that passed.
    timeval start = {0, 0};
    if (clock(&start) != 0) start = timeval{0, 0};
    int remaining = max_wait_time_in_ms;
    for (;;) {
        const int rc = sys_poll1(sock, events_of_interest, events_ready, remaining);
        if (rc != SYS_ERROR_EINTR) return rc;
        timeval now = {0, 0};
        if (clock(&now) != 0) now = timeval{0, 0};
        // Microseconds are cut to milliseconds before subtracting: from 10.900000 to 12.100000 is
        // 2 * 1000 + (100 - 900) = 1200.
        const long long elapsed_ms = (static_cast<long long>(now.tv_sec) - start.tv_sec) * 1000 +
                                     (now.tv_usec / 1000 - start.tv_usec / 1000);
        if (elapsed_ms < 0) {
            log_net_error(ZARN_LOG_WARN, __FILE__, __LINE__, "time went backwards by ", static_cast<long>(-elapsed_ms),
                          " ms");
        } else if (elapsed_ms >= remaining) {
            // The interrupted sys_poll1 has set *events_ready to 0, so this reads as a time-out.
            return 0;
        } else {
            remaining -= static_cast<int>(elapsed_ms);
        }
        // The elapsed part is already deducted, and keeping the old start would count it twice.
        // For a 1000 ms wait interrupted after 300 ms and again 200 ms later, remaining goes to
        // 700 and then 500.
        start = now;
    }
}

int sys_poll1_complete(sys_socket_t sock, int events_of_interest, int* events_ready, int max_wait_time_in_ms)
{
    return poll1_complete(sock, events_of_interest, events_ready, max_wait_time_in_ms,
                          [](timeval* now) { return ::gettimeofday(now, nullptr); });
}

}  // namespace WOX
