#ifndef ZARN_TESTS_LOG_SECRETS_H
#define ZARN_TESTS_LOG_SECRETS_H

// Searches of a captured log for secrets, shared by the tests and the fuzz
// targets: the bytes of its hex dumps joined again (a dump writes its bytes
// as hex in rows of 16, where a search of the text alone would miss a
// secret), and the pieces of a secret, as short as the log's last mask
// hides, that a text shows.

#include <zarn/private/secret_registry.h>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace zarn_test {

// Whether a line is a dump row ("addr    xx xx ...  |chars|"), and where
// its hex column begins and ends.
inline bool dump_row(const std::string& line, size_t& hex_begin, size_t& hex_end)
{
    size_t addr = 0;
    while (addr < line.size() && std::isxdigit(static_cast<unsigned char>(line[addr]))) ++addr;
    hex_end = line.find("  |");
    hex_begin = addr;
    return addr >= 4 && line.compare(addr, 4, "    ") == 0 && hex_end != std::string::npos;
}

// The bytes of every dump row of the log, the rows of one dump joined, the
// dumps separated by a line feed.
inline std::string dumped_bytes(const std::string& log)
{
    std::string out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        size_t begin = 0, end = 0;
        if (!dump_row(line, begin, end)) {
            if (!out.empty() && out.back() != '\n') out += '\n';
            continue;
        }
        std::istringstream hex(line.substr(begin, end - begin));
        std::string byte;
        while (hex >> byte) out += static_cast<char>(std::strtoul(byte.c_str(), nullptr, 16));
    }
    return out;
}

// What a log shows a reader: its lines but the dump rows, then the bytes
// of its dumps.  A dump row's own frame ("|" before its text column) is
// left out, so random bytes after it cannot read as a piece of a secret
// that holds a '|'.
inline std::string shown_text(const std::string& log)
{
    std::string out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        size_t begin = 0, end = 0;
        if (!dump_row(line, begin, end)) out += line + '\n';
    }
    return out + dumped_bytes(log);
}

// The secrets that the log holds, as text or inside a dump.
inline std::vector<std::string> secrets_in(const std::string& log, const std::vector<std::string>& secrets)
{
    const std::string dumped = dumped_bytes(log);
    std::vector<std::string> found;
    for (const std::string& s : secrets) {
        if (log.find(s) != std::string::npos || dumped.find(s) != std::string::npos) found.push_back(s);
    }
    return found;
}

inline bool any_holds(const std::vector<std::string>& texts, const std::string& part)
{
    for (const std::string& text : texts) {
        if (text.find(part) != std::string::npos) return true;
    }
    return false;
}

// The parts of the secrets, secret_registry::kMinPiece bytes or longer (the
// shortest the log's last mask hides), that one of `shown` holds and none
// of `context` (the texts around the secrets: users, hosts, separators)
// holds as well; for each place in a secret, the shortest such part.
inline std::vector<std::string> secret_parts_in(const std::vector<std::string>& shown,
                                                const std::vector<std::string>& secrets,
                                                const std::vector<std::string>& context)
{
    const size_t shortest = WOX::secret_registry::kMinPiece;
    std::vector<std::string> found;
    for (const std::string& secret : secrets) {
        for (size_t at = 0; at + shortest <= secret.size(); ++at) {
            for (size_t n = shortest; at + n <= secret.size(); ++n) {
                const std::string part = secret.substr(at, n);
                if (!any_holds(shown, part)) break;
                if (!any_holds(context, part)) {
                    found.push_back(part);
                    break;
                }
            }
        }
    }
    return found;
}

inline std::vector<std::string> secret_parts_in(const std::string& shown, const std::vector<std::string>& secrets,
                                                const std::string& context)
{
    return secret_parts_in(std::vector<std::string>{shown}, secrets, std::vector<std::string>{context});
}

}  // namespace zarn_test

#endif
