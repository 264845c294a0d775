#ifndef ZARN_TESTS_PEER_PROCESS_H
#define ZARN_TESTS_PEER_PROCESS_H

// A peer program run for a test: started with its output (stdout and
// stderr) on a pipe, waited for until a given text shows, and ended with
// SIGTERM when the object goes (or by the kernel when the test dies).

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarn_test {

class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& argv)
    {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid < 0) throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            ::close(fds[0]);
            ::close(fds[1]);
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
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status;
            waitpid(m_pid, &status, 0);
        }
        ::close(m_out);
    }

    // Waits for the peer to end by itself, reading its output; its exit
    // status, or -1 when it did not end in time (it is then killed).
    int finish(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        wait_for(std::string(1, '\0'), limit);  // returns at the end of the output
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) return -1;
            usleep(10000);
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Reads output until `text` has appeared (true) or the peer ended or the
    // time ran out (false).  Everything read so far is in output().
    bool wait_for(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(15))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_output.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(m_out, buf, sizeof(buf));
            if (n <= 0) return false;
            m_output.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    // The decimal number that follows the first `marker` in the output, 0
    // when there is none (call wait_for first).
    int number_after(const std::string& marker) const
    {
        const size_t at = m_output.find(marker);
        if (at == std::string::npos) return 0;
        return std::atoi(m_output.c_str() + at + marker.size());
    }
    const std::string& output() const { return m_output; }

    // Reads output until a whole line holding `text` has arrived (true), or
    // the peer ended or the time ran out (false); then number_after reads a
    // number at the end of that line as well as in its middle.
    bool wait_for_line(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(15))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const size_t at = m_output.find(text);
            if (at != std::string::npos && m_output.find('\n', at + text.size()) != std::string::npos) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_output(static_cast<int>(left.count()))) return false;
        }
    }

private:
    // One read of whatever output comes within timeout_ms; false when none
    // came or the output has ended.
    bool read_output(int timeout_ms)
    {
        pollfd p{m_out, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[4096];
        const ssize_t n = read(m_out, buf, sizeof(buf));
        if (n <= 0) return false;
        m_output.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_output;
};

}  // namespace zarn_test

#endif
