/*
 * Exercises the TCP half of the networking layer over loopback: connecting with and without a time
 * limit, connecting asynchronously, accepting, and opening sockets with given buffer sizes. Each
 * test holds its sockets in Fd objects, passes out() to the function under test and then checks
 * the error code, the stored socket and often the socket's own state. Helper types set up the hard
 * cases: a listener that no longer answers, and a process that may open no more descriptors. Two
 * table-driven tests run several opening functions through the same checks, with lambdas adapting
 * them to one signature.
 */
#include <zarn/sys/networking.h>

#include <gtest/gtest.h>

#include <log_capture.h>
#include <loopback.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

using namespace WOX;
using namespace zarn_test;

namespace {

// If fcntl fails it returns -1, which has all bits set, so a bad descriptor is reported as not
// blocking.
bool is_blocking(int fd)
{
    return (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
}

// A listener whose accept queue is full: further connects hang unanswered.
struct FullListener {
    // The port is read from the listener in the initializer list, which works because listener is
    // declared before port and is therefore bound first.
    FullListener() : listener(bound_tcp(0)), port(local_port(listener.get()))
    {
        const sockaddr_in a = loopback_address(port);
        for (int i = 0; i < 16; ++i) {
            // The filler is made non-blocking before it connects; a blocking connect would hang in
            // this constructor as soon as the queue is full.
            Fd c(::socket(AF_INET, SOCK_STREAM, 0));
            ::fcntl(c.get(), F_SETFL, O_NONBLOCK);
            ::connect(c.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a);
            // A finished handshake makes the socket writable, so poll returns 1. When nothing
            // happens for 500 ms poll returns 0, and that is the sign that the queue is full.
            pollfd p = {c.get(), POLLOUT, 0};
            const bool connected = ::poll(&p, 1, 500) == 1;
            // Each filler is kept, including the one that got no answer, because closing them
            // could free places in the queue while a test still relies on it being full.
            fillers.push_back(std::move(c));
            if (!connected) return;
        }
        throw std::runtime_error("the listener's backlog never filled up");
    }
    Fd listener;
    unsigned short port;
    std::vector<Fd> fillers;
};

TEST(NetTcpConnect, ReachesAListenerWithOrWithoutLimitAndEndsBlocking)
{
    // Both 0 and -1 stand for no limit here; 2000 takes the timed path, after which the socket
    // must be blocking again.
    const int limits[] = {0, -1, 2000};
    for (int limit : limits) {
        SCOPED_TRACE(limit);
        Fd listener = bound_tcp(5);
        Fd sock;
        ASSERT_EQ(sys_tcp_connect(sock.out(), SYS_LOCALHOST, local_port(listener.get()), limit, 65536, 65536), 0);
        EXPECT_TRUE(is_blocking(sock.get()));
        // No second thread is needed: the kernel completes the handshake and queues the connection
        // before anyone calls accept.
        Fd accepted(::accept(listener.get(), nullptr, nullptr));
        ASSERT_GE(accepted.get(), 0);
        int n = 0;
        EXPECT_EQ(sys_write_complete(sock.get(), "ping", 4, &n), 0);
        char buf[4];
        EXPECT_EQ(sys_read_complete(accepted.get(), buf, 4, &n), 0);
    }
}

TEST(NetTcpConnect, RefusedPortGives111AndNoSocketWithoutLogging)
{
    StderrCapture log;
    // This socket lives through the whole loop, so its port stays taken and no other program can
    // start listening there between the two attempts.
    Fd refusing = bound_tcp(-1);
    const int limits[] = {0, 2000};
    for (int limit : limits) {
        SCOPED_TRACE(limit);
        Fd sock;
        EXPECT_EQ(sys_tcp_connect(sock.out(), SYS_LOCALHOST, local_port(refusing.get()), limit, 0, 0),
                  SYS_ERROR_ECONNREFUSED);
        EXPECT_EQ(sock.get(), SYS_INVALID_SOCKET);
    }
    EXPECT_EQ(log.text(), "");
}

TEST(NetTcpConnect, FullBacklogTimesOutWith110)
{
    FullListener full;
    Fd sock;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sys_tcp_connect(sock.out(), SYS_LOCALHOST, full.port, 200, 0, 0), SYS_ERROR_ETIMEDOUT);
    // The bound lies 10 ms under the limit of 200, so a slightly early timer passes while a
    // connect that gives up at once does not.
    EXPECT_GE(ms_since(start), 190);
    EXPECT_EQ(sock.get(), SYS_INVALID_SOCKET);
}

TEST(NetTcpConnect, TimedWaitSurvivesInterruptions)
{
    FullListener full;
    // Signals keep arriving during the wait. Passing the interruption on would give another error
    // code, and starting the full 300 ms again after each signal would keep the call from ending
    // while they continue.
    PeriodicSignal interrupts(40);
    Fd sock;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sys_tcp_connect(sock.out(), SYS_LOCALHOST, full.port, 300, 0, 0), SYS_ERROR_ETIMEDOUT);
    EXPECT_GE(ms_since(start), 280);
    // Without at least one delivered signal the checks above would hold even for a wait that
    // cannot cope with interruptions.
    EXPECT_GT(interrupts.count(), 0);
}

TEST(NetTcpConnectAsync, StartsANonBlockingConnectThatCompletes)
{
    Fd listener = bound_tcp(5);
    Fd sock;
    ASSERT_EQ(sys_tcp_connect_async(sock.out(), SYS_LOCALHOST, local_port(listener.get()), 0, 0), 0);
    EXPECT_FALSE(is_blocking(sock.get()));
    int ready = 0;
    // Writability only says that the attempt has ended; whether it succeeded has to be read from
    // the pending socket error.
    ASSERT_EQ(sys_poll1_complete(sock.get(), POLLOUT, &ready, 2000), 0);
    EXPECT_EQ(ready & POLLOUT, POLLOUT);
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int pending = -1;
    EXPECT_EQ(sys_so_get_so_error(sock.get(), &pending), 0);
    EXPECT_EQ(pending, 0);
    int n = -1;
    EXPECT_EQ(sys_write_socket(sock.get(), "", 0, &n), 0);
}

TEST(NetTcpConnectAsync, RefusedPortShowsNowOrThroughThePendingError)
{
    Fd refusing = bound_tcp(-1);
    Fd sock;
    // Both outcomes are valid: a refusal on loopback may be known before the call returns, or only
    // after the connect was reported as started.
    const int rc = sys_tcp_connect_async(sock.out(), SYS_LOCALHOST, local_port(refusing.get()), 0, 0);
    if (rc == SYS_ERROR_ECONNREFUSED) {
        EXPECT_EQ(sock.get(), SYS_INVALID_SOCKET);
        return;
    }
    ASSERT_EQ(rc, 0);
    int ready = 0;
    ASSERT_EQ(sys_poll1_complete(sock.get(), POLLOUT, &ready, 2000), 0);
    // Starts at 0, the value for no error, so the refusal can only come from the socket itself.
    // Reading the pending error also clears it, so it is fetched once.
    int pending = 0;
    EXPECT_EQ(sys_so_get_so_error(sock.get(), &pending), 0);
    EXPECT_EQ(pending, SYS_ERROR_ECONNREFUSED);
}

TEST(NetTcpAccept, ReportsThePeerInHostOrder)
{
    Fd listener = bound_tcp(5);
    Fd client(::socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in a = loopback_address(local_port(listener.get()));
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    Fd accepted;
    unsigned ip = 0;
    unsigned short port = 0;
    ASSERT_EQ(sys_tcp_accept(listener.get(), accepted.out(), &ip, &port), 0);
    EXPECT_EQ(ip, SYS_LOCALHOST);
    EXPECT_EQ(port, local_port(client.get()));

    // The peer's address and port are optional outputs, so a second connection is accepted with
    // null for both.
    Fd second(::socket(AF_INET, SOCK_STREAM, 0));
    ASSERT_EQ(::connect(second.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    Fd accepted2;
    EXPECT_EQ(sys_tcp_accept(listener.get(), accepted2.out(), nullptr, nullptr), 0);
}

TEST(NetTcpAccept, FailureStoresMinusOne)
{
    Fd listener = bound_tcp(5);
    // With no client waiting, a blocking listener would hang in accept; a non-blocking one fails
    // at once.
    ASSERT_EQ(sys_so_set_blocking(listener.get(), false), 0);
    // A value that is neither -1 nor a likely descriptor, so an untouched variable cannot pass for
    // a cleared one.
    sys_socket_t s = 1234;
    EXPECT_EQ(sys_tcp_accept(listener.get(), &s, nullptr, nullptr), SYS_ERROR_EWOULDBLOCK);
    EXPECT_EQ(s, -1);
}

// What a TCP socket reads back after the system was asked for `size` of the
// buffer `option` directly.
int system_buffer_size(int option, int size)
{
    Fd sock(::socket(AF_INET, SOCK_STREAM, 0));
    ::setsockopt(sock.get(), SOL_SOCKET, option, &size, sizeof size);
    int got = 0;
    socklen_t len = sizeof got;
    ::getsockopt(sock.get(), SOL_SOCKET, option, &got, &len);
    return got;
}

struct SizedOpen {
    const char* name;
    // Only lambdas without captures convert to this plain function pointer, so whatever a case
    // needs comes in through the parameters.
    int (*open)(sys_socket_t* sock, unsigned short listener_port, int send_size, int recv_size);
};

TEST(NetOpeningFunctions, SendSizeGoesToTheSendBufferAndRecvSizeToTheReceiveBuffer)
{
    // Sizes far enough apart that a swap shows, and below the system's caps.
    const int send_size = 24576;
    const int recv_size = 53248;
    // The expected values are read back from the system because Linux stores twice the requested
    // size: 24576 comes back as 49152 and 53248 as 106496.
    const int expected_send = system_buffer_size(SO_SNDBUF, send_size);
    const int expected_recv = system_buffer_size(SO_RCVBUF, recv_size);
    // These two checks guard the test itself: if both sizes read back alike, for instance because
    // of a cap, swapped arguments would go unnoticed.
    ASSERT_NE(expected_send, system_buffer_size(SO_SNDBUF, recv_size));
    ASSERT_NE(expected_recv, system_buffer_size(SO_RCVBUF, send_size));
    const SizedOpen cases[] = {
        {"sys_tcp_connect without limit",
         [](sys_socket_t* s, unsigned short port, int snd, int rcv) {
             return sys_tcp_connect(s, SYS_LOCALHOST, port, 0, snd, rcv);
         }},
        {"sys_tcp_connect with limit",
         [](sys_socket_t* s, unsigned short port, int snd, int rcv) {
             return sys_tcp_connect(s, SYS_LOCALHOST, port, 2000, snd, rcv);
         }},
        {"sys_tcp_connect_async",
         [](sys_socket_t* s, unsigned short port, int snd, int rcv) {
             return sys_tcp_connect_async(s, SYS_LOCALHOST, port, snd, rcv);
         }},
        {"sys_tcp_server_open",
         [](sys_socket_t* s, unsigned short, int snd, int rcv) {
             // The server opens its own socket on a port the system picks, so the listener's port
             // is ignored.
             return sys_tcp_server_open(s, 0, false, SYS_LOCALHOST, snd, rcv);
         }},
    };
    for (const SizedOpen& c : cases) {
        SCOPED_TRACE(c.name);
        Fd listener = bound_tcp(5);
        Fd sock;
        ASSERT_EQ(c.open(sock.out(), local_port(listener.get()), send_size, recv_size), 0);
        int got_send = 0;
        int got_recv = 0;
        ASSERT_EQ(sys_so_get_send_size(sock.get(), &got_send), 0);
        ASSERT_EQ(sys_so_get_recv_size(sock.get(), &got_recv), 0);
        EXPECT_EQ(got_send, expected_send);
        EXPECT_EQ(got_recv, expected_recv);
    }
}

// Lowers the descriptor limit so that no further socket can be created.
class NoMoreDescriptors {
public:
    NoMoreDescriptors()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_old);
        // dup returns the lowest free number, so all numbers below it are in use. If 0 to 6 are
        // open the probe is 7, and a limit of 7 allows only 0 to 6. The probe closes when the
        // constructor ends, but its number is then out of bounds. Descriptor 0 must be open for
        // this to work.
        Fd probe(::dup(0));
        rlimit low = m_old;
        low.rlim_cur = static_cast<rlim_t>(probe.get());
        ::setrlimit(RLIMIT_NOFILE, &low);
    }
    // Only the soft limit was lowered, so putting the old value back needs no privilege.
    ~NoMoreDescriptors() { ::setrlimit(RLIMIT_NOFILE, &m_old); }

private:
    rlimit m_old;
};

struct OpenFailure {
    const char* expected_line;
    int (*open)(sys_socket_t* sock);
    // What the caller's variable holds afterwards: untouched, unless the
    // function clears it before it begins.
    sys_socket_t expected_sock;
};

TEST(NetOpeningFunctions, FailedSocketCreationIsLoggedAndLeavesTheVariable)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime opens pipes of its own while logging checks memory";
#endif
    const sys_socket_t untouched = 4321;
    TempDir dir;
    // Static, because a lambda without captures can name a static variable but not a local one. It
    // is assigned separately so that a repeated run gets the path in its new directory.
    static std::string unix_path;
    unix_path = dir.file("never-bound.sock");
    const OpenFailure cases[] = {
        {"socket() in sys_tcp_connect errno: 24\n",
         [](sys_socket_t* s) { return sys_tcp_connect(s, SYS_LOCALHOST, 1, 100, 0, 0); }, untouched},
        {"sys_tcp_connect_async socket() errno:24\n",
         [](sys_socket_t* s) { return sys_tcp_connect_async(s, SYS_LOCALHOST, 1, 0, 0); }, untouched},
        {"socket() in sys_udp_open() errno:24\n", [](sys_socket_t* s) { return sys_udp_open(s, 0, false); },
         untouched},
        {"socket() in sys_udp_bind() errno:24\n",
         [](sys_socket_t* s) { return sys_udp_bind(s, SYS_LOCALHOST, 0, false); }, untouched},
        {"sys_tcp_server_open socket() errno:24\n",
         [](sys_socket_t* s) { return sys_tcp_server_open(s, 0, true, SYS_LOCALHOST, 0, 0); }, untouched},
        {"sys_unix_server_open socket() errno:24\n",
         [](sys_socket_t* s) { return sys_unix_server_open(s, unix_path, true); },
         SYS_INVALID_SOCKET},
        {"sys_tcp_server_open() in sys_tcp_pipe_open errno:24\n",
         [](sys_socket_t* s) {
             // The table checks one variable only, so the second output is folded into the result:
             // if it was not cleared, -100 replaces the error code and the comparison fails.
             sys_socket_t other = 4321;
             const int rc = sys_tcp_pipe_open(s, &other, false);
             return other == SYS_INVALID_SOCKET ? rc : -100;
         },
         SYS_INVALID_SOCKET},
    };
    for (const OpenFailure& c : cases) {
        SCOPED_TRACE(c.expected_line);
        StderrCapture log;
        sys_socket_t s = untouched;
        {
            // The limit covers just the call. The log capture is set up before it and read after
            // it, when descriptors can be opened again.
            NoMoreDescriptors limit;
            EXPECT_EQ(c.open(&s), SYS_ERROR_ELIMIT);
        }
        EXPECT_EQ(s, c.expected_sock);
        const std::string text = log.text();
        EXPECT_NE(text.find("ERROR"), std::string::npos) << text;
        EXPECT_NE(text.find(c.expected_line), std::string::npos) << text;
    }
}

}  // namespace
