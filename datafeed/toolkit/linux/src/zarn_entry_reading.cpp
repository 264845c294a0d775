#include <zarn/private/entry_reading.h>

#include <zarn/private/ServerList.h>
#include <zarn/private/url_authority.h>
#include <zarn/sys/networking.h>
#include <zarn/utils/string.h>

#include <algorithm>

namespace WOX {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal port from 1 to 65535, or a service name the system knows.
bool usable_port(const std::string& text)
{
    if (text.empty()) return false;
    if (!is_digit(text[0])) {
        unsigned short port = 0;
        return sys_name_to_port(text.c_str(), &port) == 0 && port != 0;
    }
    if (text.size() > 5 || !std::all_of(text.begin(), text.end(), is_digit)) return false;
    const unsigned long value = std::stoul(text);
    return value >= 1 && value <= 65535;
}

}  // namespace

std::vector<std::string> split_at_bars(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t bar = text.find('|'); bar != std::string::npos; bar = text.find('|', start)) {
        parts.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

bool names_configuration_source(const std::string& entry)
{
    std::string scheme;
    split_url(entry.c_str(), &scheme, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return scheme == "file" || scheme == "reg";
}

namespace {

// What the setter reads of an entry's own credentials.
struct OwnCredentials {
    bool user = false;
    bool password = false;
};

// One entry on its own.
EntryReading read_one(const std::string& entry, EntryForm form, OwnCredentials* own)
{
    EntryReading reading;
    *own = OwnCredentials();
    // A host taken whole has no user: the account's user is given apart.
    if (form == EntryForm::host) {
        const size_t colon = entry.find(':');
        reading.misread = entry.find('@') != std::string::npos ||
                          (colon != std::string::npos && !usable_port(entry.substr(colon + 1)));
        return reading;
    }
    if (names_configuration_source(entry)) return reading;
    reading.delimiters = misreading_delimiters(entry);
    std::string host;
    std::string user;
    std::string password;
    split_url(make_url_from_connection(entry).c_str(), nullptr, &host, &user, &password, nullptr, nullptr, nullptr);
    const size_t colon = host.find(':');
    reading.misread = !reading.delimiters.empty() || (colon != std::string::npos && !usable_port(host.substr(colon + 1)));
    own->user = !user.empty();
    own->password = !password.empty();
    return reading;
}

bool holds(const std::string& text, char c) { return text.find(c) != std::string::npos; }

// The first entry before `last` that may hold the head of a password whose
// tail `last` holds.  The password begins after a ':', and the pieces
// between hold no '@' unless they are pieces of a password already (a raw
// '@' of it): going back up to the first other entry holding an '@' (which
// may hold the head), the earliest one holding a ':'.  npos when none does.
size_t cut_password_head(const std::vector<std::string>& entries, const std::vector<EntryReading>& readings,
                         size_t last)
{
    size_t head = std::string::npos;
    for (size_t j = last; j-- > 0;) {
        if (holds(entries[j], ':')) head = j;
        const bool piece = readings[j].ends_cut_password || readings[j].continues_password;
        if (holds(entries[j], '@') && !piece) break;
    }
    return head;
}

}  // namespace

std::vector<EntryReading> read_entries(const std::vector<std::string>& entries, EntryForm form)
{
    std::vector<EntryReading> readings;
    std::vector<OwnCredentials> own(entries.size());
    size_t run_end = 0;  // the entries before it may go on with a password
    for (size_t i = 0; i < entries.size(); ++i) {
        EntryReading reading = read_one(entries[i], form, &own[i]);
        reading.continues_password = i < run_end;
        // A password ends at an '@': the run reaches the next entry that
        // holds one, and without one there is nothing to go on with.
        if (reading.misread && i + 1 >= run_end) {
            for (size_t j = i + 1; j < entries.size(); ++j) {
                if (holds(entries[j], '@')) {
                    run_end = j + 1;
                    break;
                }
            }
        }
        reading.host_masked = reading.misread || reading.continues_password;
        reading.user_masked = reading.continues_password && form == EntryForm::server_entry;
        readings.push_back(reading);
    }
    // A password's tail: an entry holding an '@' with no password of its own
    // (a user, or nothing, before the '@'), or that is misread itself.
    for (size_t i = 0; i < entries.size(); ++i) {
        const bool tail = holds(entries[i], '@') && (!own[i].password || readings[i].misread);
        if (!tail) continue;
        const size_t head = cut_password_head(entries, readings, i);
        if (head == std::string::npos) continue;
        readings[i].ends_cut_password = true;
        readings[i].user_masked = readings[i].user_masked || own[i].user;
        for (size_t j = head; j < i; ++j) readings[j].host_masked = true;
    }
    return readings;
}

}  // namespace WOX
