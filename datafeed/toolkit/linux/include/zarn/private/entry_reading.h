#ifndef ZARN_PRIVATE_ENTRY_READING_H
#define ZARN_PRIVATE_ENTRY_READING_H

#include <string>
#include <vector>

// The one judgment, shared by every setter of a server list and by the
// maskers of its log lines, of whether the entries the setter reads are what
// the application meant.  An entry is meant as "[user[:password]@]host[:port]"
// (or "host[:port]" where a host is taken whole); when it does not read so,
// what the setter takes for host and port (and, in the entries after it, for
// users) may be pieces of a password, and log lines mask them.  Pure
// functions over texts; any thread.
namespace WOX {

// How a setter reads the text of an entry.
enum class EntryForm {
    server_entry,  // "[//][user[:password]@]host[:port]" split as a URL, or a "file:"/"reg:" source
    host,          // "host[:port]" taken whole: a passcode account's hosts, a host given alone
};

struct EntryReading {
    // The raw '/', '?' and '#' that end its authority before its last '@'
    // (misreading_delimiters, url_authority.h): the ones to escape.
    std::string delimiters;
    // The setter's host and port are not what the entry means: it has such
    // delimiters, or what follows the host's first ':' is no port the system
    // can use (a decimal number from 1 to 65535, or a service name it knows),
    // as when a raw '|' in a password cut the entry short; a host taken
    // whole that holds an '@' holds user information.
    bool misread = false;
    // It follows a misread entry, up to and including the first entry that
    // holds an '@': a password cut at a raw '|' may go on in it, so its user
    // and host may be pieces of that password.
    bool continues_password = false;
    // It holds an '@' and no password of its own (or is misread), and
    // entries before it hold a ':' (going back over entries without an '@'
    // to the first that holds one): they may read as "user:head", "piece"
    // and "tail@host" of one password cut at raw '|' (as in
    // "jdoe:6681|tail@host" or "jdoe:pw@piece|tail@host").  Its user and
    // the hosts of those entries, from the first holding a ':', may be
    // pieces of that password.
    bool ends_cut_password = false;
    // What its log lines may show: the host (or, for a configuration
    // source, its name) and the user.
    bool host_masked = false;
    bool user_masked = false;
};

// Every "|"-separated part of a text, empty ones included.
std::vector<std::string> split_at_bars(const std::string& text);

// True for an entry that names a configuration source (scheme "file" or
// "reg"), which is read as a file, not as a server.
bool names_configuration_source(const std::string& entry);

// The entries of one list (a connection string split at "|", a passcode
// account's hosts, or a single entry), in order, each judged on its own and
// together with those before and after it as above.  A configuration source
// is never misread.
std::vector<EntryReading> read_entries(const std::vector<std::string>& entries, EntryForm form);

}  // namespace WOX

#endif
