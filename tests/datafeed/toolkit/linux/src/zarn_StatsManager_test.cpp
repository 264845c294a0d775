// ctest-labels: threads
#include <zarn/StatsManager.h>

#include "log_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using WOX::StatsClient;
using WOX::StatsManager;
using WOX::sys_time_t;

namespace {

// Stands before each module section and once more after the last one.
const std::string kDashes = "----------------------------------------\n";
// Ends each report. A file is overwritten without being cut, so the rest of a longer, earlier
// report can follow this line.
const std::string kJunk = "   ----- Anything after this line is junk!! ----- \n";

// One subscription whose callbacks write a fixed body and may run an action.
struct Probe {
    explicit Probe(std::string body_) : body(std::move(body_)) {}
    // The registry holds this object's address as the closure, so the entry must go before the
    // object does. It also outlives a single test, and an entry left behind would show up in the
    // next one.
    ~Probe()
    {
        // The flag matters because ids are reused: once this probe has left, its old id may belong
        // to another entry, which a second unsubscribe would remove.
        if (subscribed) StatsManager::unsubscribe(sid);
    }
    void subscribe(const std::string& module, bool enabled = true)
    {
        // The registry writes the new id straight into sid. If this check fails, the function
        // returns with subscribed still false, and the destructor leaves the registry alone.
        ASSERT_EQ(StatsManager::subscribe(module, &Probe::print, &Probe::clear, this, &sid, enabled), 0);
        subscribed = true;
    }
    void leave()
    {
        ASSERT_EQ(StatsManager::unsubscribe(sid), 0);
        subscribed = false;
    }
    static void print(unsigned id, std::ostream& os, sys_time_t now, int delta, void* closure)
    {
        Probe* p = static_cast<Probe*>(closure);
        EXPECT_EQ(id, p->sid);
        p->last_now = now;
        p->last_delta = delta;
        ++p->prints;
        os << p->body;
        // Runs last, when the counters and the body are already written, so an action that
        // unsubscribes this probe does not lose its output.
        if (p->action) p->action();
    }
    static void clear(unsigned, sys_time_t now, void* closure)
    {
        Probe* p = static_cast<Probe*>(closure);
        p->last_now = now;
        ++p->clears;
        // The same action serves reports and clears. An action that itself starts a clear has to
        // reset action first, or it would call itself without end.
        if (p->action) p->action();
    }

    std::string body;
    // A value that unsubscribe refuses, held until subscribe stores a real id.
    unsigned sid = ~0u;
    bool subscribed = false;
    int prints = 0;
    int clears = 0;
    sys_time_t last_now = 0;
    int last_delta = 0;
    std::function<void()> action;
};

// Prints into a string instead of the stats file. The return code must be 0 even when nothing is
// enabled and the result is empty.
std::string report(sys_time_t now)
{
    std::ostringstream os;
    EXPECT_EQ(StatsManager::print_stats(now, os), 0);
    return os.str();
}

// Lists the module names in the order they were printed, one per section, duplicates included. The
// prefix has 8 characters, so "Module: alpha" yields "alpha".
std::vector<std::string> modules_in(const std::string& text)
{
    std::vector<std::string> names;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 8, "Module: ") == 0) names.push_back(line.substr(8));
    return names;
}

// Builds the time text expected in the report header. It uses the local time zone of the process,
// so the tests do not depend on where they run.
std::string local_time_text(sys_time_t t)
{
    std::tm tm;
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%m/%d/%y %H:%M:%S", &tm);
    return text;
}

// A working directory of its own for the file tests.
class StatsFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(m_saved, sizeof m_saved), nullptr);
        // The tests use relative names such as "stat/feed.stat", which now land in the temporary
        // directory. The working directory belongs to the whole process, so TearDown has to put it
        // back.
        ASSERT_EQ(chdir(m_dir.path().c_str()), 0);
    }
    void TearDown() override
    {
        // The result is not checked because a test may have closed the file already. The probes of
        // the test body are gone by now, so closing also ends the state that an open file would
        // carry into the next test.
        StatsManager::close();
        ASSERT_EQ(chdir(m_saved), 0);
    }
    zarn_test::TempDir m_dir;
    char m_saved[PATH_MAX];
};

TEST(StatsManager, IdsAreReusedLastFreedFirstAndReportsKeepSubscriptionOrder)
{
    Probe a("a\n"), b("b\n"), c("c\n"), d("d\n"), e("e\n");
    a.subscribe("a");
    b.subscribe("b");
    c.subscribe("c");
    EXPECT_EQ(a.sid, 0u);
    EXPECT_EQ(b.sid, 1u);
    EXPECT_EQ(c.sid, 2u);
    // Id 1 is freed first and id 0 second, so d takes 0 and e takes 1. With no freed id left, f
    // gets the new id 3.
    b.leave();
    a.leave();
    d.subscribe("d");
    e.subscribe("e");
    EXPECT_EQ(d.sid, 0u);
    EXPECT_EQ(e.sid, 1u);
    Probe f("f\n");
    f.subscribe("f");
    EXPECT_EQ(f.sid, 3u);
    // The order follows the time of subscription, not the id: c comes first although its id is 2.
    EXPECT_EQ(modules_in(report(1000)), (std::vector<std::string>{"c", "d", "e", "f"}));
}

TEST(StatsManager, UnsubscribeRefusesIdsNotInUse)
{
    Probe a("a\n");
    a.subscribe("a");
    // Keeps the registry in existence after a leaves, so the refusals below come from a registry
    // with a live entry, whose id is 1.
    Probe keep("k\n");
    keep.subscribe("k");
    unsigned freed = a.sid;
    a.leave();
    // The freed id, the next one never given out, one far beyond and the largest possible value
    // are refused alike.
    for (unsigned id : {freed, 2u, 77u, ~0u}) EXPECT_EQ(StatsManager::unsubscribe(id), EINVAL) << id;
}

TEST(StatsManager, SubscribeRefusesNullCallbacksAndId)
{
    // The start value shows that a refused call writes nothing through the pointer.
    unsigned sid = 77;
    struct Case {
        const char* name;
        StatsManager::OnPrintStatsCB print;
        StatsManager::OnClearStatsCB clear;
        unsigned* sid;
    };
    // Each row has exactly one null argument, so each check is tried on its own.
    const Case cases[] = {
        {"print", nullptr, &Probe::clear, &sid},
        {"clear", &Probe::print, nullptr, &sid},
        {"sid", &Probe::print, &Probe::clear, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatsManager::subscribe("broken", c.print, c.clear, nullptr, c.sid, true), EINVAL) << c.name;
        EXPECT_EQ(sid, 77u) << c.name;
    }
    // Nothing was entered: a report and a clear call nothing.
    EXPECT_EQ(report(100), "");
    EXPECT_EQ(StatsManager::clear_stats(), 0);
    // A module of that name would be found, and give 0, if one of the refused calls had left an
    // entry.
    EXPECT_EQ(StatsManager::disable("broken"), -1);
}

TEST(StatsManager, EnableAndDisableByExactModuleNameOrAll)
{
    Probe x1("x1\n"), x2("x2\n"), y("y\n");
    x1.subscribe("x");
    x2.subscribe("x");
    y.subscribe("y");
    // The steps build on each other: printed is what a report lists after this step and all those
    // before it.
    struct Step {
        bool enable;
        const char* module;
        int rc;
        std::vector<std::string> printed;
    };
    // One call switches both entries named "x". A name that matches nothing gives -1 and changes
    // nothing, and "ALL" reaches every entry. After the second "ALL" only y is turned on again, so
    // the x entries stay silent.
    const Step steps[] = {
        {false, "x", 0, {"y"}},
        {false, "X", -1, {"y"}},  // names are case-sensitive
        {false, "nobody", -1, {"y"}},
        {true, "ALL", 0, {"x", "x", "y"}},
        {false, "ALL", 0, {}},
        {true, "y", 0, {"y"}},
    };
    for (const Step& s : steps) {
        int rc = s.enable ? StatsManager::enable(s.module) : StatsManager::disable(s.module);
        EXPECT_EQ(rc, s.rc) << s.module;
        EXPECT_EQ(modules_in(report(1000)), s.printed) << s.module;
    }
    // Of the six reports only the one after enabling "ALL" includes the x entries, once each.
    EXPECT_EQ(x1.prints + x2.prints, 2);
}

TEST(StatsManager, ReportHasHeaderSectionsAndJunkLine)
{
    StatsManager::set_application_name("feed");
    Probe a("count=1\n"), off("hidden\n"), b("count=2\n");
    a.subscribe("alpha");
    off.subscribe("off", false);
    b.subscribe("beta");
    const sys_time_t t0 = 1700000000;
    // This report only sets the clock: the delta counts from the previous report, so the next one,
    // 60 seconds later, shows 60.
    report(t0);
    std::string text = report(t0 + 60);
    // The disabled module leaves neither a section nor an extra line of dashes between alpha and
    // beta.
    std::string expected = "feed:" + std::to_string(getpid()) + " Statistics - " + local_time_text(t0 + 60) +
                           "[Delta:60]\n" + kDashes + "Module: alpha\ncount=1\n" + kDashes +
                           "Module: beta\ncount=2\n" + kDashes + kJunk;
    EXPECT_EQ(text, expected);
    EXPECT_EQ(a.last_delta, 60);
    EXPECT_EQ(a.last_now, t0 + 60);
    EXPECT_EQ(off.prints, 0);
}

TEST(StatsManager, ReportWithNothingEnabledWritesNothingButMovesTheClock)
{
    Probe a("a\n");
    a.subscribe("a");
    ASSERT_EQ(StatsManager::disable("ALL"), 0);
    EXPECT_EQ(report(5000), "");
    ASSERT_EQ(StatsManager::enable("ALL"), 0);
    // The silent report at 5000 still stored its time; otherwise the delta would reach back to an
    // earlier moment than 60 seconds ago.
    EXPECT_NE(report(5060).find("[Delta:60]\n"), std::string::npos);
}

TEST(StatsManager, DefaultApplicationNameNamesProcessAndTime)
{
    Probe a("a\n");
    a.subscribe("a");
    std::string text = report(std::time(nullptr));
    // "?<pid>unknown<creation time>?:<pid> Statistics - "
    std::string pid = std::to_string(getpid());
    std::string lead = "?" + pid + "unknown";
    ASSERT_EQ(text.compare(0, lead.size(), lead), 0) << text;
    // The creation time cannot be known exactly here, so its digits are skipped and only their
    // presence is checked. The fixed text has to go on right behind them.
    size_t digits_end = text.find_first_not_of("0123456789", lead.size());
    ASSERT_NE(digits_end, std::string::npos);
    EXPECT_GT(digits_end, lead.size());
    std::string rest = "?:" + pid + " Statistics - ";
    EXPECT_EQ(text.compare(digits_end, rest.size(), rest), 0) << text;
}

TEST(StatsManager, ClearCallsEnabledEntriesWithTheCurrentTime)
{
    Probe a("a\n"), b("b\n");
    a.subscribe("a");
    b.subscribe("b", false);
    // The clear reads the clock itself, so its time can only be bounded by one reading before and
    // one after.
    sys_time_t before = std::time(nullptr);
    ASSERT_EQ(StatsManager::clear_stats(), 0);
    EXPECT_EQ(a.clears, 1);
    EXPECT_EQ(b.clears, 0);
    EXPECT_GE(a.last_now, before);
    EXPECT_LE(a.last_now, std::time(nullptr));
    // The clear restarts the delta of the next report.
    a.action = nullptr;
    // Without the clear there is no earlier report to count from, so a delta of exactly 7 shows
    // that the clear stored its own time.
    report(a.last_now + 7);
    EXPECT_EQ(a.last_delta, 7);
}

TEST(StatsManager, CallbackRemovingEntriesDuringReport)
{
    struct Case {
        const char* name;
        bool remove_self;
    };
    for (const Case& c : {Case{"self", true}, Case{"next", false}}) {
        // New probes in each round, so the second case starts with all three subscribed again.
        Probe first("1\n"), second("2\n"), third("3\n");
        first.subscribe("first");
        second.subscribe("second");
        third.subscribe("third");
        second.action = [&] {
            if (c.remove_self)
                second.leave();
            else
                third.leave();
        };
        // When second removes itself, its body is already written and the walk still finds third.
        // When it removes third, that entry has not been reached yet and its callback must not
        // run.
        std::string text = report(100);
        std::vector<std::string> want =
            c.remove_self ? std::vector<std::string>{"first", "second", "third"}
                          : std::vector<std::string>{"first", "second"};
        EXPECT_EQ(modules_in(text), want) << c.name;
        EXPECT_EQ(third.prints, c.remove_self ? 1 : 0) << c.name;
        EXPECT_NE(text.find(kJunk), std::string::npos) << c.name;
    }
}

TEST(StatsManager, EntryAddedByCallbackIsReachedUnlessLast)
{
    Probe first("1\n"), last("2\n"), added("+\n"), added_late("++\n");
    first.subscribe("first");
    last.subscribe("last");
    first.action = [&] {
        added.subscribe("added");
        // The action runs once; otherwise the next report would subscribe the same probe a second
        // time and overwrite its id.
        first.action = nullptr;
    };
    // New entries go to the end of the list. While first is printing, last is still ahead, so the
    // walk goes on to the added entry in the same report.
    EXPECT_EQ(modules_in(report(100)), (std::vector<std::string>{"first", "last", "added"}));
    added.action = [&] {
        added_late.subscribe("late");
        added.action = nullptr;
    };
    // Here the entry that subscribes another is itself the last one, so the newcomer has to wait
    // for the next report.
    EXPECT_EQ(modules_in(report(200)), (std::vector<std::string>{"first", "last", "added"}));
    EXPECT_EQ(modules_in(report(300)), (std::vector<std::string>{"first", "last", "added", "late"}));
}

TEST(StatsManager, NestedClearInsideReportKeepsTheReportGoing)
{
    Probe a("a\n"), b("b\n"), c("c\n");
    a.subscribe("a");
    b.subscribe("b");
    c.subscribe("c");
    a.action = [&] {
        // Reset first, because the clear calls this probe too and would run the action again.
        a.action = nullptr;
        StatsManager::clear_stats();
    };
    // The inner walk runs through all entries and ends while the outer one still stands at a; b
    // and c must be printed all the same.
    EXPECT_EQ(modules_in(report(100)), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(c.clears, 1);
    EXPECT_EQ(c.prints, 1);
}

TEST(StatsManager, LastEntryLeavingDuringAWalkEndsTheStateOnlyAfterIt)
{
    struct Case {
        const char* name;
        std::function<void()> walk;
    };
    std::string printed;
    const Case cases[] = {
        {"report", [&] { printed = report(100); }},
        {"clear", [] { StatsManager::clear_stats(); }},
    };
    for (const Case& c : cases) {
        // Marks the old state: a report that still starts with this name would show that the state
        // survived.
        StatsManager::set_application_name("named");
        Probe only("only\n");
        only.subscribe("only");
        // The only entry leaves while the walk stands on it, so the walk has to finish on a state
        // that no longer has entries.
        only.action = [&] { only.leave(); };
        printed.clear();
        c.walk();
        if (std::string(c.name) == "report") {
            EXPECT_EQ(printed.substr(0, 6), "named:");
            // The closing lines come after the callback, so they prove that the report ran to its
            // end once the entry had left.
            EXPECT_NE(printed.find("only\n" + kDashes + kJunk), std::string::npos);
        }
        // The state went with its last entry: a fresh one has the default name.
        Probe probe("p\n");
        probe.subscribe("p");
        // Id 0 could also come from reuse within the old state; the default name, which starts
        // with "?", is what proves a new one.
        EXPECT_EQ(probe.sid, 0u) << c.name;
        EXPECT_EQ(report(200).substr(0, 1), "?") << c.name;
    }
}

TEST(StatsManager, StateGoesWithLastEntryUnlessAFileIsOpen)
{
    StatsManager::set_application_name("named");
    {
        Probe a("a\n");
        a.subscribe("a");
    }
    // The probe a was the last entry and no file is open, so its end took the name "named" with
    // it.
    Probe b("b\n");
    b.subscribe("b");
    EXPECT_EQ(report(100).substr(0, 1), "?");
}

TEST_F(StatsFileTest, DefaultFileNeedsTheStatDirectory)
{
    StatsManager::set_application_name("feed");
    {
        zarn_test::StderrCapture cap;
        // An empty name means a file made from the application name, "stat/feed.stat". The
        // directory is not created on demand, so opening fails until the test makes it.
        EXPECT_EQ(StatsManager::open(""), ENOENT);
        EXPECT_NE(cap.text().find("StatsManager open failed for stat/feed.stat\n"), std::string::npos);
    }
    // The name reported while no file is open, also after a failed open.
    EXPECT_EQ(StatsManager::get_filename(), "stdout");
    ASSERT_EQ(mkdir("stat", 0755), 0);
    zarn_test::StderrCapture cap;
    ASSERT_EQ(StatsManager::open(""), 0);
    EXPECT_NE(cap.text().find("Stat File opened: stat/feed.stat\n"), std::string::npos);
    EXPECT_EQ(StatsManager::get_filename(), "stat/feed.stat");
}

TEST_F(StatsFileTest, EachReportOverwritesTheFileFromItsStart)
{
    StatsManager::set_application_name("feed");
    Probe a("long-long-long-body\n");
    a.subscribe("a");
    ASSERT_EQ(StatsManager::open("report.txt"), 0);
    ASSERT_EQ(StatsManager::print_stats(1000), 0);
    std::string first = zarn_test::read_file("report.txt");
    // The new body is 14 bytes shorter, so the second report ends before the first one did.
    a.body = "short\n";
    ASSERT_EQ(StatsManager::print_stats(1010), 0);
    std::string second = zarn_test::read_file("report.txt");
    EXPECT_EQ(second.size(), first.size());
    size_t junk = second.find(kJunk);
    ASSERT_NE(junk, std::string::npos);
    EXPECT_NE(second.find("[Delta:10]\n"), std::string::npos);
    // The bytes behind the closing line are the old ones at the same offsets: the file was neither
    // cut nor padded.
    EXPECT_EQ(second.substr(junk + kJunk.size()), first.substr(junk + kJunk.size()));
}

TEST_F(StatsFileTest, OpenRefusesASecondFileAndIgnoresStdout)
{
    // Gives 0 without taking up the place of the file, so opening a real one afterwards still
    // works.
    ASSERT_EQ(StatsManager::open("stdout"), 0);
    EXPECT_EQ(StatsManager::get_filename(), "stdout");
    ASSERT_EQ(StatsManager::open("one.stat"), 0);
    zarn_test::StderrCapture cap;
    EXPECT_EQ(StatsManager::open("two.stat"), EINVAL);
    EXPECT_NE(cap.text().find("StatsManager stats file already opened\n"), std::string::npos);
    EXPECT_EQ(StatsManager::get_filename(), "one.stat");
    // The refusal comes before the second file is touched, so it does not even exist.
    EXPECT_EQ(access("two.stat", F_OK), -1);
}

TEST_F(StatsFileTest, CloseFromInsideAReportIsRefused)
{
    Probe a("a\n");
    a.subscribe("a");
    ASSERT_EQ(StatsManager::open("s.stat"), 0);
    // Neither 0 nor EINVAL, so the checks below also show that the action ran.
    int rc = -1;
    a.action = [&] { rc = StatsManager::close(); };
    zarn_test::StderrCapture cap;
    ASSERT_EQ(StatsManager::print_stats(100), 0);
    // Closing would take the file away from under the report being written. The refusal is only an
    // error code: the report goes on to its closing line.
    EXPECT_EQ(rc, EINVAL);
    EXPECT_NE(cap.text().find("StatsManager::close() currently printing stats\n"), std::string::npos);
    EXPECT_EQ(StatsManager::get_filename(), "s.stat");
    EXPECT_NE(zarn_test::read_file("s.stat").find(kJunk), std::string::npos);
    // Outside a report, and during a clear, closing works.
    rc = -1;
    // Runs the same action through the clear callback; rc was reset so that the 0 can only come
    // from this call.
    StatsManager::clear_stats();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(StatsManager::get_filename(), "stdout");
}

TEST_F(StatsFileTest, OpenFileKeepsTheStateUntilClosed)
{
    StatsManager::set_application_name("kept");
    ASSERT_EQ(StatsManager::open("s.stat"), 0);
    {
        Probe a("a\n");
        a.subscribe("a");
    }
    Probe b("b\n");
    b.subscribe("b");
    // No entry was left after a had gone, yet the name is still there, because the open file held
    // the state.
    EXPECT_EQ(report(100).substr(0, 5), "kept:");
    b.leave();
    // With b gone as well, the file is the last thing holding the state, so closing it ends the
    // state and the next report has the default name.
    ASSERT_EQ(StatsManager::close(), 0);
    b.subscribe("b");
    EXPECT_EQ(report(100).substr(0, 1), "?");
}

TEST(StatsManager, ModulesListedInTheLog)
{
    Probe a("a\n"), b("b\n");
    a.subscribe("alpha");
    b.subscribe("beta", false);
    zarn_test::StderrCapture cap;
    StatsManager::print_modules_to_log();
    // Disabled modules are listed too, with a 0, in the order of their subscription.
    std::string text = cap.text();
    size_t pa = text.find("Stats Module:alpha Enabled: 1\n");
    size_t pb = text.find("Stats Module:beta Enabled: 0\n");
    EXPECT_NE(pa, std::string::npos) << text;
    EXPECT_NE(pb, std::string::npos) << text;
    EXPECT_LT(pa, pb);
}

// A participant as the library's own are written: it leaves the registry
// first thing in its destruction and holds reports off while it is built.
class CountingClient : private StatsManager::HoldReports, public StatsClient {
public:
    // HoldReports is the first base, so it is built before StatsClient enters the registry.
    // Without it, a report on another thread could call on_print_stats while m_text does not exist
    // yet. The hold ends in the last statement, when all members are ready.
    explicit CountingClient(const std::string& module) : StatsClient(module, true), m_text("count=")
    {
        HoldReports::release();
    }
    // Must be done in this body, not left to the base: by the time a base destructor runs, m_text
    // is gone and virtual calls no longer reach this class.
    ~CountingClient() override { stats_unsubscribe(); }
    void on_print_stats(std::ostream& os, sys_time_t, int delta) override
    {
        // Shows the count before raising it, so the first report after a start or a clear says
        // count=0.
        os << m_text << m_prints++ << " delta=" << delta << '\n';
    }
    void on_clear_stats(sys_time_t) override { m_prints = 0; }
    int prints() const { return m_prints; }

private:
    std::string m_text;
    int m_prints = 0;
};

TEST(StatsClient, ReportsAndClearsReachTheVirtualHooks)
{
    {
        CountingClient client("counting");
        EXPECT_TRUE(client.stats_subscribed());
        report(100);
        std::string text = report(130);
        // The report at 100 printed count=0, so this one has count=1 and a delta of 130 - 100 =
        // 30.
        EXPECT_NE(text.find("Module: counting\ncount=1 delta=30\n"), std::string::npos) << text;
        StatsManager::clear_stats();
        EXPECT_EQ(client.prints(), 0);
    }
    EXPECT_EQ(report(200), "");
}

TEST(StatsClient, ClientsComingAndGoingWhileAnotherThreadReports)
{
    // Atomic because the churn thread sets it while the loop below reads it.
    std::atomic<bool> done{false};
    std::thread churn([&] {
        for (int i = 0; i < 300; ++i) {
            CountingClient client("churn");
            // Gives the reporting thread a chance to run while this client is registered.
            std::this_thread::yield();
        }
        done = true;
    });
    CountingClient steady("steady");
    int reports = 0;
    // The second condition bounds the number of reports, so a slow churn thread cannot make the
    // loop grow without limit.
    while (!done && reports < 100000) {
        std::ostringstream os;
        StatsManager::print_stats(std::time(nullptr), os);
        ++reports;
    }
    // After the join no churn client can exist any more, so the final report must list steady
    // alone.
    churn.join();
    EXPECT_EQ(modules_in(report(std::time(nullptr))), std::vector<std::string>{"steady"});
}

}  // namespace
