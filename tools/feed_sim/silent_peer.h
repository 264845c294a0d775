#ifndef FEEDSIM_SILENT_PEER_H
#define FEEDSIM_SILENT_PEER_H

// A host that takes TCP connections and then says nothing: it listens on
// 127.0.0.1 (a port the system picks) and never accepts, reads or writes, so
// the system completes each connect in its backlog and the client's first
// bytes (a TLS hello, say) stay unanswered.  What a token service that
// hangs looks like to the library, when the init message names it.
//
// Thread contract: any thread may call; nothing runs in the background.

#include <cstdint>
#include <string>

namespace feedsim {

class SilentPeer {
public:
    // Throws std::runtime_error when no listener can be made.
    SilentPeer();
    ~SilentPeer();
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    uint16_t port() const { return m_port; }
    std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }
    // Waits until a client has connected: true, or false after timeout_ms.
    bool wait_connected(int timeout_ms) const;

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

}  // namespace feedsim

#endif
