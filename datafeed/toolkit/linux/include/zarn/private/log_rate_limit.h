#ifndef ZARN_PRIVATE_LOG_RATE_LIMIT_H
#define ZARN_PRIVATE_LOG_RATE_LIMIT_H

#include <cstdint>

// Bounds the log lines one source of hostile input can cause: at most
// `limit` lines in each window of `window_ms` milliseconds; the lines refused
// are counted, and the next line let through reports their number first.
// The caller passes the time (any monotonic milliseconds) and writes the
// lines; the object has no lock of its own (its owner's guards it).
namespace WOX {

class LogRateLimit {
public:
    explicit LogRateLimit(unsigned limit, uint64_t window_ms = 1000) : m_limit(limit), m_window_ms(window_ms) {}

    // True when a line at now_ms may be written; *refused is then the number
    // of lines refused since the last one let through (0 for none).
    bool admit(uint64_t now_ms, unsigned long* refused)
    {
        if (!m_started || now_ms - m_window_start >= m_window_ms) {
            m_started = true;
            m_window_start = now_ms;
            m_in_window = 0;
        }
        if (m_in_window >= m_limit) {
            ++m_refused;
            return false;
        }
        ++m_in_window;
        *refused = m_refused;
        m_refused = 0;
        return true;
    }

private:
    const unsigned m_limit;
    const uint64_t m_window_ms;
    bool m_started = false;
    uint64_t m_window_start = 0;
    unsigned m_in_window = 0;
    unsigned long m_refused = 0;
};

}  // namespace WOX

#endif
