#ifndef ZARN_TESTS_LOG_SECRETS_H
#define ZARN_TESTS_LOG_SECRETS_H

// A search of a captured log for secrets that also looks inside hex dumps: a
// dump writes its bytes as hex in rows of 16, where a search of the text
// alone would miss a secret, so the bytes of each dump are joined again and
// searched too.

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace zarn_test {

// The bytes of every dump row ("addr    xx xx ...  |chars|") of the log,
// the rows of one dump joined, the dumps separated by a line feed.
inline std::string dumped_bytes(const std::string& log)
{
    std::string out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        size_t addr = 0;
        while (addr < line.size() && std::isxdigit(static_cast<unsigned char>(line[addr]))) ++addr;
        const size_t bar = line.find("  |");
        if (addr < 4 || line.compare(addr, 4, "    ") != 0 || bar == std::string::npos) {
            if (!out.empty() && out.back() != '\n') out += '\n';
            continue;
        }
        std::istringstream hex(line.substr(addr, bar - addr));
        std::string byte;
        while (hex >> byte) out += static_cast<char>(std::strtoul(byte.c_str(), nullptr, 16));
    }
    return out;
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

}  // namespace zarn_test

#endif
