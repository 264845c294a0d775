#include <zarn/ConfigFile.h>

#include <zarn/HttpClient2.h>
#include <zarn/HttpResponse2.h>
#include <zarn/Logger.h>
#include <zarn/private/secret_mask.h>
#include <zarn/private/secret_registry.h>
#include <zarn/sys/errno.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <ostream>
#include <set>
#include <sstream>

namespace WOX {

namespace {

void log_text(LogLevel level, int line, const std::string& text)
{
    Logger::log_p(level, __FILE__, line, text.data(), text.size());
}

// The system's error number of the last failure, -1 when it gave none.
int last_error()
{
    return errno != 0 ? errno : -1;
}

// Logs "Unable to <what> <file> err:<errno>" for a failed open or write and
// returns that number, -1 when the system gave none.
int file_error(int line, const char* what, const std::string& file)
{
    const int err = errno;
    std::ostringstream os;
    os << "Unable to " << what << ' ' << file << " err:" << err << "\n";
    log_text(ZARN_LOG_ERROR, line, os.str());
    return err != 0 ? err : -1;
}

// One configuration line as the scan sees it.
struct ScannedLine {
    size_t length = 0;                    // after cutting a "//" comment
    size_t split = std::string::npos;     // the first '=' outside quotes
    unsigned extra_equals = 0;            // further '=' outside quotes
};

ScannedLine scan_line(const std::string& line)
{
    ScannedLine scan;
    scan.length = line.size();
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (quoted) {
            continue;
        } else if (c == '=') {
            if (scan.split == std::string::npos) {
                scan.split = i;
            } else {
                ++scan.extra_equals;
            }
        } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
            scan.length = i;
            break;
        }
    }
    return scan;
}

// The entry of name, added with no values (and at the end of the name
// order) when it is new; `added` tells which.
ConfigFile::ParamMap::value_type& entry_of(ConfigFile::ParamMap& params, std::vector<std::string>& names,
                                           const std::string& name, bool* added)
{
    auto found = params.find(name);
    *added = found == params.end();
    if (*added) {
        found = params.emplace(name, std::vector<std::string>()).first;
        names.push_back(name);
    }
    return *found;
}

// Reads configuration text line by line and logs its warnings.
class TextReader {
public:
    TextReader(ConfigFile::ParamMap& params, std::vector<std::string>& names, const std::string& source)
        : m_params(params), m_names(names), m_source(source)
    {
    }

    void read(std::istream& in)
    {
        std::string line;
        while (std::getline(in, line)) {
            ++m_line_no;
            take_line(line);
        }
        give_empty_value_if_none();
    }

private:
    void take_line(const std::string& raw)
    {
        // The scan comes first, so a commented-out line with a second '='
        // is still reported.
        const ScannedLine scan = scan_line(raw);
        for (unsigned i = 0; i < scan.extra_equals; ++i) warn(" Only one '=' permitted per line");
        if (scan.length == 0 || raw[0] == '#') return;
        const std::string line = raw.substr(0, scan.length);
        if (scan.split == std::string::npos) {
            if (m_current == nullptr) {
                std::ostringstream os;
                os << "ConfigFile:" << m_source << "line: " << m_line_no << " expected an '='\n";
                log_text(ZARN_LOG_WARN, __LINE__, os.str());
                return;
            }
            read_values(line, 0);
            return;
        }
        give_empty_value_if_none();
        const std::string name = trim(line.substr(0, scan.split));
        bool added = false;
        m_current = &entry_of(m_params, m_names, name, &added);
        if (!added) {
            warn(" Duplicate paramater name " + name);
            m_current->second.clear();
        }
        read_values(line, scan.split + 1);
    }

    // The texts between pairs of double quotes from `from` on.
    void read_values(const std::string& line, size_t from)
    {
        std::vector<std::string>& values = m_current->second;
        while (true) {
            const size_t open = line.find('"', from);
            if (open == std::string::npos) return;
            const size_t close = line.find('"', open + 1);
            if (close == std::string::npos) {
                // The value may be a password: only its parameter is named.
                warn(" multi-line string literals not allowed in parameter: " + m_current->first);
                values.push_back(line.substr(open + 1));
                return;
            }
            values.push_back(line.substr(open + 1, close - open - 1));
            from = close + 1;
        }
    }

    // A definition that gave no value keeps one empty value.
    void give_empty_value_if_none()
    {
        if (m_current == nullptr || !m_current->second.empty()) return;
        warn(" Empty parameter name:" + m_current->first);
        m_current->second.emplace_back();
    }

    void warn(const std::string& what)
    {
        std::ostringstream os;
        os << "ConfigFile:" << m_source << " line: " << m_line_no << what << "\n";
        log_text(ZARN_LOG_WARN, __LINE__, os.str());
    }

    ConfigFile::ParamMap& m_params;
    std::vector<std::string>& m_names;
    const std::string& m_source;
    ConfigFile::ParamMap::value_type* m_current = nullptr;
    unsigned long m_line_no = 0;
};

// Every value becomes known to the log's mask, which hides any password in
// it from every line: as read, before an expansion can log a piece of it,
// and as expanded, with what the environment put in.
void register_settings(const ConfigFile::ParamMap& params)
{
    for (const auto& param : params) {
        for (const std::string& value : param.second) secret_registry::add_setting(param.first, value);
    }
}

// Expands variables in place over one expand_variables() call.
class Expander {
public:
    explicit Expander(ConfigFile::ParamMap& params) : m_params(params) {}

    void expand_all()
    {
        for (auto& param : m_params) {
            m_active.clear();
            expand(param.first, 0);
        }
    }

private:
    // Bounds that keep a hostile text from exhausting the stack or memory:
    // chains of variables deeper than this, and values that would grow past
    // this many bytes, stop with an error line.
    static const unsigned kMaxDepth = 256;
    static const size_t kMaxValueSize = 1 << 20;

    std::string expand(const std::string& name, unsigned depth)
    {
        const auto found = m_params.find(name);
        if (found == m_params.end()) {
            const char* env = std::getenv(name.c_str());
            return env != nullptr ? std::string(env) : std::string();
        }
        if (m_active.count(name)) {
            error("Cycle detected. Visited " + name + " twice in call stack.");
            return std::string();
        }
        std::vector<std::string>& values = found->second;
        if (m_seen.count(name)) return values.empty() ? std::string() : values.front();
        if (depth >= kMaxDepth) {
            error("Variables nested too deep in " + name);
            return std::string();
        }
        m_seen.insert(name);
        m_active.insert(name);
        for (std::string& value : values) expand_value(name, value, depth);
        m_active.erase(name);
        return values.empty() ? std::string() : values.front();
    }

    void expand_value(const std::string& owner, std::string& value, unsigned depth)
    {
        size_t pos = 0;
        while (true) {
            const size_t open = value.find('%', pos);
            if (open == std::string::npos) return;
            const size_t close = value.find('%', open + 1);
            if (close == std::string::npos) {
                error("Unterminated variable in " + owner);
                return;
            }
            if (close == open + 1) {
                value.erase(open, 1);
                pos = open + 1;
                continue;
            }
            const std::string name = value.substr(open + 1, close - open - 1);
            if (!m_params.count(name) && std::getenv(name.c_str()) == nullptr) unknown_variable(owner);
            const std::string result = expand(name, depth + 1);
            if (value.size() - (close + 1 - open) + result.size() > kMaxValueSize) {
                error("Variable expansion too long in " + owner);
                return;
            }
            value.replace(open, close + 1 - open, result);
            pos = open + result.size();
        }
    }

    // The text between two '%' is no variable's.  It may be a piece of a
    // password with a '%' in it (a "%7C" written for '|', where the file
    // wants "%%7C"), whatever the parameter is called: the line names the
    // parameter only.
    static void unknown_variable(const std::string& owner)
    {
        error("Unknown variable in " + owner + " (a '%' that starts no variable is written '%%')");
    }

    static void error(const std::string& what) { log_text(ZARN_LOG_ERROR, __LINE__, what + "\n"); }

    ConfigFile::ParamMap& m_params;
    std::set<std::string> m_seen;
    std::set<std::string> m_active;
};

}  // namespace

int ConfigFile::read(const char* uri, bool append, bool expand)
{
    if (uri == nullptr) return SYS_ERROR_EINVAL;
    secret_registry::add_user_info_of(uri);
    std::string scheme;
    std::string path;
    split_url(uri, &scheme, nullptr, nullptr, nullptr, &path, nullptr, nullptr);
    int rc;
    if (scheme.empty() || scheme == "file") {
        rc = read_file(path, append);
    } else if (scheme == "reg") {
        rc = read_registry(path, append);
    } else if (scheme == "http") {
        rc = read_http(uri, append);
    } else {
        std::ostringstream os;
        os << "Config file does not know how to handle this protcol: " << scheme
           << " uri:" << secret_mask::without_user_info(uri) << "\n";
        log_text(ZARN_LOG_ERROR, __LINE__, os.str());
        rc = SYS_ERROR_EINVAL;
    }
    if (rc == 0 && expand) expand_variables();
    return rc;
}

int ConfigFile::read(std::istream& input, bool append, bool expand)
{
    const int rc = read_stream(input, "stream", append);
    if (rc == 0 && expand) expand_variables();
    return rc;
}

int ConfigFile::read_file(const std::string& file, bool append)
{
    errno = 0;
    std::ifstream in(file);
    if (!in.is_open()) return last_error();
    // A directory opens but cannot be read: that must not pass for an
    // empty configuration and wipe the current one.
    in.peek();
    if (in.bad()) return last_error();
    return read_stream(in, file, append);
}

int ConfigFile::read_http(const std::string& url, bool append)
{
    // Nothing changes until the whole answer is here: a failed read keeps
    // the configuration the caller had.
    HttpResponse2 response;
    const int rc = HttpClient2().get(url, &response, 10);
    if (rc != 0) return rc;
    if (response.status() != HTTPSTATUS_OK) return response.status();
    std::istringstream body(
        std::string(static_cast<const char*>(response.content()), response.content_size()));
    // The source names the warnings: without the credentials the URL may carry.
    return read_stream(body, secret_mask::without_user_info(url), append);
}

int ConfigFile::read_registry(const std::string&, bool)
{
    return SYS_ERROR_EINVAL;
}

int ConfigFile::read_stream(std::istream& in, const std::string& file, bool append)
{
    if (!append) clear();
    TextReader(params, m_param_names, file).read(in);
    register_settings(params);
    return 0;
}

int ConfigFile::write(const std::string& file, bool append) const
{
    errno = 0;
    std::ofstream out(file, append ? std::ios::app : std::ios::trunc);
    if (!out.is_open()) return file_error(__LINE__, "open", file);
    for (const std::string& name : m_param_names) {
        out << name << " = ";
        const std::vector<std::string>& values = params.find(name)->second;
        for (size_t i = 0; i < values.size(); ++i) {
            if (i > 0) out << ", ";
            out << '"' << values[i] << '"';
        }
        out << std::endl;
        if (!out) break;
    }
    if (out) out.close();
    // A full disk shows only here, when the buffered lines go out.
    if (!out) return file_error(__LINE__, "write", file);
    return 0;
}

void ConfigFile::expand_variables()
{
    register_settings(params);
    Expander(params).expand_all();
    register_settings(params);
}

void ConfigFile::clear()
{
    params.clear();
    m_param_names.clear();
}

ConfigFile& ConfigFile::append(const ConfigFile& to_append, bool expand)
{
    for (const std::string& name : to_append.m_param_names) {
        if (exists(name)) log_text(ZARN_LOG_WARN, __LINE__, "Duplicate paramater name " + name + "\n");
        set_all(name, to_append.params.find(name)->second);
    }
    if (expand) expand_variables();
    return *this;
}

ConfigFile& ConfigFile::set_all(const std::string& param, const std::vector<std::string>& val)
{
    bool added = false;
    entry_of(params, m_param_names, param, &added).second = val;
    return *this;
}

const std::string* ConfigFile::first_value(const std::string& param) const
{
    const auto found = params.find(param);
    if (found == params.end() || found->second.empty()) return nullptr;
    return &found->second.front();
}

std::ostream& operator<<(std::ostream& os, const ConfigFile& cf)
{
    os << "ConfigFile:\n";
    for (const std::string& name : cf.m_param_names) {
        os << "  " << name << " = " << join(cf.params.find(name)->second, ',') << "\n";
    }
    return os;
}

}  // namespace WOX
