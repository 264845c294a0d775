#ifndef ZARN_TESTS_LOOPBACK_H
#define ZARN_TESTS_LOOPBACK_H

// Test helpers for the socket layer, built on the raw system calls so that
// they do not depend on the code under test: descriptors that close
// themselves, listeners and connected pairs on 127.0.0.1 with ports the
// system picks, a periodic signal that interrupts blocking calls, and child
// processes that play a peer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace zarn_test {

constexpr unsigned LOOPBACK = 0x7F000001u;

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : m_fd(o.release()) {}
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) reset(o.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    int* out() { return &m_fd; }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

inline sockaddr_in loopback_address(unsigned short port)
{
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// "127.0.0.1:port", as a peer's address is written.
inline std::string loopback_text(unsigned short port)
{
    return "127.0.0.1:" + std::to_string(port);
}

inline unsigned short local_port(int fd)
{
    sockaddr_in a;
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) throw std::runtime_error("getsockname");
    return ntohs(a.sin_port);
}

// A TCP socket bound to 127.0.0.1 on a port the system picks; listening
// unless listen_backlog is negative (then a connect to it is refused).
inline Fd bound_tcp(int listen_backlog)
{
    Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = loopback_address(0);
    if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("bind");
    if (listen_backlog >= 0 && ::listen(fd.get(), listen_backlog) != 0) throw std::runtime_error("listen");
    return fd;
}

// "127.0.0.1:port" of a port bound but never listening: connects are refused.
inline std::string closed_port_host()
{
    static Fd closed = bound_tcp(-1);
    return loopback_text(local_port(closed.get()));
}

struct Pair {
    Fd client;
    Fd server;
};

// A connected TCP pair over 127.0.0.1, both ends blocking.
inline Pair tcp_pair()
{
    Fd listener = bound_tcp(1);
    Pair p;
    p.client.reset(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = loopback_address(local_port(listener.get()));
    if (::connect(p.client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("connect");
    p.server.reset(::accept(listener.get(), nullptr, nullptr));
    if (p.server.get() < 0) throw std::runtime_error("accept");
    return p;
}

// A blocking TCP connection to a peer listening on 127.0.0.1:port; the Fd
// holds -1 when the connect failed.
inline Fd connect_loopback(unsigned short port)
{
    Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a = loopback_address(port);
    if (fd.get() >= 0 && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd.reset();
    return fd;
}

// A listener whose accept queue is full: further connects to it are neither
// taken nor refused but wait, as toward a host that does not answer.
class UnansweredPort {
public:
    UnansweredPort() : m_listener(bound_tcp(0)), m_queued(connect_loopback(local_port(m_listener.get())))
    {
        if (m_queued.get() < 0) throw std::runtime_error("connect");
    }
    unsigned short port() const { return local_port(m_listener.get()); }

private:
    Fd m_listener;
    Fd m_queued;  // fills the queue of length one
};

inline int ms_left(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Sends all of data within timeout_ms; false when the peer stopped taking it.
inline bool send_all(int fd, const std::string& data, int timeout_ms = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t sent = 0;
    while (sent < data.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, ms_left(deadline)) <= 0) return false;
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Everything the peer sends until it closes, at most max_bytes, waiting at
// most timeout_ms in all.
inline std::string read_until_close(int fd, int timeout_ms, size_t max_bytes = 1 << 20)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string out;
    char buf[4096];
    while (out.size() < max_bytes) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms_left(deadline)) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// Makes the end reset its connection when it is closed.
inline void abort_on_close(int fd)
{
    linger l;
    l.l_onoff = 1;
    l.l_linger = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// SIGALRM every period_ms, delivered without SA_RESTART so that blocking
// calls fail with EINTR; counts the deliveries.  Restores everything when
// destroyed.  Needs a process whose only thread is the one to interrupt.
class PeriodicSignal {
public:
    explicit PeriodicSignal(int period_ms)
    {
        s_count = 0;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = [](int) { s_count.fetch_add(1); };
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        ::sigaction(SIGALRM, &sa, &m_old_action);
        itimerval t;
        t.it_interval.tv_sec = period_ms / 1000;
        t.it_interval.tv_usec = (period_ms % 1000) * 1000;
        t.it_value = t.it_interval;
        ::setitimer(ITIMER_REAL, &t, &m_old_timer);
    }
    ~PeriodicSignal()
    {
        ::setitimer(ITIMER_REAL, &m_old_timer, nullptr);
        ::sigaction(SIGALRM, &m_old_action, nullptr);
    }
    PeriodicSignal(const PeriodicSignal&) = delete;
    PeriodicSignal& operator=(const PeriodicSignal&) = delete;

    int count() const { return s_count.load(); }

private:
    static inline std::atomic<int> s_count{0};
    struct sigaction m_old_action;
    itimerval m_old_timer;
};

// Runs body in a child process (which then exits) and waits for it when
// destroyed.  The child's exit status is 0 unless body threw.
class ChildPeer {
public:
    explicit ChildPeer(const std::function<void()>& body)
    {
        m_pid = ::fork();
        if (m_pid < 0) throw std::runtime_error("fork");
        if (m_pid == 0) {
            int status = 0;
            try {
                body();
            } catch (...) {
                status = 1;
            }
            ::_exit(status);
        }
    }
    ~ChildPeer() { wait(); }
    ChildPeer(const ChildPeer&) = delete;
    ChildPeer& operator=(const ChildPeer&) = delete;

    // The child's exit status; -1 when it did not exit normally.
    int wait()
    {
        if (m_pid > 0) {
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            m_pid = -1;
        }
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

inline long ms_since(std::chrono::steady_clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

inline void sleep_ms(int ms)
{
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace zarn_test

#endif
