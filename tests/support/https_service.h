#ifndef ZARN_TESTS_HTTPS_SERVICE_H
#define ZARN_TESTS_HTTPS_SERVICE_H

// A certificate authority made at test time and a scripted HTTPS service on
// 127.0.0.1 (tests/helpers/https_service.js) whose certificate it signs:
// the stand-in for the passcode service, the passcode authentication
// service and the token service.  A missing openssl or node fails the test
// through the exception.

#include <log_capture.h>
#include <loopback.h>
#include <peer_process.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef ZARN_TEST_DATA_DIR
#error "ZARN_TEST_DATA_DIR must name tests/data"
#endif

namespace zarn_test {

inline void run_openssl(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    PeerProcess make(argv);
    if (make.finish() != 0) throw std::runtime_error("openssl " + args[0] + " failed: " + make.output());
}

// A root authority of its own, trusted by no system store.
class TestAuthority {
public:
    TestAuthority()
    {
        run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
                     "/CN=zarn test authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                     "keyUsage=critical,keyCertSign,cRLSign", "-days", "1", "-keyout", m_dir.file("ca.key"), "-out",
                     ca_file()});
    }
    // The PEM file to trust (HTTPS_CA_FILE).
    std::string ca_file() const { return m_dir.file("ca.pem"); }

    // Writes a server key and a certificate for `names` (subjectAltName
    // syntax) signed by this authority.
    void issue(const std::string& names, const std::string& cert_file, const std::string& key_file) const
    {
        const std::string csr = cert_file + ".csr";
        const std::string ext = cert_file + ".ext";
        run_openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
                     "/CN=zarn test service", "-keyout", key_file, "-out", csr});
        write_file(ext, "subjectAltName=" + names + "\nextendedKeyUsage=serverAuth\n");
        run_openssl({"x509", "-req", "-in", csr, "-CA", ca_file(), "-CAkey", m_dir.file("ca.key"), "-CAcreateserial",
                     "-days", "1", "-extfile", ext, "-out", cert_file});
    }

private:
    TempDir m_dir;
};

// One request as the service received it.
struct ServiceRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string body;

    // The first header of that name (case as sent), or "".
    std::string header(const std::string& name) const
    {
        for (const auto& h : headers)
            if (h.first == name) return h.second;
        return "";
    }
};

class HttpsServiceStandIn {
public:
    // routes_json: the routes of tests/helpers/https_service.js; the
    // certificate names `names` and is signed by `authority`.
    HttpsServiceStandIn(const TestAuthority& authority, const std::string& routes_json,
                        const std::string& names = "IP:127.0.0.1")
    {
        authority.issue(names, m_dir.file("cert.pem"), m_dir.file("key.pem"));
        write_file(m_dir.file("routes.json"), routes_json);
        m_peer.reset(new PeerProcess({"node", ZARN_TEST_DATA_DIR "/../helpers/https_service.js", m_dir.file("cert.pem"),
                                      m_dir.file("key.pem"), m_dir.file("routes.json")}));
        const std::string ready = m_peer->read_line();
        if (ready.rfind("HTTPS ", 0) != 0) throw std::runtime_error("https stand-in did not start: " + m_peer->output());
        m_port = std::atoi(ready.c_str() + 6);
    }

    // "127.0.0.1:port", as a configuration names a service host.
    std::string host() const { return loopback_text(static_cast<unsigned short>(m_port)); }

    // The next request received, in arrival order; an empty method when none
    // came within the peer wait.
    ServiceRequest next_request()
    {
        ServiceRequest r;
        const std::string first = m_peer->read_line();
        if (first.rfind("REQUEST ", 0) != 0) return r;
        const size_t blank = first.find(' ', 8);
        r.method = first.substr(8, blank - 8);
        r.target = blank == std::string::npos ? "" : first.substr(blank + 1);
        for (std::string line = m_peer->read_line(); !line.empty(); line = m_peer->read_line()) {
            if (line.rfind("HEADER ", 0) == 0) {
                const size_t colon = line.find(':', 7);
                const size_t value = colon == std::string::npos ? line.size() : std::min(colon + 2, line.size());
                r.headers.emplace_back(line.substr(7, colon - 7), line.substr(value));
            } else if (line.rfind("BODY ", 0) == 0) {
                for (size_t i = 5; i + 1 < line.size(); i += 2)
                    r.body += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
                break;
            }
        }
        return r;
    }

private:
    TempDir m_dir;
    std::unique_ptr<PeerProcess> m_peer;
    int m_port = 0;
};

}  // namespace zarn_test

#endif
