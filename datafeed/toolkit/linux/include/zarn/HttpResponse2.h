#ifndef ZARN_HTTPRESPONSE2_H
#define ZARN_HTTPRESPONSE2_H

#include <zarn/HttpHeader2.h>
#include <zarn/detail/HttpContent.h>
#include <zarn/detail/export.h>
#include <zarn/detail/http_constants.h>

#include <cstddef>
#include <ostream>
#include <string>

// An HTTP response: version, status (any integer), reason phrase, header
// fields and body.  Made as HTTP/1.1 200 "OK"; clear() empties all of it
// (version and status 0, no reason), which is how an object is reused for
// the next message.  The members m_status, m_reason, m_header and m_content
// may be read and edited directly.
//
// A plain value: copies are deep; one thread uses an object at a time.  Only
// allocation failure throws; the wire codec reports failures by its results
// and an error line.
namespace WOX {

class ZARN_API HttpResponse2 : public HttpContent {
public:
    HttpResponse2();

    HttpVersion version() const { return m_version; }
    // A version outside the enumeration is stored as UNDEFINED.
    HttpResponse2& version(HttpVersion v)
    {
        m_version = known_version(v);
        return *this;
    }
    HttpStatus status() const { return m_status; }
    HttpResponse2& status(HttpStatus s)
    {
        m_status = s;
        return *this;
    }
    const std::string& reason() const { return m_reason; }
    HttpResponse2& reason(const char* r)
    {
        m_reason = r;
        return *this;
    }
    HttpHeader2& header() { return m_header; }
    const HttpHeader2& header() const { return m_header; }

    // Version and status 0, empty reason, no fields, empty body (its
    // allocation kept), ready to parse the next response.
    void clear();

    // At least the bytes serialize writes, its final NUL included.
    size_t approx_serialize_size() const;

    // Writes the response into dest, which holds approx_serialize_size()
    // bytes, then a NUL not counted in *nwritten.  A Content-Length line is
    // added unless that field exists or "Connection" is "close".  0, or -1
    // after an error line with *nwritten 0 and nothing written.
    int serialize(void* dest, size_t* nwritten) const;
    // Parses the response at src[0, len) incrementally; -1 after an error
    // line, 0 when complete, 1 when more input is needed (header block not
    // complete, chunks not finished, or a body that runs to the end of the
    // connection), any other positive value the bytes still missing of the
    // body or of the chunk being received.  Until the header block is
    // complete nothing is taken: call again with the same start and more
    // bytes.  Without parse_body, or for status 100, 101, 204 and 304, the
    // parse ends after the header block.  *consumed = the bytes of src
    // taken.  Does not clear: clear() before the next message.
    int deserialize(const char* src, size_t len, size_t* consumed, bool parse_body);

private:
    // The body step of deserialize over src[0, len): chunks, a length, or
    // everything until the peer closes.
    int take_body(const char* src, size_t len, size_t* consumed);
    int take_chunks(const char* src, size_t len, size_t* consumed);
    // Logs chunk data whose CR LF is missing (the size line [line, cr)); -1.
    static int chunk_end_error(const char* line, const char* cr);

    HttpVersion m_version;

public:
    HttpStatus m_status;
    std::string m_reason;
    HttpHeader2 m_header;

private:
    bool m_header_deserialized;
};

// Status line, header fields, then a dump of the body.
ZARN_API std::ostream& operator<<(std::ostream& os, const HttpResponse2& response);

}  // namespace WOX

#endif
