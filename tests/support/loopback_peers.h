#ifndef ZARN_TESTS_LOOPBACK_PEERS_H
#define ZARN_TESTS_LOOPBACK_PEERS_H

// Peers for network tests, all on 127.0.0.1 with ports the system picks:
// a program run as a child process (a real server), an echo server and a
// scripted peer on threads of their own.  Every wait is bounded; these speak
// plain POSIX sockets so they do not depend on the code under test.

#include "bytes.h"
#include "loopback.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zarn_test {

// Bound wait of every peer operation; a test that needs longer is broken.
const int PEER_WAIT_MS = 5000;

inline bool wait_readable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

// Exactly n bytes, or fewer when the peer closed or fell silent.
inline Bytes read_bytes(int fd, size_t n, int ms = PEER_WAIT_MS)
{
    Bytes out(n);
    size_t have = 0;
    while (have < n && wait_readable(fd, ms)) {
        const ssize_t r = ::read(fd, out.data() + have, n - have);
        if (r <= 0) break;
        have += static_cast<size_t>(r);
    }
    out.resize(have);
    return out;
}

inline bool write_bytes(int fd, const void* p, size_t n)
{
    return ::send(fd, p, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
}

inline bool write_bytes(int fd, const std::string& s) { return write_bytes(fd, s.data(), s.size()); }

// Echoes every byte back on each connection, one connection at a time,
// until destroyed.
class EchoServer {
public:
    EchoServer() : m_listener(bound_tcp(16)), m_stop(false), m_thread([this] { run(); }) {}
    ~EchoServer()
    {
        m_stop = true;
        m_thread.join();
    }
    unsigned short port() const { return local_port(m_listener.get()); }
    std::string address() const { return loopback_text(port()); }

private:
    void run()
    {
        while (!m_stop) {
            if (!wait_readable(m_listener.get(), 50)) continue;
            const int c = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            char buf[4096];
            for (;;) {
                if (m_stop) break;
                if (!wait_readable(c, 50)) continue;
                const ssize_t r = ::read(c, buf, sizeof(buf));
                if (r <= 0 || !write_bytes(c, buf, static_cast<size_t>(r))) break;
            }
            ::close(c);
        }
    }

    Fd m_listener;
    std::atomic<bool> m_stop;
    std::thread m_thread;
};

// Serves one connection from a script: for each step, read exactly `read`
// bytes, then write `reply`.  After the last step the connection stays open
// until the other side closes it (bounded) unless close_after_script.
class ScriptedPeer {
public:
    struct Step {
        size_t read;
        Bytes reply;
    };

    explicit ScriptedPeer(std::vector<Step> script, bool close_after_script = false)
        : m_listener(bound_tcp(1)), m_script(std::move(script)), m_close(close_after_script), m_thread([this] { run(); })
    {
    }
    ~ScriptedPeer()
    {
        if (m_thread.joinable()) m_thread.join();
    }
    std::string address() const { return loopback_text(local_port(m_listener.get())); }
    // Waits for the script to end; everything read from the client.
    const Bytes& received()
    {
        if (m_thread.joinable()) m_thread.join();
        return m_received;
    }

private:
    void run()
    {
        if (!wait_readable(m_listener.get(), PEER_WAIT_MS)) return;
        const int c = ::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        for (const Step& s : m_script) {
            const Bytes got = read_bytes(c, s.read);
            m_received.insert(m_received.end(), got.begin(), got.end());
            if (got.size() != s.read) break;
            if (!s.reply.empty() && !write_bytes(c, s.reply.data(), s.reply.size())) break;
        }
        if (!m_close) read_bytes(c, 1 << 16);  // until the client closes
        ::close(c);
    }

    Fd m_listener;
    std::vector<Step> m_script;
    bool m_close;
    Bytes m_received;
    std::thread m_thread;
};

// A server program run as a child process in a process group of its own,
// which is ended (SIGTERM, then SIGKILL) when this object goes.  The child
// also dies with the thread that started it.
class SpawnedPeer {
public:
    explicit SpawnedPeer(const std::vector<std::string>& argv)
    {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid < 0) throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(126);
            const int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            // Inherited listeners would pass for the program's own.
            ::close_range(3, ~0u, 0);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        ::setpgid(m_pid, m_pid);
    }
    ~SpawnedPeer()
    {
        ::kill(-m_pid, SIGTERM);
        if (!reaped(2000)) {
            ::kill(-m_pid, SIGKILL);
            reaped(PEER_WAIT_MS);
        }
    }
    SpawnedPeer(const SpawnedPeer&) = delete;
    SpawnedPeer& operator=(const SpawnedPeer&) = delete;

    // The TCP port the program listens on, once it does; 0 when it has not
    // within the bounded wait or has ended (not installed, bad arguments).
    unsigned short listening_port()
    {
        for (int waited = 0; waited < PEER_WAIT_MS; waited += 10) {
            int status;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -m_pid;  // nothing left to end
                return 0;
            }
            if (const unsigned short port = find_listening_port()) return port;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

private:
    bool reaped(int ms)
    {
        if (m_pid <= 0) return true;
        for (int waited = 0; waited < ms; waited += 10) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    static std::set<std::string> socket_inodes(const std::string& pid)
    {
        std::set<std::string> out;
        const std::string dir = "/proc/" + pid + "/fd";
        DIR* d = ::opendir(dir.c_str());
        if (!d) return out;
        while (dirent* e = ::readdir(d)) {
            char target[64];
            const ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof(target) - 1);
            if (n <= 0) continue;
            target[n] = 0;
            unsigned long inode;
            if (std::sscanf(target, "socket:[%lu]", &inode) == 1) out.insert(std::to_string(inode));
        }
        ::closedir(d);
        return out;
    }

    // A listening socket (state 0A) of the child in its /proc/PID/net/tcp.
    // Until the child has closed what it inherited, our own listeners show
    // among its descriptors: they do not count.
    unsigned short find_listening_port() const
    {
        std::set<std::string> inodes = socket_inodes(std::to_string(m_pid));
        for (const std::string& ours : socket_inodes("self")) inodes.erase(ours);
        std::ifstream tcp("/proc/" + std::to_string(m_pid) + "/net/tcp");
        std::string line;
        std::getline(tcp, line);  // header
        while (std::getline(tcp, line)) {
            std::istringstream in(line);
            std::string slot, local, remote, state, queues, timer, retrans, uid, timeout, inode;
            in >> slot >> local >> remote >> state >> queues >> timer >> retrans >> uid >> timeout >> inode;
            if (state != "0A" || !inodes.count(inode)) continue;
            const size_t colon = local.find(':');
            if (colon != std::string::npos) return static_cast<unsigned short>(std::stoul(local.substr(colon + 1), nullptr, 16));
        }
        return 0;
    }

    pid_t m_pid;
};

}  // namespace zarn_test

#endif
