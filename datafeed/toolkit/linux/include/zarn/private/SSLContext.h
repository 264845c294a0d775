#ifndef ZARN_PRIVATE_SSLCONTEXT_H
#define ZARN_PRIVATE_SSLCONTEXT_H

#include <cstddef>
#include <string>

#include <openssl/ssl.h>

// Process-wide OpenSSL set-up, counted by reference, and one TLS client
// context.
//
// initialize() and cleanup() may be called from any thread; they serialise on
// zarn_global_lock (a plain mutex, taken by nothing that holds the logger's
// lock).  The first reference sets OpenSSL up, the last one ends the set-up; a
// later initialize() starts a new one.  The library itself holds one
// reference from load to unload (the HTTP client's global set-up), taken
// before and released after libcurl's own.
//
// OpenSSL 3 locks its shared tables itself and keeps one error queue per
// thread, so there are no lock or thread-id callbacks to install: what the
// set-up still does is load the TLS library and its error texts once.
//
// An SSLContext holds one reference for its lifetime and owns its SSL_CTX;
// the SSL objects it hands out belong to the caller (deallocate_connection).
// One thread at a time uses a context.  Its settings, kept as they are for
// now: any protocol version OpenSSL offers (TLS_method), partial writes and
// moving write buffers allowed, the system's default trust store, and peer
// verification on, without a callback.
namespace WOX {

class SSLContext {
public:
    // module names the caller in the DEB_TRACE lines (subject "SSLContext").
    static void initialize(const char* module);
    // Without a set-up it does nothing.  The last reference must not go while
    // another thread is inside OpenSSL.
    static void cleanup(const char* module);
    // Frees the calling thread's OpenSSL state (its error queue); takes no
    // lock and leaves the count alone.
    static void cleanup_thread_specific(const char* module);
    // References held now; 0 without a set-up.
    static size_t reference_count();

    // A context creation failure is logged at panic level and ends the
    // process with status 1.
    SSLContext();
    ~SSLContext();
    SSLContext(const SSLContext&) = delete;
    SSLContext& operator=(const SSLContext&) = delete;

    // A new connection object, or the process ends (panic line, status 1).
    SSL* allocate_connection();
    // Null is accepted.
    void deallocate_connection(SSL* ssl);

    SSL_CTX* native_handle() const { return m_ssl_context; }

private:
    SSL_CTX* m_ssl_context;
};

// "ecode: <code> - <OpenSSL's text>" for the oldest queued OpenSSL error of
// the calling thread, which it removes from the queue.
std::string ssl_error_string();

}  // namespace WOX

#endif
