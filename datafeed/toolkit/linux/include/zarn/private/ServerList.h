#ifndef ZARN_PRIVATE_SERVERLIST_H
#define ZARN_PRIVATE_SERVERLIST_H

#include <zarn/detail/rt_errno.h>
#include <zarn/private/ConnectionInfo.h>

#include <string>
#include <vector>

// Server lists from the texts an application gives: connection strings,
// host/user/password triples and passcode accounts, and the list back as
// text.  The functions work on a list the caller owns and take no lock: the
// connection calls them with its own lock held, so the list it keeps never
// changes under a running connect.  They read the process-wide properties
// (which take the property store's lock, innermost), configuration files and
// the passcode counter file.  Failures are logged at error level and
// returned as an rt_errno, or as the configuration reader's error number
// (positive) for a configuration file that cannot be read.
//
// Log and trace lines never show a password or a passcode key: "***" stands
// for one that is set.  Every setter reads its entries with one judgment
// (entry_reading.h): an entry it misreads, or that may hold the tail of a
// password cut at a raw '|', is warned about by its number, and its host,
// with the users and hosts that may carry pieces of that password, shows
// masked; so does a host read from a property cut to its limit, which is
// warned about too.
namespace WOX {

// An entry of a connection string in the URL form split_url reads: "//" in
// front unless the entry starts with "/", every "+" written as "%2B" so that
// it stays a "+" after unescaping.
std::string make_url_from_connection(const std::string& entry);

// Appends the entries of a connection string to list: entries separated by
// "|", each "[//][user[-serial][:password]@]host[:port]" with "%XX" escapes,
// or "file:" (or "reg:") naming a configuration file whose RT_CONNECTION is
// read as a connection string in place of the entry, or whose RT_HOST,
// RT_USER and RT_PASSWD make one entry.  An entry without a user takes the
// user and password of the list's first entry.  Stops at the first failure,
// keeping the entries appended before it: the reader's error number for a
// file that cannot be read, RT_E_INVAL for an entry without a host and for
// files whose RT_CONNECTION leads back to a file being read.
rt_errno parse_connection_info(const char* uri, std::vector<ConnectionInfo>& list);

// Replaces list with the entries of a connection string (partial on
// failure, as above).  A null uri acts as set_server_list(list, nullptr,
// nullptr, nullptr).
rt_errno set_server_list(std::vector<ConnectionInfo>& list, const char* uri);

// Replaces list with one entry: host, user (split at its first "-" into user
// and serial) and password taken verbatim from the arguments; a null one
// comes from the property RT_HOST, RT_USER or RT_PASSWD, else from the
// single entry in the property RT_CONNECTION.  RT_E_INVAL, list unchanged,
// when no host results.
rt_errno set_server_list(std::vector<ConnectionInfo>& list, const char* host, const char* usr, const char* pass);

// What an application gives for a passcode account.  host_port may list
// several hosts separated by "|".  file_name is the base name of the counter
// and session files (a final ".data" in any case is dropped); they live in
// path, or in the working directory when path is null or empty.
struct PasscodeAccount {
    const char* host_port;
    const char* user;
    const char* file_name;
    const char* key;
    const char* counter;
    const char* path;
    bool force_input;      // key and counter replace what the counter file holds
    bool machine_account;
};

// Replaces list with one passcode entry per host.  Without force_input an
// existing counter file supplies key and counter (the arguments may then be
// null); otherwise the arguments are written to a new counter file.
// RT_E_INVAL with the list unchanged when host_port, user or file_name is
// null or force_input lacks key or counter; RT_E_INVAL with the list empty
// when key or counter is missing or the counter file cannot be written.
rt_errno set_server_list(std::vector<ConnectionInfo>& list, const PasscodeAccount& account);

// Host texts taken whole (a passcode account's "|"-separated hosts, or with
// one_host the single host of the three-value form) as log lines show them:
// each judged as the setters judge it (entry_reading.h), secret_mask::kMask
// where it may hold a piece of a password.
std::string printable_hosts(const std::string& hosts, bool one_host);

// The list as text: per entry user ["-" serial], then ":" password, or the
// non-empty ones of ":" file name, ":" key, ":" counter, then "@" when
// anything came before, the host; entries joined by "|".  Passwords, keys
// and counters appear in clear: the text is the application's, never
// logged.
std::string server_list_text(const std::vector<ConnectionInfo>& list);

}  // namespace WOX

#endif
