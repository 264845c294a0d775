#ifndef ZARN_TESTS_LOG_LINES_H
#define ZARN_TESTS_LOG_LINES_H

#include <sstream>
#include <string>
#include <vector>

namespace zarn_test {

// The texts of captured log lines, each without its line feed and, for
// lines with the full header (which ends with the thread id), without it.
inline std::vector<std::string> log_texts(const std::string& log)
{
    std::vector<std::string> texts;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tid = line.find(" t:0x");
        texts.push_back(tid == std::string::npos ? line : line.substr(line.find(' ', tid + 1) + 1));
    }
    return texts;
}

}  // namespace zarn_test

#endif
