#ifndef ZARN_TESTS_MESSAGE_QUEUE_ACCESS_H
#define ZARN_TESTS_MESSAGE_QUEUE_ACCESS_H

// Makes a MessageQueue's notify writes fail, as a write refused for want of
// memory would, for as many writes as asked, or land late, as a loopback
// that hands the byte over after write() returned does; tells whether a
// dispatch waits on the notify socket.

#include <zarn/private/ConnectionQueues.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace WOX {

struct MessageQueueTestAccess {
    // The next n writes of the level fail, then they write again.
    static void fail_writes(MessageQueue& q, int n)
    {
        writes_to_fail().store(n);
        set_write(q, failing_write);
    }

    static bool taker_sleeping(MessageQueue& q)
    {
        ScopedLock<MessageQueue> guard(q);
        return q.m_taker == MessageQueue::Taker::SLEEPING;
    }

    // While it lives, each write of q's level returns at once and a helper
    // thread makes it delay later.  Destroyed before the notify pair is
    // closed: it makes the writes still due first.  One at a time.
    class LateWrites {
    public:
        LateWrites(MessageQueue& q, std::chrono::microseconds delay) : m_q(q), m_delay(delay)
        {
            current() = this;
            set_write(q, late_write);
        }
        ~LateWrites()
        {
            set_write(m_q, send_notify);
            {
                std::lock_guard<std::mutex> guard(m_mx);
                m_stop = true;
            }
            m_cv.notify_one();
            m_writer.join();
            current() = nullptr;
        }
        LateWrites(const LateWrites&) = delete;
        LateWrites& operator=(const LateWrites&) = delete;

        // Every write asked for so far is made and in the application
        // end's receive queue (or read from it).
        bool landed()
        {
            {
                std::lock_guard<std::mutex> guard(m_mx);
                if (m_pending != 0) return false;
            }
            const MessageQueue::ApplyTurn turn(m_q);
            int unacked = 0;
            return m_q.m_thread_end == -1 || (sys_so_get_unacked(m_q.m_thread_end, &unacked) == 0 && unacked == 0);
        }

    private:
        typedef std::chrono::steady_clock clock;
        static LateWrites*& current()
        {
            static LateWrites* live = nullptr;
            return live;
        }
        static bool late_write(sys_socket_t sock, unsigned char byte) noexcept
        {
            LateWrites& self = *current();
            {
                std::lock_guard<std::mutex> guard(self.m_mx);
                self.m_due.emplace_back(clock::now() + self.m_delay, std::make_pair(sock, byte));
                ++self.m_pending;
            }
            self.m_cv.notify_one();
            return true;
        }
        void run()
        {
            std::unique_lock<std::mutex> lock(m_mx);
            for (;;) {
                if (m_due.empty()) {
                    if (m_stop) return;
                    m_cv.wait(lock);
                    continue;
                }
                const auto due = m_due.front();
                if (!m_stop && clock::now() < due.first) {
                    m_cv.wait_until(lock, due.first);
                    continue;
                }
                m_due.pop_front();
                lock.unlock();
                send_notify(due.second.first, due.second.second);
                lock.lock();
                --m_pending;
            }
        }

        MessageQueue& m_q;
        const std::chrono::microseconds m_delay;
        std::mutex m_mx;
        std::condition_variable m_cv;
        std::deque<std::pair<clock::time_point, std::pair<sys_socket_t, unsigned char>>> m_due;
        int m_pending = 0;  // asked for, not yet written
        bool m_stop = false;
        std::thread m_writer{[this] { run(); }};
    };

    // q's level is written by write from now on.
    static void set_write(MessageQueue& q, bool (*write)(sys_socket_t, unsigned char) noexcept)
    {
        const MessageQueue::ApplyTurn turn(q);
        q.m_write = write;
    }

private:
    static std::atomic<int>& writes_to_fail()
    {
        static std::atomic<int> n{0};
        return n;
    }
    static bool failing_write(sys_socket_t sock, unsigned char byte) noexcept
    {
        if (writes_to_fail().fetch_sub(1) > 0) return false;
        return send_notify(sock, byte);
    }
};

}  // namespace WOX

#endif
