#ifndef ZARN_HTTPCLIENT2_H
#define ZARN_HTTPCLIENT2_H

#include <zarn/detail/export.h>

#include <atomic>
#include <string>

// Synchronous HTTP and HTTPS client: sends one request, waits for the whole
// exchange and fills a response with the final answer's version, status,
// reason, header fields and body.
//
// Results of get and send_request: 0 when an exchange completed, whatever
// its status (callers read the response's status); -1 for a local failure
// (no transfer handle, a method or version this client does not send, no
// status reported, a malformed header block); otherwise the transfer
// library's error code (28 for a time-out, 23 for a body over 64 MiB, which
// is cut off there, or for a response that could not be stored, such as a
// failed allocation; 42 for an exchange cancelled through the cancel flag).
// Every failure also writes one error line.  The time limit covers the whole
// exchange, in seconds; 0 or less means none.  The connect time limit, when
// set, bounds the connection set-up alone.
//
// Settings: only http and https URLs; an https server's certificate must
// chain to a trusted authority (the system's store, or the PEM file named by
// set_ca_file) and name the host; proxies may ask for Basic, Digest or NTLM
// authentication; redirects are not followed.  The proxy password is never
// logged.
//
// One thread uses a client at a time (set_cancel_flag included); clients on
// different threads are independent.  The flag given to set_cancel_flag is
// the one thing another thread touches: setting it ends the exchange in
// progress (within about a second) and every later one, until it is cleared.  A client owns one transfer handle, made by its first
// request and reused (with its connection) by the later ones.  The
// process-wide set-up of the transfer and TLS libraries happens when the
// library is loaded and is undone when it is unloaded.
namespace WOX {

class HttpRequest2;
class HttpResponse2;
class HttpClient2Impl;

class ZARN_API HttpClient2 {
public:
    HttpClient2();
    ~HttpClient2();
    HttpClient2(const HttpClient2&) = delete;
    HttpClient2& operator=(const HttpClient2&) = delete;

    // Following requests go through this HTTP proxy ("host:port"); with an
    // empty host they set none (the transfer library may still take one from
    // its environment variables).  Without user and password the proxy is
    // offered empty credentials.
    void set_proxy(const std::string& host, const std::string& user, const std::string& pass);
    // Following requests go direct again.
    void clear_proxy();
    // Following exchanges end with 42 as soon as *flag is true (checked while
    // connecting and transferring); the flag must outlive them.  Null: none.
    void set_cancel_flag(const std::atomic<bool>* flag);
    // Following exchanges give up connecting after this many seconds (28);
    // 0 or less leaves the transfer library's own limit of 300 seconds.
    void set_connect_timeout(int seconds);

    // Following https requests trust the authorities of this PEM file instead
    // of the system's store; an empty name goes back to the system's store.
    void set_ca_file(const std::string& pem_file);
    // With false, following https requests accept a certificate that no
    // trusted authority signed (the names in it must still match the host).
    // Only for peers reached over a trusted path; true by default.
    void set_verify_peer(bool verify);

    // GET with HTTP/1.1, no extra header fields and no body.
    int get(const std::string& url, HttpResponse2* response, int max_inactivity_sec);
    // Sends the request's method (GET, POST, HEAD or PUT), version, header
    // fields in their order and body to its URL.
    int send_request(HttpResponse2& response, const HttpRequest2& request, int max_inactivity_sec);

private:
    HttpClient2Impl* m_impl;
};

}  // namespace WOX

#endif
