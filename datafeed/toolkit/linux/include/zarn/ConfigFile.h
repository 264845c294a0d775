#ifndef ZARN_CONFIGFILE_H
#define ZARN_CONFIGFILE_H

#include <zarn/detail/export.h>
#include <zarn/utils/string.h>

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

// Named parameters, each with an ordered list of text values, read from a
// configuration text and written back.
//
// Text syntax: one definition per line, a name, '=' and values each between
// double quotes (taken literally; everything outside the quotes is ignored).
// A line without '=' adds its values to the parameter defined last.  A line
// starting with '#' and an empty line are skipped; outside quotes "//" starts
// a comment.  Malformed lines are logged as warnings and reading goes on.
// Values may name variables between two '%' signs ("%%" is one '%'); they are
// replaced only by expand_variables(), from the other parameters or else
// from the environment.
//
// No lock: the owner keeps a ConfigFile inside its own locked object or uses
// it from one thread.  Error results are 0 or a system error number (-1 when
// the system gave none); the http source returns the HTTP client's result, or
// the status when it is not 200.
namespace WOX {

class ZARN_API ConfigFile {
public:
    // Ordered by name, compared byte by byte.
    typedef std::map<std::string, std::vector<std::string>> ParamMap;
    typedef std::vector<std::string>::const_iterator key_iterator;

    ConfigFile() = default;
    ~ConfigFile() = default;

    // Reads from the source the URI names: a file name, "file:", "http:" or
    // "reg:" (never present: 22).  Other schemes, https included, log an
    // error and give 22.  With append false what is read replaces the
    // content; with expand true variables are expanded after a successful
    // read.
    int read(const std::string& uri, bool append, bool expand) { return read(uri.c_str(), append, expand); }
    int read(const char* uri, bool append, bool expand);
    int read(std::istream& input, bool append, bool expand);

    // A file that does not open leaves the content unchanged.
    int read_file(const std::string& file, bool append);
    // A GET limited to 10 s.  The content is replaced (or added to) only when
    // the whole response arrived with status 200.
    int read_http(const std::string& url, bool append);
    int read_registry(const std::string& path, bool append);
    // Parses configuration text; `file` names the source in the warnings.
    // Always 0.
    int read_stream(std::istream& in, const std::string& file, bool append);

    // One line per parameter in first-added order: name = "v1", "v2".
    // 0, or the error of the open or of a write that failed.
    int write(const std::string& file, bool append) const;

    // Replaces variables in every value, for good.  Unknown variables,
    // cycles and unterminated variables are logged and give empty texts.
    // An unknown variable's error line names the parameter alone, never the
    // text between the two '%': that may be a piece of a password with a '%'
    // in it, under any parameter name.
    void expand_variables();

    bool exists(const std::string& param) const { return params.count(param) != 0; }
    bool empty() const { return params.empty(); }
    key_iterator keys_begin() const { return m_param_names.begin(); }
    key_iterator keys_end() const { return m_param_names.end(); }
    void clear();

    // Takes over every parameter of to_append (a name present here logs a
    // warning and gets to_append's values).
    ConfigFile& append(const ConfigFile& to_append, bool expand);

    // False, *val untouched, when the parameter is absent or has no value.
    template <typename T>
    bool get(const std::string& param, T* val) const
    {
        const std::string* first = first_value(param);
        if (first == nullptr) return false;
        *val = from_string<T>(*first);
        return true;
    }
    template <typename T>
    T get(const std::string& param) const
    {
        return get<T>(param, T());
    }
    template <typename T>
    T get(const std::string& param, T def_val) const
    {
        get(param, &def_val);
        return def_val;
    }

    template <typename T>
    ConfigFile& set(const std::string& param, const T& val)
    {
        return set_all(param, std::vector<std::string>(1, to_string(val)));
    }
    ConfigFile& set_all(const std::string& param, const std::vector<std::string>& val);

    // Debug listing: "ConfigFile:\n", then "  name = v1,v2\n" per parameter.
    ZARN_API friend std::ostream& operator<<(std::ostream& os, const ConfigFile& cf);

private:
    const std::string* first_value(const std::string& param) const;

    ParamMap params;
    std::vector<std::string> m_param_names;  // every key of params once
};

}  // namespace WOX

#endif
