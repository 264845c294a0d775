/*
 * Tests Unix-domain servers, the passing of descriptors over Unix-domain connections, and pipes.
 * Server tests open a path in a temporary directory and prove it works by sending a byte through a
 * real connection. Descriptor tests send through the layer or through a hand-built control
 * message, then check that the receiver gets one usable descriptor or refuses the message and
 * closes what arrived. Leaks are found by counting open descriptors or by waiting for a pipe to
 * report its end.
 */
#include <zarn/sys/networking.h>

#include <gtest/gtest.h>

#include <log_capture.h>
#include <loopback.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using namespace WOX;
using namespace zarn_test;

namespace {

Fd unix_connect(const std::string& path)
{
    Fd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un a;
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; with the zeroed structure this keeps the
    // path terminated.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    return fd;
}

bool is_socket_file(const std::string& path)
{
    struct stat st;
    // lstat does not follow links, so a symbolic link that leads to a socket does not count.
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// One thread can play both sides because the kernel queues the connection before accept is called.
// A failed ASSERT leaves only this helper; the calling test carries on.
void expect_serves(int server, const std::string& path)
{
    Fd client = unix_connect(path);
    Fd accepted(::accept(server, nullptr, nullptr));
    ASSERT_GE(accepted.get(), 0);
    int n = 0;
    ASSERT_EQ(sys_write(client.get(), "u", 1, &n), 0);
    char c = 0;
    ASSERT_EQ(sys_read(accepted.get(), &c, 1, &n), 0);
    EXPECT_EQ(c, 'u');
}

TEST(NetUnixServer, ListensOnAFreshPathWithOrWithoutReuse)
{
    TempDir dir;
    for (bool reuse : {false, true}) {
        SCOPED_TRACE(reuse);
        const std::string path = dir.file(reuse ? "reuse.sock" : "plain.sock");
        Fd server;
        ASSERT_EQ(sys_unix_server_open(server.out(), path, reuse), 0);
        EXPECT_TRUE(is_socket_file(path));
        expect_serves(server.get(), path);
    }
}

TEST(NetUnixServer, SocketFileOfAnEarlierRunIsReplaced)
{
    TempDir dir;
    const std::string path = dir.file("stale.sock");
    {
        // Closing the server at the end of this block leaves its file on disk, which is the state
        // an earlier run would leave behind.
        Fd earlier;
        ASSERT_EQ(sys_unix_server_open(earlier.out(), path, false), 0);
    }
    ASSERT_TRUE(is_socket_file(path));
    StderrCapture log;
    Fd server;
    ASSERT_EQ(sys_unix_server_open(server.out(), path, false), 0);
    expect_serves(server.get(), path);
    // Replacing the old file is normal operation and must not log anything.
    EXPECT_EQ(log.text(), "");
}

struct RefusedPath {
    const char* name;
    std::string path;
    // The Linux errno values: 2 is ENOENT, 98 EADDRINUSE, 36 ENAMETOOLONG and 22 EINVAL.
    int expected;
};

TEST(NetUnixServer, RefusedPathsAreLoggedAndLeaveNothingOpen)
{
    TempDir dir;
    const std::string regular = dir.file("data.txt");
    write_file(regular, "keep me");
    // Fills the path to 107 characters, the most that fits in the 108 bytes of sun_path with its
    // terminator. The 1 is for the slash: a directory path of 20 characters gets a name of 86, and
    // 20 + 1 + 86 is 107.
    const std::string at_limit = dir.file(std::string(107 - dir.path().size() - 1, 'x'));
    ASSERT_EQ(at_limit.size(), 107u);
    const RefusedPath cases[] = {
        {"missing directory", dir.file("no/such/dir.sock"), 2},
        {"regular file", regular, 98},
        {"one character too long", at_limit + "y", 36},
        {"200 characters", dir.file(std::string(200 - dir.path().size() - 1, 'z')), 36},
        {"empty", "", 22},
    };
    for (const RefusedPath& c : cases) {
        SCOPED_TRACE(c.name);
        StderrCapture log;
        sys_socket_t sock = 1234;
        EXPECT_EQ(sys_unix_server_open(&sock, c.path, false), c.expected);
        EXPECT_EQ(sock, SYS_INVALID_SOCKET);
        const std::string line = "sys_unix_server_open bind(" + c.path + ") errno:" + std::to_string(c.expected) + "\n";
        EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
    }
    // Only socket files may be replaced; an ordinary file in the way must survive with its
    // content.
    EXPECT_EQ(read_file(regular), "keep me");
    // Nothing was cut to fit: the longest path that fits is taken whole.
    Fd server;
    ASSERT_EQ(sys_unix_server_open(server.out(), at_limit, false), 0);
    expect_serves(server.get(), at_limit);
}

// A descriptor that travels from a child process: the parent hands the
// child the write end of a pipe over a Unix-domain connection, the child
// writes through it and exits.
TEST(NetDescriptorPassing, PassedDescriptorReachesTheSameOpenFile)
{
    TempDir dir;
    const std::string path = dir.file("pass.sock");
    Fd server;
    ASSERT_EQ(sys_unix_server_open(server.out(), path, false), 0);

    // The server already listens when the child is created, so the child's connect cannot come too
    // early.
    ChildPeer child([path] {
        Fd conn = unix_connect(path);
        sys_socket_t received = SYS_INVALID_SOCKET;
        if (sys_unix_recv_socket(conn.get(), &received) != 0) throw std::runtime_error("receive");
        Fd passed(received);
        int n = 0;
        if (sys_write_complete(passed.get(), "from child", 10, &n) != 0) throw std::runtime_error("write");
    });

    Fd accepted;
    // The TCP accept also serves a Unix-domain listener as long as no peer address is requested.
    ASSERT_EQ(sys_tcp_accept(server.get(), accepted.out(), nullptr, nullptr), 0);
    Fd r, w;
    ASSERT_EQ(sys_pipe_open(r.out(), w.out(), true, true), 0);
    ASSERT_EQ(sys_unix_send_socket(accepted.get(), w.get()), 0);
    // Still open on this side too.
    EXPECT_NE(::fcntl(w.get(), F_GETFD), -1);
    // Drops this side's write end after the send. The passed copy keeps the pipe open, and once
    // the child has gone no writer remains, so a child that fails early shows as end of data
    // instead of a wait for the full 5000 ms.
    w.reset();

    char buf[16];
    int n = 0;
    EXPECT_EQ(sys_read_complete(r.get(), buf, 10, &n, 5000), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "from child");
    EXPECT_EQ(child.wait(), 0);
}

// The two ends of a socketpair are equal; which one is called client or server is only a
// convention of these tests.
Pair unix_pair()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) throw std::runtime_error("socketpair");
    Pair p;
    p.client.reset(ends[0]);
    p.server.reset(ends[1]);
    return p;
}

TEST(NetDescriptorPassing, MessageWithoutADescriptorGives22)
{
    Pair p = unix_pair();
    int n = 0;
    ASSERT_EQ(sys_write(p.client.get(), "x", 1, &n), 0);
    sys_socket_t s = 1234;
    EXPECT_EQ(sys_unix_recv_socket(p.server.get(), &s), SYS_ERROR_EINVAL);
    // A message that arrived but was refused clears the variable, unlike a closed connection,
    // which leaves it as it was.
    EXPECT_EQ(s, SYS_INVALID_SOCKET);
}

// The iterator holds a descriptor of its own while it reads the directory, so the result is one
// too high. That cancels out when two counts are compared, which is the only way to use it.
int open_descriptor_count()
{
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

// Sends one data byte with `count` descriptors (all the same one) in a
// single control message.
void send_descriptors(int sock, int fd, int count)
{
    std::vector<int> fds(static_cast<size_t>(count), fd);
    // CMSG_SPACE includes the padding after the data, while the CMSG_LEN used below leaves it out.
    // For three descriptors on 64-bit Linux that is 32 bytes of buffer and a recorded length of
    // 28.
    std::vector<unsigned char> control(CMSG_SPACE(fds.size() * sizeof(int)));
    // On a stream socket at least one byte of ordinary data must go along for the control message
    // to be delivered.
    char data = 0;
    iovec iov = {&data, 1};
    msghdr msg;
    std::memset(&msg, 0, sizeof msg);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
    std::memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
    if (::sendmsg(sock, &msg, 0) != 1) throw std::runtime_error("sendmsg");
}

TEST(NetDescriptorPassing, SurplusDescriptorsAreRefusedWithoutLeaking)
{
    Fd r, w;
    ASSERT_EQ(sys_pipe_open(r.out(), w.out(), false, true), 0);
    // Covers surplus descriptors that still fit in the receiver's control buffer, here 2, as well
    // as 3 and 8, which get cut.
    for (int count : {2, 3, 8}) {
        SCOPED_TRACE(count);
        Pair p = unix_pair();
        send_descriptors(p.client.get(), w.get(), count);
        // Counted after the send, because descriptors in transit have no number in this process.
        // Whatever receiving adds and does not close again shows up as a difference.
        const int before = open_descriptor_count();
        sys_socket_t s = 1234;
        EXPECT_EQ(sys_unix_recv_socket(p.server.get(), &s), SYS_ERROR_EINVAL);
        EXPECT_EQ(s, SYS_INVALID_SOCKET);
        EXPECT_EQ(open_descriptor_count(), before);
    }
}

// Three descriptors do not fit: the system passes two and marks the control
// part cut; both are closed and the message refused.
TEST(NetDescriptorPassing, CutControlPartIsRefusedAndClosesWhatCame)
{
    Fd r, w;
    ASSERT_EQ(sys_pipe_open(r.out(), w.out(), false, true), 0);
    Pair p = unix_pair();
    send_descriptors(p.client.get(), w.get(), 3);
    // From here on the pipe is kept writable only by copies that came out of the message.
    w.reset();
    sys_socket_t s = 1234;
    EXPECT_EQ(sys_unix_recv_socket(p.server.get(), &s), SYS_ERROR_EINVAL);
    EXPECT_EQ(s, SYS_INVALID_SOCKET);
    // No write end is left open anywhere: the reader sees the end at once.
    char c = 0;
    // The pipe is blocking and empty, so a single write end left open would make this read hang
    // instead of returning 0.
    EXPECT_EQ(::read(r.get(), &c, 1), 0);
}

TEST(NetDescriptorPassing, DescriptorsTheLayerOpensOrReceivesAreCloseOnExec)
{
    TempDir dir;
    Fd server, r, w, received;
    ASSERT_EQ(sys_unix_server_open(server.out(), dir.file("x.sock"), false), 0);
    ASSERT_EQ(sys_pipe_open(r.out(), w.out(), false, true), 0);
    Pair p = unix_pair();
    ASSERT_EQ(sys_unix_send_socket(p.client.get(), w.get()), 0);
    ASSERT_EQ(sys_unix_recv_socket(p.server.get(), received.out()), 0);
    // Close-on-exec belongs to the descriptor and not to the open file, so it does not travel with
    // the message. The received one needs the flag set on arrival, even though w already has it.
    for (int fd : {server.get(), r.get(), w.get(), received.get()}) {
        bool close_on_exec = false;
        ASSERT_EQ(sys_so_get_close_on_exec(fd, &close_on_exec), 0);
        EXPECT_TRUE(close_on_exec) << fd;
    }
}

TEST(NetDescriptorPassing, ClosedPeerLeavesTheVariable)
{
    Pair p = unix_pair();
    p.client.reset();
    sys_socket_t s = 1234;
    // The end of the connection is reported as -1, apart from the errno values used for real
    // failures.
    EXPECT_EQ(sys_unix_recv_socket(p.server.get(), &s), -1);
    EXPECT_EQ(s, 1234);
    // Sending over a closed connection fails with the system's error.
    Fd r, w;
    ASSERT_EQ(sys_pipe_open(r.out(), w.out(), false, true), 0);
    Pair q = unix_pair();
    q.server.reset();
    // Writing to a closed stream normally raises SIGPIPE, which ends the process by default;
    // getting an error code back shows that the signal did not do so here.
    EXPECT_EQ(sys_unix_send_socket(q.client.get(), w.get()), SYS_ERROR_ECLOSED);
}

TEST(NetPipes, EndsInTheModeAskedFor)
{
    for (bool block : {false, true}) {
        SCOPED_TRACE(block);
        Fd r, w;
        ASSERT_EQ(sys_pipe_open(r.out(), w.out(), false, block), 0);
        for (int fd : {r.get(), w.get()}) {
            bool blocking = !block;
            ASSERT_EQ(sys_so_get_blocking(fd, &blocking), 0);
            EXPECT_EQ(blocking, block);
        }
        int n = 0;
        char c = 0;
        // Reading an empty pipe is tried only in non-blocking mode; in blocking mode it would wait
        // without end.
        if (!block) {
            EXPECT_EQ(sys_read(r.get(), &c, 1, &n), SYS_ERROR_EWOULDBLOCK);
        }
        ASSERT_EQ(sys_write(w.get(), "p", 1, &n), 0);
        ASSERT_EQ(sys_read(r.get(), &c, 1, &n), 0);
        EXPECT_EQ(c, 'p');
    }
}

TEST(NetPipes, CloseCombinesBothResults)
{
    EXPECT_EQ(sys_pipe_close(SYS_INVALID_SOCKET, SYS_INVALID_SOCKET, false), 0);
    const struct {
        const char* name;
        bool close_read_first;
        bool close_write_first;
        // The read end's error sits in the upper 16 bits and the write end's in the lower ones.
        // With EBADF, which is 9, the read end alone gives 589824, the write end alone 9 and both
        // together 589833.
        int expected;
    } cases[] = {
        {"both open", false, false, 0},
        {"write end already closed", false, true, 9},
        {"read end already closed", true, false, 9 << 16},
        {"both already closed", true, true, 9 << 16 | 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Plain variables rather than Fd objects, because sys_pipe_close closes both ends itself
        // and a destructor would close the same numbers a second time.
        sys_socket_t r = -1, w = -1;
        ASSERT_EQ(sys_pipe_open(&r, &w, false, true), 0);
        if (c.close_read_first) ::close(r);
        if (c.close_write_first) ::close(w);
        EXPECT_EQ(sys_pipe_close(r, w, false), c.expected);
    }
}

}  // namespace
