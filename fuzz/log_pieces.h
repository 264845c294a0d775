#ifndef ZARN_FUZZ_LOG_PIECES_H
#define ZARN_FUZZ_LOG_PIECES_H

// What the fuzz targets of the maskers share: a credential made of fuzz
// bytes, a check that texts hide its password (the tests' own search), and
// the parts of the logger's lines that come from the texts it was given
// (the library's own words around them, which a password may share by
// chance, left out).  The logger's lines are captured as the tests capture
// them (stderr_capture.h).

#include "log_secrets.h"
#include "stderr_capture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace zarn_fuzz {

typedef std::vector<std::string> Texts;

// The text without the bytes given, nor zero bytes (a C string ends there).
inline std::string without(std::string text, const char* bytes)
{
    text.erase(std::remove_if(text.begin(), text.end(),
                              [bytes](char c) { return c == '\0' || std::strchr(bytes, c) != nullptr; }),
               text.end());
    return text;
}

// A user, a host and a password written as a server entry (perhaps behind
// a scheme and before a second entry) and as a URL (perhaps with a path or
// query).
struct Credential {
    std::string prefix, user, host, second, suffix;

    std::string entries(const std::string& password) const
    {
        const std::string entry = user + ":" + password + "@" + host;
        if (second.empty()) return prefix + entry;
        return prefix + entry + "|" + (second == "=" ? entry : second);
    }
    std::string url(const std::string& password) const
    {
        return prefix + user + ":" + password + "@" + host + suffix;
    }
};

// The credential bytes make: flags, the user's and the host's lengths,
// then user, host and password.  False when they are too few.
inline bool read_credential(const std::vector<unsigned char>& bytes, Credential* c, std::string* password)
{
    if (bytes.size() < 3) return false;
    static const char* const kPrefixes[] = {"", "//", "tcp://", "/", "http://", "http:", "ftp:/", "http://u@"};
    static const char* const kSeconds[] = {"", "127.0.0.2:1", "=", "bob@127.0.0.2:1"};
    static const char* const kSuffixes[] = {"", "/cfg", "?q=a@b", "#f"};
    const std::string rest(bytes.begin() + 3, bytes.end());
    const size_t user_size = std::min<size_t>(bytes[1] % 16, rest.size());
    const size_t host_size = std::min<size_t>(bytes[2] % 24, rest.size() - user_size);
    c->prefix = kPrefixes[bytes[0] & 7];
    c->second = kSeconds[(bytes[0] >> 3) & 3];
    c->suffix = kSuffixes[(bytes[0] >> 5) & 3];
    // A ':' in a user and an '@' in a host are written "%XX": raw, they
    // would be part of the password.  A '|' in either would make another
    // entry: the parser's reading of those is fixed text.
    c->user = without(rest.substr(0, user_size), ":|");
    c->host = without(rest.substr(user_size, host_size), "@|");
    // Any byte but the mask's own: a mask cannot be told from a password of
    // asterisks.
    *password = without(rest.substr(user_size + host_size), "*");
    return true;
}

// Aborts, naming it, when out shows a part of the password (as short as
// the log's last mask hides) that context does not.
inline void check_hidden(const std::string& password, const Texts& out, const Texts& context)
{
    const Texts shown = zarn_test::secret_parts_in(out, {password}, context);
    if (shown.empty()) return;
    for (const std::string& text : out) {
        if (text.find(shown.front()) != std::string::npos)
            std::fprintf(stderr, "password part [%s] shown in [%s]\n", shown.front().c_str(), text.c_str());
    }
    std::abort();
}

inline bool starts_with(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

// A line's text after its header ("LEVEL[time] file.cpp:line", then
// "t:0x.. ", "cat:.. ", "flt:.. " where present); the whole line when it
// has no header.
inline std::string message_of(const std::string& line)
{
    size_t at = line.find(".cpp:");
    if (at == std::string::npos) return line;
    at += 5;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    if (at < line.size() && line[at] == ' ') ++at;
    for (const char* tag : {"t:0x", "cat:", "flt:"}) {
        if (line.compare(at, std::string(tag).size(), tag) != 0) continue;
        const size_t blank = line.find(' ', at);
        at = blank == std::string::npos ? line.size() : blank + 1;
    }
    return line.substr(at);
}

// The messages the library writes in its own words only, each following
// "Server entry N": set by learn_fixed_texts.
inline std::set<std::string>& fixed_texts()
{
    static std::set<std::string> texts;
    return texts;
}

// Learns the texts of the lines of `log` that follow "Server entry N".
inline void learn_fixed_texts(const std::string& log)
{
    size_t start = 0;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string message = message_of(log.substr(start, end - start));
        if (!starts_with(message, "Server entry ")) continue;
        size_t at = 13;
        while (at < message.size() && message[at] >= '0' && message[at] <= '9') ++at;
        fixed_texts().insert(message.substr(at));
    }
}

// The parts of each line of a captured log that come from what the library
// was given: a trace's user and host, an error's entry, a variable's name;
// a line of a form not known here whole.  A warning about an entry must be
// one of the fixed texts, else this aborts: it names the entry by number
// alone.
inline Texts given_parts(const std::string& log)
{
    Texts parts;
    size_t start = 0;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos || start < log.size(); start = end + 1) {
        if (end == std::string::npos) end = log.size();
        const std::string message = message_of(log.substr(start, end - start));
        if (starts_with(message, "Server entry ")) {
            size_t at = 13;
            while (at < message.size() && message[at] >= '0' && message[at] <= '9') ++at;
            if (at == 13 || !fixed_texts().count(message.substr(at))) std::abort();
            continue;
        }
        bool known = false;
        // "{user}:{***}@host", the secret masked or empty.
        for (const char* trace : {"parse_connection_info {", "set_connection {"}) {
            if (!starts_with(message, trace)) continue;
            for (const char* secret : {"}:{***}@", "}:{}@"}) {
                const size_t at = message.rfind(secret);
                if (at == std::string::npos || at < std::string(trace).size()) continue;
                parts.push_back(message.substr(std::string(trace).size(), at - std::string(trace).size()));
                parts.push_back(message.substr(at + std::string(secret).size()));
                known = true;
                break;
            }
        }
        // The library's words before and after what it was given; a line
        // of its own words alone gives nothing.
        static const struct {
            const char *head, *tail;
        } kForms[] = {
            {"Retrieving RT_CONNECTION from: ", ""},
            {"Unable to open:", ""},
            {"RT_CONNECTION leads back to a file already being read: ", ""},
            {"Unknown variable in ", " (a '%' that starts no variable is written '%%')"},
            {"Unterminated variable in ", ""},
            {"Cycle detected. Visited ", " twice in call stack."},
            {"Variables nested too deep in ", ""},
            {"Variable expansion too long in ", ""},
            {"Property ", " is longer than the limit of "},
            {"Created a new counter file ", ""},
            {"Flag force_input is set to true, will use the inputted counter value and overwrite the value in current "
             "counter file if it exists",
             ""},
            {"host name not specified", ""},
            {"Found an existing counter file, use the values in the file instead. If this is not desired, pls set the "
             "flag force_input as true",
             ""},
        };
        for (const auto& form : kForms) {
            if (known || !starts_with(message, form.head)) continue;
            std::string part = message.substr(std::string(form.head).size());
            if (*form.tail != '\0') {
                const size_t tail = part.rfind(form.tail);
                if (tail == std::string::npos) continue;
                part.erase(tail);
            }
            parts.push_back(part);
            known = true;
        }
        if (!known) parts.push_back(message);
    }
    return parts;
}

}  // namespace zarn_fuzz

#endif
