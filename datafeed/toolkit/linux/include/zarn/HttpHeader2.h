#ifndef ZARN_HTTPHEADER2_H
#define ZARN_HTTPHEADER2_H

#include <zarn/detail/export.h>
#include <zarn/utils/string.h>

#include <cstddef>
#include <list>
#include <map>
#include <ostream>
#include <string>
#include <utility>

// The header fields of an HTTP message: (name, value) pairs in insertion
// order with a case-insensitive index.  A name keeps the letter case with
// which it was first added; a repeated name joins the values with ",".
//
// serialize_size() is kept exact on every change, so the bytes serialize()
// writes are known without walking the list: 1 (the final NUL) plus, per
// field, name + value + 4 (": " and CR LF).
//
// A plain value; one thread uses an object at a time.  Lookups lower-case a
// copy of the name with the process's locale.
namespace WOX {

class ZARN_API HttpHeader2 {
public:
    typedef std::pair<std::string, std::string> Field;
    typedef std::list<Field>::const_iterator const_iterator;

    HttpHeader2();
    HttpHeader2(const HttpHeader2& other);
    HttpHeader2(HttpHeader2&& other) noexcept;
    HttpHeader2& operator=(const HttpHeader2& other);
    HttpHeader2& operator=(HttpHeader2&& other) noexcept;

    bool exists(const std::string& name) const;
    // True with a copy of the value, or false with value untouched.
    bool get_helper(const std::string& name, std::string& value) const;
    // Replaces the value of an existing field in place, else appends one.
    void set_helper(const std::string& name, const std::string& value);
    // Adds "," and value to an existing field, else appends one.
    void append_helper(const std::string& name, const std::string& value);
    // Nothing when absent.
    void erase(const std::string& name);
    void clear();

    size_t serialize_size() const { return m_len; }
    size_t size() const { return m_headers.size(); }
    // Fields in insertion order.  Read-only: values change through the
    // setters, which keep the size exact.
    const_iterator begin() const { return m_headers.begin(); }
    const_iterator end() const { return m_headers.end(); }

    // The value converted with from_string, or false with *value untouched.
    template <typename T>
    bool get(const std::string& name, T* value) const
    {
        std::string text;
        if (!get_helper(name, text)) return false;
        *value = from_string<T>(text);
        return true;
    }
    // The converted value, or T() when absent.
    template <typename T>
    T get(const std::string& name) const
    {
        T value{};
        get(name, &value);
        return value;
    }
    // The converted value, or def_val when absent.
    template <typename T>
    T get(const std::string& name, T def_val) const
    {
        get(name, &def_val);
        return def_val;
    }
    template <typename T>
    HttpHeader2& set(const std::string& name, const T& value)
    {
        set_helper(name, to_string(value));
        return *this;
    }
    template <typename T>
    HttpHeader2& append(const std::string& name, const T& value)
    {
        append_helper(name, to_string(value));
        return *this;
    }

    // True when a name or value holds a CR or LF, which would start a line
    // of its own on the wire.
    bool has_line_break() const;

    // Writes every field as name ": " value CR LF, then a NUL that is not
    // counted; dest holds serialize_size() bytes.  0 and the bytes written
    // (when bytes_written is not null); -1 after an error line, nothing
    // written, when a field holds a line break.
    int serialize(char* dest, size_t* bytes_written) const;
    // Adds the fields of the header block at src, up to and including the
    // empty line that ends it.  0: the empty line was reached; 1: the input
    // ended first; -1: a line without ':' (error line; the fields of earlier
    // lines stay).  *consumed = bytes of the complete lines taken.  The first
    // form reads a NUL-terminated text, the second len bytes.
    int deserialize(const char* src, size_t* consumed);
    int deserialize(const char* src, size_t len, size_t* consumed);

private:
    typedef std::list<Field> List;
    typedef std::map<std::string, List::iterator> Index;

    void add_field(const std::string& name, const std::string& value);
    void rebuild_index();
    Index::const_iterator find(const std::string& name) const;

    List m_headers;
    Index m_searcher;  // lower-cased name -> its field; one entry per field
    size_t m_len;
};

// Per field: name ": " value and a line feed.
ZARN_API std::ostream& operator<<(std::ostream& os, const HttpHeader2& header);

}  // namespace WOX

#endif
