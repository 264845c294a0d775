#include <zarn/Logger.h>

#include <log_capture.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <string>

using namespace WOX;
using zarn_test::read_file;
using zarn_test::StderrCapture;
using zarn_test::TempDir;

namespace {

// The one path whose open fails, and the error it fails with.  Running as
// root, no permission can make the re-open of a roll fail after its rename
// succeeded; this executable's own open stands in front of the C library's.
std::atomic<const char*> g_refused_path{nullptr};
const int kRefusedErrno = EACCES;

}  // namespace

extern "C" int open(const char* path, int flags, ...)
{
    using Open = int (*)(const char*, int, ...);
    static const Open next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    const char* refused = g_refused_path.load();
    if (refused && std::string(path) == refused) {
        errno = kRefusedErrno;
        return -1;
    }
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    return next(path, flags, mode);
}

namespace {

// A roll that cannot start the new file moves every later line to stderr
// and forgets the file, so nothing rolls again.
TEST(LoggerRoll, FailedReopenFallsBackToStderr)
{
    TempDir dir;
    const std::string log = dir.file("app.log");
    ASSERT_EQ(Logger::open(log, false), 0);
    Logger::set_max_size(10);
    g_refused_path = log.c_str();
    StderrCapture cap;
    Logger::log_p(ZARN_LOG_WARN, "/x/writer.cpp", 7, "after\n", 6);
    Logger::log_p(ZARN_LOG_WARN, "/x/writer.cpp", 8, "later\n", 6);
    g_refused_path = nullptr;

    EXPECT_EQ(Logger::get_filename(), "stderr");
    const std::string err = cap.text();
    char tid[32];
    std::snprintf(tid, sizeof(tid), " t:0x%lx ", static_cast<unsigned long>(pthread_self()));
    const size_t line_end = err.find('\n');
    ASSERT_NE(line_end, std::string::npos) << err;
    const std::string first = err.substr(0, line_end + 1);
    EXPECT_EQ(first.rfind("ERROR[", 0), 0u) << first;
    EXPECT_NE(first.find("zarn_Logger.cpp:"), std::string::npos) << first;
    EXPECT_NE(first.find(std::string(tid) + "Unable to re-open e:" + std::to_string(kRefusedErrno) + "\n"),
              std::string::npos)
        << first;
    EXPECT_NE(err.find("after\n"), std::string::npos);
    EXPECT_NE(err.find("later\n"), std::string::npos);
    EXPECT_EQ(err.find("Rolling Log"), std::string::npos) << "the roll line belongs to the old file";

    const std::string old = read_file(log + ".old");
    EXPECT_NE(old.find("Rolling Log\n"), std::string::npos) << old;
    EXPECT_EQ(old.find("after\n"), std::string::npos);
    Logger::close();
}

}  // namespace
