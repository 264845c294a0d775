#ifndef ZARN_PRIVATE_HTTPS_SERVICE_H
#define ZARN_PRIVATE_HTTPS_SERVICE_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

// One exchange with an HTTPS service of the connection (the passcode
// service, the passcode authentication service, the token service), with
// the settings every such exchange shares: the application's proxy, the
// consumer configuration's trust settings and a time limit.
//
// These calls carry user names, passwords, passcodes and session tokens, so
// the server's certificate is verified against the system's store by
// default, or against the private authority the configuration key
// HTTPS_CA_FILE names (a PEM file).  Only HTTPS_VERIFY_PEER = "false" turns
// the check of the signing authority off, and then every exchange logs a
// warning.  The certificate must name the host in every case.
//
// Plain functions: each exchange makes and drops its own client, so callers
// on different threads share nothing here.  The calling thread blocks for
// up to the time limit.
namespace WOX {

class ConfigFile;
class HttpRequest2;
class HttpResponse2;

// Seconds one service exchange may take, connect and reply included.
const int HTTPS_SERVICE_TIME_LIMIT_SEC = 60;
// The client's result for an exchange ended through the cancel flag.
const int HTTPS_EXCHANGE_CANCELLED = 42;
// Most bytes of a reply body that a log line shows.
const size_t HTTPS_LOGGED_BODY_MAX = 512;

struct HttpsServiceSettings {
    std::string proxy_host;  // empty: no proxy
    std::string proxy_user;
    std::string proxy_password;
    std::string ca_file;       // empty: the system's store
    bool verify_peer = true;
    int time_limit_sec = HTTPS_SERVICE_TIME_LIMIT_SEC;
    // When it turns true the exchange ends at once (result 42); another
    // thread may set it.  Must outlive the exchange.  Null: none.
    const std::atomic<bool>* cancel = nullptr;
};

// The settings for the given proxy and the trust keys HTTPS_CA_FILE and
// HTTPS_VERIFY_PEER of config (read at every call, so a changed
// configuration counts from the next exchange).
HttpsServiceSettings https_service_settings(const ConfigFile& config, const std::string& proxy_host,
                                            const std::string& proxy_user, const std::string& proxy_password);

// *config, or an empty configuration when there is none.
const ConfigFile& config_or_empty(const std::shared_ptr<const ConfigFile>& config);

// Sends request (its URL absolute, "https") through a fresh client set up
// from settings and fills response.  The client's result: 0 when an
// exchange completed, whatever its status.
int https_exchange(const HttpsServiceSettings& settings, const HttpRequest2& request, HttpResponse2& response);

// A POST of a JSON body to https://host + path: HTTP/1.1, the one header
// "Content-Type: application/json".  A path without a leading "/" gets one.
HttpRequest2 json_post_request(const std::string& host, const std::string& path, const std::string& body);

// A reply body for a log line: at most HTTPS_LOGGED_BODY_MAX bytes, and when
// it is longer, " ... (" + its size + " bytes)" after them.
std::string body_for_log(const std::string& body);

}  // namespace WOX

#endif
