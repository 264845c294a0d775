#ifndef ZARN_PRIVATE_SECRET_MASK_H
#define ZARN_PRIVATE_SECRET_MASK_H

#include <cstddef>
#include <ostream>
#include <string>

// What a log line or a printed form shows of texts that may carry a
// credential.  Every printer that can meet a password, passcode, key, token,
// session or cookie goes through these, so no secret reaches a log in clear.
// Pure functions over texts; any thread.
namespace WOX {

class KeyCounter;

namespace secret_mask {

// Shown in place of a secret value.
extern const char kMask[];  // "****"

// The note a dump with masked bytes carries on the line it starts on,
// " (N bytes of secrets shown as '*')": a masked byte shows as a real '*'
// would, and this tells them apart.
std::string hidden_bytes_note(size_t count);

// True for a header field whose value is a credential: a secret's name
// (secret_names::is_secret_name: Authorization, Proxy-Authorization, Cookie,
// Set-Cookie, the passcode services' token and session fields).
bool is_secret_field(const std::string& name);
// The value to print for field `name`: kMask for a secret field.
std::string printable_value(const std::string& name, const std::string& value);
// A raw header line "Name: value" as it may be printed; a line without a
// colon is kept.
std::string printable_header_line(const std::string& line);
// The same for each line of size raw bytes (lines end at LF; a CR before it
// is kept).
std::string printable_header_block(const void* data, size_t size);

// The size bytes of a message body as they may be printed: the value of every
// JSON member with a secret's name (secret_names::is_secret_name, escapes
// decoded) becomes kMask, whatever the blanks around it and whatever the value (an object or
// a list whole).  Other bytes are kept as they are.  A body that is not JSON
// (a cut one) is searched for members as text.
std::string printable_body(const void* data, size_t size);
// The same for a body that must be JSON, failing closed: one that is not
// shows as "(" + size + " bytes, not JSON, not shown)"; an empty one as
// nothing.
std::string printable_json(const void* data, size_t size);

// The URI without the user information of its authority ("user:password@").
// Failing closed (misread_user_info_end, url_authority.h): where an '@'
// follows the authority (a password with a raw '/', '?' or '#' ends the
// authority early, or the user's ':' was read as the scheme's), all between
// the "//" and the last '@' shows as kMask; a URL without an authority that
// holds a ':' before an '@' shows as kMask whole after its scheme.  A mask
// is as many '*' as it hides, when fewer than kMask: the result is never
// longer than the URI.
std::string without_user_info(const std::string& uri);

// A text the library did not write itself (the transfer library's error, a
// server's message) as a log line may show it: every user information in
// it masked, in whatever it stands ("scheme://user:password@host",
// "user:password@host", quoted or not, a password holding blanks).  Failing
// closed, each '@' ends a stretch masked back to its nearest start: after a
// scheme's "//", else after a quote or an opening bracket, else the start of
// its line; a stretch with no ':' in it is read back to the next such start
// (a password may hold those), and one that reaches its line's start
// without a ':' hides no password ("user@host").  A password holding a
// quote, a bracket or "://" before a ':' may show what stands before them.
// A run of masked bytes shows as kMask.
std::string free_text_without_user_info(const std::string& text);

// One entry of a connection string ("user:pw@host:port", "//user:pw@host")
// with all between the first ':' and the entry's last '@' replaced by mask,
// whatever stands before that '@': where the parser misreads the entry
// (misreading_delimiters, url_authority.h) more than its password is hidden,
// never less.  An entry without a ':' before an '@' is kept.
std::string entry_with_masked_password(const std::string& entry, const char* mask);

// A host text the server list holds (a "host[:port]" the parser took from an
// entry, or one given alone) as log lines show it: kMask whole when the
// entry was misread, since its host and port are then pieces of the user
// information; else with any password masked as in an entry.
std::string printable_host(const std::string& host, bool misread);

// A user text (a user, perhaps followed by "-" and a serial) as log lines
// show it.  No user holds a raw ':' in a server entry's syntax: all after
// one is taken for a password written into the user, and shows as kMask.
std::string printable_user(const std::string& user);

// A connection string ("|"-separated entries) as a trace may show the raw
// text: all between its first ':' and its last '@' replaced by kMask.  A
// password may hold a raw '|' (and '@'), so, whichever entries the parser
// makes of the text, any stretch that could hold one is hidden: users and
// hosts before the first ':' and after the last '@', and strings without a
// ':' before an '@', are kept.
std::string with_masked_passwords(const std::string& connection_string);

// "Key: ****, Counter: <counter>": the form in which log and trace lines show
// a key and counter.  (KeyCounter's own operator<< prints the key for the
// application that asks for it.)
struct KeyCounterTrace {
    const KeyCounter& key_counter;
};
std::ostream& operator<<(std::ostream& os, const KeyCounterTrace& trace);

}  // namespace secret_mask
}  // namespace WOX

#endif
