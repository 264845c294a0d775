// ctest-labels: threads
#include <zarn/Logger.h>
#include <zarn/zarn_dll.h>

#include <log_capture.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace WOX;
using zarn_test::count_of;
using zarn_test::read_file;
using zarn_test::StderrCapture;
using zarn_test::TempDir;
using zarn_test::write_file;

namespace {

// The directory part is there to be dropped: the expected headers in these tests show this file
// and kLine as "writer.cpp:42".
const char kFile[] = "/some/dir/writer.cpp";
const int kLine = 42;

// The thread part of a header, with its trailing space. It names the calling thread, so an
// expected text has to be built on the same thread that wrote the line.
std::string tid()
{
    char buf[32];
    std::snprintf(buf, sizeof(buf), "t:0x%lx ", static_cast<unsigned long>(pthread_self()));
    return buf;
}

bool is_digits(const std::string& s, size_t pos, size_t n)
{
    // Too few characters left counts as no match, so callers may pass a position close to the end
    // without a check of their own.
    if (pos + n > s.size()) return false;
    for (size_t i = pos; i < pos + n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// "MM/DD hh:mm:ss" at pos, with ".mmm" when ms is set.
bool is_time_at(const std::string& s, size_t pos, bool ms)
{
    // 'd' stands for one digit and every other character for itself. The shape is 14 characters
    // long, which gives the offsets 14 and 15 below and the 14 and 18 that normalized() skips.
    static const char shape[] = "dd/dd dd:dd:dd";
    for (size_t i = 0; shape[i]; ++i) {
        if (pos + i >= s.size()) return false;
        if (shape[i] == 'd' ? !is_digits(s, pos + i, 1) : s[pos + i] != shape[i]) return false;
    }
    // With ms set, the dot sits at offset 14 and the three digits at 15 to 17, 18 characters in
    // all.
    return !ms || (pos + 14 < s.size() && s[pos + 14] == '.' && is_digits(s, pos + 15, 3));
}

// The log text with its varying parts named: time stamps become <T> (or
// <T.ms>), the logger's own "zarn_Logger.cpp:N" becomes <own>, and the same
// behind a directory path <own-path>.
std::string normalized(const std::string& s)
{
    std::string out;
    const std::string own = "zarn_Logger.cpp:";
    // The loop header has no increment: each branch moves i past what it consumed, and a new
    // branch has to do the same or the loop never ends.
    for (size_t i = 0; i < s.size();) {
        // The longer form goes first. A stamp with milliseconds also matches the short form, which
        // would leave its ".123" in the output as varying text.
        if (is_time_at(s, i, true)) {
            out += "<T.ms>";
            i += 18;
        } else if (is_time_at(s, i, false)) {
            out += "<T>";
            // The second half accepts a slash only if the logger's file name follows before the
            // next space, so "/a/b/zarn_Logger.cpp:120 " matches while the path of a log file is
            // copied as it is. If the name is not found, find gives npos, which is never less than
            // the other side.
            i += 14;
        } else if (s.compare(i, own.size(), own) == 0 || (s[i] == '/' && s.find(own, i) < s.find(' ', i))) {
            const size_t at = s.find(own, i);
            size_t end = at + own.size();
            while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
            // A match at i itself is the bare name; a later one means that a directory path came
            // first, and that path is swallowed with the name and its digits.
            out += at == i ? "<own>" : "<own-path>";
            i = end;
        } else {
            out += s[i++];
        }
    }
    return out;
}

void info(const std::string& s)
{
    Logger::log_info_p(kFile, kLine, s.data(), s.size());
}

// Warnings are the usual probe in these tests because their header ignores the switches: time,
// line and thread are present even when all four are off.
void warn(const std::string& s)
{
    Logger::log_p(ZARN_LOG_WARN, kFile, kLine, s.data(), s.size());
}

// One setting of the four header switches. The order of the fields matters, as the combination
// loop fills them by position from bits 0 to 3.
struct Switches {
    bool ts, ms, tid, line;
};

// Every writer's header under every combination of the four switches.
TEST(LoggerHeaders, EveryWriterUnderEverySwitchCombination)
{
    // One row of the table. A writer sends its text either to stderr or into the stream it is
    // handed, and the test joins the two, so one comparison serves both kinds.
    struct Writer {
        const char* name;
        std::function<void(std::ostringstream&)> write;  // the line, or log_hdr_p's output
        std::function<std::string(const Switches&, const std::string& time)> expected;  // normalized
    };
    // The parts that the line and thread switches control. Log_p rows don't use it, since they
    // show both parts regardless, but log_hdr_p follows the switches even for an error.
    const auto switched = [](const Switches& s) {
        return std::string(s.line ? "writer.cpp:42 " : "") + (s.tid ? tid() : "");
    };
    // Without a time stamp one space remains. After the five-character level names this gives
    // "INFO  text" with two spaces and "DEBUG d" with one.
    const auto stamp = [](const Switches& s, const std::string& t) { return s.ts ? "[" + t + "] " : " "; };
    const std::vector<Writer> writers = {
        {"log_p", [](std::ostringstream&) { warn("text\n"); },
         [&](const Switches&, const std::string& t) {
             return "WARN [" + t + "] writer.cpp:42 " + tid() + "text\n";
         }},
        {"log_p error", [](std::ostringstream&) { Logger::log_p(ZARN_LOG_ERROR, kFile, kLine, "e\n", 2); },
         [&](const Switches&, const std::string& t) {
             return "ERROR[" + t + "] writer.cpp:42 " + tid() + "e\n";
         }},
        {"log_p panic", [](std::ostringstream&) { Logger::log_p(ZARN_LOG_PANIC, kFile, kLine, "p\n", 2); },
         [&](const Switches&, const std::string& t) {
             return "PANIC[" + t + "] writer.cpp:42 " + tid() + "p\n";
         }},
        {"log_info_p", [](std::ostringstream&) { info("text\n"); },
         [&](const Switches& s, const std::string& t) { return "INFO " + stamp(s, t) + switched(s) + "text\n"; }},
        {"log_debg_p", [](std::ostringstream&) { Logger::log_debg_p(kFile, kLine, "d\n", 2, DEB_MAIN, "k.1"); },
         [&](const Switches& s, const std::string& t) {
             return "DEBUG" + stamp(s, t) + switched(s) + "cat:MAIN flt:k.1 d\n";
         }},
        {"log_debg_p no cat", [](std::ostringstream&) { Logger::log_debg_p(kFile, kLine, "d\n", 2, DEB_NONE, ""); },
         [&](const Switches& s, const std::string& t) { return "DEBUG" + stamp(s, t) + switched(s) + "d\n"; }},
        {"log info fmt", [](std::ostringstream&) { Logger::log(ZARN_LOG_INFO, "n=%d", 7); },
         [&](const Switches& s, const std::string& t) { return "INFO " + stamp(s, t) + "n=7\n"; }},
        {"log warn fmt", [](std::ostringstream&) { Logger::log(ZARN_LOG_WARN, "n=%d", 7); },
         [&](const Switches&, const std::string& t) { return "WARN [" + t + "] n=7\n"; }},
        {"log_activity_p", [](std::ostringstream&) { Logger::log_activity_p("a\n", 2); },
         [&](const Switches& s, const std::string& t) {
             return (s.ts ? "[" + t + "] " : std::string()) + (s.tid ? tid() : "") + "a\n";
         }},
        {"log_always_p", [](std::ostringstream&) { Logger::log_always_p("x\n"); },
         [&](const Switches&, const std::string&) { return std::string("x\n"); }},
        {"log_hdr_p info", [](std::ostringstream& os) { EXPECT_TRUE(Logger::log_hdr_p(&os, ZARN_LOG_INFO, kFile, kLine)); },
         [&](const Switches& s, const std::string& t) { return "INFO " + stamp(s, t) + switched(s); }},
        {"log_hdr_p error", [](std::ostringstream& os) { EXPECT_TRUE(Logger::log_hdr_p(&os, ZARN_LOG_ERROR, kFile, kLine)); },
         [&](const Switches& s, const std::string& t) { return "ERROR[" + t + "] " + switched(s); }},
        {"log_hdr_p bad level",
         [](std::ostringstream& os) { EXPECT_TRUE(Logger::log_hdr_p(&os, static_cast<LogLevel>(9), kFile, kLine)); },
         [&](const Switches& s, const std::string& t) { return "?????[" + t + "] " + switched(s); }},
    };
    // Each bit of combo is one switch: 5 is binary 0101, so time stamps and thread id are on while
    // milliseconds and line number are off.
    for (int combo = 0; combo < 16; ++combo) {
        const Switches s{(combo & 1) != 0, (combo & 2) != 0, (combo & 4) != 0, (combo & 8) != 0};
        Logger::log_timestamps(s.ts, s.ms);
        Logger::log_thread_id(s.tid);
        Logger::log_lineno(s.line);
        // The form of the time depends on ms alone, because warnings and errors carry a stamp even
        // while ts is off.
        const std::string time = s.ms ? "<T.ms>" : "<T>";
        for (const Writer& w : writers) {
            std::ostringstream hdr;
            // A new capture for each writer keeps its output apart from the previous one's, so a
            // failure points at a single row.
            StderrCapture cap;
            w.write(hdr);
            EXPECT_EQ(normalized(cap.text() + hdr.str()), w.expected(s, time))
                << w.name << " ts=" << s.ts << " ms=" << s.ms << " tid=" << s.tid << " line=" << s.line;
        }
    }
}

// This needs a process in which no earlier test has touched the switches; the combination test
// above, for one, leaves all four on.
TEST(LoggerHeaders, LoadValuesGiveInfoWithTimeAndLineButNoThread)
{
    StderrCapture cap;
    info("hello\n");
    EXPECT_EQ(normalized(cap.text()), "INFO [<T>] writer.cpp:42 hello\n");
}

TEST(LoggerHeaders, NullTextsPrintNullInsteadOfCrashing)
{
    Logger::log_timestamps(false, false);
    Logger::log_lineno(false);
    StderrCapture cap;
    // The length 5 doesn't cut the replacement text: "(null)" appears whole. No newline is added
    // here, whereas the format call after it ends its line itself, hence the single newline in the
    // expected text.
    Logger::log_info_p(nullptr, 1, nullptr, 5);
    Logger::log(ZARN_LOG_INFO, nullptr);
    // An empty string writes nothing at all, not even a newline.
    Logger::log_always_p(std::string());
    EXPECT_EQ(cap.text(), "INFO  (null)INFO  (null)\n");
    std::ostringstream os;
    // With no stream to write to, the answer is false even for the highest severity used here.
    EXPECT_FALSE(Logger::log_hdr_p(nullptr, ZARN_LOG_PANIC, kFile, kLine));
}

// Which writers write at which level.
TEST(LoggerLevels, EachWriterAgainstEachLevel)
{
    // The columns are what is expected of each group of writers: warn also covers the format call
    // and log_hdr_p, and raw is the call that takes bytes without a level.
    struct Row {
        LogLevel level;
        bool warn, info, debug, raw;
    };
    // Raw bytes need ZARN_LOG_ALL; even the debug level drops them. At ZARN_LOG_ERROR warnings are
    // gone too.
    const Row rows[] = {
        {ZARN_LOG_ALL, true, true, true, true},      {ZARN_LOG_DEBUG, true, true, true, false},
        {ZARN_LOG_INFO, true, true, false, false},   {ZARN_LOG_WARN, true, false, false, false},
        {ZARN_LOG_ERROR, false, false, false, false}, {ZARN_LOG_NONE, false, false, false, false},
    };
    for (const Row& r : rows) {
        Logger::log_level(r.level);
        StderrCapture cap;
        warn("W\n");
        info("I\n");
        Logger::log_debg_p(kFile, kLine, "D\n", 2, DEB_APP, "");
        Logger::log("#raw#", 5);
        // The format has no newline, yet "F\n" is counted below: this writer adds the line end
        // itself.
        Logger::log(ZARN_LOG_WARN, "F");
        // Activity and always lines have no level test, so they are expected once in every row,
        // ZARN_LOG_NONE included.
        Logger::log_activity_p("A\n", 2);
        Logger::log_always_p("L\n");
        const std::string t = cap.text();
        SCOPED_TRACE(r.level);
        EXPECT_EQ(count_of(t, "W\n"), r.warn ? 1u : 0u);
        EXPECT_EQ(count_of(t, "F\n"), r.warn ? 1u : 0u);
        EXPECT_EQ(count_of(t, "I\n"), r.info ? 1u : 0u);
        EXPECT_EQ(count_of(t, "D\n"), r.debug ? 1u : 0u);
        EXPECT_EQ(count_of(t, "#raw#"), r.raw ? 1u : 0u);
        EXPECT_EQ(count_of(t, "A\n"), 1u);
        EXPECT_EQ(count_of(t, "L\n"), 1u);
        std::ostringstream os;
        // The return value tells whether the level lets the line through, so a caller can learn
        // from it whether to write the text that belongs to the header.
        EXPECT_EQ(Logger::log_hdr_p(&os, ZARN_LOG_WARN, kFile, kLine), r.warn);
    }
}

// Bytes pass through unchanged, which works here because the level still has its load value,
// ZARN_LOG_ALL.
TEST(LoggerLevels, RawBytesHaveNoHeaderNorNewline)
{
    StderrCapture cap;
    Logger::log("raw", 3);
    EXPECT_EQ(cap.text(), "raw");
}

// Each setter returns the value it replaces, so the expectations form a chain that starts at the
// load values and can't be reordered.
TEST(LoggerLevels, UnknownLevelIsIgnoredAndPreviousValuesAreReturned)
{
    EXPECT_EQ(Logger::log_level(ZARN_LOG_WARN), ZARN_LOG_ALL);
    // 7 and -1 lie outside the levels. The call returns the current level and leaves it, as the
    // next two checks show by still finding ZARN_LOG_WARN.
    EXPECT_EQ(Logger::log_level(static_cast<LogLevel>(7)), ZARN_LOG_WARN);
    EXPECT_EQ(Logger::log_level(static_cast<LogLevel>(-1)), ZARN_LOG_WARN);
    EXPECT_EQ(g_currloglevel, ZARN_LOG_WARN);
    EXPECT_EQ(Logger::get_max_size(), 40000000u);
    EXPECT_EQ(Logger::set_max_size(100), 40000000u);
    EXPECT_EQ(Logger::get_max_size(), 100u);
    // The result is the previous time stamp switch alone: the second call returns false although
    // the first had just turned milliseconds on.
    EXPECT_TRUE(Logger::log_timestamps(false, true));
    EXPECT_FALSE(Logger::log_timestamps(true, false));
    EXPECT_FALSE(Logger::log_thread_id(true));
    EXPECT_TRUE(Logger::log_thread_id(false));
    EXPECT_TRUE(Logger::log_lineno(false));
    EXPECT_FALSE(Logger::log_lineno(true));
}

// A level outside the table is still written by log_p, with five question marks in place of the
// name so that the columns stay aligned.
TEST(LoggerLevels, UnknownLevelPrintsQuestionMarks)
{
    StderrCapture cap;
    Logger::log_p(static_cast<LogLevel>(8), kFile, kLine, "x\n", 2);
    EXPECT_EQ(cap.text().substr(0, 6), "?????[");
}

// Each test gets its own directory and log path. TearDown runs before the members are destroyed,
// so the logger lets go of its file before the directory object ends, also when an assertion has
// left the test early.
class LoggerFile : public ::testing::Test {
protected:
    void TearDown() override { Logger::close(); }
    // Must stay above log, whose initializer calls it: members are initialized in the order of
    // declaration.
    TempDir dir;
    std::string log = dir.file("app.log");
};

TEST_F(LoggerFile, LinesGoToStderrUntilOpen)
{
    EXPECT_EQ(Logger::get_filename(), "stderr");
    StderrCapture cap;
    warn("before\n");
    EXPECT_NE(cap.text().find("before\n"), std::string::npos);
}

TEST_F(LoggerFile, OpenWritesOpenedAndBannerAndCloseWritesClosing)
{
    ASSERT_EQ(Logger::open(log, false), 0);
    EXPECT_EQ(Logger::get_filename(), log);
    info("one\n");
    Logger::close();
    EXPECT_EQ(Logger::get_filename(), "stderr");
    const std::string pid = std::to_string(getpid());
    // The logger's own lines go through the information header, so with the load values they show
    // time and line but no thread. The process id follows the path in brackets.
    EXPECT_EQ(normalized(read_file(log)), "INFO [<T>] <own> " + log + "[" + pid + "], Opened fresh\n" +
                                             "INFO [<T>] <own> " + zarn_label + "\n" +
                                             "INFO [<T>] writer.cpp:42 one\n" +
                                             "INFO [<T>] <own> " + log + "[" + pid + "] Closing Log\n");
}

TEST_F(LoggerFile, AtWarnOpenAndCloseWriteNoInformationLines)
{
    // The level has to be lowered before the open, because open writes its two lines at once.
    Logger::log_level(ZARN_LOG_WARN);
    ASSERT_EQ(Logger::open(log, false), 0);
    warn("w\n");
    Logger::close();
    const std::string got = read_file(log);
    // One newline in the whole file means that the warning is its only line.
    EXPECT_EQ(count_of(got, "\n"), 1u) << got;
    EXPECT_NE(got.find("w\n"), std::string::npos);
}

TEST_F(LoggerFile, OpeningTwiceKeepsTheFirstFileAsOld)
{
    ASSERT_EQ(Logger::open(log, false), 0);
    info("first\n");
    ASSERT_EQ(Logger::open(log, false), 0);
    info("second\n");
    const std::string old = read_file(log + ".old");
    const std::string now = read_file(log);
    EXPECT_NE(old.find("first\n"), std::string::npos);
    // A second open leaves the first file without a closing line; only close() writes one.
    EXPECT_EQ(old.find("Closing Log"), std::string::npos);
    EXPECT_EQ(now.find("first\n"), std::string::npos);
    // The text must end the very first line: "Opened fresh" has 12 characters, so with the newline
    // at index 60 it has to start at 48. This shows that the new file began empty.
    EXPECT_EQ(now.find("Opened fresh"), now.find('\n') - std::string("Opened fresh").size()) << now;
    EXPECT_NE(now.find("second\n"), std::string::npos);
}

// The previous log is never emptied before it is safe as the ".old" copy.
TEST_F(LoggerFile, FreshOpenKeepsALogThatCannotBeMovedAside)
{
    ASSERT_EQ(mkdir((log + ".old").c_str(), 0700), 0);
    write_file(log + ".old/blocker", "");  // a non-empty directory cannot be removed nor renamed over
    write_file(log, "previous\n");
    ASSERT_EQ(Logger::open(log, false), 0);
    info("new\n");
    const std::string got = read_file(log);
    // rfind with position 0 can match only at the start, so this is a "starts with" test. The old
    // content is still in front and the new lines were added after it.
    EXPECT_EQ(got.rfind("previous\n", 0), 0u) << got;
    EXPECT_NE(got.find("Opened fresh\n"), std::string::npos);
    EXPECT_NE(got.find("new\n"), std::string::npos);
}

TEST_F(LoggerFile, AppendModeKeepsTheContent)
{
    write_file(log, "kept\n");
    ASSERT_EQ(Logger::open(log, true), 0);
    info("added\n");
    const std::string got = read_file(log);
    EXPECT_EQ(got.rfind("kept\n", 0), 0u);
    EXPECT_NE(got.find("added\n"), std::string::npos);
    // Append mode moves nothing aside, so no ".old" copy may appear.
    EXPECT_FALSE(std::ifstream(log + ".old").good());
}

// The log may hold wire dumps of a market-data entitlement: a file the
// logger creates (by an open in either mode, or by a roll) is its owner's
// alone, while a file that exists keeps the mode it has.
TEST_F(LoggerFile, NewFilesAreCreatedForTheOwnerOnlyAndOldOnesKeepTheirMode)
{
    // A missing file gives 0, which differs from every mode expected below, so a file that was
    // never created fails the check too.
    const auto mode_of = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
    };
    // Under umask 022 a file asked for with 0666 would come out as 0644. Finding 0600 therefore
    // shows that the logger itself asks for the narrow mode. The mask belongs to the whole process
    // and is put back at the end.
    const mode_t saved_umask = umask(022);
    for (const bool append : {false, true}) {
        const std::string name = dir.file(append ? "append.log" : "fresh.log");
        ASSERT_EQ(Logger::open(name, append), 0);
        EXPECT_EQ(mode_of(name), 0600u) << name;
        Logger::close();
    }

    const std::string shared = dir.file("shared.log");
    write_file(shared, "kept\n");
    ASSERT_EQ(chmod(shared.c_str(), 0644), 0);
    ASSERT_EQ(Logger::open(shared, true), 0);
    EXPECT_EQ(mode_of(shared), 0644u);
    // "kept" and the lines written by open already exceed 10 bytes, so the next warning rolls the
    // file.
    Logger::set_max_size(10);
    warn("rolls the file\n");
    // A rename carries the mode along, so the copy keeps 0644 while the file created in its place
    // gets 0600.
    EXPECT_EQ(mode_of(shared + ".old"), 0644u);
    EXPECT_EQ(mode_of(shared), 0600u);
    Logger::set_max_size(40000000);
    umask(saved_umask);
}

TEST_F(LoggerFile, OpenInMissingDirectoryFailsWithEnoentOnStderr)
{
    const std::string bad = dir.file("no/such/dir.log");
    StderrCapture cap;
    // Open returns the errno value itself, not -1. The same number appears in the message, where
    // ENOENT is 2.
    EXPECT_EQ(Logger::open(bad, false), ENOENT);
    EXPECT_EQ(Logger::get_filename(), "stderr");
    EXPECT_EQ(normalized(cap.text()), "ERROR[<T>] <own> " + tid() + "Logger::open Unable to open " + bad + " err:2\n");
}

// A failed open reports on the destination that was left: here stdout.
TEST_F(LoggerFile, FailedOpenReportsOnStdoutWhenThatWasTheDestination)
{
    // With both paths taken by non-empty directories the move aside can't succeed, and opening a
    // directory for writing then fails with EISDIR, which is 21.
    ASSERT_EQ(mkdir(log.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((log + ".old").c_str(), 0700), 0);
    write_file(log + "/a", "");
    write_file(log + ".old/b", "");  // neither directory can be removed nor renamed
    ASSERT_EQ(Logger::open("stdout", false), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Logger::open(log, false), EISDIR);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Logger::open Unable to open " + log + " err:21\n"), std::string::npos) << out;
    EXPECT_EQ(Logger::get_filename(), "stdout");
}

TEST_F(LoggerFile, StdoutAfterFileClosesTheFileWithoutClosingLine)
{
    ASSERT_EQ(Logger::open(log, false), 0);
    // The tiny limit stays in force after the switch to stdout, so the two lines below would
    // trigger a roll if the limit applied to anything but a file.
    Logger::set_max_size(10);
    ASSERT_EQ(Logger::open("stdout", true), 0);
    EXPECT_EQ(Logger::get_filename(), "stdout");
    testing::internal::CaptureStdout();
    info("to stdout\n");
    info("again\n");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("to stdout\n"), std::string::npos);
    EXPECT_EQ(out.find("Rolling"), std::string::npos);
    EXPECT_EQ(read_file(log).find("Closing Log"), std::string::npos);
    EXPECT_FALSE(std::ifstream(log + ".old").good());
    ASSERT_EQ(Logger::open("stderr", false), 0);
    EXPECT_EQ(Logger::get_filename(), "stderr");
}

TEST_F(LoggerFile, CloseDropsEveryDebugSettingButKeepsLevelAndSwitches)
{
    Logger::log_level(ZARN_LOG_INFO);
    Logger::log_thread_id(true);
    Logger::set_debug(DEB_MAIN, "x");
    Logger::set_debug(DEB_TIMER);
    Logger::close();
    EXPECT_EQ(g_logDebugFlags, 0u);
    Logger::set_debug(DEB_MAIN);
    EXPECT_EQ(Logger::is_debug(DEB_MAIN, "X"), 0);
    EXPECT_EQ(g_currloglevel, ZARN_LOG_INFO);
    // The setter returns the previous value, so this one call checks that the switch survived the
    // close and also turns it off.
    EXPECT_TRUE(Logger::log_thread_id(false));
}

// A roll moves the full file aside before the line that finds it full.
TEST_F(LoggerFile, RollMovesTheFullFileToOldAndStartsAFreshOne)
{
    // 151 bytes with the newline, which is over the limit of 100 set below.
    write_file(log, std::string(150, 'x') + "\n");
    write_file(log + ".old", "older copy\n");
    // At this level open adds no lines of its own, so the exact content of the old file can be
    // compared later.
    Logger::log_level(ZARN_LOG_WARN);
    ASSERT_EQ(Logger::open(log, true), 0);
    Logger::set_max_size(100);
    Logger::log_level(ZARN_LOG_NONE);
    warn("dropped\n");  // the level test comes before the roll check
    // The file still has a first character, so the dropped warning did not move it aside or empty
    // it.
    EXPECT_FALSE(std::ifstream(log).get() == EOF);
    // The roll messages are information lines, so the level must admit them before the warning
    // that triggers the roll.
    Logger::log_level(ZARN_LOG_ALL);
    warn("next\n");

    const std::string pid = std::to_string(getpid());
    const std::string roll_hdr = "INFO [<T>] <own-path> [pid:" + pid + "] ";
    // The old copy holds the 151 bytes and the roll line and nothing else: the earlier "older
    // copy" was replaced, not extended.
    EXPECT_EQ(normalized(read_file(log + ".old")), std::string(150, 'x') + "\n" + roll_hdr + "Rolling Log\n");
    EXPECT_EQ(normalized(read_file(log)),
              roll_hdr + "Log file rolled\n" + "WARN [<T>] writer.cpp:42 " + tid() + "next\n");
}

TEST_F(LoggerFile, RollInWriteModeStartsEmptyAndRollsAgain)
{
    ASSERT_EQ(Logger::open(log, false), 0);
    Logger::set_max_size(300);
    // Twenty texts of 33 bytes come to 660 before any header, so the limit of 300 is passed more
    // than once.
    for (int i = 0; i < 20; ++i) warn("a line of some forty bytes or so\n");
    const std::string now = read_file(log);
    const std::string rolled = "INFO [<T>] <own-path> [pid:" + std::to_string(getpid()) + "] Log file rolled\n";
    EXPECT_EQ(normalized(now).rfind(rolled, 0), 0u) << now;
    // The size is tested before a line is written, so the last line may carry the file past the
    // limit. The extra 100 bytes leave room for that one line.
    EXPECT_LT(now.size(), 300u + 100u);
    const std::string old = read_file(log + ".old");
    // "Rolling Log\n" is 12 characters long, so this requires it to be the very last text in the
    // old file.
    EXPECT_EQ(old.find("Rolling Log\n"), old.size() - 12) << old;
    EXPECT_NE(old.find("Log file rolled\n"), std::string::npos) << "rolled more than once";
}

// When the file cannot be renamed it keeps its lines and rolling stops.
TEST_F(LoggerFile, FailedRenameDisablesRollingAndKeepsTheContent)
{
    ASSERT_EQ(mkdir((log + ".old").c_str(), 0700), 0);
    write_file(log + ".old/blocker", "");  // a non-empty directory cannot be removed nor renamed over
    write_file(log, std::string(150, 'y') + "\n");
    ASSERT_EQ(Logger::open(log, true), 0);
    Logger::set_max_size(100);
    warn("first\n");
    warn("second\n");
    const std::string now = read_file(log);
    EXPECT_EQ(now.rfind(std::string(150, 'y'), 0), 0u) << "the unrenamed log was truncated";
    // Two warnings were written over the limit but only one attempt is recorded: after the failure
    // the logger no longer tries.
    EXPECT_EQ(count_of(now, "Rolling Log\n"), 1u);
    EXPECT_EQ(count_of(now, "Unable to roll log, rolling disabled\n"), 1u);
    EXPECT_NE(now.find("first\n"), std::string::npos);
    EXPECT_NE(now.find("second\n"), std::string::npos);
    EXPECT_EQ(Logger::get_filename(), log);
}

TEST_F(LoggerFile, FailedRenameInWriteModeDoesNotTruncateEither)
{
    write_file(log, "");
    // Write mode moves the empty file to ".old", which is why the remove on the next line is
    // expected to succeed before a directory takes that name.
    ASSERT_EQ(Logger::open(log, false), 0);  // old log moved aside now
    ASSERT_EQ(std::remove((log + ".old").c_str()), 0);
    ASSERT_EQ(mkdir((log + ".old").c_str(), 0700), 0);
    write_file(log + ".old/blocker", "");
    Logger::set_max_size(10);
    // The file was opened in write mode, so a roll that reopened it the same way after the failed
    // rename would wipe the opening line checked below.
    warn("after limit\n");
    const std::string now = read_file(log);
    EXPECT_NE(now.find("Opened fresh"), std::string::npos) << now;
    EXPECT_NE(now.find("Unable to roll log, rolling disabled\n"), std::string::npos);
    EXPECT_NE(now.find("after limit\n"), std::string::npos);
}

// A FIFO has no file position: the log is never rolled.
TEST_F(LoggerFile, PipeIsNeverRolled)
{
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader comes first because opening a FIFO for writing waits until one exists. O_NONBLOCK
    // lets this open return at once, with no writer there yet.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(Logger::open(fifo, true), 0);
    Logger::set_max_size(10);
    warn("one\n");
    warn("two\n");
    char buf[4096];
    // One read takes what both warnings left in the pipe, along with the lines from open; it
    // happens before close() adds its own.
    const ssize_t n = read(reader, buf, sizeof(buf));
    EXPECT_EQ(Logger::get_filename(), fifo);
    Logger::close();  // while the reader is there to take the closing line
    ::close(reader);
    ASSERT_GT(n, 0);
    const std::string got(buf, static_cast<size_t>(n));
    EXPECT_EQ(got.find("Rolling"), std::string::npos) << got;
    EXPECT_NE(got.find("two\n"), std::string::npos);
    EXPECT_FALSE(std::ifstream(fifo + ".old").good());
}

TEST(LoggerLimits, LimitThreeWritesThreeLinesAndOneNotice)
{
    StderrCapture cap;
    // Calls 1 to 3 write the line, the third also brings the notice, and calls 4 and 5 are silent.
    // The key "k2" below has a count of its own and is unaffected.
    for (int i = 0; i < 5; ++i) Logger::log_limited_p(ZARN_LOG_WARN, kFile, kLine, "lim\n", 4, 3, "k1");
    Logger::log_limited_p(ZARN_LOG_WARN, kFile, kLine, "other\n", 6, 3, "k2");
    const std::string got = cap.text();
    EXPECT_EQ(count_of(got, "lim\n"), 3u);
    EXPECT_EQ(count_of(got, "other\n"), 1u);
    const std::string notice = "Supressing future occurances of this statement; key=[k1] limit=[3]\n";
    EXPECT_EQ(count_of(got, notice), 1u);
    // The end of the output fixes the order: the third line, the notice directly after it under a
    // header of its own, then the line of the other key.
    const std::string tail = "lim\nWARN [<T>] writer.cpp:42 " + tid() + notice + "WARN [<T>] writer.cpp:42 " +
                             tid() + "other\n";
    const std::string norm = normalized(got);
    // The min keeps the subtraction from wrapping around when the output is shorter than the
    // expected tail; the whole text is then compared and the failure is readable.
    EXPECT_EQ(norm.substr(norm.size() - std::min(norm.size(), tail.size())), tail);
}

TEST(LoggerLimits, LimitOneHasNoNoticeAndLimitZeroNeverWrites)
{
    StderrCapture cap;
    // With a limit of 1 the first call writes its line and the rest are silent, without the notice
    // that larger limits bring.
    for (int i = 0; i < 3; ++i) Logger::log_limited_p(ZARN_LOG_ERROR, kFile, kLine, "once\n", 5, 1, "a");
    for (int i = 0; i < 3; ++i) Logger::log_limited_p(ZARN_LOG_ERROR, kFile, kLine + 1, "never\n", 6, 0, "a");
    const std::string got = cap.text();
    EXPECT_EQ(count_of(got, "once\n"), 1u);
    EXPECT_EQ(count_of(got, "never\n"), 0u);
    EXPECT_EQ(count_of(got, "Supressing"), 0u);
}

// The check alone does the counting and returns true while the count is within the limit: 1 and 2
// pass, 3 does not.
TEST(LoggerLimits, CheckCountsWhateverTheLevelAndPassesTheCountOn)
{
    Logger::log_level(ZARN_LOG_NONE);
    unsigned count = 0;
    EXPECT_TRUE(Logger::log_limited_check(2, kFile, kLine, "c", count));
    EXPECT_EQ(count, 1u);
    Logger::log_level(ZARN_LOG_ALL);
    EXPECT_TRUE(Logger::log_limited_check(2, kFile, kLine, "c", count));
    EXPECT_EQ(count, 2u);
    StderrCapture cap;
    // The count from the check is handed on, so this call does not count again; the next check
    // gives 3, not 4. As 2 equals the limit, the notice follows the line.
    Logger::log_limited_p(ZARN_LOG_WARN, kFile, kLine, "counted\n", 8, 2, "c", count);
    EXPECT_FALSE(Logger::log_limited_check(2, kFile, kLine, "c", count));
    EXPECT_EQ(count, 3u);
    const std::string got = cap.text();
    EXPECT_EQ(count_of(got, "counted\n"), 1u);
    EXPECT_EQ(count_of(got, "key=[c] limit=[2]"), 1u);
}

TEST(LoggerLimits, LinesDroppedByLevelAreNotCounted)
{
    Logger::log_level(ZARN_LOG_ERROR);
    // If these dropped lines were counted, the limit of 1 would be used up here and the call after
    // the level change would write nothing.
    for (int i = 0; i < 3; ++i) Logger::log_limited_p(ZARN_LOG_WARN, kFile, kLine, "w\n", 2, 1, "d");
    Logger::log_level(ZARN_LOG_ALL);
    StderrCapture cap;
    Logger::log_limited_p(ZARN_LOG_WARN, kFile, kLine, "w\n", 2, 1, "d");
    EXPECT_EQ(count_of(cap.text(), "w\n"), 1u);
}

// Lines of concurrent writers never mix, also across rolls.
TEST(LoggerThreads, ConcurrentLinesStayWhole)
{
    TempDir dir;
    const std::string log = dir.file("mt.log");
    ASSERT_EQ(Logger::open(log, false), 0);
    // The 1800 texts are 49 bytes each, 88200 bytes without headers, so the file rolls several
    // times while the threads are writing.
    Logger::set_max_size(20000);
    const int kThreads = 6, kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // The digit and the repeated letter both come from t, so a reader can work out the
            // letter from the digit and spot a piece of another thread's line.
            const std::string body = "thread" + std::to_string(t) + ":" + std::string(40, static_cast<char>('a' + t)) + "\n";
            for (int i = 0; i < kLines; ++i) {
                // Alternating between the two writers has them compete for the same file, as they
                // build their headers by different rules.
                if (i % 2)
                    warn(body);
                else
                    info(body);
            }
        });
    // All writers have to be finished before the log is closed; a later line would go to stderr
    // and be missing from the files.
    for (auto& th : threads) th.join();
    Logger::close();
    // The old copy comes first, which keeps the lines in the order they were written.
    std::string all = read_file(log + ".old") + read_file(log);
    std::istringstream lines(all);
    std::string line;
    int bodies = 0;
    const char* const own_lines[] = {"Opened fresh\n", "Closing Log\n", "Rolling Log\n", "Log file rolled\n",
                                     "zarn library"};
    while (std::getline(lines, line)) {
        // getline removes the newline; it is put back so that the texts in own_lines match only at
        // the end of a line.
        line += '\n';
        ASSERT_TRUE(line.rfind("WARN [", 0) == 0 || line.rfind("INFO [", 0) == 0) << line;
        const size_t at = line.find("thread");
        if (at == std::string::npos) {
            bool known = false;
            for (const char* own : own_lines) known = known || line.find(own) != std::string::npos;
            EXPECT_TRUE(known) << line;
            continue;
        }
        // Thread 2 must have written the letter 'c'. One digit is read, so kThreads can't go above
        // 10.
        const char letter = static_cast<char>('a' + (line[at + 6] - '0'));
        EXPECT_EQ(line.substr(at + 7), ":" + std::string(40, letter) + "\n") << line;
        ++bodies;
    }
    // Only the last two files are kept; at least those lines are whole.
    EXPECT_GT(bodies, 0);
}

// What each write(2) to descriptor 2 carried, while this lives: a datagram
// socket in its place keeps the writes apart.
class StderrWrites {
public:
    StderrWrites()
    {
        // SOCK_SEQPACKET keeps message boundaries, which a stream socket or a pipe would merge. A
        // failure throws before descriptor 2 is touched, so there is nothing to restore.
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, m_pair) != 0) throw std::runtime_error("socketpair failed");
        // Text still buffered in stdio must reach the real stderr before the swap, or it would be
        // counted as a write of the test.
        std::fflush(stderr);
        m_saved = dup(2);
        dup2(m_pair[0], 2);
    }
    ~StderrWrites()
    {
        // Descriptor 2 gets its old target back before the saved duplicate and the socket ends are
        // closed.
        dup2(m_saved, 2);
        ::close(m_saved);
        ::close(m_pair[0]);
        ::close(m_pair[1]);
    }
    // The object owns three descriptors and the state of stderr; a copy would close and restore
    // them a second time.
    StderrWrites(const StderrWrites&) = delete;
    StderrWrites& operator=(const StderrWrites&) = delete;

    std::vector<std::string> take()
    {
        std::vector<std::string> writes;
        char buf[65536];
        // Each recv returns one message, thus one write. MSG_DONTWAIT makes it fail instead of
        // wait once the queue is empty, and that ends the loop.
        for (ssize_t n; (n = recv(m_pair[1], buf, sizeof buf, MSG_DONTWAIT)) > 0;)
            writes.emplace_back(buf, static_cast<size_t>(n));
        return writes;
    }

private:
    int m_pair[2] = {-1, -1};
    int m_saved = -1;
};

// A line to stderr leaves in one write: what the application or another
// process writes to the same descriptor lands between lines, never inside
// one (a sample's "EVENT" line was once found inside a library line).
TEST(LoggerStderr, EachLineLeavesInOneWrite)
{
    struct Writer {
        const char* name;
        std::function<void()> write;
    };
    // A text of 3001 bytes with its newline shows that length does not split a line into several
    // writes.
    const std::string dump(3000, 'x');
    // The log_limited_p row passes a count of 2 with a limit of 2, so the line and its notice are
    // both due, and even these two have to leave together.
    const Writer writers[] = {
        {"log_p", [] { warn("text\n"); }},
        {"log_info_p", [] { info("text\n"); }},
        {"log_debg_p", [] { Logger::log_debg_p(kFile, kLine, "d\n", 2, DEB_MAIN, "k.1"); }},
        {"log fmt", [] { Logger::log(ZARN_LOG_WARN, "n=%d", 7); }},
        {"log raw", [] { Logger::log("raw\n", 4); }},
        {"log_activity_p", [] { Logger::log_activity_p("a\n", 2); }},
        {"log_always_p", [] { Logger::log_always_p("x\n"); }},
        {"log_limited_p with its notice",
         [] { Logger::log_limited_p(ZARN_LOG_WARN, kFile, kLine, "lim\n", 4, 2, "one-write", 2); }},
        {"a long line", [&dump] { info(dump + "\n"); }},
    };
    // The thread part makes the information, debug and activity headers longer, adding one more
    // piece that could leave in a write of its own.
    Logger::log_thread_id(true);
    for (const Writer& w : writers) {
        StderrWrites writes;
        w.write();
        const std::vector<std::string> got = writes.take();
        EXPECT_EQ(got.size(), 1u) << w.name << ": " << ::testing::PrintToString(got);
        // back() on an empty vector is undefined, and the size check above records a failure
        // without stopping the test.
        if (!got.empty()) {
            EXPECT_EQ(got.back().back(), '\n') << w.name;
        }
    }
    Logger::log_thread_id(false);
}

// The level and the debug flags are read without the lock while they change.
TEST(LoggerThreads, LevelAndFlagsAreReadWhileTheyChange)
{
    TempDir dir;
    ASSERT_EQ(Logger::open(dir.file("flags.log"), false), 0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            // The level, debug flags and time switches change with periods of 2, 3 and 4, so the
            // readers meet them in changing combinations.
            Logger::log_level(i % 2 ? ZARN_LOG_ALL : ZARN_LOG_WARN);
            if (i % 3 == 0)
                Logger::set_debug(DEB_MAIN);
            else
                Logger::clear_debug();
            Logger::log_timestamps(i % 2 == 0, i % 4 == 0);
        }
        // Set only after the last change, so the readers keep running for as long as the writer
        // does.
        stop = true;
    });
    std::vector<std::thread> readers;
    std::atomic<long> seen{0};
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!stop) {
                // The flag may be cleared between this test and the call, so log_debg_p has to
                // cope with a category that has just been turned off.
                if (g_logDebugFlags & DEB_MAIN) Logger::log_debg_p(kFile, kLine, "d\n", 2, DEB_MAIN, "");
                if (Logger::is_debug(DEB_MAIN)) seen++;
                if (g_currloglevel <= ZARN_LOG_INFO) seen++;
                // The stream is local to each pass, so the readers share only the logger's state,
                // not their output.
                std::ostringstream os;
                Logger::log_hdr_p(&os, ZARN_LOG_INFO, kFile, kLine);
            }
        });
    // The writer is joined first because it is the one that ends the readers' loops.
    writer.join();
    for (auto& th : readers) th.join();
    Logger::close();
    // How often a reader finds a flag set depends on scheduling, so no particular count can be
    // asked for.
    EXPECT_GE(seen.load(), 0);
}

}  // namespace
