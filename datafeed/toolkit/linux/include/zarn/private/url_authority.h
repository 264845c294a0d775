#ifndef ZARN_PRIVATE_URL_AUTHORITY_H
#define ZARN_PRIVATE_URL_AUTHORITY_H

#include <cstddef>
#include <string>

// The one reading of a URL authority "[user[:password]@]host[:port]" that
// the URL splitter (and through it the server-list parser) and the maskers
// of log lines share, so that a log line hides all the parser takes for the
// password (and more, where it misreads an entry).  Pure functions; any
// thread.
namespace WOX {

// Offsets relative to the authority's first byte (or the entry's: the
// maskers read a whole connection-string entry as one).  The user
// information runs to the LAST '@': a user name or a password may hold a raw
// '@', a host never does.  Within it the first ':' ends the user, so a ':'
// in a user name must be written "%3A"; one in a password may stay raw.
struct AuthorityParts {
    bool has_user_info = false;  // an '@' is there
    size_t at = 0;               // that '@'
    size_t user_end = 0;         // the user is [0, user_end)
    bool has_password = false;   // a ':' comes before the '@'
    size_t password_begin = 0;   // the password is [password_begin, at)
    size_t host_begin = 0;       // the host and port run from here to the end
};
AuthorityParts split_authority(const char* authority, size_t size);

// Where the text after a URL's scheme begins: after the first ':' when no
// '/' stands before it (the scheme is the text before), else at 0.
size_t after_scheme(const std::string& url);
// Where the authority of a text lies: [*begin, *end).  False when it has
// none.  The URL form: after the scheme (the text before the first ':' when
// no '/' comes before it), "//", then up to the first '/', '?' or '#'.
bool url_authority(const std::string& url, size_t* begin, size_t* end);
// A connection-string entry, which the parser reads as a URL with "//" put
// in front unless the entry begins with '/': its authority starts at the
// beginning, or after a leading "//", and ends at the first '/', '?' or '#'.
// The raw '/', '?' and '#' (each once, in that order) that stand before the
// entry's last '@', after a leading "//" or "scheme://", make the parser
// misread it: what it takes for host and port is then a piece of the user
// information, the password's perhaps.  (The "//" of a scheme is no advice
// to give: the user did not mean it as part of a password.)  Empty when no
// such delimiter is there.
std::string misreading_delimiters(const std::string& entry);

// Where a URL's user information may end although the parser reads no user
// information there: its last '@', when it lies beyond the authority the
// parser reads (a raw '/', '?' or '#' in a password ends the authority
// early) and any ':' stands before it, the scheme's included
// ("user:password@host" and "user://pass@host" read as scheme "user").
// npos when the parser's reading of the user information is the only one.
size_t misread_user_info_end(const std::string& url);

}  // namespace WOX

#endif
