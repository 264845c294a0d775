// ctest-labels: threads
#include <zarn/Logger.h>
#include <zarn/PostOffice.h>
#include <zarn/detail/Lock.h>
#include <zarn/private/logger_control.h>
#include <zarn/private/logger_internal.h>

#include <bus_probe.h>
#include <log_capture.h>
#include <peer_process.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace WOX;
using po::Message;
using zarn_test::BusProbe;
using zarn_test::PeerProcess;
using zarn_test::count_of;
using zarn_test::StderrCapture;
using zarn_test::TempDir;

namespace {

// The handler's work with the locks it expects, in their order.
std::string control(const std::string& subj, const std::string& body)
{
    // The post office lock is taken first and the logger lock second. Code that takes both must
    // keep this order, or two threads could each wait for the lock the other holds.
    PostOffice::lock();
    std::string reply;
    {
        // The inner block releases the logger lock before the post office is unlocked, the reverse
        // of the order of taking.
        ScopedLock<sys_mutex_t> guard(zarn_logger_lock);
        reply = apply_logger_control(subj, body);
    }
    PostOffice::unlock();
    return reply;
}

class LoggerControl : public ::testing::Test {
protected:
    // Runs before each test and puts the process on a bus of its own. The port is kept because
    // probes and child processes need it to join the same bus.
    void SetUp() override { m_port = zarn_test::use_private_bus(); }
    unsigned short m_port = 0;
};

TEST_F(LoggerControl, HelpTextHasElevenAlignedLines)
{
    const std::string help = kLoggerControlHelp;
    EXPECT_EQ(help.size(), 564u);
    // Ten newlines with no newline at the end make the eleven lines; whoever prints the text has
    // to add the last line break.
    EXPECT_EQ(count_of(help, "\n"), 10u);
    EXPECT_NE(help.back(), '\n');
    // Moves to the start of the next line. On the last line find returns npos, and npos + 1 wraps
    // to 0, which would start over for ever; the break at the end of the body leaves before that
    // happens.
    for (size_t pos = 0; pos < help.size(); pos = help.find('\n', pos) + 1) {
        EXPECT_EQ(help.compare(pos, 7, "LOGGER."), 0);
        // Counted from 0, column 20 must be blank and column 21 filled, so the descriptions line
        // up however long the subject names are.
        EXPECT_EQ(help[pos + 20], ' ');
        EXPECT_NE(help[pos + 21], ' ');
        if (help.find('\n', pos) == std::string::npos) break;
    }
    EXPECT_STREQ(kLoggerControlSubject, "LOGGER.*");
}

TEST_F(LoggerControl, DebugSubjectsAndTheirReplies)
{
    // The rows run in order on process-wide flags, so each flags_after builds on the rows before:
    // SOCKET_IN joins MAIN until CLEAR sets 0. The first row expects DEB_APP alone, so no category
    // may be on at the start. A leading "debug" is dropped when a category follows, but by itself
    // it is taken as a category name and refused. Refused names leave the flags as they were,
    // CLEAR and DEBUG_ALL ignore their body, and text after the category becomes its filter.
    struct Row {
        const char* subj;
        const char* body;
        const char* reply;
        uint32_t flags_after;
    } rows[] = {
        {"LOGGER.DEBUG", "", "Debug set for non-category debug information", DEB_APP},
        {"LOGGER.CLEAR", "ignored", "Debug's cleared", 0},
        {"LOGGER.DEBUG", "debug main", "Debug set for DEB_MAIN", DEB_MAIN},
        {"LOGGER.DEBUG", "DEBUG", "Invalid debug category: DEB_DEBUG", DEB_MAIN},
        {"LOGGER.DEBUG", "NONE", "Invalid debug category: DEB_NONE", DEB_MAIN},
        {"LOGGER.DEBUG", "socket_in 12|14", "Debug set for DEB_SOCKET_IN filter: 12|14", DEB_MAIN | DEB_SOCKET_IN},
        {"LOGGER.CLEAR", "", "Debug's cleared", 0},
        {"LOGGER.DEBUG", "SOCKET_IN", "Debug set for DEB_SOCKET_IN", DEB_SOCKET_IN},
        {"LOGGER.DEBUG_ALL", "main", "Debug set for DEB_ALL", DEB_ALL},
        {"LOGGER.CLEAR", "", "Debug's cleared", 0},
        {"LOGGER.DEBUG", "ALL", "Debug set for DEB_ALL", DEB_ALL},
    };
    for (const Row& row : rows) {
        // A new capture for each row keeps the log text of earlier rows out of the counts below.
        StderrCapture cap;
        EXPECT_EQ(control(row.subj, row.body), row.reply) << row.subj << " " << row.body;
        EXPECT_EQ(g_logDebugFlags.load(), row.flags_after) << row.subj << " " << row.body;
        // Tests the body, so it applies to the last row alone; the DEBUG_ALL row has the body
        // "main" and its log lines are not counted.
        if (std::string(row.body) == "ALL") {
            EXPECT_EQ(count_of(cap.text(), "Debug set for category: "), 32u);
        }
        if (std::string(row.reply).find("Invalid") == 0) {
            // The log names the category as it was sent, while the reply puts DEB_ in front of it.
            EXPECT_NE(cap.text().find(std::string("Invalid debug category: ") + row.body + "\n"), std::string::npos);
        }
    }
    // The filter set earlier is gone once the category is set again without one.
    EXPECT_EQ(Logger::is_debug(DEB_SOCKET_IN, "12"), 0);
    // The last row switched on every category, so the report has to list SOCKET_IN here and must
    // drop it after the CLEAR that follows.
    EXPECT_NE(control("LOGGER.PRINT", "").find("Debug Cat: SOCKET_IN"), std::string::npos);
    control("LOGGER.CLEAR", "");
    EXPECT_EQ(control("LOGGER.PRINT", "").find("Debug Cat: SOCKET_IN"), std::string::npos);
}

TEST_F(LoggerControl, SettingSubjectsAndTheirReplies)
{
    // The rows build on each other. A limit is given in millions, so " 7MB" becomes 7000000, with
    // the blank and the suffix tolerated; 0 and text without digits are refused and the 7000000
    // stays. For the largest row, 20000000000000 times 1000000 is 2 x 10^19, more than the 1.8 x
    // 10^19 that 64 bits can hold, yet the reply shows the product in full. A refused severity
    // likewise keeps the old level, which must be ZARN_LOG_ALL at the start. Subject names are
    // matched in upper case here.
    struct Row {
        const char* subj;
        const char* body;
        const char* reply;
        // Looks at the logger's state once the reply has been checked. The thread-id and
        // line-number rows do it by calling the setter with the value already expected, so the
        // check itself changes nothing.
        std::function<bool()> holds;
    } rows[] = {
        {"LOGGER.LIMIT", "40", "Changed limit from 40000000 to 40000000", [] { return Logger::get_max_size() == 40000000; }},
        {"LOGGER.LIMIT", " 7MB", "Changed limit from 40000000 to 7000000", [] { return Logger::get_max_size() == 7000000; }},
        {"LOGGER.LIMIT", "0", "ERROR: Invalid logger limit: 0", [] { return Logger::get_max_size() == 7000000; }},
        {"LOGGER.LIMIT", "abc", "ERROR: Invalid logger limit: 0", [] { return Logger::get_max_size() == 7000000; }},
        // A product past the size type is refused rather than wrapped.
        {"LOGGER.LIMIT", "20000000000000", "ERROR: Invalid logger limit: 20000000000000000000",
         [] { return Logger::get_max_size() == 7000000; }},
        {"LOGGER.SEVERITY", "bogus", "ERROR: Invalid severity: BOGUS", [] { return g_currloglevel == ZARN_LOG_ALL; }},
        {"LOGGER.SEVERITY", "info", "Log Severity changed to ZARN_LOG_INFO", [] { return g_currloglevel == ZARN_LOG_INFO; }},
        {"LOGGER.TSTAMP", "0", "Stop logging timestamps", [] { return !logger_timestamps(); }},
        {"LOGGER.TSTAMP", "2", "Start logging timestamps", [] { return logger_timestamps(); }},
        {"LOGGER.TSTAMP", "", "Stop logging timestamps", [] { return !logger_timestamps(); }},
        {"LOGGER.TSTAMP", "YES", "Start logging timestamps", [] { return logger_timestamps(); }},
        {"LOGGER.TSTAMP_MS", "true", "Start logging milli-seconds",
         [] { return logger_milli_secs() && logger_timestamps(); }},
        {"LOGGER.TSTAMP", "no", "Stop logging timestamps", [] { return logger_milli_secs() && !logger_timestamps(); }},
        {"LOGGER.THREAD_ID", "1", "Start logging thread-id",
         [] { return Logger::log_thread_id(true) == true; }},
        {"LOGGER.LINE_NUM", "false", "Stop logging file/line information",
         [] { return Logger::log_lineno(false) == false; }},
        {"LOGGER.FOO", "x", "Invalid Logger Subject: LOGGER.FOO", [] { return true; }},
        {"LOGGER.debug", "x", "Invalid Logger Subject: LOGGER.debug", [] { return true; }},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(control(row.subj, row.body), row.reply) << row.subj << " " << row.body;
        EXPECT_TRUE(row.holds()) << row.subj << " " << row.body;
    }
}

TEST_F(LoggerControl, OpenSubjectReopensOrMovesTheLog)
{
    TempDir dir;
    const std::string log = dir.file("run.log");
    {
        StderrCapture cap;
        // An empty body means reopening the current log, which has no meaning while the log goes
        // to the standard streams.
        EXPECT_EQ(control("LOGGER.OPEN", ""), "ERROR: Logfile is opened as stdout and or stderr");
        // The directory does not exist, so the open fails and the reply repeats the path that was
        // asked for.
        EXPECT_EQ(control("LOGGER.OPEN", dir.file("missing/x.log")), "ERROR: opening logfile: " + dir.file("missing/x.log"));
    }
    // Fatal because the rest of the test needs the log to be in this file.
    ASSERT_EQ(control("LOGGER.OPEN", log), "Opened logfile: " + log);
    EXPECT_EQ(Logger::get_filename(), log);
    // Now that the log is a real file, the same empty body succeeds. The reopen sets the existing
    // file aside with the suffix .old, which is where the first opening line is looked for next.
    EXPECT_EQ(control("LOGGER.OPEN", ""), "Opened logfile: " + log);
    EXPECT_NE(zarn_test::read_file(log + ".old").find("Opened fresh"), std::string::npos);
    EXPECT_EQ(control("LOGGER.OPEN", "stdout"), "Opened logfile: stdout");
    EXPECT_EQ(Logger::get_filename(), "stdout");
    Logger::close();
}

TEST_F(LoggerControl, ExchangeIsLoggedAfterTheAction)
{
    StderrCapture cap;
    // Calls the handler directly, without a message having arrived, using the invalid subscription
    // id, a null closure and ENVIRONMENT as the sender. The exchange is still logged, with
    // subject, body and sender on one line and the reply below it.
    handle_logger_control(PostOffice::INVALID_SUBSCRIPTION_ID, "ENVIRONMENT", "LOGGER.DEBUG", "MAIN", nullptr);
    EXPECT_NE(cap.text().find("LOGGER.DEBUG MAIN <ENVIRONMENT> reply ==>\nDebug set for DEB_MAIN\n"),
              std::string::npos)
        << cap.text();
    // The severity is raised before the exchange is written, so this exchange is already measured
    // against WARN and does not appear. Logging it first would let the line through.
    handle_logger_control(PostOffice::INVALID_SUBSCRIPTION_ID, "ENVIRONMENT", "LOGGER.SEVERITY", "WARN", nullptr);
    EXPECT_EQ(cap.text().find("LOGGER.SEVERITY"), std::string::npos);  // the new level drops the line
}

// Logger::open subscribes once however often it runs; close withdraws.
TEST_F(LoggerControl, OpenSubscribesOnceAndCloseWithdraws)
{
    BusProbe probe(m_port);
    // Asks this very process, addressed by its pid, for its list of subscriptions and returns the
    // body of the acknowledgement. The collecting stops at that message, so it is the last one in
    // the list.
    const auto help = [&] {
        probe.send(zarn_test::bus_message("x", std::to_string(getpid()), "_HELP"));
        return probe.collect_until([](const Message& m) { return m.subject == "%REPLY.ACK._HELP"; }).back().body;
    };
    {
        StderrCapture cap;  // the subscription is made whatever becomes of the file
        TempDir dir;
        // The open must fail, as the directory is missing, and still leave the subscription in
        // place for the next open to find.
        ASSERT_NE(Logger::open(dir.file("missing/x.log"), false), 0);
    }
    // The second open succeeds; if it subscribed again, the list would hold the subject twice.
    ASSERT_EQ(Logger::open("stderr", false), 0);
    const std::string listed = help();
    EXPECT_EQ(count_of(listed, "LOGGER.*"), 1u) << listed;
    EXPECT_NE(listed.find(std::string("<reply: true mt: true>\n") + kLoggerControlHelp + "\n"), std::string::npos);
    Logger::close();
    // The subject has to be gone from the list while the process still answers the help request.
    EXPECT_EQ(help().find("LOGGER.*"), std::string::npos);
}

// Collects messages that arrive on delivery threads and hands them to the test thread one by one.
// The mutex guards the list, and the condition variable wakes a waiting reader.
struct Replies {
    std::mutex mx;
    std::condition_variable cv;
    std::vector<Message> got;

    // Static because subscribe takes a plain function; the object comes back through the closure
    // pointer. The message is filled in before the lock is taken, so the lock covers little more
    // than the append.
    static void cb(unsigned int, const std::string& from, const std::string& subj, const std::string& body,
                   void* closure)
    {
        Replies* r = static_cast<Replies*>(closure);
        Message m;
        m.src_pid = from;
        m.subject = subj;
        m.body = body;
        std::lock_guard<std::mutex> g(r->mx);
        r->got.push_back(m);
        r->cv.notify_all();
    }
    // Takes the oldest message. If none arrives within the timeout, 10 seconds by default, it
    // returns false and leaves out unchanged. The predicate covers messages that came before the
    // wait began as well as wake-ups without a message.
    bool next(Message* out, int timeout_ms = 10000)
    {
        std::unique_lock<std::mutex> g(mx);
        if (!cv.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return !got.empty(); })) return false;
        *out = got.front();
        got.erase(got.begin());
        return true;
    }
};

// The logger's subscription keeps a shut-down post office alive until close.
TEST_F(LoggerControl, ShutdownLeavesTheStateToTheLoggersClose)
{
    ASSERT_EQ(Logger::open("stderr", false), 0);
    // Shutdown reports success, but the logger still holds its subscription, so the next call on
    // the post office works as before.
    EXPECT_EQ(PostOffice::shutdown(), 0);
    EXPECT_EQ(PostOffice::set_application_name("still-there"), 0);
    Logger::close();
    StderrCapture cap;
    // With the logger's subscription withdrawn nothing keeps the post office alive, and the same
    // call now fails.
    EXPECT_EQ(PostOffice::set_application_name("gone"), -1);
    EXPECT_EQ(Logger::open("stderr", false), 0);  // works on without control subjects
    EXPECT_NE(cap.text().find("PostOffice: shutdown called, subscribe ignored\n"), std::string::npos);
}

// Control messages handled on delivery threads while other threads log and
// reopen the log: every message is answered and the locks are always taken
// in one order (ThreadSanitizer reports any inversion).
TEST_F(LoggerControl, ControlMessagesWhileOtherThreadsLogAndReopen)
{
    // This open makes the LOGGER.* subscription that will answer the messages posted below.
    ASSERT_EQ(Logger::open("stderr", false), 0);
    Replies replies;
    unsigned int id = 0;
    ASSERT_EQ(PostOffice::subscribe("%REPLY.>", "", Replies::cb, &replies, &id, true, true), 0);
    StderrCapture cap;
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int t = 0; t < 3; ++t) {
        busy.emplace_back([t, &stop] {
            // The loop is bounded, so the threads end by themselves even if the stop flag comes
            // late. Thread 0 also reopens the log at every 50th step, at most 40 times.
            for (int i = 0; i < 2000 && !stop; ++i) {
                if (t == 0 && i % 50 == 0) Logger::open("stderr", false);
                // The 5 is the length of the text, four letters and the newline.
                Logger::log_p(ZARN_LOG_WARN, __FILE__, __LINE__, "busy\n", 5);
            }
        });
    }
    const char* const subjects[] = {"LOGGER.TSTAMP", "LOGGER.DEBUG", "LOGGER.PRINT", "LOGGER.THREAD_ID",
                                    "LOGGER.CLEAR"};
    const int kMessages = 40;
    // Forty messages over five subjects make eight for each. As 5 is odd, the body changes between
    // "1" and "0" from one round to the next, so every subject is sent with both.
    for (int i = 0; i < kMessages; ++i) ASSERT_EQ(PostOffice::post("", subjects[i % 5], i % 2 ? "1" : "0"), 0);
    int answered = 0;
    Message m;
    while (answered < kMessages && replies.next(&m)) ++answered;
    // Set before the joins so that the threads need not finish their 2000 steps. A wait that timed
    // out above also ends up here, and the missing answers are reported after the threads have
    // been joined.
    stop = true;
    for (std::thread& th : busy) th.join();
    EXPECT_EQ(answered, kMessages);
}

// --- end to end: this process posts to a running peer and reads its answers

TEST_F(LoggerControl, PeerProcessAnswersEveryControlSubject)
{
    TempDir dir;
    const std::string log = dir.file("peer.log");
    PeerProcess peer({zarn_test::helper_program("po_logger_peer"), std::to_string(m_port)}, {});
    // Waiting for this line matters: a message posted before the peer is ready might find nobody
    // to answer it.
    ASSERT_EQ(peer.read_line(), "READY");
    // Pid and application name form the address to post to, and the peer's replies carry the same
    // text as their sender.
    const std::string to = std::to_string(peer.pid()) + ":peer";

    Replies replies;
    unsigned int id = 0;
    ASSERT_EQ(PostOffice::subscribe("%REPLY.>", "", Replies::cb, &replies, &id, true, true), 0);
    // The order matters, as the peer keeps its state between rows. PRINT must follow the SOCKET_IN
    // filter and precede CLEAR; the empty OPEN fails because the log is not yet a file; and
    // SEVERITY comes near the end since it silences later exchanges. The lower-case subject is
    // answered in upper case. LOGGER.TOO.DEEP has one level more than LOGGER.* covers, so no
    // subscription takes it and the answer is a NAK.
    struct Row {
        const char* subject;  // as posted
        const char* body;
        const char* reply_subject;
        std::string reply;
    } rows[] = {
        {"LOGGER.DEBUG", "debug main", "%REPLY.ACK.LOGGER.DEBUG", "Debug set for DEB_MAIN"},
        {"logger.debug", "socket_in 12|14", "%REPLY.ACK.LOGGER.DEBUG", "Debug set for DEB_SOCKET_IN filter: 12|14"},
        {"LOGGER.PRINT", "", "%REPLY.ACK.LOGGER.PRINT", ""},
        {"LOGGER.CLEAR", "", "%REPLY.ACK.LOGGER.CLEAR", "Debug's cleared"},
        {"LOGGER.DEBUG_ALL", "", "%REPLY.ACK.LOGGER.DEBUG_ALL", "Debug set for DEB_ALL"},
        {"LOGGER.LIMIT", "40", "%REPLY.ACK.LOGGER.LIMIT", "Changed limit from 40000000 to 40000000"},
        {"LOGGER.LIMIT", "abc", "%REPLY.ACK.LOGGER.LIMIT", "ERROR: Invalid logger limit: 0"},
        {"LOGGER.OPEN", "", "%REPLY.ACK.LOGGER.OPEN", "ERROR: Logfile is opened as stdout and or stderr"},
        {"LOGGER.OPEN", log.c_str(), "%REPLY.ACK.LOGGER.OPEN", "Opened logfile: " + log},
        {"LOGGER.TSTAMP", "0", "%REPLY.ACK.LOGGER.TSTAMP", "Stop logging timestamps"},
        {"LOGGER.TSTAMP_MS", "yes", "%REPLY.ACK.LOGGER.TSTAMP_MS", "Start logging milli-seconds"},
        {"LOGGER.THREAD_ID", "true", "%REPLY.ACK.LOGGER.THREAD_ID", "Start logging thread-id"},
        {"LOGGER.LINE_NUM", "false", "%REPLY.ACK.LOGGER.LINE_NUM", "Stop logging file/line information"},
        {"LOGGER.FOO", "", "%REPLY.ACK.LOGGER.FOO", "Invalid Logger Subject: LOGGER.FOO"},
        {"LOGGER.SEVERITY", "warn", "%REPLY.ACK.LOGGER.SEVERITY", "Log Severity changed to ZARN_LOG_WARN"},
        {"LOGGER.SEVERITY", "loud", "%REPLY.ACK.LOGGER.SEVERITY", "ERROR: Invalid severity: LOUD"},
        {"LOGGER.TOO.DEEP", "", "%REPLY.NAK.LOGGER.TOO.DEEP", "ERROR: No subscriptions for this subject"},
    };
    for (const Row& row : rows) {
        // One message is posted and its reply awaited before the next, which is what ties a reply
        // to its row.
        ASSERT_EQ(PostOffice::post(to, row.subject, row.body), 0);
        Message m;
        ASSERT_TRUE(replies.next(&m)) << row.subject << " " << row.body;
        EXPECT_EQ(m.src_pid, to);
        EXPECT_EQ(m.subject, row.reply_subject);
        // The report has more in it than one fixed text, so just the SOCKET_IN entry with its
        // filter is looked for.
        if (std::string(row.subject) == "LOGGER.PRINT")
            EXPECT_NE(m.body.find("Debug Cat: SOCKET_IN[4]  Filt: [12|14]"), std::string::npos) << m.body;
        else
            EXPECT_EQ(m.body, row.reply) << row.subject << " " << row.body;
    }
    EXPECT_EQ(peer.wait_exit(), 0) << peer.error_text();
    // Read after the peer has exited, when it can write nothing more to the file.
    const std::string peer_log = zarn_test::read_file(log);
    EXPECT_NE(peer_log.find("Opened fresh"), std::string::npos);
    // Exchanges after the move are in the file; the last ones fell below WARN.
    EXPECT_NE(peer_log.find("LOGGER.FOO  <" + std::to_string(getpid())), std::string::npos) << peer_log;
    EXPECT_EQ(peer_log.find("LOGGER.SEVERITY"), std::string::npos) << peer_log;
    // This exchange took place before the log was moved, so it went to the peer's standard error
    // and not to the file.
    EXPECT_NE(peer.error_text().find("LOGGER.DEBUG debug main <"), std::string::npos) << peer.error_text();
}

// --- environment variables, read by a program started with them set

const char* const kAllVariables[] = {"LOGGER_DEBUG", "LOGGER_LIMIT", "LOGGER_SEVERITY", "LOGGER_TSTAMP",
                                     "LOGGER_TSTAMP_MS", "LOGGER_THREAD_ID", "LOGGER_LINE_NUM",
                                     "LOGGER_DEBUG_MAIN", "LOGGER_DEBUG_SOCKET_IN", "LOGGER_OPEN",
                                     "LOGGER_CLEAR", "LOGGER_PRINT", "LOGGER_DEBUG_ALL"};

TEST_F(LoggerControl, EnvironmentAppliesAtLoadAndAgainAtOpen)
{
    typedef std::vector<std::pair<std::string, const char*>> Env;
    struct Row {
        Env env;
        // One string serves both moments, since applying the same variables a second time must not
        // change the result. Severity error gives level 4 and a limit of 5 gives 5000000, counted
        // in millions as in the control message. SOCKET_IN shows as 0x00000008 and MAIN as
        // 0x00000100; main_abc becomes 1 when MAIN has the filter "abc.>", which is logged in
        // upper case.
        std::string state;  // both after load and after open
        std::vector<std::string> lines;
    } rows[] = {
        {Env(), "level=0 flags=0x00000000 limit=40000000 ts=1 ms=0 tid=0 line=1 main_abc=0", {}},
        {Env{{"LOGGER_DEBUG", "socket_in 12|14"}},
         "level=0 flags=0x00000008 limit=40000000 ts=1 ms=0 tid=0 line=1 main_abc=0",
         {"Debug set for cat: SOCKET_IN filt: 12|14\n", "LOGGER.DEBUG SOCKET_IN 12|14 <ENVIRONMENT> reply ==>\n",
          "\nDebug set for DEB_SOCKET_IN filter: 12|14\n"}},
        {Env{{"LOGGER_DEBUG_MAIN", ""}}, "level=0 flags=0x00000100 limit=40000000 ts=1 ms=0 tid=0 line=1 main_abc=0", {}},
        {Env{{"LOGGER_DEBUG_MAIN", "abc.>"}},
         "level=0 flags=0x00000100 limit=40000000 ts=1 ms=0 tid=0 line=1 main_abc=1",
         {"Debug set for cat: MAIN filt: ABC.>\n"}},
        {Env{{"LOGGER_SEVERITY", "error"}, {"LOGGER_LIMIT", "5"}},
         "level=4 flags=0x00000000 limit=5000000 ts=1 ms=0 tid=0 line=1 main_abc=0", {}},
        {Env{{"LOGGER_TSTAMP", "false"}, {"LOGGER_TSTAMP_MS", "yes"}, {"LOGGER_THREAD_ID", "1"}, {"LOGGER_LINE_NUM", "0"}},
         "level=0 flags=0x00000000 limit=40000000 ts=0 ms=1 tid=1 line=0 main_abc=0",
         {"LOGGER.LINE_NUM 0 <ENVIRONMENT> reply ==>\n"}},
        // Names that are not read.
        {Env{{"LOGGER_OPEN", "/tmp/never"}, {"LOGGER_CLEAR", "1"}, {"LOGGER_PRINT", "1"}},
         "level=0 flags=0x00000000 limit=40000000 ts=1 ms=0 tid=0 line=1 main_abc=0", {}},
        // ALL is a row of the category table like any other.
        {Env{{"LOGGER_DEBUG_ALL", ""}}, "level=0 flags=0xffffffff limit=40000000 ts=1 ms=0 tid=0 line=1 main_abc=0",
         {"Debug set for category: OPEN\n"}},
    };
    for (Row& row : rows) {
        std::map<std::string, const char*> env;
        // Starts from null for every name, so that settings in the environment of the test run do
        // not leak into the program; the row's own variables then replace these. Null is not the
        // same as empty: an empty LOGGER_DEBUG_MAIN switches that category on.
        for (const char* name : kAllVariables) env[name] = nullptr;
        for (const auto& kv : row.env) env[kv.first] = kv.second;
        // A new process for each row, because the variables are applied when the program loads and
        // that cannot be repeated within this one. It gets a free port of its own.
        PeerProcess probe({zarn_test::helper_program("logger_env_probe"), std::to_string(zarn_test::free_udp_port())},
                          env);
        EXPECT_EQ(probe.read_line(), "load: " + row.state);
        EXPECT_EQ(probe.read_line(), "open: " + row.state);
        // The exit is awaited before the error text is searched, so the counts below see the
        // complete output.
        EXPECT_EQ(probe.wait_exit(), 0) << probe.error_text();
        // Each line has to appear exactly twice, once from the load and once from the open.
        for (const std::string& line : row.lines)
            EXPECT_EQ(count_of(probe.error_text(), line), 2u) << line << "\n" << probe.error_text();
    }
}

}  // namespace
