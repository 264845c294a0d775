// Texts from a hostile peer on their way to a log: a response body, a header
// block and a URI, masked the way the printers mask them.  The masked forms
// keep the line structure of a header block and never grow a URI.
//
// The same bytes also make a credential of a user, a password of any bytes
// but '*' ('|', '@', ':', '/' and the like included) and a host, written as a server
// entry (perhaps behind a scheme and before a second entry) and as a URL
// (perhaps without "//", perhaps with a path or query): no part (four bytes
// or more) of the password shows in what the maskers of URLs and of raw
// connection strings return, nor in the users and hosts the server-list
// parser's log lines show, beyond the parts that the user, the host and the
// same texts with a password of one plain letter show as well.
#include <zarn/Logger.h>
#include <zarn/private/ConnectionInfo.h>
#include <zarn/private/ServerList.h>
#include <zarn/private/entry_reading.h>
#include <zarn/private/secret_mask.h>

#include "log_pieces.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace WOX;

namespace {

// The password as a connection string that the parser reads as one entry
// carries it: every '|' written "%7C".
std::string escaped_bars(const std::string& password)
{
    std::string out;
    for (char c : password) {
        if (c == '|')
            out += "%7C";
        else
            out += c;
    }
    return out;
}

using zarn_fuzz::check_hidden;
using zarn_fuzz::Credential;
using zarn_fuzz::Texts;

// What the maskers of raw texts show of a credential.
Texts masked(const Credential& c, const std::string& password)
{
    return {secret_mask::with_masked_passwords(c.entries(password)), secret_mask::without_user_info(c.url(password))};
}

// "user@host" of each entry the parser makes of a connection string, as its
// log lines show them, or "user@" alone for users_only.  Nothing for a text
// that names a configuration source, which would be read as a file.
Texts parsed(const std::string& connection_string, bool users_only)
{
    Texts out;
    for (const std::string& entry : split_at_bars(connection_string)) {
        if (names_configuration_source(entry)) return out;
    }
    std::vector<ConnectionInfo> list;
    parse_connection_info(connection_string.c_str(), list);
    for (const ConnectionInfo& entry : list)
        out.push_back(entry.printable_user() + "@" + (users_only ? std::string() : entry.printable_host()));
    return out;
}

void check_credential(const std::vector<unsigned char>& bytes)
{
    Credential c;
    std::string password;
    if (!zarn_fuzz::read_credential(bytes, &c, &password)) return;

    Texts context = masked(c, "x");
    for (const std::string& text : {c.user, c.host, c.prefix, c.second, c.suffix}) context.push_back(text);
    // The texts around the password; where a password's "//" is read as a
    // URL's (its user then read as the scheme), the "//" around the user and
    // the host; the second entry's line without a user.
    for (const std::string& text : {c.entries(secret_mask::kMask), c.url(secret_mask::kMask), "//" + c.host,
                                    c.prefix + c.user + "://", "@" + c.second})
        context.push_back(text);
    check_hidden(password, masked(c, password), context);

    // The parser reads a password with a raw '|' as pieces of several
    // entries, whose hosts and users no one can tell from real ones unless
    // they are misread; written "%7C", it reads as one.  Its users are some
    // of the user's bytes, decoded, whatever the password.
    const std::string one_entry = c.entries(escaped_bars(password));
    Texts parse_context = parsed(c.entries("x"), false);
    for (const std::string& text : parsed(one_entry, true)) parse_context.push_back(text);
    parse_context.insert(parse_context.end(), context.begin(), context.end());
    check_hidden(password, parsed(one_entry, false), parse_context);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (Logger::log_level(ZARN_LOG_NONE), true);
    (void)quiet;
    // An exact-size copy, so AddressSanitizer sees any read past the end.
    const std::vector<unsigned char> bytes(data, data + size);
    secret_mask::printable_body(bytes.data(), bytes.size());

    const std::string block = secret_mask::printable_header_block(bytes.data(), bytes.size());
    const std::string input(bytes.begin(), bytes.end());
    if (std::count(block.begin(), block.end(), '\n') != std::count(input.begin(), input.end(), '\n')) std::abort();

    if (secret_mask::without_user_info(input).size() > input.size()) std::abort();

    check_credential(bytes);
    return 0;
}
