#ifndef ZARN_TESTS_SPAWNED_PROGRAM_H
#define ZARN_TESTS_SPAWNED_PROGRAM_H

// Test helper: runs one of the test helper programs (tests/helpers) as a
// child process with chosen environment variables, talks to it through its
// standard input and output, and collects its standard error.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace zarn_test {

class SpawnedProgram {
public:
    // name: a program built from tests/helpers.  env: variables set (or,
    // with a null value, removed) on top of this process's environment.
    SpawnedProgram(const std::string& name, const std::vector<std::string>& args,
                   const std::map<std::string, const char*>& env = {})
    {
        const std::string path = std::string(ZARN_TEST_BINARY_DIR) + "/" + name;
        std::vector<std::string> argv_s{path};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<std::string> env_s;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (env.count(entry.substr(0, entry.find('=')))) continue;
            env_s.push_back(entry);
        }
        for (const auto& kv : env)
            if (kv.second) env_s.push_back(kv.first + "=" + kv.second);

        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        std::vector<char*> argv, envp;
        for (std::string& s : argv_s) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        for (std::string& s : env_s) envp.push_back(&s[0]);
        envp.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, path.c_str(), &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        m_in = in[1];
        m_out = out[0];
        m_err = err[0];
        if (rc != 0) throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
    }
    ~SpawnedProgram()
    {
        close_input();
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        ::close(m_out);
        ::close(m_err);
    }
    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;

    pid_t pid() const { return m_pid; }

    // One line of standard output without its newline; "" after the time
    // limit or at the end of the output.
    std::string read_line(int timeout_ms = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const size_t nl = m_out_buf.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_out_buf.substr(0, nl);
                m_out_buf.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !read_some(m_out, m_out_buf, static_cast<int>(left.count()))) return "";
        }
    }

    void write_line(const std::string& line)
    {
        const std::string text = line + "\n";
        if (::write(m_in, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("write to child failed");
    }

    void close_input()
    {
        if (m_in >= 0) ::close(m_in);
        m_in = -1;
    }

    // Closes its input, waits (bounded) for it to end and returns its exit
    // status, or -1 when it had to be killed.  Standard error is collected.
    int wait_exit(int timeout_ms = 20000)
    {
        close_input();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        int status = 0;
        for (;;) {
            while (read_some(m_err, m_err_buf, 0)) {
            }
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                m_exited = true;
                return -1;
            }
            read_some(m_err, m_err_buf, 20);
        }
        m_exited = true;
        while (read_some(m_err, m_err_buf, 0)) {
        }
        while (read_some(m_out, m_out_buf, 0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& error_text() const { return m_err_buf; }
    const std::string& rest_of_output() const { return m_out_buf; }

private:
    // Appends what is there within timeout_ms; false at the end or on time-out.
    static bool read_some(int fd, std::string& into, int timeout_ms)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n <= 0) return false;
        into.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    bool m_exited = false;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_out_buf;
    std::string m_err_buf;
};

}  // namespace zarn_test

#endif
