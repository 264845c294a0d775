// An application that waits on the notify socket, then calls dispatch(0),
// against a feed simulator in another process, so that a system call count
// of this process is the library's and the application's alone:
//   feed_simulator --port 14555 --generate 1 --rate 20000 --user bob --password pa55word --run-time 30 &
//   perf stat -e syscalls:sys_enter_futex notify_wake_probe 127.0.0.1:14555 bob pa55word 10
// Prints the socket's wake-ups, those that found nothing to deliver, and the
// updates delivered.
#include <zarn/Logger.h>
#include <zarn/detail/RT_Consumer.h>
#include <zarn/detail/RT_Request.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

unsigned long g_updates = 0;

void on_update(int, const WOX::RT_Message*, const WOX::RT_Record*, void*)
{
    ++g_updates;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace WOX;
    if (argc != 5) {
        std::fprintf(stderr, "usage: notify_wake_probe HOST:PORT USER PASSWORD SECONDS\n");
        return 2;
    }
    Logger::log_level(ZARN_LOG_NONE);
    RT_Consumer c("/nonexistent/woxrt.cfg");
    c.set_connection_info((std::string(argv[2]) + ":" + argv[3] + "@" + argv[1]).c_str());
    if (c.connect(false, RT_Consumer::INTERFACE_VERSION, RT_Consumer::PLATFORM) != RT_NO_ERROR) {
        std::fprintf(stderr, "no connection to %s\n", argv[1]);
        return 1;
    }
    int tag = -1;
    c.request(RT_Request(RT_Request::REQUEST_TYPE_WATCH, "SIM", "SYM00000", "", ""), on_update, nullptr, &tag);
    int fd = -1;
    if (c.get_notify_socket(&fd) != RT_NO_ERROR) return 1;

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[4]));
    unsigned long wakeups = 0, empty = 0;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) != 1) continue;
        ++wakeups;
        const unsigned long before = g_updates;
        c.dispatch(0);
        if (g_updates == before) ++empty;
    }
    std::printf("wake-ups %lu, empty %lu, updates %lu\n", wakeups, empty, g_updates);
    c.disconnect(false);
    return 0;
}
