#include <zarn/private/ServerList.h>

#include <zarn/ConfigFile.h>
#include <zarn/Logger.h>
#include <zarn/private/entry_reading.h>
#include <zarn/private/logger_internal.h>
#include <zarn/private/property_store.h>
#include <zarn/private/secret_mask.h>
#include <zarn/private/secret_registry.h>
#include <zarn/utils/string.h>

#include <climits>
#include <cstdlib>

namespace WOX {

namespace {

void log_error(int line, const std::string& text) { log_error_text(__FILE__, line, text + "\n"); }
void log_info(int line, const std::string& text) { log_info_text(__FILE__, line, text + "\n"); }
void log_warn(int line, const std::string& text) { log_warn_text(__FILE__, line, text + "\n"); }

// "{user}:{***}@host" under DEB_TRACE, the secret masked.
void trace_entry(int line, const char* what, const ConnectionInfo& entry, const std::string& secret)
{
    if (g_logDebugFlags & DEB_TRACE) {
        log_debug_text(__FILE__, line, DEB_TRACE,
                       std::string(what) + " {" + entry.printable_user() + "}:{" + masked(secret) + "}@" +
                           entry.printable_host() + "\n");
    }
}

// An entry as error lines show it: kMask whole where its host may be a
// piece of a password, kMask for all before its last '@' where its user may
// be, else its password replaced by "***".  An entry that names a
// configuration file is masked the same way, as "file:secret@host" is also a
// user "file" with a password.
std::string entry_for_log(const std::string& entry, const EntryReading& reading)
{
    const size_t at = entry.rfind('@');
    if (reading.host_masked || (reading.user_masked && at == std::string::npos)) return secret_mask::kMask;
    if (reading.user_masked) return secret_mask::kMask + entry.substr(at);
    return secret_mask::entry_with_masked_password(entry, "***");
}

// A user text is the user, optionally followed by "-" and a serial; a
// password written into it after a ':' becomes known to the log's mask.
void set_user(ConnectionInfo& entry, const std::string& user_text)
{
    secret_registry::add_user(user_text);
    const size_t dash = user_text.find('-');
    entry.user = user_text.substr(0, dash);
    entry.serial = dash == std::string::npos ? std::string() : user_text.substr(dash + 1);
}

// "'/' and '?'", "'/' as %2F and '?' as %3F": each delimiter as shown by
// `show`, joined.
template <typename Show>
std::string each_delimiter(const std::string& delimiters, Show show)
{
    std::string text;
    for (char c : delimiters) {
        if (!text.empty()) text += " and ";
        text += show(c);
    }
    return text;
}

// "In a password write ...": how to write each delimiter, in a connection
// string and in a configuration file, whose reader takes a '%' for the start
// of a variable unless it is written "%%".
std::string escape_advice(const std::string& delimiters)
{
    const auto code = [](char c) { return std::string(c == '/' ? "2F" : c == '?' ? "3F" : c == '#' ? "23" : "7C"); };
    return " In a password write " +
           each_delimiter(delimiters, [&](char c) { return std::string("'") + c + "' as %" + code(c); }) +
           " (in a configuration file " + each_delimiter(delimiters, [&](char c) { return "%%" + code(c); }) + ")";
}

// Says how to write a misread entry, naming it by its place in its list and
// by the delimiters alone: never by where they stand in the password.
void warn_misread(size_t number, const EntryReading& reading, EntryForm form)
{
    const std::string entry = "Server entry " + std::to_string(number);
    if (reading.misread && form == EntryForm::host) {
        log_warn(__LINE__, entry + " does not read as host[:port] with a usable port, so it is masked in the log");
    } else if (reading.misread) {
        const auto quoted = [](char c) { return std::string("'") + c + "'"; };
        const std::string why = reading.delimiters.empty()
                                    ? " does not read as [user[:password]@]host[:port] with a usable port"
                                    : " has an '@' after a raw " + each_delimiter(reading.delimiters, quoted);
        log_warn(__LINE__, entry + why + ", so its host and port are misread; they are masked in the log." +
                               escape_advice(reading.delimiters + '|'));
    } else if (reading.ends_cut_password && !reading.continues_password) {
        // (One that goes on from a misread entry was warned about with it.)
        log_warn(__LINE__, entry +
                               " has an '@' but no password after an entry that may hold one, so it may be the rest "
                               "of a password cut at a raw '|'; its user and the hosts before it are masked in the "
                               "log." +
                               escape_advice("|"));
    }
}

// Takes an entry's reading: warns when it is misread, naming it by its
// place in its list (from 1), and marks what its log lines may show.  Every
// setter goes through here, so every form is judged alike.
void take_reading(size_t number, const EntryReading& reading, EntryForm form, ConnectionInfo* info)
{
    warn_misread(number, reading, form);
    info->host_misread = reading.host_masked;
    info->user_misread = reading.user_masked;
}

// Host, user and password of a server entry; all empty when it begins with
// a single "/".
void split_server_entry(const std::string& entry, ConnectionInfo* info, std::string* user)
{
    split_url(make_url_from_connection(entry).c_str(), nullptr, &info->host, user, &info->passwd, nullptr, nullptr,
              nullptr);
}

// The file a configuration entry reads, as one name however it is written,
// so that a file met again while its RT_CONNECTION is being read is known.
std::string source_identity(const std::string& entry)
{
    std::string path;
    split_url(entry.c_str(), nullptr, nullptr, nullptr, nullptr, &path, nullptr, nullptr);
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// The property's value, or false when it is missing or empty.  A value
// longer than the store gives is warned about; *cut tells it.
bool get_property(const char* name, std::string* value, bool* cut)
{
    const PropertyValue property = read_property(name, "");
    *cut = property.cut;
    if (property.cut) {
        log_warn(__LINE__, std::string("Property ") + name + " is longer than the limit of " +
                               std::to_string(property.text.size()) + " bytes; it is cut there");
    }
    if (property.text.empty()) return false;
    *value = property.text;
    return true;
}

// `reading` names the configuration files whose RT_CONNECTION is being
// parsed, outermost first.
rt_errno parse_entries(const std::string& text, std::vector<ConnectionInfo>& list, std::vector<std::string>& reading);

// Parses the RT_CONNECTION of the configuration file `entry` in place of it.
rt_errno parse_nested(const std::string& entry, const EntryReading& entry_reading, const std::string& nested,
                      std::vector<ConnectionInfo>& list, std::vector<std::string>& reading)
{
    std::string identity = source_identity(entry);
    for (const std::string& open : reading) {
        if (open == identity) {
            log_error(__LINE__, "RT_CONNECTION leads back to a file already being read: " +
                                    entry_for_log(entry, entry_reading));
            return RT_E_INVAL;
        }
    }
    reading.push_back(std::move(identity));
    const rt_errno rc = parse_entries(nested, list, reading);
    reading.pop_back();
    return rc;
}

rt_errno parse_entries(const std::string& text, std::vector<ConnectionInfo>& list, std::vector<std::string>& reading)
{
    const std::vector<std::string> entries = split_at_bars(text);
    const std::vector<EntryReading> readings = read_entries(entries, EntryForm::server_entry);
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& entry = entries[i];
        ConnectionInfo info;
        std::string user;
        if (names_configuration_source(entry)) {
            ConfigFile cfg;
            const int rc = cfg.read(entry, false, true);
            if (rc != 0) {
                log_error(__LINE__, "Unable to open:" + entry_for_log(entry, readings[i]));
                return rc;
            }
            const std::string nested = cfg.get<std::string>("RT_CONNECTION");
            if (!nested.empty()) {
                const rt_errno nested_rc = parse_nested(entry, readings[i], nested, list, reading);
                if (nested_rc != RT_NO_ERROR) return nested_rc;
                continue;
            }
            info.host = cfg.get<std::string>("RT_HOST");
            user = cfg.get<std::string>("RT_USER");
            info.passwd = cfg.get<std::string>("RT_PASSWD");
        } else {
            split_server_entry(entry, &info, &user);
            take_reading(i + 1, readings[i], EntryForm::server_entry, &info);
        }
        if (info.host.empty()) {
            log_error(__LINE__, "Retrieving RT_CONNECTION from: " + entry_for_log(entry, readings[i]));
            return RT_E_INVAL;
        }
        if (user.empty() && !list.empty()) {
            user = list.front().user;
            info.passwd = list.front().passwd;
        }
        set_user(info, user);
        list.push_back(info);
        trace_entry(__LINE__, "parse_connection_info", info, info.passwd);
    }
    return RT_NO_ERROR;
}

// A file name given with its ".data" suffix (any case) loses it.
std::string without_data_suffix(const std::string& name)
{
    const size_t n = name.size();
    if (n > 5 && name[n - 5] == '.' && strcasecmp(name.c_str() + n - 4, "data") == 0) return name.substr(0, n - 5);
    return name;
}

}  // namespace

std::string make_url_from_connection(const std::string& entry)
{
    std::string url;
    if (entry.empty() || entry[0] != '/') url = "//";
    for (char c : entry) {
        if (c == '+')
            url += "%2B";
        else
            url += c;
    }
    return url;
}

rt_errno parse_connection_info(const char* uri, std::vector<ConnectionInfo>& list)
{
    if (uri == nullptr) return RT_E_INVAL;
    std::vector<std::string> reading;
    return parse_entries(uri, list, reading);
}

rt_errno set_server_list(std::vector<ConnectionInfo>& list, const char* uri)
{
    if (uri == nullptr) return set_server_list(list, nullptr, nullptr, nullptr);
    list.clear();
    return parse_connection_info(uri, list);
}

rt_errno set_server_list(std::vector<ConnectionInfo>& list, const char* host, const char* usr, const char* pass)
{
    ConnectionInfo info;
    std::string user_temp;
    std::string property;
    bool cut = false;
    if ((host == nullptr || usr == nullptr || pass == nullptr) && get_property("RT_CONNECTION", &property, &cut)) {
        // One entry: a '|' does not separate entries here.  Cut to the
        // limit, its '@' may be lost with the password's tail.
        split_server_entry(property, &info, &user_temp);
        EntryReading reading = read_entries({property}, EntryForm::server_entry).front();
        reading.host_masked = reading.host_masked || cut;
        take_reading(1, reading, EntryForm::server_entry, &info);
    }
    const struct {
        const char* given;
        const char* property_name;
        std::string* value;
    } sources[] = {{host, "RT_HOST", &info.host}, {usr, "RT_USER", &user_temp}, {pass, "RT_PASSWD", &info.passwd}};
    for (const auto& source : sources) {
        bool replaced = true;
        if (source.given != nullptr)
            *source.value = source.given;
        else
            replaced = get_property(source.property_name, source.value, &cut);
        if (replaced && source.value == &info.host) {
            // A host taken whole, judged as the passcode account's hosts are.
            EntryReading reading = read_entries({info.host}, EntryForm::host).front();
            reading.host_masked = reading.host_masked || (source.given == nullptr && cut);
            take_reading(1, reading, EntryForm::host, &info);
        }
    }
    if (info.host.empty()) {
        log_error(__LINE__, "host name not specified");
        return RT_E_INVAL;
    }
    set_user(info, user_temp);
    list.assign(1, info);
    trace_entry(__LINE__, "set_connection", info, info.passwd);
    return RT_NO_ERROR;
}

rt_errno set_server_list(std::vector<ConnectionInfo>& list, const PasscodeAccount& account)
{
    const struct {
        const char* given;
        const char* complaint;
    } required[] = {{account.host_port, "host name not specified"},
                    {account.user, "user not specified"},
                    {account.file_name, "file name not specified"}};
    for (const auto& arg : required) {
        if (arg.given == nullptr) {
            log_error(__LINE__, arg.complaint);
            return RT_E_INVAL;
        }
    }
    if (account.force_input && (account.counter == nullptr || account.key == nullptr)) {
        log_error(__LINE__, "OTP key and counter must be provided when force_input is set to true");
        return RT_E_INVAL;
    }
    list.clear();

    ConnectionInfo account_entry;
    account_entry.file_name = without_data_suffix(account.file_name);
    account_entry.machine_account = account.machine_account;
    // No folder, or an empty one, means the working directory.
    const std::string dir = account.path != nullptr && *account.path != '\0' ? std::string(account.path) + "/" : "";
    account_entry.counter_file = dir + account_entry.file_name + ".data";
    account_entry.session_file = dir + account_entry.file_name + "-Session.data";

    if (!account.force_input && account_entry.read_counter_file(account_entry.key, account_entry.counter)) {
        log_info(__LINE__,
                 "Found an existing counter file, use the values in the file instead. If this is not desired, pls set "
                 "the flag force_input as true");
    } else {
        if (account.counter == nullptr) {
            log_error(__LINE__, "OTP counter not provided");
            return RT_E_INVAL;
        }
        if (account.key == nullptr) {
            log_error(__LINE__, "OTP key not provided");
            return RT_E_INVAL;
        }
        account_entry.counter = account.counter;
        account_entry.key = account.key;
        log_info(__LINE__, account.force_input ? "Flag force_input is set to true, will use the inputted counter value "
                                                 "and overwrite the value in current counter file if it exists"
                                               : "No existing counter file found");
        if (!account_entry.write_counter_file(account.key, account.counter)) return RT_E_INVAL;
        log_info(__LINE__, "Created a new counter file " + account_entry.counter_file);
    }
    set_user(account_entry, account.user);
    const std::vector<std::string> hosts = split_at_bars(account.host_port);
    const std::vector<EntryReading> readings = read_entries(hosts, EntryForm::host);
    for (size_t i = 0; i < hosts.size(); ++i) {
        list.push_back(account_entry);
        list.back().host = hosts[i];
        take_reading(i + 1, readings[i], EntryForm::host, &list.back());
        trace_entry(__LINE__, "set_connection", list.back(), account_entry.key);
    }
    return RT_NO_ERROR;
}

std::string printable_hosts(const std::string& text, bool one_host)
{
    const std::vector<std::string> hosts = one_host ? std::vector<std::string>{text} : split_at_bars(text);
    const std::vector<EntryReading> readings = read_entries(hosts, EntryForm::host);
    std::string shown;
    for (size_t i = 0; i < hosts.size(); ++i) {
        if (i > 0) shown += '|';
        shown += readings[i].host_masked ? std::string(secret_mask::kMask) : hosts[i];
    }
    return shown;
}

std::string server_list_text(const std::vector<ConnectionInfo>& list)
{
    std::string text;
    for (const ConnectionInfo& entry : list) {
        if (&entry != &list.front()) text += '|';
        std::string login = entry.user;
        if (!entry.serial.empty()) login += "-" + entry.serial;
        if (!entry.passwd.empty()) {
            login += ":" + entry.passwd;
        } else {
            for (const std::string* part : {&entry.file_name, &entry.key, &entry.counter}) {
                if (!part->empty()) login += ":" + *part;
            }
        }
        if (!login.empty()) text += login + "@";
        text += entry.host;
    }
    return text;
}

}  // namespace WOX
