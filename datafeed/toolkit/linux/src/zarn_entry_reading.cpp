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

EntryReading read_entry(const std::string& entry)
{
    EntryReading reading;
    if (names_configuration_source(entry)) return reading;
    reading.delimiters = misreading_delimiters(entry);
    std::string host;
    split_url(make_url_from_connection(entry).c_str(), nullptr, &host, nullptr, nullptr, nullptr, nullptr, nullptr);
    const size_t colon = host.find(':');
    reading.misread = !reading.delimiters.empty() || (colon != std::string::npos && !usable_port(host.substr(colon + 1)));
    return reading;
}

std::vector<EntryReading> read_entries(const std::vector<std::string>& entries)
{
    std::vector<EntryReading> readings;
    size_t run_end = 0;  // the entries before it may go on with a password
    for (size_t i = 0; i < entries.size(); ++i) {
        EntryReading reading = read_entry(entries[i]);
        reading.continues_password = i < run_end;
        // A password ends at an '@': the run reaches the next entry that
        // holds one, and without one there is nothing to go on with.
        if (reading.misread && i + 1 >= run_end) {
            for (size_t j = i + 1; j < entries.size(); ++j) {
                if (entries[j].find('@') != std::string::npos) {
                    run_end = j + 1;
                    break;
                }
            }
        }
        readings.push_back(reading);
    }
    return readings;
}

}  // namespace WOX
