#ifndef ZARN_TESTS_HTTP_PEERS_H
#define ZARN_TESTS_HTTP_PEERS_H

// Real HTTP peers on 127.0.0.1 for the HTTP client and the configuration
// reader: python3's HTTP/1.0 file server, the node HTTP/1.1 peer
// (tests/helpers/http_peer.js), an HTTPS server with a certificate made
// here, and an HTTP proxy with Basic authentication.  A missing peer program
// fails the test through the exception.

#include <log_capture.h>
#include <loopback.h>
#include <peer_process.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#ifndef ZARN_TEST_DATA_DIR
#error "ZARN_TEST_DATA_DIR must name tests/data"
#endif

namespace zarn_test {

// The transfer library reads proxy settings from the environment; the
// tests decide themselves which proxy is used.
inline void drop_proxy_environment()
{
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
        unsetenv(name);
    }
}

// A loopback port that nothing listens on: bound, never listened on, kept
// bound while the object lives, so connects are refused.
class ClosedPort {
public:
    ClosedPort() : m_sock(bound_tcp(-1)) {}
    int port() const { return local_port(m_sock.get()); }

private:
    Fd m_sock;
};

inline std::string local_url(const char* scheme, int port, const std::string& path)
{
    return std::string(scheme) + "://" + loopback_text(static_cast<unsigned short>(port)) + path;
}

// Serves the files of a directory over HTTP/1.0.
class FileServer {
public:
    explicit FileServer(const std::string& dir)
        : m_peer({"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dir})
    {
        if (!m_peer.wait_for(" port ") || !m_peer.wait_for(" (")) {
            throw std::runtime_error("python3 http.server did not start: " + m_peer.output());
        }
        m_port = m_peer.number_after(" port ");
    }
    std::string url(const std::string& path) const { return local_url("http", m_port, path); }

private:
    PeerProcess m_peer;
    int m_port = 0;
};

// The node HTTP/1.1 peer: a real server and one that sends fixed bytes.
class NodePeer {
public:
    NodePeer() : m_peer({"node", ZARN_TEST_DATA_DIR "/../helpers/http_peer.js"})
    {
        if (!m_peer.wait_for("RAW ") || !m_peer.wait_for("\n")) {
            throw std::runtime_error("node peer did not start: " + m_peer.output());
        }
        m_http = m_peer.number_after("HTTP ");
        m_raw = m_peer.number_after("RAW ");
    }
    int http_port() const { return m_http; }
    std::string url(const std::string& path) const { return local_url("http", m_http, path); }
    std::string raw_url(const std::string& path) const { return local_url("http", m_raw, path); }

private:
    PeerProcess m_peer;
    int m_http = 0;
    int m_raw = 0;
};

// HTTPS with a self-signed certificate made for the given names (by default
// 127.0.0.1); answers every GET with a status page.
class TlsServer {
public:
    explicit TlsServer(const std::string& names = "IP:127.0.0.1")
    {
        PeerProcess make({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                          "-addext", "subjectAltName=" + names, "-days", "1", "-keyout", m_dir.file("key.pem"),
                          "-out", m_dir.file("cert.pem")});
        if (make.finish() != 0) throw std::runtime_error("openssl req failed: " + make.output());
        m_peer.reset(new PeerProcess({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                      m_dir.file("cert.pem"), "-key", m_dir.file("key.pem"), "-www"}));
        if (!m_peer->wait_for("ACCEPT 127.0.0.1:") || !m_peer->wait_for("\n", std::chrono::seconds(5))) {
            throw std::runtime_error("openssl s_server did not start: " + m_peer->output());
        }
        m_port = m_peer->number_after("ACCEPT 127.0.0.1:");
    }
    std::string url(const std::string& path) const { return local_url("https", m_port, path); }
    int port() const { return m_port; }
    // The certificate, which is its own authority.
    std::string cert_file() const { return m_dir.file("cert.pem"); }

private:
    TempDir m_dir;
    std::unique_ptr<PeerProcess> m_peer;
    int m_port = 0;
};

// An HTTP proxy that asks for Basic credentials.  It needs its port in its
// configuration: a free one is taken and the start is retried when another
// process got it first.
class Proxy {
public:
    Proxy(const std::string& user, const std::string& password)
    {
        for (int attempt = 0; attempt < 5 && !m_peer; ++attempt) {
            int port;
            {
                ClosedPort free_port;
                port = free_port.port();
            }
            const std::string conf = m_dir.file("proxy.conf");
            write_file(conf, "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 15\nMaxClients 16\n"
                             "Allow 127.0.0.1\nBasicAuth " + user + " " + password + "\nLogLevel Info\n");
            std::unique_ptr<PeerProcess> peer(new PeerProcess({"tinyproxy", "-d", "-c", conf}));
            if (peer->wait_for("Accepting connections")) {
                m_peer = std::move(peer);
                m_port = port;
            }
        }
        if (!m_peer) throw std::runtime_error("the proxy did not start");
    }
    std::string host_port() const { return loopback_text(static_cast<unsigned short>(m_port)); }

private:
    TempDir m_dir;
    std::unique_ptr<PeerProcess> m_peer;
    int m_port = 0;
};

}  // namespace zarn_test

#endif
