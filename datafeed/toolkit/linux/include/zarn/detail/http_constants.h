#ifndef ZARN_DETAIL_HTTP_CONSTANTS_H
#define ZARN_DETAIL_HTTP_CONSTANTS_H

#include <zarn/detail/export.h>

#include <cstddef>

// Methods, versions and status codes of the HTTP message classes, with the
// constant name tables and framing texts shared by their sources.  All of it
// is constant; any thread may read it.
namespace WOX {

enum HttpMethod : int {
    HTTPMETHOD_UNDEFINED = 0,
    HTTPMETHOD_GET = 1,
    HTTPMETHOD_POST = 2,
    HTTPMETHOD_HEAD = 3,
    HTTPMETHOD_CONNECT = 4,
    HTTPMETHOD_DELETE = 5,
    HTTPMETHOD_OPTIONS = 6,
    HTTPMETHOD_PUT = 7,
    HTTPMETHOD_TRACE = 8,
};

enum HttpVersion : int {
    HTTPVERSION_UNDEFINED = 0,
    HTTPVERSION_10 = 1,
    HTTPVERSION_11 = 2,
};

// A status field holds any integer code; these are the named ones.  There is
// no table of reason texts: the reason phrase is always a separate string.
enum HttpStatus : int {
    HTTPSTATUS_UNDEFINED = 0,
    HTTPSTATUS_CONTINUE = 100,
    HTTPSTATUS_SWITCHING_PROTOCOLS = 101,
    HTTPSTATUS_OK = 200,
    HTTPSTATUS_CREATED = 201,
    HTTPSTATUS_ACCEPTED = 202,
    HTTPSTATUS_NON_AUTHORITATIVE_INFORMATION = 203,
    HTTPSTATUS_NO_CONTENT = 204,
    HTTPSTATUS_RESET_CONTENT = 205,
    HTTPSTATUS_PARTIAL_CONTENT = 206,
    HTTPSTATUS_MULTIPLE_CHOICES = 300,
    HTTPSTATUS_MOVED_PERMANENTLY = 301,
    HTTPSTATUS_MOVED_TEMPORARILY = 302,
    HTTPSTATUS_SEE_OTHER = 303,
    HTTPSTATUS_NOT_MODIFIED = 304,
    HTTPSTATUS_USE_PROXY = 305,
    HTTPSTATUS_TEMPORARY_REDIRECT = 307,
    HTTPSTATUS_BAD_REQUEST = 400,
    HTTPSTATUS_UNAUTHORIZED = 401,
    HTTPSTATUS_PAYMENT_REQUIRED = 402,
    HTTPSTATUS_FORBIDDEN = 403,
    HTTPSTATUS_NOT_FOUND = 404,
    HTTPSTATUS_METHOD_NOT_ALLOWED = 405,
    HTTPSTATUS_NOT_ACCEPTABLE = 406,
    HTTPSTATUS_PROXY_AUTHENTICATION_REQUIRED = 407,
    HTTPSTATUS_REQUEST_TIMEOUT = 408,
    HTTPSTATUS_CONFLICT = 409,
    HTTPSTATUS_GONE = 410,
    HTTPSTATUS_LENGTH_REQUIRED = 411,
    HTTPSTATUS_PRECONDITION_FAILED = 412,
    HTTPSTATUS_REQUEST_ENTITY_TOO_LARGE = 413,
    HTTPSTATUS_REQUEST_URI_TOO_LONG = 414,
    HTTPSTATUS_UNSUPPORTED_MEDIA_TYPE = 415,
    HTTPSTATUS_REQUESTED_RANGE_NOT_SATISFIABLE = 416,
    HTTPSTATUS_EXPECTATION_FAILED = 417,
    HTTPSTATUS_INTERNAL_SERVER_ERROR = 500,
    HTTPSTATUS_NOT_IMPLEMENTED = 501,
    HTTPSTATUS_BAD_GATEWAY = 502,
    HTTPSTATUS_SERVICE_UNAVAILABLE = 503,
    HTTPSTATUS_GATEWAY_TIMEOUT = 504,
    HTTPSTATUS_VERSION_NOT_SUPPORTED = 505,
};

// What the setters store: the value itself when it is one of the
// enumeration, else the UNDEFINED one, so a stored value always indexes the
// name tables below within their bounds.
inline HttpMethod known_method(HttpMethod m)
{
    return m >= HTTPMETHOD_UNDEFINED && m <= HTTPMETHOD_TRACE ? m : HTTPMETHOD_UNDEFINED;
}
inline HttpVersion known_version(HttpVersion v)
{
    return v == HTTPVERSION_10 || v == HTTPVERSION_11 ? v : HTTPVERSION_UNDEFINED;
}

// Indexed by HttpMethod: "" for HTTPMETHOD_UNDEFINED, then "GET" ... "TRACE".
extern ZARN_API const char* const method_names[9];
extern ZARN_API const size_t method_names_len[9];
// Indexed by HttpVersion: "", "HTTP/1.0", "HTTP/1.1".
extern ZARN_API const char* const version_names[3];
// Both version names are exactly this long.
constexpr size_t version_names_len = 8;

// Framing of the wire codec.
constexpr char LINE_DELIM[] = "\r\n";
constexpr char FIELD_SEPARATOR[] = ": ";
constexpr char HEADER_DELIM[] = "\r\n\r\n";
// Request line and header end besides the method name: two blanks, the
// version, two CR LFs.
constexpr size_t BASE_LEN = 14;
// Most digits of a written Content-Length.
constexpr size_t MAX_DIGITS = 20;
// Default limit of a request's header block; the response's is fixed.
constexpr size_t DEF_MAX_HEADER_LEN = 8192;
constexpr size_t MAX_HEADER_LEN = 4096;
constexpr size_t VERSION_LEN = 8;

}  // namespace WOX

#endif
