#include <zarn/HttpClient2.h>

#include <zarn/HttpRequest2.h>
#include <zarn/HttpResponse2.h>
#include <zarn/Logger.h>
#include <zarn/private/HttpClient2Impl.h>
#include <zarn/private/SSLContext.h>
#include <zarn/private/http_codec.h>
#include <zarn/private/secret_mask.h>
#include <zarn/private/secret_registry.h>
#include <zarn/private/url_authority.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace WOX {

namespace {

const char kModule[] = "zarn_HttpClient2";

using http_codec::is_space;

// One error line of this file.
void log_error(int line, const std::string& text)
{
    http_codec::log_error(__FILE__, line, text);
}

// Gives the transfer its limits and traces those very values, in one place:
// the trace shows what the transfer library counts, not what the caller meant.
void set_time_limits(CURL* handle, long connect_sec, long whole_sec)
{
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, whole_sec);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, connect_sec);
    if (!Logger::is_debug(DEB_TRACE)) return;
    const std::string text = "HTTP transfer time limits: connect " + std::to_string(connect_sec) + " s, whole " +
                             std::to_string(whole_sec) + " s (0: none)\n";
    Logger::log_debg_p(__FILE__, __LINE__, text.data(), text.size(), DEB_TRACE, std::string());
}

// Process-wide set-up for as long as the library is loaded.
struct CURLGlobalInitializer {
    CURLGlobalInitializer() { http_global_setup(curl_global_init); }
    ~CURLGlobalInitializer() { http_global_cleanup(); }
};

CURLGlobalInitializer g_curl_initializer;

}  // namespace

void http_global_setup(CURLcode (*init)(long flags))
{
    SSLContext::initialize(kModule);
    const CURLcode rc = init(CURL_GLOBAL_ALL);
    if (rc != CURLE_OK) {
        std::ostringstream os;
        os << "Error initializing libcurl: " << static_cast<int>(rc) << "\n";
        const std::string text = os.str();
        Logger::log_p(ZARN_LOG_PANIC, __FILE__, __LINE__, text.data(), text.size());
        std::exit(1);
    }
}

std::string curl_header_line(const std::string& name, const std::string& value)
{
    if (std::all_of(value.begin(), value.end(), is_space)) return name + ";";
    return name + ": " + value;
}

void http_global_cleanup()
{
    curl_global_cleanup();
    SSLContext::cleanup(kModule);
}

void collect_header_line(std::vector<std::string>& header_lines, const char* line, size_t size)
{
    while (size > 0 && is_space(line[size - 1])) --size;
    if (size >= 5 && std::memcmp(line, "HTTP/", 5) == 0) header_lines.clear();
    if (size > 0) header_lines.emplace_back(line, size);
}

int parse_header(const std::vector<std::string>& header_lines, HttpResponse2& rsp)
{
    const std::string status_line = header_lines.empty() ? std::string() : header_lines.front();
    const size_t first_blank = status_line.find(' ');
    if (first_blank == std::string::npos) {
        log_error(__LINE__, "Bad HTTP status line in response: " + secret_mask::free_text_without_user_info(status_line));
        return -1;
    }
    const std::string version = status_line.substr(0, first_blank);
    if (version == "HTTP/1.0") {
        rsp.version(HTTPVERSION_10);
    } else if (version == "HTTP/1.1") {
        rsp.version(HTTPVERSION_11);
    } else {
        rsp.version(HTTPVERSION_UNDEFINED);
        log_error(__LINE__,
                  "HTTP version not recognized in response: " + secret_mask::free_text_without_user_info(version));
        return -1;
    }
    // Servers may leave the reason phrase out; the status itself comes from
    // the transfer.
    const size_t second_blank = status_line.find(' ', first_blank + 1);
    rsp.reason(second_blank == std::string::npos ? "" : status_line.c_str() + second_blank + 1);

    for (size_t i = 1; i < header_lines.size(); ++i) {
        const std::string& line = header_lines[i];
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            log_error(__LINE__, "Bad HTTP header in response: " + secret_mask::free_text_without_user_info(line));
            return -1;
        }
        size_t value = colon + 1;
        while (value < line.size() && is_space(line[value])) ++value;
        rsp.header().append_helper(line.substr(0, colon), line.substr(value));
    }
    return 0;
}

class HttpClient2Impl {
public:
    HttpClient2Impl() { m_err_buff[0] = '\0'; }
    ~HttpClient2Impl()
    {
        if (m_curl_handle) curl_easy_cleanup(m_curl_handle);
    }

    int curl_perform(const std::string& url, int max_inactivity_sec, HttpMethod method, const void* req_content,
                     size_t req_content_size, HttpVersion version, curl_slist* header_list, HttpResponse2& rsp);

    std::string m_proxy_host;
    std::string m_proxy_user;
    std::string m_proxy_pass;
    std::string m_ca_file;
    bool m_verify_peer = true;
    const std::atomic<bool>* m_cancel_flag = nullptr;
    long m_connect_timeout_sec = 0;

private:
    struct ResponseData {
        std::vector<std::string> header_lines;
        HttpResponse2& rsp;
        bool body_too_large;
        // What a callback caught: an exception must not unwind through the
        // transfer library, so the callback ends the transfer instead.  Kept
        // without allocating, as the failure may be an allocation's.
        bool callback_failed;
        char callback_failure[128];
    };
    struct RequestContent {
        const char* data;
        size_t size;
    };

    int init_curl_handle();
    void set_proxy_options();
    void set_tls_options();
    // The last transfer error, with the proxy password masked.
    std::string transfer_error(const ResponseData& response_data, const std::string& url, CURLcode rc) const;

    static size_t header_callback(char* ptr, size_t size, size_t nmemb, void* user_data);
    static size_t write_callback(char* ptr, size_t size, size_t nmemb, void* user_data);
    static size_t read_callback(char* ptr, size_t size, size_t nmemb, void* user_data);
    static int progress_callback(void* user_data, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    // Runs a callback's work; an exception is kept in data and gives 0, which
    // ends the transfer with a write error.
    template <typename Work>
    static size_t guarded(ResponseData* data, size_t n, Work work) noexcept;

    CURL* m_curl_handle = nullptr;
    char* m_system_ca_file = nullptr;
    char* m_system_ca_path = nullptr;
    char m_err_buff[CURL_ERROR_SIZE];
};

int HttpClient2Impl::init_curl_handle()
{
    m_curl_handle = curl_easy_init();
    if (m_curl_handle == nullptr) {
        log_error(__LINE__, "Error initializing CURL handle");
        return -1;
    }
    // The built-in store (a file and a directory, either may be null), to go
    // back to after a CA file of the caller's.
    curl_easy_getinfo(m_curl_handle, CURLINFO_CAINFO, &m_system_ca_file);
    curl_easy_getinfo(m_curl_handle, CURLINFO_CAPATH, &m_system_ca_path);
    curl_easy_setopt(m_curl_handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_curl_handle, CURLOPT_ERRORBUFFER, m_err_buff);
    curl_easy_setopt(m_curl_handle, CURLOPT_HEADERFUNCTION, header_callback);
    curl_easy_setopt(m_curl_handle, CURLOPT_WRITEFUNCTION, write_callback);
    curl_easy_setopt(m_curl_handle, CURLOPT_READFUNCTION, read_callback);
    curl_easy_setopt(m_curl_handle, CURLOPT_XFERINFOFUNCTION, progress_callback);
    curl_easy_setopt(m_curl_handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(m_curl_handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(m_curl_handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM));
    // Time-outs must not be signalled: the process has other threads.
    curl_easy_setopt(m_curl_handle, CURLOPT_NOSIGNAL, 1L);
    return 0;
}

void HttpClient2Impl::set_proxy_options()
{
    // Every request sets all three, so a cleared proxy is dropped from the
    // reused handle too (null restores the transfer library's default).
    curl_easy_setopt(m_curl_handle, CURLOPT_PROXY, m_proxy_host.empty() ? nullptr : m_proxy_host.c_str());
    curl_easy_setopt(m_curl_handle, CURLOPT_PROXYUSERNAME, m_proxy_user.c_str());
    curl_easy_setopt(m_curl_handle, CURLOPT_PROXYPASSWORD, m_proxy_pass.c_str());
}

void HttpClient2Impl::set_tls_options()
{
    // Set on every request, like the proxy, so a changed setting reaches the
    // reused handle; the host name is always checked (libcurl's default).  A
    // CA file of the caller's replaces the whole system store.
    const bool own_ca = !m_ca_file.empty();
    curl_easy_setopt(m_curl_handle, CURLOPT_SSL_VERIFYPEER, m_verify_peer ? 1L : 0L);
    curl_easy_setopt(m_curl_handle, CURLOPT_CAINFO, own_ca ? m_ca_file.c_str() : m_system_ca_file);
    curl_easy_setopt(m_curl_handle, CURLOPT_CAPATH, own_ca ? nullptr : m_system_ca_path);
}

std::string HttpClient2Impl::transfer_error(const ResponseData& response_data, const std::string& url,
                                            CURLcode rc) const
{
    if (response_data.body_too_large) {
        return "response body larger than " + std::to_string(kMaxResponseBody) + " bytes";
    }
    if (response_data.callback_failed) return std::string("response not stored: ") + response_data.callback_failure;
    // The transfer library's own text names the host it read, a piece of a
    // password where a URL holds one it may read otherwise than we do: its
    // fixed text for the code, then.
    if (misread_user_info_end(url) != std::string::npos || misread_user_info_end(m_proxy_host) != std::string::npos)
        return curl_easy_strerror(rc);
    std::string text(m_err_buff);
    if (!m_proxy_pass.empty()) {
        for (size_t at = text.find(m_proxy_pass); at != std::string::npos; at = text.find(m_proxy_pass, at + 4))
            text.replace(at, m_proxy_pass.size(), "****");
    }
    // The text quotes what it could not use, a proxy URL from the
    // application or the environment perhaps, user information and all.
    return secret_mask::free_text_without_user_info(text);
}

namespace {

// The proxies the transfer library takes from the environment when it is
// given none: credentials the application never passed, known to the log's
// mask before an exchange can fail on them.
void register_environment_proxies()
{
    static const char* const kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                         "all_proxy",  "ALL_PROXY",  "ftp_proxy",   "FTP_PROXY"};
    for (const char* name : kNames) secret_registry::add_user_info_of(std::getenv(name));
}

}  // namespace

int HttpClient2Impl::curl_perform(const std::string& url, int max_inactivity_sec, HttpMethod method,
                                  const void* req_content, size_t req_content_size, HttpVersion version,
                                  curl_slist* header_list, HttpResponse2& rsp)
{
    if (m_curl_handle == nullptr && init_curl_handle() != 0) return -1;
    rsp.clear();
    ResponseData response_data{{}, rsp, false, false, {}};
    RequestContent request_content{static_cast<const char*>(req_content), req_content_size};
    m_err_buff[0] = '\0';
    register_environment_proxies();

    curl_easy_setopt(m_curl_handle, CURLOPT_WRITEDATA, &response_data);
    curl_easy_setopt(m_curl_handle, CURLOPT_HEADERDATA, &response_data);
    curl_easy_setopt(m_curl_handle, CURLOPT_READDATA, &request_content);
    curl_easy_setopt(m_curl_handle, CURLOPT_URL, url.c_str());
    set_time_limits(m_curl_handle, m_connect_timeout_sec, std::max<long>(max_inactivity_sec, 0));
    set_proxy_options();
    set_tls_options();

    // Back to a plain GET first, so that no method option of an earlier
    // request on this handle (a HEAD's missing body, an upload) stays.
    curl_easy_setopt(m_curl_handle, CURLOPT_HTTPGET, 1L);
    switch (method) {
    case HTTPMETHOD_GET:
        break;
    case HTTPMETHOD_POST:
        curl_easy_setopt(m_curl_handle, CURLOPT_POST, 1L);
        curl_easy_setopt(m_curl_handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req_content_size));
        break;
    case HTTPMETHOD_HEAD:
        curl_easy_setopt(m_curl_handle, CURLOPT_NOBODY, 1L);
        break;
    case HTTPMETHOD_PUT:
        curl_easy_setopt(m_curl_handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(m_curl_handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req_content_size));
        break;
    default:
        log_error(__LINE__, "HTTP request method not supported: " + std::to_string(static_cast<int>(method)));
        return -1;
    }
    switch (version) {
    case HTTPVERSION_10:
        curl_easy_setopt(m_curl_handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
        break;
    case HTTPVERSION_11:
        curl_easy_setopt(m_curl_handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        break;
    default:
        log_error(__LINE__, "HTTP request version has not been set");
        return -1;
    }
    curl_easy_setopt(m_curl_handle, CURLOPT_HTTPHEADER, header_list);

    const CURLcode rc = curl_easy_perform(m_curl_handle);
    if (rc != CURLE_OK) {
        log_error(__LINE__, "Error during HTTP transfer: " + transfer_error(response_data, url, rc));
        return static_cast<int>(rc);
    }
    long code = 0;
    curl_easy_getinfo(m_curl_handle, CURLINFO_RESPONSE_CODE, &code);
    if (code == 0) {
        log_error(__LINE__, "Unable to get status code from HTTP response");
        return -1;
    }
    rsp.status(static_cast<HttpStatus>(code));
    if (response_data.header_lines.empty()) return 0;
    return parse_header(response_data.header_lines, rsp);
}

template <typename Work>
size_t HttpClient2Impl::guarded(ResponseData* data, size_t n, Work work) noexcept
{
    // Any count but n ends the transfer with a write error.
    const char* what = "unknown exception";
    try {
        return work() ? n : 0;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    data->callback_failed = true;
    std::snprintf(data->callback_failure, sizeof data->callback_failure, "%s", what);
    return 0;
}

size_t HttpClient2Impl::header_callback(char* ptr, size_t size, size_t nmemb, void* user_data)
{
    const size_t n = size * nmemb;
    ResponseData* data = static_cast<ResponseData*>(user_data);
    return guarded(data, n, [&] {
        collect_header_line(data->header_lines, ptr, n);
        return true;
    });
}

size_t HttpClient2Impl::write_callback(char* ptr, size_t size, size_t nmemb, void* user_data)
{
    const size_t n = size * nmemb;
    ResponseData* data = static_cast<ResponseData*>(user_data);
    return guarded(data, n, [&] {
        if (n > kMaxResponseBody - data->rsp.content_size()) {
            data->body_too_large = true;
            return false;
        }
        data->rsp.append_content(ptr, n);
        return true;
    });
}

int HttpClient2Impl::progress_callback(void* user_data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const std::atomic<bool>* flag = static_cast<HttpClient2Impl*>(user_data)->m_cancel_flag;
    return flag != nullptr && flag->load() ? 1 : 0;
}

size_t HttpClient2Impl::read_callback(char* ptr, size_t size, size_t nmemb, void* user_data)
{
    RequestContent* content = static_cast<RequestContent*>(user_data);
    const size_t n = std::min(size * nmemb, content->size);
    if (n > 0) std::memcpy(ptr, content->data, n);
    content->data += n;
    content->size -= n;
    return n;
}

HttpClient2::HttpClient2() : m_impl(new HttpClient2Impl()) {}

HttpClient2::~HttpClient2() { delete m_impl; }

void HttpClient2::set_proxy(const std::string& host, const std::string& user, const std::string& pass)
{
    secret_registry::add_user_info_of(host);
    secret_registry::add_user(user);
    secret_registry::add_password(pass);
    m_impl->m_proxy_host = host;
    m_impl->m_proxy_user = user;
    m_impl->m_proxy_pass = pass;
}

void HttpClient2::clear_proxy() { set_proxy(std::string(), std::string(), std::string()); }

void HttpClient2::set_ca_file(const std::string& pem_file) { m_impl->m_ca_file = pem_file; }

void HttpClient2::set_verify_peer(bool verify) { m_impl->m_verify_peer = verify; }
void HttpClient2::set_cancel_flag(const std::atomic<bool>* flag) { m_impl->m_cancel_flag = flag; }

void HttpClient2::set_connect_timeout(int seconds) { m_impl->m_connect_timeout_sec = std::max(seconds, 0); }

int HttpClient2::get(const std::string& url, HttpResponse2* response, int max_inactivity_sec)
{
    if (response == nullptr) {
        log_error(__LINE__, "No HTTP response to fill for " + secret_mask::without_user_info(url));
        return -1;
    }
    return m_impl->curl_perform(url, max_inactivity_sec, HTTPMETHOD_GET, nullptr, 0, HTTPVERSION_11, nullptr,
                                *response);
}

int HttpClient2::send_request(HttpResponse2& response, const HttpRequest2& request, int max_inactivity_sec)
{
    // Freed however the exchange ends, an exception included.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(nullptr, curl_slist_free_all);
    for (const auto& field : request.header()) {
        curl_slist* grown = curl_slist_append(header_list.get(), curl_header_line(field.first, field.second).c_str());
        if (grown == nullptr) throw std::bad_alloc();
        header_list.release();
        header_list.reset(grown);
    }
    // The body goes out by its length; the NUL written into its spare byte
    // lets the caller read the sent body as text too.
    const char* body = request.m_content.c_str();
    return m_impl->curl_perform(request.url().to_string(), max_inactivity_sec, request.method(), body,
                                request.content_size(), request.version(), header_list.get(), response);
}

}  // namespace WOX
