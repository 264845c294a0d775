#ifndef ZARN_TESTS_MESSAGE_QUEUE_ACCESS_H
#define ZARN_TESTS_MESSAGE_QUEUE_ACCESS_H

// Makes a MessageQueue's notify writes fail, as a write refused for want of
// memory would, for as many writes as asked; tells whether a dispatch waits
// on the notify socket.

#include <zarn/private/ConnectionQueues.h>

#include <atomic>
#include <mutex>

namespace WOX {

struct MessageQueueTestAccess {
    // The next n writes of the level fail, then they write again.
    static void fail_writes(MessageQueue& q, int n)
    {
        writes_to_fail().store(n);
        std::lock_guard<std::mutex> guard(q.m_level_mx);
        q.m_write = failing_write;
    }

    static bool taker_sleeping(MessageQueue& q)
    {
        ScopedLock<MessageQueue> guard(q);
        return q.m_taker == MessageQueue::Taker::SLEEPING;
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
