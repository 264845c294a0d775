#include <zarn/private/SSLContext.h>

#include <zarn/Logger.h>
#include <zarn/detail/Lock.h>
#include <zarn/sys/mutex.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <sstream>

namespace WOX {

namespace {

const char kModule[] = "zarn_SSLContext";

// What ERR_remove_state(0) did for 1.0: frees the calling thread's error
// queue (OpenSSL 3 keeps it, like the rest of a thread's state, until this).
void drop_thread_state() { OPENSSL_thread_stop(); }

// The process-wide set-up while at least one reference is held.  Guarded by
// zarn_global_lock.
struct SSLState {
    size_t m_reference_count = 1;

    SSLState()
    {
        SSL_library_init();
        SSL_load_error_strings();
    }
    // OpenSSL 3 frees its global tables itself at exit and cannot be set up
    // again after an explicit de-initialisation, so the 1.0-era clean-up
    // calls kept here are empty there.
    ~SSLState()
    {
        CRYPTO_cleanup_all_ex_data();
        ERR_free_strings();
        drop_thread_state();
        EVP_cleanup();
    }
    // A plain pointer: the set-up must outlive every static object that
    // releases its reference at exit, whatever their order of destruction.
    static SSLState* m_state;
};

SSLState* SSLState::m_state = nullptr;

void trace(const char* what, const char* module)
{
    if (!Logger::is_debug() || !Logger::is_debug(DEB_TRACE, "SSLContext")) return;
    std::ostringstream os;
    os << what << (module ? module : "(null)") << "\n";
    const std::string text = os.str();
    Logger::log_debg_p(__FILE__, __LINE__, text.data(), text.size(), DEB_TRACE, "SSLContext");
}

[[noreturn]] void panic_exit(const char* what, const char* file, int line)
{
    const std::string text = what + ssl_error_string() + "\n";
    Logger::log_p(ZARN_LOG_PANIC, file, line, text.data(), text.size());
    std::exit(1);
}

}  // namespace

std::string ssl_error_string()
{
    const unsigned long code = ERR_get_error();
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    std::ostringstream os;
    os << "ecode: " << code << " - " << text;
    return os.str();
}

void SSLContext::initialize(const char* module)
{
    trace("initialize from ", module);
    ScopedLock<sys_mutex_t> guard(zarn_global_lock);
    if (SSLState::m_state) {
        ++SSLState::m_state->m_reference_count;
    } else {
        SSLState::m_state = new SSLState();
    }
}

void SSLContext::cleanup(const char* module)
{
    trace("cleanup from ", module);
    ScopedLock<sys_mutex_t> guard(zarn_global_lock);
    if (SSLState::m_state && --SSLState::m_state->m_reference_count == 0) {
        delete SSLState::m_state;
        SSLState::m_state = nullptr;
    }
}

void SSLContext::cleanup_thread_specific(const char* module)
{
    trace("thread cleanup from ", module);
    CRYPTO_cleanup_all_ex_data();
    drop_thread_state();
}

size_t SSLContext::reference_count()
{
    ScopedLock<sys_mutex_t> guard(zarn_global_lock);
    return SSLState::m_state ? SSLState::m_state->m_reference_count : 0;
}

SSLContext::SSLContext()
{
    initialize(kModule);
    m_ssl_context = SSL_CTX_new(SSLv23_method());
    if (m_ssl_context == nullptr) panic_exit("Unable to create SSLContext, ", __FILE__, __LINE__);
    SSL_CTX_set_mode(m_ssl_context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_default_verify_paths(m_ssl_context);
    SSL_CTX_set_verify(m_ssl_context, SSL_VERIFY_PEER, nullptr);
}

SSLContext::~SSLContext()
{
    SSL_CTX_free(m_ssl_context);
    cleanup(kModule);
}

SSL* SSLContext::allocate_connection()
{
    SSL* ssl = SSL_new(m_ssl_context);
    if (ssl == nullptr) panic_exit("Error allocating ssl connection - ", __FILE__, __LINE__);
    return ssl;
}

void SSLContext::deallocate_connection(SSL* ssl)
{
    if (ssl) SSL_free(ssl);
}

}  // namespace WOX
