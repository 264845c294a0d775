// Connection strings of arbitrary bytes: no crash, every entry taken has a
// host, and the list prints back.  Inputs with an entry naming a
// configuration source are skipped so that runs never depend on the files
// around.
//
// The same bytes also make a credential: flags, the user's and the host's
// lengths, then user, host and a password of any bytes but '*' (the mask's
// own), raw '|', '@', ':', '/' and '%' included.  Written as a connection
// entry, it goes to every setter of a server list: as a connection string,
// as the host the three-value form takes whole, as the RT_CONNECTION
// property, as a passcode account's hosts, and as RT_CONNECTION in a
// configuration text read with expansion (with each '%' written "%%", and
// as it is where that holds no '%' pair); and through the consumer's traces
// of those calls.  No part (four bytes or more) of the password shows in
// what the logger writes of it, beyond the parts the user, the host and the
// same calls with a password of one plain letter show as well.  One reading is left out, as
// no one can tell it from a second server: a password whose '|' is followed
// by a piece that reads as "user:password@host".
#include <zarn/ConfigFile.h>
#include <zarn/Logger.h>
#include <zarn/detail/debugcat.h>
#include <zarn/private/RT_Consumer.h>
#include <zarn/private/ServerList.h>
#include <zarn/private/entry_reading.h>
#include <zarn/private/secret_registry_seam.h>
#include <zarn/rt_api.h>
#include <zarn/utils/string.h>

#include "log_pieces.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace WOX;
using zarn_fuzz::Credential;
using zarn_fuzz::Texts;

namespace {

bool names_a_source(const std::string& connection_string)
{
    for (const std::string& entry : split_at_bars(connection_string)) {
        if (names_configuration_source(entry)) return true;
    }
    return false;
}

void check_any_list(const std::string& text)
{
    if (names_a_source(text)) return;
    std::vector<ConnectionInfo> list;
    set_server_list(list, text.c_str());
    for (const ConnectionInfo& entry : list) {
        if (entry.host.empty()) std::abort();
    }
    server_list_text(list);
}

std::string with_doubled_percents(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

// The folder of the passcode accounts' counter file, made once and
// removed with it at exit.
const char* account_folder()
{
    static char name[] = "/tmp/zarn_fuzz_XXXXXX";
    static const bool made = [] {
        if (mkdtemp(name) == nullptr) std::abort();
        std::atexit([] {
            std::remove((std::string(name) + "/acct.data").c_str());
            rmdir(name);
        });
        return true;
    }();
    (void)made;
    return name;
}

// True when a piece of the password after a raw '|' reads as
// "user:password@host": the entry it makes is a server's to anyone.
bool a_piece_reads_as_a_server(const std::string& password)
{
    const std::vector<std::string> pieces = split_at_bars(password);
    for (size_t i = 1; i < pieces.size(); ++i) {
        // The last piece is followed by the password's '@'; an earlier one
        // ends its entry at the '|'.
        const bool last = i + 1 == pieces.size();
        const size_t at = last ? pieces[i].size() : pieces[i].rfind('@');
        if (at != std::string::npos && pieces[i].find(':') < at) return true;
    }
    return false;
}

// RT_CONNECTION in a configuration text, read with expansion, then set.
void set_from_configuration(const std::string& value)
{
    if (value.find_first_of("\"\r\n") != std::string::npos) return;
    std::istringstream in("RT_CONNECTION = \"" + value + "\"\n");
    ConfigFile cf;
    cf.read(in, false, true);
    const std::string expanded = cf.get<std::string>("RT_CONNECTION");
    std::vector<ConnectionInfo> list;
    if (!expanded.empty() && !names_a_source(expanded)) set_server_list(list, expanded.c_str());
}

// What the setters and the consumer's traces write of the credential:
// the parts of the log that come from what they were given.
Texts written(const Credential& c, const std::string& password, bool as_entries)
{
    const std::string text = c.entries(password);
    Texts out;
    {
        zarn_test::StderrCapture capture;
        std::vector<ConnectionInfo> list;
        if (as_entries) {
            if (!names_a_source(text)) set_server_list(list, text.c_str());
            // A '%' pair is a variable there, which the reader takes out:
            // what is left may join a piece of the password to a user, and
            // only the log's last mask, off here, hides that.
            if (std::count(text.begin(), text.end(), '%') < 2) set_from_configuration(text);
            set_from_configuration(with_doubled_percents(text));
        }
        set_server_list(list, text.c_str(), c.user.c_str(), password.c_str());
        KZO::set_property("RT_CONNECTION", text.c_str());
        set_server_list(list, nullptr, nullptr, nullptr);
        KZO::set_property("RT_CONNECTION", "");
        // The counter file learn_warnings wrote is read, not written again.
        set_server_list(list, PasscodeAccount{text.c_str(), c.user.c_str(), "acct", nullptr, nullptr, account_folder(),
                                              false, false});
        out = zarn_fuzz::given_parts(capture.text());
    }
    std::ostringstream traces;
    if (as_entries) traces << TraceEntries{text.c_str()} << '\n';
    traces << TraceHosts{text.c_str(), true} << '\n' << TraceHosts{text.c_str(), false};
    out.push_back(traces.str());
    return out;
}

void check_credential(const std::vector<unsigned char>& bytes)
{
    Credential c;
    std::string password;
    if (!zarn_fuzz::read_credential(bytes, &c, &password)) return;
    const bool as_entries = !a_piece_reads_as_a_server(password);

    Texts context = written(c, "x", as_entries);
    // And the names the error lines give of where a value came from.
    for (const std::string& text : {c.user, c.host, c.prefix, c.second, std::string(account_folder()),
                                    std::string("RT_CONNECTION RT_HOST RT_USER RT_PASSWD")})
        context.push_back(text);
    zarn_fuzz::check_hidden(password, written(c, password, as_entries), context);
}

// The library's warnings about entries, each form once: they are its own
// words, whatever entry they name.
void learn_warnings()
{
    zarn_test::StderrCapture capture;
    std::vector<ConnectionInfo> list;
    for (const char* text : {"u:p", "u:p/@h", "u:p?@h", "u:p#@h", "u:p/?@h", "u:p/#@h", "u:p?#@h", "u:p/?#@h",
                             "u:p@h|v@h", "h:p"}) {
        set_server_list(list, text);
    }
    set_server_list(list, PasscodeAccount{"h:p", "u", "acct", "K3yK3y", "5", account_folder(), true, false});
    zarn_fuzz::learn_fixed_texts(capture.text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        // What the site masks alone let through: the log's last mask,
        // which hides every piece of a password it was handed, has a
        // target of its own (log_sink_fuzz).
        secret_registry::seam::ignore_registrations(true);
        Logger::log_level(ZARN_LOG_ALL);
        Logger::set_debug(DEB_TRACE);
        learn_warnings();
        return true;
    }();
    (void)ready;
    // An exact-size copy, so AddressSanitizer sees any read past the end.
    const std::vector<unsigned char> bytes(data, data + size);
    std::string text(bytes.begin(), bytes.end());
    text = text.substr(0, text.find('\0'));
    {
        zarn_test::StderrCapture quiet;
        check_any_list(text);
    }
    check_credential(bytes);
    return 0;
}
