#ifndef ZARN_TESTS_PEER_PROCESS_H
#define ZARN_TESTS_PEER_PROCESS_H

// A peer program run for a test: started with its output (stdout and
// stderr) on a pipe, waited for until a given text shows, and ended with
// SIGTERM when the object goes (or by the kernel when the test dies).

#include <loopback.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace zarn_test {

// A program built from tests/helpers, for PeerProcess's argv.
inline std::string helper_program(const std::string& name)
{
    return std::string(ZARN_TEST_BINARY_DIR) + "/" + name;
}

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
        return read_until([&] { return m_output.find(text) != std::string::npos; }, limit);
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
        return read_until(
            [&] {
                const size_t at = m_output.find(text);
                return at != std::string::npos && m_output.find('\n', at + text.size()) != std::string::npos;
            },
            limit);
    }

    // A peer with a standard input of its own and its standard error kept
    // apart from its output; env sets variables on top of this process's
    // environment (a null value removes one).  argv[0] is a path.
    PeerProcess(const std::vector<std::string>& argv, const std::map<std::string, const char*>& env)
    {
        std::vector<std::string> env_s;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!env.count(entry.substr(0, entry.find('=')))) env_s.push_back(entry);
        }
        for (const auto& kv : env)
            if (kv.second) env_s.push_back(kv.first + "=" + kv.second);
        std::vector<std::string> argv_s = argv;
        std::vector<char*> args, envp;
        for (std::string& a : argv_s) args.push_back(&a[0]);
        args.push_back(nullptr);
        for (std::string& e : env_s) envp.push_back(&e[0]);
        envp.push_back(nullptr);

        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        const int rc = posix_spawn(&m_pid, args[0], &fa, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        m_in.reset(in[1]);
        m_out = out[0];
        m_err.reset(err[0]);
        if (rc != 0) {
            m_pid = -1;
            throw std::runtime_error("cannot start " + argv_s[0] + ": " + std::strerror(rc));
        }
    }

    // While it runs.
    pid_t pid() const { return m_pid; }

    // The next line of its standard output without the newline; "" after
    // timeout_ms or at the end of the output.
    std::string read_line(int timeout_ms = 10000)
    {
        size_t nl = std::string::npos;
        if (!read_until([&] { return (nl = m_output.find('\n', m_line_at)) != std::string::npos; },
                        std::chrono::milliseconds(timeout_ms)))
            return "";
        const std::string line = m_output.substr(m_line_at, nl - m_line_at);
        m_line_at = nl + 1;
        return line;
    }

    void close_input() { m_in.reset(); }

    // Closes its input and waits for it to end; its exit status, or -1 when
    // it did not end within timeout_ms (it is then killed).  Its standard
    // error is in error_text() afterwards.
    int wait_exit(int timeout_ms = 20000)
    {
        close_input();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) != m_pid) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                m_pid = -1;
                return -1;
            }
            read_some(m_err.get(), m_error, 20);  // a full pipe would stall it
        }
        m_pid = -1;
        while (read_some(m_err.get(), m_error, 0)) {
        }
        while (read_some(m_out, m_output, 0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& error_text() const { return m_error; }

private:
    // Reads output until done() holds (true), or the peer ended or the time
    // ran out (false).
    template <typename Done>
    bool read_until(Done done, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            const int left = ms_left(deadline);
            if (left <= 0 || !read_some(m_out, m_output, left)) return false;
        }
        return true;
    }

    // Appends what fd offers within timeout_ms; false at its end or on time-out.
    static bool read_some(int fd, std::string& into, int timeout_ms)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) return false;
        into.append(buf, static_cast<size_t>(n));
        return true;
    }

    Fd m_in;
    Fd m_err;
    std::string m_error;
    size_t m_line_at = 0;
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_output;
};

}  // namespace zarn_test

#endif
