#ifndef ZARN_TESTS_STDERR_CAPTURE_H
#define ZARN_TESTS_STDERR_CAPTURE_H

// A capture of everything written to file descriptor 2, where the logger
// writes unless a file is open: for the tests and the fuzz targets alike.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace zarn_test {

// Sends descriptor 2 to memory until destroyed.  One at a time per process.
class StderrCapture {
public:
    StderrCapture() : m_fd(memfd_create("stderr", 0))
    {
        if (m_fd < 0) throw std::runtime_error("memfd_create failed");
        std::fflush(stderr);
        m_saved = dup(2);
        dup2(m_fd, 2);
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        dup2(m_saved, 2);
        ::close(m_saved);
        ::close(m_fd);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written so far.
    std::string text() const
    {
        std::fflush(stderr);
        std::string out;
        char buf[4096];
        off_t at = 0;
        for (ssize_t n; (n = pread(m_fd, buf, sizeof buf, at)) > 0; at += n) out.append(buf, static_cast<size_t>(n));
        return out;
    }

private:
    int m_fd;
    int m_saved = -1;
};

}  // namespace zarn_test

#endif
