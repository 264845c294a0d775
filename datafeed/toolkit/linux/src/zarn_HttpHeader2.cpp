/*
 * Keeps HTTP header fields in the order they were added and finds them by name whatever the case.
 * The list owns names and values, while the index maps a lower-cased name to an iterator into that
 * list, so the two must change together. A running length follows the size of the fields on the
 * wire through each change. Parsing adds its lines through append_helper, which joins repeated
 * names into one field, and serializing refuses line breaks before it writes anything.
 */
#include <zarn/HttpHeader2.h>

#include <zarn/private/http_codec.h>
#include <zarn/private/secret_mask.h>

#include <algorithm>
#include <cstring>

namespace WOX {

namespace {

// Bytes one field adds to the serialized size: ": " and CR LF besides the
// name and the value.
constexpr size_t kFieldOverhead = 4;

// "Host" with the value "a" gives 4 + 1 + 4 = 9, the size of "Host: a" and its CR LF.
size_t field_len(const std::string& name, const std::string& value)
{
    return name.size() + value.size() + kFieldOverhead;
}

// The index key: a lower-cased copy (the name itself keeps its spelling).
std::string index_key(const std::string& name)
{
    return to_lower(name);
}

}  // namespace

// An empty header already counts 1, as serialize writes a NUL even when there are no fields.
HttpHeader2::HttpHeader2() : m_len(1) {}

// The index is not copied: its iterators would point into the other header's list.
HttpHeader2::HttpHeader2(const HttpHeader2& other) : m_headers(other.m_headers), m_len(other.m_len)
{
    rebuild_index();
}

HttpHeader2::HttpHeader2(HttpHeader2&& other) noexcept
    : m_headers(std::move(other.m_headers)), m_searcher(std::move(other.m_searcher)), m_len(other.m_len)
{
    // Puts the source's length back to 1 along with its emptied list and index, so it can be
    // filled again.
    other.clear();
}

HttpHeader2& HttpHeader2::operator=(const HttpHeader2& other)
{
    if (this == &other) return *this;
    // The copy is made before anything here changes, so a failed allocation leaves this header as
    // it was.
    HttpHeader2 copy(other);
    *this = std::move(copy);
    return *this;
}

HttpHeader2& HttpHeader2::operator=(HttpHeader2&& other) noexcept
{
    if (this == &other) return *this;
    // Moving a list keeps its iterators valid, so the index moves along.
    m_headers = std::move(other.m_headers);
    m_searcher = std::move(other.m_searcher);
    m_len = other.m_len;
    other.clear();
    return *this;
}

void HttpHeader2::rebuild_index()
{
    m_searcher.clear();
    for (List::iterator it = m_headers.begin(); it != m_headers.end(); ++it)
        m_searcher.emplace(index_key(it->first), it);
}

HttpHeader2::Index::const_iterator HttpHeader2::find(const std::string& name) const
{
    return m_searcher.find(index_key(name));
}

bool HttpHeader2::exists(const std::string& name) const
{
    return find(name) != m_searcher.end();
}

bool HttpHeader2::get_helper(const std::string& name, std::string& value) const
{
    Index::const_iterator it = find(name);
    if (it == m_searcher.end()) return false;
    value = it->second->second;
    return true;
}

// Callers look the name up first, because a repeated name has to change the field already there.
void HttpHeader2::add_field(const std::string& name, const std::string& value)
{
    List::iterator field = m_headers.emplace(m_headers.end(), name, value);
    try {
        m_searcher.emplace(index_key(name), field);
    } catch (...) {
        // Without its index entry the field would be sent but not found by name, so it is taken
        // out again.
        m_headers.erase(field);
        throw;
    }
    m_len += field_len(name, value);
}

void HttpHeader2::set_helper(const std::string& name, const std::string& value)
{
    Index::const_iterator it = find(name);
    if (it == m_searcher.end()) {
        add_field(name, value);
        return;
    }
    std::string& old = it->second->second;
    // The old value is part of m_len, so the subtraction cannot wrap; replacing "10" by "1000"
    // adds 2.
    m_len = m_len - old.size() + value.size();
    old = value;
}

// Joins a repeated field with a comma: "a" and then "b" become "a,b", and m_len grows by 2. The
// first spelling of the name stays.
void HttpHeader2::append_helper(const std::string& name, const std::string& value)
{
    Index::const_iterator it = find(name);
    if (it == m_searcher.end()) {
        add_field(name, value);
        return;
    }
    std::string& old = it->second->second;
    old.reserve(old.size() + 1 + value.size());
    old += ',';
    old += value;
    m_len += value.size() + 1;
}

void HttpHeader2::erase(const std::string& name)
{
    Index::const_iterator it = find(name);
    if (it == m_searcher.end()) return;
    // The length needs the field's text and the list erase needs the index entry, so the index
    // entry goes last.
    m_len -= field_len(it->second->first, it->second->second);
    m_headers.erase(it->second);
    m_searcher.erase(it);
}

void HttpHeader2::clear()
{
    m_headers.clear();
    m_searcher.clear();
    m_len = 1;
}

bool HttpHeader2::has_line_break() const
{
    for (const Field& f : m_headers)
        if (http_codec::has_line_break(f.first) || http_codec::has_line_break(f.second)) return true;
    return false;
}

// The caller provides room for the fields and the closing NUL, which bytes_written leaves out. The
// blank line that ends a header block is left to the caller, as in HttpRequest2::serialize.
int HttpHeader2::serialize(char* dest, size_t* bytes_written) const
{
    if (bytes_written) *bytes_written = 0;
    if (has_line_break()) {
        http_codec::log_error(__FILE__, __LINE__, "Cannot serialize HttpHeader2. Line break in a header field.");
        return -1;
    }
    char* p = http_codec::put_fields(dest, *this);
    *p = '\0';
    if (bytes_written) *bytes_written = static_cast<size_t>(p - dest);
    return 0;
}

int HttpHeader2::deserialize(const char* src, size_t* consumed)
{
    return deserialize(src, std::strlen(src), consumed);
}

// Returns 0 after the blank line, 1 when the input ends before it, and -1 for a malformed line.
// With 1, the complete lines are already stored and counted, so the caller goes on at src +
// *consumed; passing them again would append their values twice. "A: 1" CR LF CR LF consumes 6 + 2
// = 8.
int HttpHeader2::deserialize(const char* src, size_t len, size_t* consumed)
{
    *consumed = 0;
    const char* const end = src + len;
    const char* line = src;
    for (;;) {
        const char* cr = http_codec::find_crlf(line, end);
        if (!cr) return 1;
        if (cr == line) {
            *consumed += 2;
            return 0;
        }
        const char* colon = static_cast<const char*>(std::memchr(line, ':', cr - line));
        // A NUL, CR or LF inside a line would end or split it for other readers.
        if (!colon || std::find_if(line, cr, [](char c) { return c == '\0' || c == '\r' || c == '\n'; }) != cr) {
            http_codec::log_error(__FILE__, __LINE__, "Cannot deserialize HttpHeader2. Malformed header.");
            return -1;
        }
        const char* value = http_codec::skip_space(colon + 1, cr);
        append_helper(std::string(line, colon), std::string(value, cr));
        *consumed += static_cast<size_t>(cr + 2 - line);
        line = cr + 2;
    }
}

std::ostream& operator<<(std::ostream& os, const HttpHeader2& header)
{
    for (const HttpHeader2::Field& f : header) {
        os << f.first << ": " << secret_mask::printable_value(f.first, f.second) << '\n';
    }
    return os;
}

}  // namespace WOX
