/*
 * Lists the spellings in which a password may turn up in text: as given, percent-decoded,
 * percent-encoded with either case of hex digits, and cut into pieces. user_info_forms() first
 * finds likely passwords in a '|'-separated list of user:password@host entries, reading ambiguous
 * ones in more than one way, and passes each to forms_of(). Lists may hold duplicates.
 */
#include <zarn/private/secret_forms.h>

#include <zarn/utils/string.h>

#include <algorithm>
#include <cctype>

namespace WOX {
namespace secret_forms {

namespace {

// Where a misread entry, a URL reading or a configuration expansion may cut
// a password.
const char kCuts[] = "|@/?#% ";

std::string percent_decoded(std::string text)
{
    unescape_url(text);
    return text;
}

std::string percent_encoded(const std::string& text, const char* digits)
{
    std::string out;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // These characters stand for themselves in a URL; all others are escaped, so "a/b" becomes
        // "a%2Fb" or "a%2fb" depending on digits.
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += digits[u >> 4];
            out += digits[u & 15];
        }
    }
    return out;
}

void add_form(std::vector<std::string>& forms, const std::string& form)
{
    if (form.size() >= kMinPiece) forms.push_back(form);
}

void add_pieces(std::vector<std::string>& forms, const std::string& text)
{
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find_first_of(kCuts, begin);
        if (end == std::string::npos) end = text.size();
        // A text without any cut is skipped, as forms_of() has already added it whole.
        // "first/second" offers "first" and "second", each subject to the length limit of
        // add_form().
        if (begin != 0 || end != text.size()) add_form(forms, text.substr(begin, end - begin));
        begin = end + 1;
    }
}

bool is_port(const std::string& text)
{
    // The limit of five digits also keeps std::stoul from overflowing.
    if (text.empty() || text.size() > 5) return false;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    const unsigned long value = std::stoul(text);
    return value >= 1 && value <= 65535;
}

// A stretch that may be a password, and whether its pieces are kept too.
struct Stretch {
    std::string text;
    bool with_pieces;
};

std::vector<Stretch> user_info_stretches(const std::string& text)
{
    std::vector<Stretch> found;
    // head means an entry with a ':' but no '@' came last, perhaps the start of a password holding
    // a raw '|'. entry means a complete user:password@host came last.
    enum class Open { none, head, entry };
    Open open = Open::none;
    std::string pending;  // the text of an open stretch
    bool opens_with_port = false;
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find('|', begin);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(begin, end - begin);
        begin = end + 1;
        const size_t at = entry.rfind('@');
        const size_t colon = entry.find(':');
        const bool has_at = at != std::string::npos;
        const bool has_colon_before_at = colon != std::string::npos && (!has_at || colon < at);
        if (has_at && has_colon_before_at) {
            // Whichever ':' ends the user, the rest up to the '@' is the password.
            const std::string user_info = entry.substr(0, at);
            // For "a:b:c@h" this records both "b:c" and "c".
            for (size_t c = user_info.find(':'); c != std::string::npos; c = user_info.find(':', c + 1))
                found.push_back({user_info.substr(c + 1), true});
            open = Open::entry;
            // The '@' just used may itself belong to the password, so the text after the first ':'
            // stays open. "u:p@q|r@h" yields "p" here and "p@q|r" at the next entry.
            pending = entry.substr(colon + 1);
            opens_with_port = false;
        } else if (has_at) {
            // A user without a password: the tail of one cut by a raw '|'?
            if (open != Open::none) found.push_back({pending + "|" + entry.substr(0, at), !opens_with_port});
            open = Open::none;
        } else if (colon != std::string::npos) {
            if (open == Open::head) {
                // The whole entry is joined on, its own ':' included, because the password may
                // contain one.
                pending += "|" + entry;
            } else {
                open = Open::head;
                pending = entry.substr(colon + 1);
                // In "h:8080|user@h2" the opening may be just a host and port. "8080|user" is then
                // recorded whole, but its pieces are not, so the port and user name do not count
                // as passwords by themselves.
                opens_with_port = is_port(pending);
            }
        } else if (open == Open::head) {
            pending += "|" + entry;
        } else {
            open = Open::none;
        }
    }
    return found;
}

}  // namespace

std::vector<std::string> forms_of(const std::string& password, bool with_pieces)
{
    std::vector<std::string> forms;
    // Where decoding changes nothing, both rounds of the loop add the same forms.
    const std::string decoded = percent_decoded(password);
    for (const std::string* text : {&password, &decoded}) {
        add_form(forms, *text);
        if (with_pieces) add_pieces(forms, *text);
        add_form(forms, percent_encoded(*text, "0123456789ABCDEF"));
        add_form(forms, percent_encoded(*text, "0123456789abcdef"));
    }
    return forms;
}

std::vector<std::string> user_info_forms(const std::string& text)
{
    std::vector<std::string> forms;
    // Without an '@' no stretch could be recorded, so the scan is skipped.
    if (text.find('@') == std::string::npos) return forms;
    for (const Stretch& stretch : user_info_stretches(text)) {
        const std::vector<std::string> more = forms_of(stretch.text, stretch.with_pieces);
        forms.insert(forms.end(), more.begin(), more.end());
    }
    return forms;
}

}  // namespace secret_forms
}  // namespace WOX
