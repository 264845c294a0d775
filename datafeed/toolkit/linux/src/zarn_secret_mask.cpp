#include <zarn/private/secret_mask.h>

#include <zarn/KeyCounter.h>
#include <zarn/private/json_text.h>
#include <zarn/private/secret_names.h>
#include <zarn/private/url_authority.h>
#include <zarn/utils/string.h>

#include <algorithm>
#include <vector>

namespace WOX {
namespace secret_mask {

const char kMask[] = "****";

namespace {

// The closing double quote of a JSON string whose text starts at `from`,
// stepping over escaped characters; npos when the text ends first.
size_t closing_quote(const std::string& text, size_t from)
{
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i;
        }
    }
    return std::string::npos;
}

size_t skip_blanks(const std::string& text, size_t from)
{
    while (from < text.size() && (text[from] == ' ' || text[from] == '\t' || text[from] == '\r' || text[from] == '\n'))
        ++from;
    return from;
}

}  // namespace

std::string hidden_bytes_note(size_t count)
{
    return " (" + std::to_string(count) + " bytes of secrets shown as '*')";
}

bool is_secret_field(const std::string& name)
{
    return secret_names::is_secret_name(name);
}

std::string printable_value(const std::string& name, const std::string& value)
{
    return is_secret_field(name) ? std::string(kMask) : value;
}

std::string printable_header_line(const std::string& line)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos || !is_secret_field(line.substr(0, colon))) return line;
    return line.substr(0, colon + 1) + ' ' + kMask;
}

std::string printable_header_block(const void* data, size_t size)
{
    const std::string block(static_cast<const char*>(data), size);
    std::string out;
    out.reserve(size);
    for (size_t begin = 0; begin < size;) {
        const size_t lf = std::min(block.find('\n', begin), size);
        size_t end = lf;
        if (end > begin && block[end - 1] == '\r') --end;
        out += printable_header_line(block.substr(begin, end - begin));
        out.append(block, end, lf < size ? lf + 1 - end : lf - end);
        begin = lf + 1;
    }
    return out;
}

std::string printable_json(const void* data, size_t size)
{
    if (size == 0) return std::string();
    std::string shown;
    if (json_text::mask_members(static_cast<const char*>(data), size, secret_names::is_secret_name, &shown)) return shown;
    return "(" + std::to_string(size) + " bytes, not JSON, not shown)";
}

std::string printable_body(const void* data, size_t size)
{
    std::string shown;
    if (json_text::mask_members(static_cast<const char*>(data), size, secret_names::is_secret_name, &shown)) return shown;
    // Not JSON, or cut short: members are looked for as text.
    std::string text(static_cast<const char*>(data), size);
    size_t pos = text.find('"');
    while (pos != std::string::npos) {
        const size_t name_end = closing_quote(text, pos + 1);
        if (name_end == std::string::npos) break;
        size_t value = skip_blanks(text, name_end + 1);
        if (value >= text.size() || text[value] != ':') {
            pos = text.find('"', name_end + 1);
            continue;
        }
        value = skip_blanks(text, value + 1);
        size_t value_end;  // one past the value's last byte, its quote excluded
        if (value < text.size() && text[value] == '"') {
            ++value;
            value_end = closing_quote(text, value);
            if (value_end == std::string::npos) value_end = text.size();
        } else {
            value_end = text.find_first_of(",}] \t\r\n", value);
            if (value_end == std::string::npos) value_end = text.size();
        }
        if (secret_names::is_secret_name(text.substr(pos + 1, name_end - pos - 1))) {
            text.replace(value, value_end - value, kMask);
            value_end = value + sizeof kMask - 1;
        }
        pos = text.find('"', value_end + 1);
    }
    return text;
}

std::string without_user_info(const std::string& uri)
{
    size_t begin = 0;
    size_t end = 0;
    const bool has_authority = url_authority(uri, &begin, &end);
    const size_t at = misread_user_info_end(uri);
    if (at != std::string::npos) {
        // A ':' before an '@' the parser does not take as the end of the
        // user information: the password may run to that '@' (a raw '/',
        // '?' or '#' in it ends the authority early), or, without an
        // authority, anywhere, so all after the scheme goes.
        const size_t hide_end = has_authority ? at : uri.size();
        if (!has_authority) begin = after_scheme(uri);
        // Never longer than what it hides: a masked text does not grow.
        return uri.substr(0, begin) + std::string(kMask, std::min(hide_end - begin, sizeof kMask - 1)) +
               uri.substr(hide_end);
    }
    if (!has_authority) return uri;
    const AuthorityParts parts = split_authority(uri.data() + begin, end - begin);
    if (!parts.has_user_info) return uri;
    return uri.substr(0, begin) + uri.substr(begin + parts.host_begin);
}

namespace {

bool opens_a_text(char c)
{
    return c == '"' || c == '\'' || c == '`' || c == '<' || c == '(' || c == '[' || c == '{';
}

// Where the user information ending at the '@' at `at` begins, or npos
// when the stretch before it holds no ':' and so no password.
size_t user_info_start(const std::string& text, size_t at)
{
    const size_t newline = text.rfind('\n', at);
    const size_t line_start = newline == std::string::npos ? 0 : newline + 1;
    size_t i = at;
    bool colon = false;
    while (i > line_start) {
        const char c = text[i - 1];
        if (c == ':') colon = true;
        const bool scheme_slashes = c == '/' && i >= line_start + 3 && text[i - 2] == '/' && text[i - 3] == ':';
        if (scheme_slashes && colon) return i;
        if (opens_a_text(c) && colon) return i;
        --i;
    }
    return colon ? line_start : std::string::npos;
}

}  // namespace

std::string free_text_without_user_info(const std::string& text)
{
    std::vector<bool> hidden(text.size(), false);
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
        const size_t start = user_info_start(text, at);
        if (start == std::string::npos) continue;
        for (size_t i = start; i < at; ++i) hidden[i] = true;
    }
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (!hidden[i])
            out += text[i];
        else if (i == 0 || !hidden[i - 1])
            out += kMask;
    }
    return out;
}

std::string entry_with_masked_password(const std::string& entry, const char* mask)
{
    // The whole entry is read as user information up to its last '@', not
    // only the authority the parser sees: where a raw '/', '?' or '#' ends
    // that authority early, the parser's reading would leave the password's
    // tail out of the mask.
    const AuthorityParts parts = split_authority(entry.data(), entry.size());
    if (!parts.has_password) return entry;
    return entry.substr(0, parts.password_begin) + mask + entry.substr(parts.at);
}

std::string printable_host(const std::string& host, bool misread)
{
    return misread ? std::string(kMask) : entry_with_masked_password(host, kMask);
}

std::string printable_user(const std::string& user)
{
    const size_t colon = user.find(':');
    return colon == std::string::npos ? user : user.substr(0, colon + 1) + kMask;
}

std::string with_masked_passwords(const std::string& connection_string)
{
    // A password may hold a raw '|' and '@': whichever entries the parser
    // makes of the text, a password may run from any ':' to any later '@',
    // so the text is masked as one entry.
    return entry_with_masked_password(connection_string, kMask);
}

std::ostream& operator<<(std::ostream& os, const KeyCounterTrace& trace)
{
    return os << "Key: " << kMask << ", Counter: " << trace.key_counter.get_counter();
}

}  // namespace secret_mask
}  // namespace WOX
