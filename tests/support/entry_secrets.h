#ifndef ZARN_TESTS_ENTRY_SECRETS_H
#define ZARN_TESTS_ENTRY_SECRETS_H

// Connection strings whose passwords are written every way an application
// may write them, some of which the server-list parser misreads (an '@'
// after a raw '/', '?' or '#' in a password ends its authority early), and
// a search for any part of a secret in a text.  Hosts are 127.0.0.x with
// nothing listening; a user that the misreading parser takes for a host is
// an address too, so that a connect attempt looks no name up.

#include <string>
#include <vector>

namespace zarn_test {

struct EntryWithSecrets {
    const char* text;                    // a connection string
    const char* masked;                  // as secret_mask::with_masked_passwords shows it
    std::vector<std::string> passwords;  // as written, and decoded where that differs
    bool names_a_host;                   // the parser's reading names a host a connect would look up
};

inline const std::vector<EntryWithSecrets>& entries_with_secrets()
{
    static const std::vector<EntryWithSecrets> table = {
        {"jdoe:Sekr3t@Zq9x@127.0.0.2:1", "jdoe:****@127.0.0.2:1", {"Sekr3t@Zq9x"}, false},
        {"127.0.0.3:Sekr3t/Zq9x@127.0.0.2:1", "127.0.0.3:****@127.0.0.2:1", {"Sekr3t/Zq9x"}, false},
        // The password's head is taken for a port, and a connect is tried.
        {"127.0.0.3:9157Sekr3t/Zq9x@127.0.0.2:1", "127.0.0.3:****@127.0.0.2:1", {"9157Sekr3t/Zq9x"}, false},
        {"127.0.0.3:Se?kr3t#Zq9x@127.0.0.2:1", "127.0.0.3:****@127.0.0.2:1", {"Se?kr3t#Zq9x"}, false},
        {"jdoe:Sekr3t@127.0.0.3/Wv4k@127.0.0.2:1", "jdoe:****@127.0.0.2:1", {"Sekr3t@127.0.0.3/Wv4k"}, false},
        {"jdoe:Sekr3t@127.0.0.2:1|127.0.0.3:Zq9x/Wv4k@127.0.0.2:1",
         "jdoe:****@127.0.0.2:1|127.0.0.3:****@127.0.0.2:1",
         {"Sekr3t", "Zq9x/Wv4k"},
         false},
        {"tcp://jdoe:Sekr3t@127.0.0.2:1", "tcp:****@127.0.0.2:1", {"Sekr3t"}, true},
        {"//jdoe:Sekr3t/Zq9x@127.0.0.2:1", "//jdoe:****@127.0.0.2:1", {"Sekr3t/Zq9x"}, true},
        {"bob@127.0.0.2:1|jdoe:Sekr3t@127.0.0.3:1",
         "bob@127.0.0.2:1|jdoe:****@127.0.0.3:1",
         {"Sekr3t"},
         false},
        {"jdoe:Sekr3t%2FZq9x%40%3F@127.0.0.2:1",
         "jdoe:****@127.0.0.2:1",
         {"Sekr3t%2FZq9x%40%3F", "Sekr3t/Zq9x@?"},
         false},
        {"127.0.0.3:Sekr3t%25/Zq9x@127.0.0.2:1",
         "127.0.0.3:****@127.0.0.2:1",
         {"Sekr3t%25/Zq9x", "Sekr3t%/Zq9x"},
         false},
    };
    return table;
}

// The parts, four bytes or longer, of the secrets that text holds and that
// context (the text around the secrets: users, hosts, separators) does not
// hold as well; for each place in a secret, the shortest such part.
inline std::vector<std::string> secret_parts_in(const std::string& text,
                                                const std::vector<std::string>& secrets,
                                                const std::string& context)
{
    std::vector<std::string> found;
    for (const std::string& secret : secrets) {
        for (size_t at = 0; at + 4 <= secret.size(); ++at) {
            for (size_t n = 4; at + n <= secret.size(); ++n) {
                const std::string part = secret.substr(at, n);
                if (text.find(part) == std::string::npos) break;
                if (context.find(part) == std::string::npos) {
                    found.push_back(part);
                    break;
                }
            }
        }
    }
    return found;
}

}  // namespace zarn_test

#endif
