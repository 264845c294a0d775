#ifndef ZARN_PRIVATE_HTTPCLIENT2IMPL_H
#define ZARN_PRIVATE_HTTPCLIENT2IMPL_H

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <vector>

// The parts of the HTTP client that work without a transfer: reading the
// header lines of a response, writing those of a request, and the
// process-wide set-up.
namespace WOX {

class HttpResponse2;

// The most body bytes one response may bring.  The client's answers are
// configuration texts and small service replies; a peer that sends more is
// cut off rather than allowed to fill the memory.
const size_t kMaxResponseBody = size_t(64) << 20;

// Takes one header line as the transfer delivers it (line end included).
// A status line starts a new response: the lines of an interim or proxy
// answer before it are dropped.  Blank lines are not kept.
void collect_header_line(std::vector<std::string>& header_lines, const char* line, size_t size);

// Fills version, reason and header fields of rsp from the lines of one
// response, status line first.  A status line without a reason phrase gives
// an empty reason.  0, or -1 after an error line (what was parsed before the
// bad line stays in rsp).
int parse_header(const std::vector<std::string>& header_lines, HttpResponse2& rsp);

// A request header as the transfer library is given it: "Name: value", or
// "Name;" when the value is empty or blank, since the library reads "Name:"
// with nothing after the colon as "do not send this header".
std::string curl_header_line(const std::string& name, const std::string& value);

// The set-up done at load: the TLS library, then the transfer library
// through init (curl_global_init in the library).  A failure of init is
// logged at panic level and ends the process with status 1.
void http_global_setup(CURLcode (*init)(long flags));
// Undoes http_global_setup in reverse order.
void http_global_cleanup();

}  // namespace WOX

#endif
