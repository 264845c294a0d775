#ifndef ZARN_PRIVATE_SECRET_FORMS_H
#define ZARN_PRIVATE_SECRET_FORMS_H

#include <cstddef>
#include <string>
#include <vector>

// The texts the log's last mask hides for one secret: every form in which
// the library could write it, and the passwords a text's user information
// may carry.  Pure functions over texts; any thread.
namespace WOX {
namespace secret_forms {

// The shortest form or piece that is kept: it cannot hold a four-byte
// piece of a password, and masking every two-letter word would wreck the
// log.
const size_t kMinPiece = 4;

// A password as given, percent-decoded by the URL parser's own decoder
// ('+' is a blank), percent-encoded in upper- and lower-case hex, and, with
// pieces, the pieces a '|', '@', '/', '?', '#', '%' or blank cuts each of
// those into when an entry is misread or a configuration expands a '%'.
// Forms shorter than kMinPiece are left out; a form may repeat.
std::vector<std::string> forms_of(const std::string& password, bool with_pieces = true);

// The forms of every password a text may carry in user information: a URL
// ("scheme://user:password@host"), a server entry or a list of them
// ("user:password@host|..."), a proxy or service host, any setting's value.
// Read to fail closed: every stretch after a ':' up to an entry's last '@',
// and the stretches a raw '|' may have cut out of one password: an entry
// with a ':' and no '@' up to the next entry with an '@', and an entry with
// a password up to the user of an entry without one.  A stretch that opens
// with a port ("host:6681|alice@host2") reads as two entries as well as it
// reads as one password: it is kept whole, without the pieces that would
// hide that port and that user everywhere.  A text without an '@' carries
// nothing.
std::vector<std::string> user_info_forms(const std::string& text);

}  // namespace secret_forms
}  // namespace WOX

#endif
