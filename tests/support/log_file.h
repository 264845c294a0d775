#ifndef ZARN_TESTS_LOG_FILE_H
#define ZARN_TESTS_LOG_FILE_H

// The logger writing to a file of its own, for tests that check what was
// logged.  Every test runs in its own process, so one at a time.

#include "log_capture.h"

#include <zarn/Logger.h>

#include <stdexcept>
#include <string>

namespace zarn_test {

class LogFile {
public:
    LogFile()
    {
        if (WOX::Logger::open(m_dir.file("test.log"), false) != 0)
            throw std::runtime_error("cannot open the log");
        m_opened = read_file(m_dir.file("test.log")).size();  // the opening lines
    }
    ~LogFile() { WOX::Logger::close(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // What was logged after the opening lines.
    std::string text() const { return read_file(m_dir.file("test.log")).substr(m_opened); }

private:
    TempDir m_dir;
    size_t m_opened = 0;
};

}  // namespace zarn_test

#endif
