#ifndef ZARN_PRIVATE_URL_AUTHORITY_H
#define ZARN_PRIVATE_URL_AUTHORITY_H

#include <cstddef>
#include <string>

// The one reading of a URL authority "[user[:password]@]host[:port]" that
// the URL splitter (and through it the server-list parser) and the maskers
// of log lines share, so that what a log line hides is exactly what the
// parser takes for the password.  Pure functions; any thread.
namespace WOX {

// Offsets relative to the authority's first byte.  The user information
// runs to the authority's LAST '@': a user name or a password may hold a raw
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

// Where the authority of a text lies: [*begin, *end).  False when it has
// none.  The URL form: after the scheme (the text before the first ':' when
// no '/' comes before it), "//", then up to the first '/', '?' or '#'.
bool url_authority(const std::string& url, size_t* begin, size_t* end);
// A connection-string entry, which the parser reads as a URL with "//" put
// in front unless the entry begins with '/': the authority starts at the
// beginning, or after a leading "//"; an entry that begins with a single '/'
// has none.
bool entry_authority(const std::string& entry, size_t* begin, size_t* end);

}  // namespace WOX

#endif
