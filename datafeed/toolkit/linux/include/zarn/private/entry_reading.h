#ifndef ZARN_PRIVATE_ENTRY_READING_H
#define ZARN_PRIVATE_ENTRY_READING_H

#include <string>
#include <vector>

// The one judgment, shared by the server-list parser and the maskers of its
// log lines, of whether the parser reads a connection-string entry as the
// application meant it.  An entry is meant as "[user[:password]@]host[:port]";
// when it does not read so, what the parser takes for host and port (and, in
// the entries after it, for users) may be pieces of a password, and log lines
// mask them.  Pure functions over texts; any thread.
namespace WOX {

struct EntryReading {
    // The raw '/', '?' and '#' that end its authority before its last '@'
    // (misreading_delimiters, url_authority.h): the ones to escape.
    std::string delimiters;
    // The parser's host and port are not what the entry means: it has such
    // delimiters, or what follows the host's first ':' is no port the system
    // can use (a decimal number from 1 to 65535, or a service name it knows),
    // as when a raw '|' in a password cut the entry short.
    bool misread = false;
    // It follows a misread entry, up to and including the first entry that
    // holds an '@': a password cut at a raw '|' may go on in it, so its user
    // and host may be pieces of that password.
    bool continues_password = false;
};

// Every "|"-separated part of a text, empty ones included.
std::vector<std::string> split_at_bars(const std::string& text);

// True for an entry that names a configuration source (scheme "file" or
// "reg"), which is read as a file, not as a server.
bool names_configuration_source(const std::string& entry);

// One entry on its own (a configuration source is never misread).
EntryReading read_entry(const std::string& entry);

// The entries of a connection string split at "|" (split_at_bars), in order,
// each misread entry carrying on into those after it as above.
std::vector<EntryReading> read_entries(const std::vector<std::string>& entries);

}  // namespace WOX

#endif
