#include "silent_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace feedsim {

namespace {

// Enough for every connect a test makes: one more would wait, not complete.
const int BACKLOG = 64;

}  // namespace

SilentPeer::SilentPeer() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, BACKLOG) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (m_fd >= 0) ::close(m_fd);
        throw std::runtime_error("silent peer: no listener");
    }
    m_port = ntohs(a.sin_port);
}

SilentPeer::~SilentPeer()
{
    ::close(m_fd);
}

bool SilentPeer::wait_connected(int timeout_ms) const
{
    // A listener reads as readable once a connection waits in its backlog.
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

}  // namespace feedsim
