#ifndef ZARN_TESTS_LINE_PEER_H
#define ZARN_TESTS_LINE_PEER_H

// Test helpers for talking to real peer programs on loopback: a child
// process whose output is read line by line, and a TCP client connection to
// 127.0.0.1 with every wait bounded.  The child is stopped by its own id when
// the object goes away.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zarn_test {

inline int remaining_ms(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

class PeerProcess {
public:
    // Runs argv[0] (looked up in PATH) in directory cwd; its standard output
    // and error come to this object.
    PeerProcess(const std::vector<std::string>& argv, const std::string& cwd)
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            ::close(fds[0]);
            ::close(fds[1]);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        ::close(fds[1]);
        m_out = fds[0];
    }
    ~PeerProcess()
    {
        stop();
        if (m_out >= 0) ::close(m_out);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool started() const { return m_pid > 0 && m_out >= 0; }

    // The first output line that contains needle, or "" when none came
    // within timeout_ms or the output ended.
    std::string wait_for_line(const std::string& needle, int timeout_ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            size_t nl;
            while ((nl = m_pending.find('\n')) != std::string::npos) {
                std::string line = m_pending.substr(0, nl);
                m_pending.erase(0, nl + 1);
                m_output += line + "\n";
                if (line.find(needle) != std::string::npos) return line;
            }
            if (!read_some(remaining_ms(deadline))) return "";
        }
    }

    // Waits for the child to end by itself; its exit status, or -1.
    int wait_exit(int timeout_ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (m_pid > 0) {
            int status;
            pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (remaining_ms(deadline) == 0) return -1;
            if (!read_some(20)) usleep(20000);  // output closed or quiet
        }
        return -1;
    }

    // Everything the child wrote so far (for failure messages).
    std::string output()
    {
        while (read_some(0)) {
        }
        return m_output + m_pending;
    }

    // Terminates the child and reaps it, at most about two seconds.
    void stop()
    {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            usleep(20000);
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    bool read_some(int timeout_ms)
    {
        if (m_out < 0) return false;
        pollfd p = {m_out, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[4096];
        ssize_t n = read(m_out, buf, sizeof buf);
        if (n <= 0) return false;
        m_pending.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_pending;
    std::string m_output;
};

// The port after the last ':' or " port " in a line, or 0.
inline uint16_t port_in_line(const std::string& line)
{
    size_t at = line.rfind(" port ");
    at = at != std::string::npos ? at + 6 : line.rfind(':');
    if (at == std::string::npos) return 0;
    if (line[at] == ':') ++at;
    return static_cast<uint16_t>(std::strtoul(line.c_str() + at, nullptr, 10));
}

// A blocking TCP connection to 127.0.0.1:port, or -1.
inline int connect_loopback(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool send_all(int fd, const std::string& data)
{
    size_t sent = 0;
    for (int tries = 0; sent < data.size() && tries < 10000; ++tries) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return sent == data.size();
}

// Everything the peer sends until it closes, at most max_bytes, waiting at
// most timeout_ms in all.
inline std::string read_until_close(int fd, int timeout_ms, size_t max_bytes = 1 << 20)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::string out;
    char buf[4096];
    while (out.size() < max_bytes) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, remaining_ms(deadline)) <= 0) break;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace zarn_test

#endif
