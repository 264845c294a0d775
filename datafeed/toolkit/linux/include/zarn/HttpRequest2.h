#ifndef ZARN_HTTPREQUEST2_H
#define ZARN_HTTPREQUEST2_H

#include <zarn/HttpHeader2.h>
#include <zarn/detail/HttpContent.h>
#include <zarn/detail/HttpUrl.h>
#include <zarn/detail/export.h>
#include <zarn/detail/http_constants.h>

#include <cstddef>
#include <cstdint>
#include <ostream>

// An HTTP request: method, URL, version, header fields and body.
//
// Made with method and version undefined and the URL "/" with scheme "http";
// a caller sets both before writing the request.  The URL and the header are
// edited in place (url(), header(), or the members m_url and m_header).
// approx_serialize_size() bounds the bytes serialize() writes in constant
// time.
//
// A plain value: copies are deep; one thread uses an object at a time.  Only
// allocation failure throws; the wire codec reports failures by its results
// and an error line.
namespace WOX {

class ZARN_API HttpRequest2 : public HttpContent {
public:
    HttpRequest2();

    HttpMethod method() const { return m_method; }
    HttpRequest2& method(HttpMethod m);
    HttpVersion version() const { return m_version; }
    // A method or version outside its enumeration is stored as UNDEFINED.
    HttpRequest2& version(HttpVersion v)
    {
        m_version = known_version(v);
        return *this;
    }
    HttpUrl& url() { return m_url; }
    const HttpUrl& url() const { return m_url; }
    HttpHeader2& header() { return m_header; }
    const HttpHeader2& header() const { return m_header; }

    // Largest header block deserialize accepts.
    void max_header_len(size_t len) { m_max_header_len = len; }
    size_t max_header_len() const { return m_max_header_len; }

    // Method and version undefined, URL "/" without scheme, no fields, empty
    // body (its allocation kept), ready to parse the next request.  The
    // header limit stays.
    void clear();

    // At least the bytes serialize writes, its final NUL included.
    size_t approx_serialize_size() const;

    // Writes the request into dest, which holds approx_serialize_size()
    // bytes, then a NUL not counted in *nwritten.  A Host line is added for
    // HTTP/1.1 unless a Host field exists, a Content-Length line unless that
    // field exists; a POST without a body sends its query as the body.  With
    // for_proxy the target is the absolute URL.  0, or -1 after an error line
    // with *nwritten 0 and nothing written.
    int serialize(void* dest, size_t* nwritten, bool for_proxy) const;
    // Parses the request at src[0, len) incrementally; -1 after an error
    // line.  Until the header block is complete: 1 with nothing taken (call
    // again with the same start and more bytes).  Afterwards: the body bytes
    // still missing, 0 when complete (at most 2147483647).  *consumed = the
    // bytes of src taken.  Does not clear: clear() before the next message.
    int deserialize(const char* src, size_t len, size_t* consumed);

private:
    // Appends up to the missing part of a body of `length` bytes from
    // src[0, len); the bytes still missing after that.
    int take_body(const char* src, size_t len, int32_t length, size_t* consumed);

    HttpMethod m_method;

public:
    HttpUrl m_url;

private:
    HttpVersion m_version;

public:
    HttpHeader2 m_header;

private:
    size_t m_partial_len;  // BASE_LEN + the method name's length
    bool m_header_deserialized;
    size_t m_max_header_len;
};

// Request line, header fields, then a dump of the body.
ZARN_API std::ostream& operator<<(std::ostream& os, const HttpRequest2& request);

}  // namespace WOX

#endif
