// Texts from a hostile peer on their way to a log: a response body, a header
// block and a URI, masked the way the printers mask them.  The masked forms
// keep the line structure of a header block and never grow a URI.
//
// The same bytes also make a server entry of a user, a password of any
// bytes and a host, perhaps behind a scheme and before a second entry: no
// part (four bytes or more) of the password shows in the masked connection
// string nor in the user and host the parser takes, beyond the parts that
// the same texts show with a password of one plain letter.
#include <zarn/private/ServerList.h>
#include <zarn/private/secret_mask.h>
#include <zarn/private/url_authority.h>
#include <zarn/utils/string.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace WOX;

namespace {

// The text without the bytes given, nor zero bytes (a C string ends there).
std::string without(std::string text, const char* bytes)
{
    text.erase(std::remove_if(text.begin(), text.end(),
                              [bytes](char c) { return c == '\0' || std::strchr(bytes, c) != nullptr; }),
               text.end());
    return text;
}

// A connection string ends an entry at every '|', so a password writes it
// "%7C"; a C string ends at a zero byte.
std::string written_password(const std::string& password)
{
    std::string out;
    for (char c : password) {
        if (c == '|')
            out += "%7C";
        else if (c != '\0')
            out += c;
    }
    return out;
}

typedef std::vector<std::string> Texts;

// Per entry of a connection string, "user@host" as the connection's log
// lines show what the parser takes (the host masked when misread), or with
// the host's place masked whatever it is.
Texts parsed_entries(const std::string& connection_string, bool host_masked)
{
    Texts out;
    for (size_t start = 0, bar = 0; bar != std::string::npos; start = bar + 1) {
        bar = connection_string.find('|', start);
        const std::string entry = connection_string.substr(start, bar - start);
        std::string host;
        std::string user;
        split_url(make_url_from_connection(entry).c_str(), nullptr, &host, &user, nullptr, nullptr, nullptr,
                  nullptr);
        const bool misread = !misreading_delimiters(entry).empty();
        const std::string shown_host =
            host_masked ? std::string(secret_mask::kMask) : secret_mask::printable_host(host, misread);
        out.push_back(user + "@" + shown_host);
    }
    return out;
}

// All that log lines may show of a connection string: the string masked,
// and the user and host the parser takes from each entry.
Texts shown(const std::string& connection_string)
{
    Texts out = parsed_entries(connection_string, false);
    out.push_back(secret_mask::with_masked_passwords(connection_string));
    return out;
}

bool found_in(const Texts& texts, const std::string& part)
{
    for (const std::string& text : texts) {
        if (text.find(part) != std::string::npos) return true;
    }
    return false;
}

struct EntryParts {
    std::string prefix, user, host, second;

    std::string text(const std::string& password) const
    {
        const std::string entry = user + ":" + password + "@" + host;
        if (second.empty()) return prefix + entry;
        return prefix + entry + "|" + (second == "=" ? entry : second);
    }
};

// Flags, the user's and the host's lengths, then user, host and password.
void check_entry(const std::vector<unsigned char>& bytes)
{
    if (bytes.size() < 3) return;
    static const char* const kPrefixes[] = {"", "//", "tcp://", "/"};
    static const char* const kSeconds[] = {"", "127.0.0.2:1", "=", "bob@127.0.0.2:1"};
    const std::string rest(bytes.begin() + 3, bytes.end());
    const size_t user_size = std::min<size_t>(bytes[1] % 16, rest.size());
    const size_t host_size = std::min<size_t>(bytes[2] % 24, rest.size() - user_size);
    EntryParts parts;
    parts.prefix = kPrefixes[bytes[0] & 3];
    parts.second = kSeconds[(bytes[0] >> 2) & 3];
    // A ':' in a user and an '@' in a host are written "%XX": raw, they
    // would be part of the password.
    parts.user = without(rest.substr(0, user_size), ":|");
    parts.host = without(rest.substr(user_size, host_size), "@|");
    const std::string password = written_password(rest.substr(user_size + host_size));

    const Texts out = shown(parts.text(password));
    // The parser's user is always some of the user's bytes, whatever the
    // password: its line with the host masked is fixed text too.
    Texts context = shown(parts.text("x"));
    for (const std::string& line : parsed_entries(parts.text(password), true)) context.push_back(line);
    for (size_t at = 0; at + 4 <= password.size(); ++at) {
        for (size_t n = 4; at + n <= password.size(); ++n) {
            const std::string part = password.substr(at, n);
            if (!found_in(out, part)) break;
            if (!found_in(context, part)) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so AddressSanitizer sees any read past the end.
    const std::vector<unsigned char> bytes(data, data + size);
    secret_mask::printable_body(bytes.data(), bytes.size());

    const std::string block = secret_mask::printable_header_block(bytes.data(), bytes.size());
    const std::string input(bytes.begin(), bytes.end());
    if (std::count(block.begin(), block.end(), '\n') != std::count(input.begin(), input.end(), '\n')) std::abort();

    if (secret_mask::without_user_info(input).size() > input.size()) std::abort();

    check_entry(bytes);
    return 0;
}
