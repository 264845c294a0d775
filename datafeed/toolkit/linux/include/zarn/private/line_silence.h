#ifndef ZARN_PRIVATE_LINE_SILENCE_H
#define ZARN_PRIVATE_LINE_SILENCE_H

#include <algorithm>
#include <cstdint>

// When a connected line is due a keep-alive request or a drop for silence.
// Silence is counted only while reading is allowed: while the thread holds
// reads back for a full message queue, the server's bytes wait in the
// socket and the line is not idle.  Keep-alive requests still go out then,
// one per idle period.
//
// Pure arithmetic over millisecond readings that the caller passes in; the
// communication thread owns one per line and needs no lock for it.
namespace WOX {

class LineSilence {
public:
    enum Due { NOTHING, KEEP_ALIVE, DROP };

    // idle_ms of silence asks for a keep-alive request, 4 x idle_ms drops the line.
    LineSilence(int64_t idle_ms, int64_t now) : m_idle(idle_ms), m_last_read(now) {}

    // Input arrived (or a line began).
    void heard(int64_t now)
    {
        m_last_read = now;
        if (m_paused) m_paused_at = m_last_keep_alive = now;
    }
    // Reads held back from now on; a keep-alive falls due an idle period later.
    void pause(int64_t now)
    {
        if (m_paused) return;
        m_paused = true;
        m_paused_at = m_last_keep_alive = now;
    }
    // Reads allowed again: the time held back is not silence.
    void resume(int64_t now)
    {
        if (!m_paused) return;
        m_paused = false;
        m_last_read += std::max<int64_t>(0, now - m_paused_at);
    }
    void sent_keep_alive(int64_t now) { m_last_keep_alive = now; }
    bool paused() const { return m_paused; }

    // Reading allowed: a keep-alive on every call once idle, the drop at
    // four idle periods.  Held back: a keep-alive once per idle period, never a drop.
    Due due(int64_t now) const
    {
        if (m_paused) return now - m_last_keep_alive >= m_idle ? KEEP_ALIVE : NOTHING;
        const int64_t silent = now - m_last_read;
        if (silent >= 4 * m_idle) return DROP;
        return silent >= m_idle ? KEEP_ALIVE : NOTHING;
    }
    // Milliseconds until due() next has something to say, at most an idle period.
    int64_t wait_ms(int64_t now) const
    {
        if (m_paused) return std::max<int64_t>(0, std::min(m_idle, m_last_keep_alive + m_idle - now));
        const int64_t silent = now - m_last_read;
        return std::max<int64_t>(0, std::min(m_idle, (silent < m_idle ? m_idle : 4 * m_idle) - silent));
    }

private:
    int64_t m_idle;
    int64_t m_last_read;
    bool m_paused = false;
    int64_t m_paused_at = 0;
    int64_t m_last_keep_alive = 0;
};

}  // namespace WOX

#endif
