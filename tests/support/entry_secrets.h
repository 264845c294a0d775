#ifndef ZARN_TESTS_ENTRY_SECRETS_H
#define ZARN_TESTS_ENTRY_SECRETS_H

// Credentials written every way an application may write them, and carried
// every way one reaches the library: connection strings (some of which the
// server-list parser misreads: an '@' after a raw '/', '?' or '#' in a
// password ends its authority early, a raw '|' splits the entry), a host
// with user and password, passcode accounts' hosts, the RT_CONNECTION
// property, configuration files (whose reader takes a '%' for a variable's),
// configuration URLs, proxy settings, a user, a counter file.  Hosts are
// 127.0.0.x with nothing listening; a user that the misreading parser takes
// for a host is an address too, so that a connect attempt looks no name up.

#include <string>
#include <vector>

namespace zarn_test {

// How a row's text reaches the library.
enum class Carrier {
    connection_string,   // RT_Consumer::set_connection_info(text)
    c_face,              // RT_Consumer_set_connection_info_str(text)
    host_user_password,  // set_connection_info(text, "jdoe", kArgumentPassword)
    rt_connection,       // property RT_CONNECTION, then set_connection_info(null, null, null)
    config_path,         // RT_Consumer(text)
    properties_url,      // KZO::load_properties(text)
    http_proxy,          // set_http_proxy(text)
    http_proxy_user,     // set_http_proxy(text, "jdoe", kArgumentPassword)
    passcode_account,    // set_connection_info(text, "jdoe", "acct", kArgumentKey, "17", dir, true, false)
    passcode_account_c,  // RT_Consumer_set_connection_info_all_args, the same
    properties_file,     // KZO::load_properties of a file whose RT_CONNECTION is text,
                         // then set_connection_info(null, null, null)
    consumer_config,     // RT_Consumer(a file whose RT_CONNECTION is text)
    file_entry,          // set_connection_info("file:" + a file whose RT_CONNECTION is text)
    // Texts the library did not write: the transfer library's errors, lines
    // of the passcode service; each ends in a passcode call to a port where
    // nothing listens (kPasscodeService).
    proxy_then_passcode,  // set_http_proxy(text)
    environment_proxy,    // http_proxy, https_proxy and ALL_PROXY set to text; a configuration URL and a
                          // properties URL read too
    service_config,       // RT_Consumer(a file holding text, a consumer configuration)
    socks_destination,    // sys_tcp_connect_socks5 to the destination text (no consumer)
    // Texts the library reads itself, or takes where no password belongs.
    properties_text,     // KZO::load_properties of a file holding text
    user_argument,       // set_connection_info("127.0.0.2:1", text, "")
    rt_user,             // property RT_USER, then set_connection_info("127.0.0.2:1", null, "")
    passcode_user,       // request_passcode(text, "42") to a service where nothing listens (kPasscodeService)
    key_counter_user,    // get_key_and_counter(text, "42", a passcode, kc), the same
    proxy_user,          // set_http_proxy("127.0.0.1:3128", text, kArgumentPassword), then a passcode call
    counter_file,        // a passcode account's counter file holding text and a counter, then
                         // set_connection_info("127.0.0.2:1", "jdoe", "acct", null, null, dir, false, false)
                         // and the application logging get_connection_info() through rt_log_p
};

// The passcode service the rows that make a passcode call name.
const char* const kPasscodeService =
    "OTP_INDIV_PASSCODE_PATH = \"/services/Passcode\"\nDEFAULT_OTP_APP_ID = \"app\"\n";

// The password the rows that take one as an argument pass.
const char* const kArgumentPassword = "Arg5ekr3t";
// The passcode key the passcode-account rows pass (never used to log in):
// no four bytes of it read as hexadecimal, which the dumps are full of.
const char* const kArgumentKey = "Kq7ZwX2vLk8PmN4j";

struct EntryWithSecrets {
    Carrier carrier;
    std::string text;
    // A connection string as secret_mask::with_masked_passwords shows it, a
    // URL as secret_mask::without_user_info does; for a host or property the
    // users and hosts a log may show.
    std::string masked;
    std::vector<std::string> passwords;  // as written, and decoded where that differs
    bool names_a_host;                   // the parser's reading names a host a connect would look up
    int result = 0;                      // what setting the text returns
};

inline bool sets_connection_string(const EntryWithSecrets& row)
{
    return row.carrier == Carrier::connection_string || row.carrier == Carrier::c_face;
}

inline bool is_passcode_account(const EntryWithSecrets& row)
{
    return row.carrier == Carrier::passcode_account || row.carrier == Carrier::passcode_account_c;
}

// A configuration file holds the row's text as its RT_CONNECTION.
inline bool is_configuration_file(const EntryWithSecrets& row)
{
    return row.carrier == Carrier::properties_file || row.carrier == Carrier::consumer_config ||
           row.carrier == Carrier::file_entry;
}

inline bool is_url(const EntryWithSecrets& row)
{
    return row.carrier == Carrier::config_path || row.carrier == Carrier::properties_url ||
           row.carrier == Carrier::http_proxy || row.carrier == Carrier::http_proxy_user;
}

// No four bytes of any password here read as hexadecimal: the dumps of a
// login are full of random hex, where such a piece would turn up by chance.
inline const std::vector<EntryWithSecrets>& entries_with_secrets()
{
    const Carrier cs = Carrier::connection_string;
    // Long passwords with a raw '|' in the middle, and one longer than a
    // property holds.
    const std::string half(2048, 'K');
    const std::string long_password = "Sekr3t" + std::string(294, 'L');
    static const std::vector<EntryWithSecrets> table = {
        {cs, "jdoe:Sekr3t@Zq9x@127.0.0.2:1", "jdoe:****@127.0.0.2:1", {"Sekr3t@Zq9x"}, false},
        {cs, "127.0.0.3:Sekr3t/Zq9x@127.0.0.2:1", "127.0.0.3:****@127.0.0.2:1", {"Sekr3t/Zq9x"}, false},
        // The password's head is taken for a port, and a connect is tried.
        {cs, "127.0.0.3:91Sekr3t/Zq9x@127.0.0.2:1", "127.0.0.3:****@127.0.0.2:1", {"91Sekr3t/Zq9x"}, false},
        {cs, "127.0.0.3:Se?kr3t#Zq9x@127.0.0.2:1", "127.0.0.3:****@127.0.0.2:1", {"Se?kr3t#Zq9x"}, false},
        {cs, "jdoe:Sekr3t@127.0.0.3/Wv4k@127.0.0.2:1", "jdoe:****@127.0.0.2:1", {"Sekr3t@127.0.0.3/Wv4k"}, false},
        {cs, "jdoe:Sekr3t@127.0.0.2:1|127.0.0.3:Zq9x/Wv4k@127.0.0.2:1",
         "jdoe:****@127.0.0.2:1",
         {"Sekr3t", "Zq9x/Wv4k"},
         false},
        {cs, "tcp://jdoe:Sekr3t@127.0.0.2:1", "tcp:****@127.0.0.2:1", {"Sekr3t"}, true},
        {cs, "//jdoe:Sekr3t/Zq9x@127.0.0.2:1", "//jdoe:****@127.0.0.2:1", {"Sekr3t/Zq9x"}, true},
        {cs, "bob@127.0.0.2:1|jdoe:Sekr3t@127.0.0.3:1", "bob@127.0.0.2:****@127.0.0.3:1", {"Sekr3t"}, false},
        {cs, "jdoe:Sekr3t%2FZq9x%40%3F@127.0.0.2:1",
         "jdoe:****@127.0.0.2:1",
         {"Sekr3t%2FZq9x%40%3F", "Sekr3t/Zq9x@?"},
         false},
        {cs, "127.0.0.3:Sekr3t%25/Zq9x@127.0.0.2:1",
         "127.0.0.3:****@127.0.0.2:1",
         {"Sekr3t%25/Zq9x", "Sekr3t%/Zq9x"},
         false},
        // A raw '|' cuts the entry: its head is taken for a port, its tail
        // for the next entry's user, a middle piece for a host.
        {cs, "127.0.0.3:Sekr3tXY|Zq9xWv4k@127.0.0.2:1", "127.0.0.3:****@127.0.0.2:1", {"Sekr3tXY|Zq9xWv4k"}, false},
        {cs, "jdoe:Sekr3t@127.0.0.2:1|127.0.0.3:Se|kr3tZq9x|Wv4k@127.0.0.2:1",
         "jdoe:****@127.0.0.2:1",
         {"Sekr3t", "Se|kr3tZq9x|Wv4k"},
         true},
        {cs, "127.0.0.3:Sekr3t/Zq9x@127.0.0.2:1|Wv4kQp7r@127.0.0.2:1", "127.0.0.3:****@127.0.0.2:1",
         {"Sekr3t/Zq9x@127.0.0.2:1|Wv4kQp7r"}, false},
        {Carrier::c_face, "127.0.0.3:Sekr3tXY|Zq9xWv4k@127.0.0.2:1", "127.0.0.3:****@127.0.0.2:1",
         {"Sekr3tXY|Zq9xWv4k"}, false},
        {Carrier::c_face, "127.0.0.3:" + half + "|" + half + "@127.0.0.2:1", "127.0.0.3:****@127.0.0.2:1",
         {half + "|" + half}, false},
        {Carrier::c_face, "jdoe:Sekr3t%7CZq9x@127.0.0.2:1", "jdoe:****@127.0.0.2:1",
         {"Sekr3t%7CZq9x", "Sekr3t|Zq9x"}, false},
        // One host kept whole: a '|' in it separates nothing.
        {Carrier::host_user_password, "127.0.0.3:Zq9x|Wv4k@127.0.0.2:1", "jdoe 127.0.0.2:1",
         {"Zq9x|Wv4k", kArgumentPassword}, false},
        {Carrier::host_user_password, "127.0.0.2:1", "jdoe 127.0.0.2:1", {kArgumentPassword}, false},
        // Cut at the property's limit, the entry loses its '@'.
        {Carrier::rt_connection, "127.0.0.3:" + long_password + "@127.0.0.2:1", "127.0.0.2:1", {long_password},
         false},
        {Carrier::rt_connection, "127.0.0.3:Sekr3tXY|Zq9xWv4k@127.0.0.2:1", "127.0.0.2:1", {"Sekr3tXY|Zq9xWv4k"},
         false},
        {Carrier::rt_connection, "127.0.0.3:Sekr3t/Zq9x@127.0.0.2:1", "127.0.0.2:1", {"Sekr3t/Zq9x"}, false},
        {Carrier::config_path, "http://jdoe:Sekr3tCfg@127.0.0.1:1/woxrt.cfg", "http://127.0.0.1:1/woxrt.cfg",
         {"Sekr3tCfg"}, false},
        {Carrier::config_path, "http://jdoe:Sekr3t@127.0.0.3/Wv4k@127.0.0.1:1/cfg", "http://****@127.0.0.1:1/cfg",
         {"Sekr3t@127.0.0.3/Wv4k"}, false},
        {Carrier::config_path, "http://jdoe:Sekr3t@127.0.0.3?Wv4k@127.0.0.1:1/cfg", "http://****@127.0.0.1:1/cfg",
         {"Sekr3t@127.0.0.3?Wv4k"}, false},
        {Carrier::config_path, "http://jdoe:Sekr3t@127.0.0.3#Wv4k@127.0.0.1:1/cfg", "http://****@127.0.0.1:1/cfg",
         {"Sekr3t@127.0.0.3#Wv4k"}, false},
        {Carrier::config_path, "http:127.0.0.3:Sekr3tCfg@127.0.0.1:1/cfg", "http:****", {"Sekr3tCfg"},
         false},
        {Carrier::config_path, "http:/127.0.0.3:Sekr3tCfg@127.0.0.1:1/cfg", "http:****", {"Sekr3tCfg"},
         false},
        {Carrier::config_path, "jdoe:Sekr3tCfg@127.0.0.1:1/cfg", "jdoe:****", {"Sekr3tCfg"}, false},
        {Carrier::properties_url, "http://jdoe:Sekr3t@127.0.0.3/Wv4k@127.0.0.1:1/p.cfg", "http://****@127.0.0.1:1/p.cfg",
         {"Sekr3t@127.0.0.3/Wv4k"}, false},
        {Carrier::properties_url, "ftp://jdoe:Sekr3tFtp@127.0.0.1:1/p.cfg?x=a@b", "ftp://****@b",
         {"Sekr3tFtp"}, false},
        {Carrier::http_proxy, "http://jdoe:Sekr3tPrx@127.0.0.1:3128", "http://127.0.0.1:3128", {"Sekr3tPrx"}, false},
        {Carrier::http_proxy_user, "kim:Zq9xPrx@127.0.0.1:3128", "kim:****",
         {"Zq9xPrx", kArgumentPassword}, false},
        // In a configuration file a '%' starts a variable: "%7C" there is
        // one, which gives the empty text and whose error line names the
        // parameter alone, and "%%7C" is the '|'.
        {Carrier::properties_file, "jdoe:Sekr3t%7CZq9xWv4k%40Mn8b@127.0.0.2:1", "jdoe 127.0.0.2:1",
         {"Sekr3t%7CZq9xWv4k%40Mn8b", "Sekr3t|Zq9xWv4k@Mn8b"}, false},
        {Carrier::consumer_config, "jdoe:Sekr3t%7CZq9xWv4k%40Mn8b@127.0.0.2:1", "jdoe 127.0.0.2:1",
         {"Sekr3t%7CZq9xWv4k%40Mn8b", "Sekr3t|Zq9xWv4k@Mn8b"}, false},
        {Carrier::file_entry, "jdoe:Sekr3t%7CZq9xWv4k%40Mn8b@127.0.0.2:1", "jdoe 127.0.0.2:1",
         {"Sekr3t%7CZq9xWv4k%40Mn8b", "Sekr3t|Zq9xWv4k@Mn8b"}, false},
        {Carrier::file_entry, "jdoe:Se%Zq9xWv4k%Mn8b@127.0.0.2:1", "jdoe 127.0.0.2:1", {"Se%Zq9xWv4k%Mn8b"},
         false},
        // Taken out, the "variable" would take the ':' with it and join the
        // password's tail to the user.
        {Carrier::file_entry, "jdoe%40corp:Sekr3t%7CZq9xWv4k@127.0.0.2:1", "jdoe@corp 127.0.0.2:1",
         {"Sekr3t%7CZq9xWv4k", "Sekr3t|Zq9xWv4k"}, false},
        {Carrier::file_entry, "jdoe:Sekr3t%%7CZq9xWv4k%%40Mn8b@127.0.0.2:1", "jdoe 127.0.0.2:1",
         {"Sekr3t%%7CZq9xWv4k%%40Mn8b", "Sekr3t|Zq9xWv4k@Mn8b"}, false},
        // A passcode account's hosts, split at '|', taken whole.
        {Carrier::passcode_account, "127.0.0.3:Zq9xAG12|127.0.0.2:1", "jdoe 127.0.0.2:1",
         {"Zq9xAG12", kArgumentKey}, false},
        {Carrier::passcode_account, "127.0.0.3:Zq9xAG12|Wv4kCH34@127.0.0.2:1", "jdoe 127.0.0.2:1",
         {"Zq9xAG12|Wv4kCH34", kArgumentKey}, true},
        {Carrier::passcode_account_c, "127.0.0.3:Zq9xAG12|Wv4kCH34@127.0.0.2:1", "jdoe 127.0.0.2:1",
         {"Zq9xAG12|Wv4kCH34", kArgumentKey}, true},
        {Carrier::passcode_account_c, "127.0.0.3:Zq9xAG12|127.0.0.2:1", "jdoe 127.0.0.2:1",
         {"Zq9xAG12", kArgumentKey}, false},
        // A raw '|' after a raw '@', or after a head that reads as a port:
        // the tail reads as the next entry's user.
        {cs, "jdoe:Sekr3t@Zq9xWv4k|Mn8bVc7x@127.0.0.2:1", "jdoe:****@127.0.0.2:1",
         {"Sekr3t@Zq9xWv4k|Mn8bVc7x"}, true},
        {cs, "jdoe:Sekr3t@127.0.0.3:1|Mn8bVc7x@127.0.0.2:1", "jdoe:****@127.0.0.2:1",
         {"Sekr3t@127.0.0.3:1|Mn8bVc7x"}, false},
        {Carrier::c_face, "jdoe:Sekr3t@127.0.0.3:1|Mn8bVc7x@127.0.0.2:1", "jdoe:****@127.0.0.2:1",
         {"Sekr3t@127.0.0.3:1|Mn8bVc7x"}, false},
        {cs, "jdoe:668|Zq9xWv4kMn@127.0.0.2:1", "jdoe:****@127.0.0.2:1", {"668|Zq9xWv4kMn"}, true},
        {cs, "jdoe:https|Zq9xWv4kMn@127.0.0.2:1", "jdoe:****@127.0.0.2:1", {"https|Zq9xWv4kMn"}, true},
        {cs, "127.0.0.3:1|Zq9xWv4kMn@127.0.0.2:1", "127.0.0.3:****@127.0.0.2:1", {"1|Zq9xWv4kMn"}, false},
        {cs, "127.0.0.3:1|127.0.0.6|Wv4kMn8b@127.0.0.2:1", "127.0.0.3:****@127.0.0.2:1",
         {"1|127.0.0.6|Wv4kMn8b"}, false},
        // A raw '|' before a '/': the entry after it has no host, and
        // setting the text fails there (at the second entry).
        {cs, "jdoe:Sekr3t|/Zq9xWv4kMn@127.0.0.2:1|127.0.0.2:1", "jdoe:****@127.0.0.2:1|127.0.0.2:1",
         {"Sekr3t|/Zq9xWv4kMn"}, true, -59},
        {Carrier::c_face, "127.0.0.3:Sekr3t|?Zq9xWv4kMn@127.0.0.2:1", "127.0.0.3:****@127.0.0.2:1",
         {"Sekr3t|?Zq9xWv4kMn"}, false, -59},
        // A proxy the transfer library will not use: its error quotes it.
        {Carrier::proxy_then_passcode, "ftp://jdoe:Sekr3tFtpPx@127.0.0.1:3128", "ftp://127.0.0.1:3128",
         {"Sekr3tFtpPx"}, false},
        {Carrier::proxy_then_passcode, "http://jdoe:Sekr3t Spc4x@127.0.0.1:3128", "http://127.0.0.1:3128",
         {"Sekr3t Spc4x"}, false},
        // The same from the environment, which the application never passed.
        {Carrier::environment_proxy, "ftp://jdoe:Sekr3tEnvPx@127.0.0.1:3128", "ftp://127.0.0.1:3128",
         {"Sekr3tEnvPx"}, false},
        {Carrier::environment_proxy, "http://jdoe:Sekr3t Env4x@127.0.0.1:3128", "http://127.0.0.1:3128",
         {"Sekr3t Env4x"}, false},
        // A service host with user information, with and without the
        // warning about an unchecked certificate.
        {Carrier::service_config, "OTP_INDIV_SERVICE_HOST = \"jdoe:Sekr3tSvc@127.0.0.1:1\"\n",
         "https://127.0.0.1:1/services/Passcode", {"Sekr3tSvc"}, false},
        {Carrier::service_config,
         "OTP_INDIV_SERVICE_HOST = \"jdoe:Sekr3tSvcNv@127.0.0.1:1\"\nHTTPS_VERIFY_PEER = \"false\"\n",
         "https://127.0.0.1:1/services/Passcode", {"Sekr3tSvcNv"}, false},
        // A SOCKS destination written with user information.
        {Carrier::socks_destination, "jdoe:Sekr3tSx5q@127.0.0.1:1", "", {"Sekr3tSx5q"}, false},
        // A '%' stretch in a setting whose name no list knows.
        {Carrier::properties_text, "FEED_PWD = \"Sekr3t%Zq9xWv4kQp%Mn8b\"\n", "", {"Sekr3t%Zq9xWv4kQp%Mn8b"}, false},
        {Carrier::service_config, "DB_PWD = \"Sekr3t%Zq9xWv4kQp%Mn8b\"\n", "https://127.0.0.1:1/services/Passcode",
         {"Sekr3t%Zq9xWv4kQp%Mn8b"}, false},
        // A password written into the user.
        {Carrier::user_argument, "jdoe:Usr5ekr3tQx", "jdoe: 127.0.0.2:1", {"Usr5ekr3tQx"}, false},
        {Carrier::user_argument, "jdoe:Usr5ekr3tQx-Wv4kMn8b", "jdoe: 127.0.0.2:1", {"Usr5ekr3tQx-Wv4kMn8b"}, false},
        {Carrier::rt_user, "jdoe:Usr5ekr3tPq", "jdoe: 127.0.0.2:1", {"Usr5ekr3tPq"}, false},
        {Carrier::passcode_user, "jdoe:Usr5ekr3tRp", "jdoe: 127.0.0.1:1", {"Usr5ekr3tRp"}, false},
        {Carrier::passcode_user, "jdoe:Usr5ekr3tRp-Wv4kMn8b", "jdoe: 127.0.0.1:1", {"Usr5ekr3tRp-Wv4kMn8b"},
         false},
        {Carrier::key_counter_user, "jdoe:Usr5ekr3tKc", "jdoe: 127.0.0.1:1", {"Usr5ekr3tKc"}, false},
        {Carrier::proxy_user, "jdoe:Usr5ekr3tPx", "jdoe: 127.0.0.1:3128", {"Usr5ekr3tPx", kArgumentPassword},
         false},
        // A key read from the counter file, which the application never
        // passed.
        {Carrier::counter_file, "Fz8QwY3uJm7RnP5q", "jdoe acct 127.0.0.2:1", {"Fz8QwY3uJm7RnP5q"}, false},
    };
    return table;
}

}  // namespace zarn_test

#endif
