/*
 * Checks how login settings become a list of ConnectionInfo entries. The settings come as a
 * connection string, as host, user and password with properties to fall back on, or as a
 * PasscodeAccount backed by a counter file. Most tests walk a table of inputs and compare the
 * return code, the entries flattened to text, and the captured log lines. Passwords and keys must
 * stay out of the log even where an entry is misread. Log settings and KZO properties are shared
 * by the whole process, so they have to be set before the call under test.
 */
#include <zarn/private/ServerList.h>

#include <zarn/Logger.h>
#include <zarn/rt_api.h>

#include <gtest/gtest.h>

#include <log_capture.h>
#include <log_lines.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace WOX;
using zarn_test::read_file;
using zarn_test::write_file;

namespace {

using Lines = std::vector<std::string>;

// An entry's login fields in one text: "user/serial/passwd@host".
std::string login_of(const ConnectionInfo& e) { return e.user + "/" + e.serial + "/" + e.passwd + "@" + e.host; }
// Keeps the order of the list, so comparing the result also checks which entry comes first.
Lines logins_of(const std::vector<ConnectionInfo>& list)
{
    Lines out;
    for (const ConnectionInfo& e : list) out.push_back(login_of(e));
    return out;
}
// Captured lines that contain any of the texts, in order.
Lines lines_with(const std::string& log, const Lines& texts)
{
    Lines out;
    for (const std::string& line : zarn_test::log_texts(log)) {
        for (const std::string& t : texts) {
            if (line.find(t) != std::string::npos) {
                // Cuts off whatever the logger puts before the text. The first text that matches
                // decides where the line starts, and the break keeps a line that matches several
                // texts from being added twice.
                out.push_back(line.substr(line.find(t)));
                break;
            }
        }
    }
    return out;
}

class ServerListTest : public ::testing::Test {
protected:
    // Some tests raise the level to everything and others switch it off, so each test starts again
    // from info.
    void SetUp() override { Logger::log_level(ZARN_LOG_INFO); }
    void TearDown() override { Logger::clear_debug(); }

    // Writes a configuration file into the test's own folder and returns it as a "file:" entry,
    // ready to be used alone or between '|' signs in a connection string.
    std::string cfg(const std::string& name, const std::string& text) const
    {
        write_file(dir.file(name), text);
        return "file:" + dir.file(name);
    }

    zarn_test::TempDir dir;
};

TEST(MakeUrlFromConnection, PrefixesSlashesAndEscapesPlus)
{
    // Only a text that does not start with '/' gets the two slashes, so "/path" stays without a
    // host. A '+' becomes %2B, while an escape that is already there, such as %41, is not escaped
    // again.
    const struct {
        const char* entry;
        const char* url;
    } cases[] = {{"", "//"},
                 {"h:1", "//h:1"},
                 {"u:a+b@h", "//u:a%2Bb@h"},
                 {"/path", "/path"},
                 {"//h", "//h"},
                 {"u:%41@h", "//u:%41@h"}};
    for (const auto& c : cases) EXPECT_EQ(make_url_from_connection(c.entry), c.url) << c.entry;
}

TEST_F(ServerListTest, ConnectionStringsGiveEntriesInOrder)
{
    const std::string two = cfg("two.cfg", "RT_CONNECTION = \"a-1:pw@h1|h2\"\n");
    const std::string plain = cfg("plain.cfg", "RT_HOST = \"h+1\"\nRT_USER = \"u-9\"\nRT_PASSWD = \"p+w\"\n");
    const std::string broken = cfg("broken.cfg", "RT_CONNECTION = \"h1|\"\n");
    const std::string hostless = cfg("hostless.cfg", "RT_USER = \"u\"\n");
    // An entry without login data takes user and password from the first entry of the list, but
    // not the serial: "name-123:secret@host1:7000|host2" gives host2 the user "name" with an empty
    // serial. The serial starts after the first '-', so "u-s-t" splits into "u" and "s-t". Where
    // an entry fails, the ones before it stay in the list and the return code tells of the
    // failure, as in "h1|", whose second entry is empty.
    const struct {
        std::string uri;
        rt_errno rc;
        Lines entries;
        Lines errors;
    } cases[] = {
        {"name-123:secret@host1:7000|host2", 0, {"name/123/secret@host1:7000", "name//secret@host2"}, {}},
        {"u:a+b%40c@h", 0, {"u//a+b@c@h"}, {}},
        {"u-s-t@h|v:q@g", 0, {"u/s-t/@h", "v//q@g"}, {}},
        {"//u:p@h/ignored?x#y", 0, {"u//p@h"}, {}},
        {"h1|", RT_E_INVAL, {"//@h1"}, {"Retrieving RT_CONNECTION from: "}},
        {"/path", RT_E_INVAL, {}, {"Retrieving RT_CONNECTION from: /path"}},
        {"", RT_E_INVAL, {}, {"Retrieving RT_CONNECTION from: "}},
        {two, 0, {"a/1/pw@h1", "a//pw@h2"}, {}},
        {"x:y@h0|" + two, 0, {"x//y@h0", "a/1/pw@h1", "x//y@h2"}, {}},  // the list's first entry
        {plain + "|" + plain, 0, {"u/9/p+w@h+1", "u/9/p+w@h+1"}, {}},
        {"h0|" + broken, RT_E_INVAL, {"//@h0", "//@h1"}, {"Retrieving RT_CONNECTION from: "}},
        {hostless, RT_E_INVAL, {}, {"Retrieving RT_CONNECTION from: " + hostless}},
        {"reg:Software/x", 22, {}, {"Unable to open:reg:Software/x"}},
        // Error lines never show a password.
        {"file:secret@host", 2, {}, {"Unable to open:file:***@host"}},
        {"h0|//u:pw@/x", RT_E_INVAL, {"//@h0"}, {"Retrieving RT_CONNECTION from: //u:***@/x"}},
        {"u:p:w@?q", RT_E_INVAL, {}, {"Retrieving RT_CONNECTION from: u:***@?q"}},
    };
    for (const auto& c : cases) {
        std::vector<ConnectionInfo> list(1);  // replaced, never added to
        zarn_test::StderrCapture cap;
        EXPECT_EQ(set_server_list(list, c.uri.c_str()), c.rc) << c.uri;
        EXPECT_EQ(logins_of(list), c.entries) << c.uri;
        EXPECT_EQ(zarn_test::log_texts(cap.text()), c.errors) << c.uri;
    }
}

// The second call names no user, yet its entry gets "u" and "p": the login data is taken from the
// first entry already in the list, even if an earlier call put it there. A null string is refused.
TEST_F(ServerListTest, ParseAppendsToTheList)
{
    std::vector<ConnectionInfo> list;
    ASSERT_EQ(parse_connection_info("u:p@h1", list), 0);
    ASSERT_EQ(parse_connection_info("h2", list), 0);
    EXPECT_EQ(logins_of(list), (Lines{"u//p@h1", "u//p@h2"}));
    EXPECT_EQ(parse_connection_info(nullptr, list), RT_E_INVAL);
}

TEST_F(ServerListTest, ConnectionFilesThatLeadBackAreRefused)
{
    // a -> b -> a, a file naming itself, and one that reaches itself through
    // another spelling of its own name.
    cfg("a.cfg", "RT_CONNECTION = \"h0|file:" + dir.file("b.cfg") + "\"\n");
    cfg("b.cfg", "RT_CONNECTION = \"h1|file:" + dir.file("a.cfg") + "\"\n");
    const std::string self = cfg("self.cfg", "RT_CONNECTION = \"file:" + dir.path() + "/./self.cfg\"\n");
    // Entries read before the loop closes stay in the list. The error quotes the spelling that
    // closed it: self.cfg is opened by its plain path and then named again with "/./", which must
    // count as the same file.
    const struct {
        std::string uri;
        Lines entries;
        std::string looped;
    } cases[] = {
        {"file:" + dir.file("a.cfg"), {"//@h0", "//@h1"}, "file:" + dir.file("a.cfg")},
        {self, {}, "file:" + dir.path() + "/./self.cfg"},
    };
    for (const auto& c : cases) {
        std::vector<ConnectionInfo> list;
        zarn_test::StderrCapture cap;
        EXPECT_EQ(set_server_list(list, c.uri.c_str()), RT_E_INVAL) << c.uri;
        EXPECT_EQ(logins_of(list), c.entries) << c.uri;
        EXPECT_EQ(zarn_test::log_texts(cap.text()),
                  Lines{"RT_CONNECTION leads back to a file already being read: " + c.looped})
            << c.uri;
    }
}

TEST_F(ServerListTest, ThreeValuesFallBackToProperties)
{
    // Each of the three values is looked up on its own: the argument first, then its single
    // property, then the matching part of RT_CONNECTION. With "u:p@h" in RT_CONNECTION, the
    // properties "h2", "v-1" and "q" give v/1/q@h2. Only a null argument falls back; an empty host
    // counts as given and is refused even though RT_HOST is set. Arguments are not unescaped, so
    // "p+%40" stays as it is, while "p%40w+" from RT_CONNECTION becomes "p@w+".
    const struct {
        const char* label;
        const char* host;
        const char* usr;
        const char* pass;
        const char* rt_connection;  // properties; empty counts as absent
        const char* rt_host;
        const char* rt_user;
        const char* rt_passwd;
        rt_errno rc;
        Lines entries;
    } cases[] = {
        {"arguments win, verbatim", "a|b", "u-5", "p+%40", "x:y@z", "ph", "pu", "pp", 0, {"u/5/p+%40@a|b"}},
        {"host from RT_HOST", nullptr, "u", "p", "", "ph", "", "", 0, {"u//p@ph"}},
        {"all from RT_CONNECTION", nullptr, nullptr, nullptr, "u-3:p%40w+@h:1", "", "", "", 0, {"u/3/p@w+@h:1"}},
        {"RT_CONNECTION is one entry", nullptr, nullptr, nullptr, "a@h1|h2", "", "", "", 0, {"a//@h1|h2"}},
        {"single values override it", nullptr, nullptr, nullptr, "u:p@h", "h2", "v-1", "q", 0, {"v/1/q@h2"}},
        {"argument beside RT_CONNECTION", "given", nullptr, nullptr, "u:p@h", "", "", "", 0, {"u//p@given"}},
        {"no host anywhere", nullptr, "u", "p", "", "", "pu", "pp", RT_E_INVAL, {"old//@kept"}},
        {"empty host argument", "", "u", "p", "", "ph", "", "", RT_E_INVAL, {"old//@kept"}},
    };
    for (const auto& c : cases) {
        // All four are written for every row, so a blank also clears what the row before has set.
        KZO::set_property("RT_CONNECTION", c.rt_connection);
        KZO::set_property("RT_HOST", c.rt_host);
        KZO::set_property("RT_USER", c.rt_user);
        KZO::set_property("RT_PASSWD", c.rt_passwd);
        std::vector<ConnectionInfo> list(1);
        // This entry shows both outcomes: a successful call replaces it, a refused one must leave
        // it untouched.
        list[0].user = "old";
        list[0].host = "kept";
        zarn_test::StderrCapture cap;
        EXPECT_EQ(set_server_list(list, c.host, c.usr, c.pass), c.rc) << c.label;
        EXPECT_EQ(logins_of(list), c.entries) << c.label;
        EXPECT_EQ(zarn_test::log_texts(cap.text()),
                  c.rc == 0 ? Lines{} : Lines{"host name not specified"})
            << c.label;
    }
    // With RT_HOST cleared, the host below can only come from RT_CONNECTION.
    KZO::set_property("RT_HOST", "");
    KZO::set_property("RT_CONNECTION", "u:p@from-property");
    std::vector<ConnectionInfo> list;
    // The form with a single string falls back to RT_CONNECTION as well when it is given null. The
    // cast makes the argument a plain string pointer.
    EXPECT_EQ(set_server_list(list, static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(logins_of(list), Lines{"u//p@from-property"});
}

// A password or key appears as "***" and an empty password as nothing, so a trace still tells
// whether there was one. The passcode account has a key but no password, and its lines for h5 and
// h6 are masked in the same way.
TEST_F(ServerListTest, TraceLinesMaskPasswordsAndKeys)
{
    Logger::log_level(ZARN_LOG_ALL);
    Logger::set_debug(DEB_TRACE);
    std::vector<ConnectionInfo> list;
    zarn_test::StderrCapture cap;
    set_server_list(list, "u:s3cret@h1|h2");
    set_server_list(list, "h3", "v", "pa55");
    set_server_list(list, "h4", "w", "");
    const PasscodeAccount account{"h5|h6", "x-1", "acct", "K3YK3Y", "5", dir.path().c_str(), true, false};
    set_server_list(list, account);
    const std::string log = cap.text();
    EXPECT_EQ(lines_with(log, {"parse_connection_info", "set_connection"}),
              (Lines{"parse_connection_info {u}:{***}@h1", "parse_connection_info {u}:{***}@h2",
                     "set_connection {v}:{***}@h3", "set_connection {w}:{}@h4", "set_connection {x}:{***}@h5",
                     "set_connection {x}:{***}@h6"}));
    // Searches the whole capture rather than the selected lines, since a secret could also slip
    // out through a line of another kind.
    for (const char* secret : {"s3cret", "pa55", "K3YK3Y"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// User names and passwords may hold '@' and ':'.  The user information ends
// at the last '@' and the user at the first ':', so only a ':' in a user
// must be escaped; a password's parts reach no line at any level.
TEST_F(ServerListTest, CredentialsWithAtAndColonParseWholeAndStayOutOfEveryLine)
{
    // Every level and every debug area is switched on, so the search below covers as much output
    // as the logger can give.
    Logger::log_level(ZARN_LOG_ALL);
    Logger::set_debug(DEB_ALL);
    // The parts are split first and unescaped afterwards, so "b%3Ab" becomes the user "b:b"
    // without ending at its colon. In "b@b-7:Sekr3t@@Zq9x@h:1" the last '@' leaves h:1 as host,
    // the first ':' ends the user, and the '-' before it separates serial 7. With nothing after
    // the last '@', or only a path, there is no host and the entry is refused. The "file:" row
    // fails to open, and its error line must hide the name's password-like part too.
    const struct {
        std::string uri;
        rt_errno rc;
        Lines entries;
    } cases[] = {
        {"bob:Sekr3t-p@Zq9x@127.0.0.1:6681", 0, {"bob//Sekr3t-p@Zq9x@127.0.0.1:6681"}},
        {"bob:Sekr3t-p%40Zq9x@127.0.0.1:6681", 0, {"bob//Sekr3t-p@Zq9x@127.0.0.1:6681"}},
        {"//bob:Sekr3t:Zq9x@Wv4k@h", 0, {"bob//Sekr3t:Zq9x@Wv4k@h"}},
        {"bob:Sekr3t%3AZq9x%40Wv4k@h", 0, {"bob//Sekr3t:Zq9x@Wv4k@h"}},
        {"b@b-7:Sekr3t@@Zq9x@h:1", 0, {"b@b/7/Sekr3t@@Zq9x@h:1"}},
        {"b%3Ab:Sekr3t@Zq9x:@h|g", 0, {"b:b//Sekr3t@Zq9x:@h", "b:b//Sekr3t@Zq9x:@g"}},
        {"bob:Sekr3t@Zq9x@", RT_E_INVAL, {}},
        {"h0|bob:Sekr3t@Zq9x@/x", RT_E_INVAL, {"//@h0"}},
        {"file:Sekr3t@Zq9x@" + dir.file("none.cfg"), 2, {}},
    };
    for (const auto& c : cases) {
        std::vector<ConnectionInfo> list;
        zarn_test::StderrCapture cap;
        EXPECT_EQ(set_server_list(list, c.uri.c_str()), c.rc) << c.uri;
        EXPECT_EQ(logins_of(list), c.entries) << c.uri;
        const std::string log = cap.text();
        for (const char* part : {"Sekr3t", "Zq9x", "Wv4k"}) EXPECT_EQ(log.find(part), std::string::npos) << log;
    }
}

// A raw '/', '?' or '#' before an entry's last '@' ends the authority the
// parser reads, so it takes a piece of the user information for host and
// port; a raw '|' cuts the entry, so the password's head is taken for a
// port and its tail for the next entry's user.  That reading stays, since
// stored strings rely on it; the entry is warned about by its number and the
// delimiters alone, and its host masked, with the user and host of the
// entries up to the next '@'.
TEST_F(ServerListTest, MisreadEntriesAreWarnedAboutAndTheirHostsMasked)
{
    Logger::log_level(ZARN_LOG_ALL);
    Logger::set_debug(DEB_TRACE);
    // The expected warnings are put together from these pieces. The advice names the delimiters
    // found in the entry and always adds '|', and it doubles the '%' for use in a configuration
    // file.
    const std::string misread = " has an '@' after a raw ";
    const std::string unread = " does not read as [user[:password]@]host[:port] with a usable port";
    const std::string masked_note =
        ", so its host and port are misread; they are masked in the log. In a password write ";
    const std::string bar = "'|' as %7C (in a configuration file %%7C)";
    const std::string slash_bar = "'/' as %2F and '|' as %7C (in a configuration file %%2F and %%7C)";
    // In "h0|jdoe:Sekr3t/Zq9x@h1:1" the '/' ends the second entry's authority, so "jdoe:Sekr3t" is
    // taken as host and port and no user is found. The list keeps that reading, host_misread marks
    // it, and the trace shows "****". h0 stays readable because it has neither a user part nor a
    // port that could be the start of a password. A service name such as "http" and the highest
    // port, 65535, are usable ports and raise no warning.
    const struct {
        std::string uri;
        Lines entries;
        std::vector<bool> host_misread;
        Lines lines;  // warnings and traces
    } cases[] = {
        {"h0|jdoe:Sekr3t/Zq9x@h1:1",
         {"//@h0", "//@jdoe:Sekr3t"},
         {false, true},
         {"parse_connection_info {}:{}@h0", "Server entry 2" + misread + "'/'" + masked_note + slash_bar,
          "parse_connection_info {}:{}@****"}},
        // The host before it may be a piece of the same password.
        {"u:pw@h0|//jdoe:Se?kr3t#Zq9x@h1",
         {"u//pw@h0", "u//pw@jdoe:Se"},
         {true, true},
         {"parse_connection_info {u}:{***}@****",
          "Server entry 2" + misread + "'?' and '#'" + masked_note + "'?' as %3F and '#' as %23 and '|' as %7C (in a configuration file %%3F and %%23 and %%7C)",
          "parse_connection_info {u}:{***}@****"}},
        // The "//" of a scheme is not the password's.
        {"tcp://jdoe:Sekr3t@h1",
         {"//@tcp:"},
         {true},
         {"Server entry 1" + unread + masked_note + bar, "parse_connection_info {}:{}@****"}},
        {"tcp://jdoe:Se/kr3t@h1",
         {"//@tcp:"},
         {true},
         {"Server entry 1" + misread + "'/'" + masked_note + slash_bar,
          "parse_connection_info {}:{}@****"}},
        {"jdoe:Sek@r3t/Zq9x@h1",
         {"jdoe//Sek@r3t"},
         {true},
         {"Server entry 1" + misread + "'/'" + masked_note + slash_bar,
          "parse_connection_info {jdoe}:{***}@****"}},
        // "pw@h0|127.0.0.3:Sekr3tXY|Zq9xWv4k" may be one password too.
        {"u:pw@h0|127.0.0.3:Sekr3tXY|Zq9xWv4k@h1:1|h2",
         {"u//pw@h0", "u//pw@127.0.0.3:Sekr3tXY", "Zq9xWv4k//@h1:1", "u//pw@h2"},
         {true, true, true, false},
         {"parse_connection_info {u}:{***}@****", "Server entry 2" + unread + masked_note + bar,
          "parse_connection_info {u}:{***}@****", "parse_connection_info {****}:{}@****",
          "parse_connection_info {u}:{***}@h2"}},
        {"h:Sekr|Zq9x@h1:1|h2",
         {"//@h:Sekr", "Zq9x//@h1:1", "//@h2"},
         {true, true, false},
         {"Server entry 1" + unread + masked_note + bar, "parse_connection_info {}:{}@****",
          "parse_connection_info {****}:{}@****", "parse_connection_info {}:{}@h2"}},
        {"h:1|h:http|h:65535", {"//@h:1", "//@h:http", "//@h:65535"}, {false, false, false},
         {"parse_connection_info {}:{}@h:1", "parse_connection_info {}:{}@h:http",
          "parse_connection_info {}:{}@h:65535"}},
        // Escaped, they are read as written.
        {"jdoe:Sekr3t%2FZq9x%3F%23@h1:1",
         {"jdoe//Sekr3t/Zq9x?#@h1:1"},
         {false},
         {"parse_connection_info {jdoe}:{***}@h1:1"}},
        {"jdoe:Sekr3t@h1/path?x#y", {"jdoe//Sekr3t@h1"}, {false}, {"parse_connection_info {jdoe}:{***}@h1"}},
    };
    for (const auto& c : cases) {
        std::vector<ConnectionInfo> list;
        zarn_test::StderrCapture cap;
        // A misread entry is not an error: the call succeeds and only the warning and the flag
        // tell of it.
        EXPECT_EQ(set_server_list(list, c.uri.c_str()), 0) << c.uri;
        EXPECT_EQ(logins_of(list), c.entries) << c.uri;
        std::vector<bool> host_misread;
        for (const ConnectionInfo& e : list) host_misread.push_back(e.host_misread);
        EXPECT_EQ(host_misread, c.host_misread) << c.uri;
        EXPECT_EQ(lines_with(cap.text(), {"parse_connection_info", "Server entry"}), c.lines) << c.uri;
        // Holds the pieces on both sides of each delimiter, because a leak may show only the part
        // before or after the cut.
        for (const char* part : {"Sekr", "Zq9x", "Sek", "kr3t", "Wv4k"})
            EXPECT_EQ(cap.text().find(part), std::string::npos) << part;
    }

    // The entry of RT_CONNECTION behind the three values is warned about
    // too, and its host masked unless RT_HOST replaces it.
    KZO::set_property("RT_CONNECTION", "jdoe:Sekr3t/Zq9x@h1");
    // The warning is expected both times, as the RT_CONNECTION entry is judged before RT_HOST is
    // considered. With "ph" in place the misread host is no longer used, so the flag is off and
    // the trace shows the new host.
    for (const char* rt_host : {"", "ph"}) {
        KZO::set_property("RT_HOST", rt_host);
        std::vector<ConnectionInfo> list;
        zarn_test::StderrCapture cap;
        EXPECT_EQ(set_server_list(list, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].host_misread, *rt_host == '\0') << rt_host;
        EXPECT_EQ(lines_with(cap.text(), {"set_connection", "Server entry"}),
                  (Lines{"Server entry 1" + misread + "'/'" + masked_note + slash_bar,
                         std::string("set_connection {}:{}@") + (*rt_host == '\0' ? "****" : rt_host)}))
            << rt_host;
    }
    // Both are cleared because a property outlives the test and would feed the fallback of later
    // ones.
    KZO::set_property("RT_CONNECTION", "");
    KZO::set_property("RT_HOST", "");
}

// A property longer than the store gives is cut there: the cut is warned
// about, and a host that comes from a cut RT_CONNECTION or RT_HOST is
// masked, as the cut may have taken its '@' and left a password's head.
TEST_F(ServerListTest, PropertiesCutToTheirLimitAreWarnedAboutAndTheirHostsMasked)
{
    Logger::log_level(ZARN_LOG_ALL);
    Logger::set_debug(DEB_TRACE);
    const std::string password = "Sekr3t" + std::string(300, 'L');
    const std::string entry = "127.0.0.3:" + password + "@h1:1";
    const std::string cut_note = " is longer than the limit of 255 bytes; it is cut there";
    const struct {
        const char* property;
        std::string value;
        Lines lines;
    } cases[] = {
        {"RT_CONNECTION", entry,
         {"Property RT_CONNECTION" + cut_note, "Server entry 1 does not read as [user[:password]@]host[:port] with a "
                                               "usable port, so its host and port are misread; they are masked in "
                                               "the log. In a password write '|' as %7C (in a configuration file %%7C)",
          "set_connection {}:{}@****"}},
        {"RT_HOST", entry,
         {"Property RT_HOST" + cut_note, "Server entry 1 does not read as host[:port] with a usable port, so it is "
                                         "masked in the log",
          "set_connection {}:{}@****"}},
        {"RT_HOST", "h1:1", {"set_connection {}:{}@h1:1"}},
    };
    for (const auto& c : cases) {
        KZO::set_property(c.property, c.value.c_str());
        std::vector<ConnectionInfo> list;
        zarn_test::StderrCapture cap;
        EXPECT_EQ(set_server_list(list, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(list.size(), 1u);
        // The complete cut text, port part included, ends up as the host, hence the 255. The short
        // value "h1:1" is kept at its own length.
        EXPECT_EQ(list[0].host.size(), c.value.size() > 255 ? 255u : c.value.size());
        EXPECT_EQ(list[0].host_misread, c.value.size() > 255) << c.property;
        // The note about the cut comes before the warning about the entry, and both before the
        // trace; the comparison depends on that order.
        EXPECT_EQ(lines_with(cap.text(), {"set_connection", "Server entry", "Property"}), c.lines) << c.property;
        EXPECT_EQ(cap.text().find("Sekr"), std::string::npos) << cap.text();
        // Without this, the RT_CONNECTION value of the first row would still be there for the
        // RT_HOST rows.
        KZO::set_property(c.property, "");
    }
}

// How a test hands a text to a setter.
enum class Setter { connection_string, host_user_password, passcode_hosts };

// A password cut at a raw '|' whose tail reads as the next entry's user (a
// user with no password after an entry that may hold the head), and entries
// that a setter takes whole as hosts: every setter judges its entries alike,
// warns by number, and its lines, errors included, show no piece of the
// password.
TEST_F(ServerListTest, EveryFormJudgesItsEntriesAlikeAndShowsNoPieceOfAPassword)
{
    Logger::log_level(ZARN_LOG_ALL);
    Logger::set_debug(DEB_TRACE);
    // These are the tails of the expected messages; each row adds the number of the entry in
    // front.
    const std::string bar = " In a password write '|' as %7C (in a configuration file %%7C)";
    const std::string tail = " has an '@' but no password after an entry that may hold one, so it may be the rest of "
                             "a password cut at a raw '|'; its user and the hosts before it are masked in the log." +
                             bar;
    const std::string unread = " does not read as [user[:password]@]host[:port] with a usable port, so its host and "
                               "port are misread; they are masked in the log." + bar;
    const std::string slash = " has an '@' after a raw '/', so its host and port are misread; they are masked in the "
                              "log. In a password write '/' as %2F and '|' as %7C (in a configuration file %%2F and "
                              "%%7C)";
    const std::string bad_host = " does not read as host[:port] with a usable port, so it is masked in the log";
    const Setter cs = Setter::connection_string;
    const struct {
        Setter setter;
        std::string text;
        rt_errno rc;
        Lines shown;  // "user@host" of each entry as log lines show it
        Lines lines;  // warnings and errors
    } cases[] = {
        // '@' before the '|': the head reads as a good entry.
        {cs, "jdoe:Sekr3t@Zq9xWv4k|Mn8bVc7x@127.0.0.2:1", 0, {"jdoe@****", "****@127.0.0.2:1"},
         {"Server entry 2" + tail}},
        {cs, "jdoe:Sekr3t@Zq9xWv4k|@127.0.0.2:1", 0, {"jdoe@****", "jdoe@127.0.0.2:1"}, {"Server entry 2" + tail}},
        // The head reads as a usable port, or service.
        {cs, "jdoe:6681|Zq9xWv4kMn@127.0.0.2:1", 0, {"@****", "****@127.0.0.2:1"}, {"Server entry 2" + tail}},
        {cs, "jdoe:https|Zq9xWv4kMn@127.0.0.2:1", 0, {"@****", "****@127.0.0.2:1"}, {"Server entry 2" + tail}},
        {cs, "jdoe:6681|Zq9x|Wv4kMn8b@127.0.0.2:1", 0, {"@****", "@****", "****@127.0.0.2:1"},
         {"Server entry 3" + tail}},
        // A raw '@' in a piece between head and tail.
        {cs, "127.0.0.3:1|Zq9x@127.0.0.4|Wv4kMn8b@127.0.0.2:1", 0, {"@****", "****@****", "****@127.0.0.2:1"},
         {"Server entry 2" + tail, "Server entry 3" + tail}},
        // A misread piece between head and tail: the head is masked too.
        {cs, "127.0.0.3:6681|Zq:9x|Wv4kMn8b@127.0.0.2:1", 0, {"@****", "@****", "****@****"},
         {"Server entry 2" + unread}},
        {cs, "u:pw@h0|jdoe:Sekr3t@Zq9xWv4k|Mn8bVc7x@127.0.0.2:1", 0,
         {"u@h0", "jdoe@****", "****@127.0.0.2:1"}, {"Server entry 3" + tail}},
        // Users without passwords after entries that cannot hold one.
        {cs, "u@h1|v@h2:2|h3", 0, {"u@h1", "v@h2:2", "u@h3"}, {}},
        {cs, "jdoe:pw@h1:1|h2:2", 0, {"jdoe@h1:1", "jdoe@h2:2"}, {}},
        // A raw '|' before a '/': the entry that fails is masked by the
        // same judgment, and so is the host before it.
        {cs, "jdoe:Sekr3t|/Zq9xWv4kMn@127.0.0.2:1|h3", RT_E_INVAL, {"@****"},
         {"Server entry 1" + unread, "Server entry 2" + slash, "Retrieving RT_CONNECTION from: ****"}},
        {cs, "jdoe:Sekr3t@Zq9xWv4k|/Mn8bVc7x@127.0.0.2:1", RT_E_INVAL, {"jdoe@****"},
         {"Server entry 2" + slash, "Retrieving RT_CONNECTION from: ****"}},
        {cs, "file:Sekr3tZq|Wv4kMn8b@127.0.0.2:1", 2, {}, {"Unable to open:****"}},
        // Hosts taken whole.
        {Setter::passcode_hosts, "127.0.0.3:Zq9xAB12|Wv4kCD34@127.0.0.2:1", 0, {"user@****", "user@****"},
         {"Server entry 1" + bad_host, "Server entry 2" + bad_host}},
        {Setter::passcode_hosts, "127.0.0.3:1|127.0.0.2:http|h", 0,
         {"user@127.0.0.3:1", "user@127.0.0.2:http", "user@h"}, {}},
        {Setter::host_user_password, "127.0.0.3:Zq9x|Wv4k@127.0.0.2:1", 0, {"v@****"}, {"Server entry 1" + bad_host}},
        {Setter::host_user_password, "127.0.0.3:Zq9xWv4k", 0, {"v@****"}, {"Server entry 1" + bad_host}},
        {Setter::host_user_password, "127.0.0.2:1", 0, {"v@127.0.0.2:1"}, {}},
    };
    for (const auto& c : cases) {
        std::vector<ConnectionInfo> list;
        zarn_test::StderrCapture cap;
        // The three forms treat '|' differently: a connection string is split and parsed, a
        // passcode account's hosts are split but not parsed for a user, and the host of the three
        // values is one entry even with a '|' in it.
        switch (c.setter) {
        case Setter::connection_string:
            EXPECT_EQ(set_server_list(list, c.text.c_str()), c.rc) << c.text;
            break;
        case Setter::host_user_password:
            EXPECT_EQ(set_server_list(list, c.text.c_str(), "v", "pa55"), c.rc) << c.text;
            break;
        case Setter::passcode_hosts:
            // The input is forced, so each row overwrites the counter file in the folder instead
            // of reading the one left by the row before.
            EXPECT_EQ(set_server_list(list, PasscodeAccount{c.text.c_str(), "user", "acct", "K3YK3Y", "5",
                                                            dir.path().c_str(), true, false}),
                      c.rc)
                << c.text;
            break;
        }
        Lines shown;
        // Uses the printable forms because the plain fields keep what was parsed; masking affects
        // only what is shown.
        for (const ConnectionInfo& e : list) shown.push_back(e.printable_user() + "@" + e.printable_host());
        EXPECT_EQ(shown, c.shown) << c.text;
        const std::string log = cap.text();
        EXPECT_EQ(lines_with(log, {"Server entry", "Retrieving", "Unable to open"}), c.lines) << c.text;
        // "6681" and "https" are searched for as well: a password's head may pass for a port or
        // service, so even a part that reads well must not be shown once the entry is in doubt.
        for (const char* part : {"Sekr", "Zq9x", "Wv4k", "Mn8b", "Vc7x", "AB12", "CD34", "6681", "https"})
            EXPECT_EQ(log.find(part), std::string::npos) << part << " in " << log;
    }
}

class PasscodeAccountTest : public ServerListTest {
protected:
    // The account has two hosts and a user with a serial, so every list made from it has two
    // entries to compare. The last argument marks it as a machine account.
    PasscodeAccount account(const char* key, const char* counter, bool force) const
    {
        return PasscodeAccount{"h1|h2", "user-42", "acct", key, counter, dir.path().c_str(), force, true};
    }
    std::string counter_file() const { return dir.file("acct.data"); }
};

TEST_F(PasscodeAccountTest, MissingArgumentsLeaveTheListAlone)
{
    const std::string path = dir.path();
    // These arguments are checked before anything else happens, so the list keeps its one entry.
    // Each row leaves out a single argument. A missing key or counter is refused this early only
    // when the input is forced, since otherwise an existing counter file could supply them.
    const struct {
        PasscodeAccount account;
        const char* error;
    } cases[] = {
        {{nullptr, "u", "f", "K", "1", nullptr, false, false}, "host name not specified"},
        {{"h", nullptr, "f", "K", "1", nullptr, false, false}, "user not specified"},
        {{"h", "u", nullptr, "K", "1", nullptr, false, false}, "file name not specified"},
        {{"h", "u", "f", nullptr, "1", nullptr, true, false},
         "OTP key and counter must be provided when force_input is set to true"},
        {{"h", "u", "f", "K", nullptr, nullptr, true, false},
         "OTP key and counter must be provided when force_input is set to true"},
    };
    for (const auto& c : cases) {
        std::vector<ConnectionInfo> list(1);
        zarn_test::StderrCapture cap;
        EXPECT_EQ(set_server_list(list, c.account), RT_E_INVAL) << c.error;
        EXPECT_EQ(list.size(), 1u) << c.error;
        EXPECT_EQ(zarn_test::log_texts(cap.text()), Lines{c.error});
    }
}

TEST_F(PasscodeAccountTest, NewAccountWritesItsCounterFile)
{
    std::vector<ConnectionInfo> list;
    zarn_test::StderrCapture cap;
    ASSERT_EQ(set_server_list(list, account("ABCDEF", "17", false)), 0);
    // The format is the key, a line break and the counter, with no line break at the end.
    EXPECT_EQ(read_file(counter_file()), "ABCDEF\n17");
    struct stat st {};
    ASSERT_EQ(::stat(counter_file().c_str(), &st), 0);
    // The file holds the key, so only its owner may read or write it. The mask drops the file type
    // bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(list.size(), 2u);
    for (size_t i = 0; i < list.size(); ++i) {
        const ConnectionInfo& e = list[i];
        EXPECT_EQ(e.host, i == 0 ? "h1" : "h2");
        // The password stays empty because such an account logs in with its key and counter; the
        // serial 42 comes from "user-42".
        EXPECT_EQ(login_of(e), "user/42/@" + e.host);
        // Both hosts get the same key, counter and file names, as there is one counter file for
        // the account and not one for each host.
        EXPECT_EQ(e.key, "ABCDEF");
        EXPECT_EQ(e.counter, "17");
        EXPECT_EQ(e.file_name, "acct");
        EXPECT_EQ(e.counter_file, counter_file());
        EXPECT_EQ(e.session_file, dir.file("acct-Session.data"));
        EXPECT_TRUE(e.machine_account);
    }
    // A missing file is not a failure: the attempt to read it is logged first, then the file is
    // created from the arguments.
    EXPECT_EQ(lines_with(cap.text(), {"Unable to read", "No existing", "Created"}),
              (Lines{"Unable to read OTP counter file " + counter_file(), "No existing counter file found",
                     "Created a new counter file " + counter_file()}));
}

TEST_F(PasscodeAccountTest, ExistingCounterFileWinsUnlessForced)
{
    // The carriage return and the final line break must not become part of the key or the counter.
    write_file(counter_file(), "FILEKEY\r\n99\n");
    std::vector<ConnectionInfo> list;
    {
        zarn_test::StderrCapture cap;
        // Key and counter may both be null here, since the file supplies them.
        ASSERT_EQ(set_server_list(list, account(nullptr, nullptr, false)), 0);
        EXPECT_NE(cap.text().find("Found an existing counter file, use the values in the file instead. If this is not "
                                  "desired, pls set the flag force_input as true"),
                  std::string::npos);
    }
    EXPECT_EQ(list.at(1).key, "FILEKEY");
    EXPECT_EQ(list.at(1).counter, "99");
    EXPECT_EQ(read_file(counter_file()), "FILEKEY\r\n99\n");  // not rewritten

    zarn_test::StderrCapture cap;
    // The same list is passed again, so this also shows that the old entries are replaced. Forcing
    // the input turns the order around: the arguments win and the file is rewritten with them.
    ASSERT_EQ(set_server_list(list, account("NEWKEY", "3", true)), 0);
    EXPECT_EQ(list.at(0).key, "NEWKEY");
    EXPECT_EQ(read_file(counter_file()), "NEWKEY\n3");
    EXPECT_NE(cap.text().find("Flag force_input is set to true, will use the inputted counter value and overwrite the "
                              "value in current counter file if it exists"),
              std::string::npos);
}

// By the time these fail the list has already been emptied, unlike with the checks on missing
// arguments. No counter file exists and the input is not forced, so key and counter must both come
// from the arguments; the third row has both but names a folder that does not exist.
TEST_F(PasscodeAccountTest, FailuresAfterTheChecksEmptyTheList)
{
    const std::string missing_dir = dir.file("missing");
    const struct {
        PasscodeAccount account;
        std::string error;
    } cases[] = {
        {account("K", nullptr, false), "OTP counter not provided"},
        {account(nullptr, "1", false), "OTP key not provided"},
        {{"h", "u", "acct", "K", "1", missing_dir.c_str(), false, false},
         "Unable to write OTP counter file " + missing_dir + "/acct.data"},
    };
    for (const auto& c : cases) {
        std::vector<ConnectionInfo> list(1);
        zarn_test::StderrCapture cap;
        EXPECT_EQ(set_server_list(list, c.account), RT_E_INVAL) << c.error;
        EXPECT_TRUE(list.empty()) << c.error;
        // Only the last line is compared, because the failed attempt to read the counter file is
        // logged before it.
        EXPECT_EQ(zarn_test::log_texts(cap.text()).back(), c.error);
    }
    // A run that was refused must not leave a half-filled counter file, which a later run would
    // prefer to its arguments.
    EXPECT_FALSE(std::filesystem::exists(counter_file()));
}

TEST_F(PasscodeAccountTest, NoFolderMeansTheWorkingDirectory)
{
    // The working directory belongs to the whole process, so it is remembered here and put back at
    // the end.
    const std::string before = std::filesystem::current_path();
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    Logger::log_level(ZARN_LOG_NONE);
    for (const char* path : {static_cast<const char*>(nullptr), ""}) {
        // Removes the file of the round before, so that the empty folder name has to create it
        // again just as null did.
        std::filesystem::remove(counter_file());
        std::vector<ConnectionInfo> list;
        EXPECT_EQ(set_server_list(list, PasscodeAccount{"h", "u", "acct", "K", "1", path, false, false}), 0);
        EXPECT_EQ(list.at(0).counter_file, "acct.data");
        EXPECT_EQ(list.at(0).session_file, "acct-Session.data");
        EXPECT_EQ(read_file(counter_file()), "K\n1");
    }
    // An empty folder joined with a '/' would have named the root directory.
    EXPECT_FALSE(std::filesystem::exists("/acct.data"));
    ASSERT_EQ(::chdir(before.c_str()), 0);
}

TEST_F(PasscodeAccountTest, DataSuffixIsDroppedFromTheFileName)
{
    Logger::log_level(ZARN_LOG_NONE);
    // The suffix is matched without regard to case and dropped only if a name remains: "acct.DaTa"
    // becomes "acct", but ".data" stays whole and its counter file is ".data.data". "x.dat" has a
    // different ending, so its file is "x.dat.data".
    const struct {
        const char* given;
        const char* name;
    } cases[] = {{"acct.data", "acct"}, {"acct.DaTa", "acct"}, {"a.data", "a"}, {".data", ".data"}, {"x.dat", "x.dat"}};
    for (const auto& c : cases) {
        std::vector<ConnectionInfo> list;
        // Forced, so no row depends on a counter file written by an earlier one; the first two
        // rows share the name "acct".
        PasscodeAccount a = account("K", "1", true);
        a.file_name = c.given;
        ASSERT_EQ(set_server_list(list, a), 0) << c.given;
        EXPECT_EQ(list.at(0).file_name, c.name);
        EXPECT_EQ(list.at(0).counter_file, dir.file(std::string(c.name) + ".data"));
    }
}

TEST(ServerListText, EntriesAsText)
{
    // Fields in order: user, serial, passwd, host, key, file_name, counter.
    const ConnectionInfo pass{"u", "7", "p", "h1:1", "ignored beside a password", "", "", "", "", false};
    // In the text the file name comes before the key, unlike the order of the fields here, which
    // gives "o-9:acct:KEY:12@h2".
    const ConnectionInfo otp{"o", "9", "", "h2", "KEY", "acct", "12", "", "", false};
    const ConnectionInfo bare{"", "", "", "h3", "", "", "", "", "", false};
    // Empty parts leave no separators of their own: without file name and counter the result is
    // ":K@h4", and an entry with neither login nor key is just its host, without an '@'.
    const ConnectionInfo key_only{"", "", "", "h4", "K", "", "", "", "", false};
    EXPECT_EQ(server_list_text({}), "");
    EXPECT_EQ(server_list_text({otp}), "o-9:acct:KEY:12@h2");
    EXPECT_EQ(server_list_text({pass, otp, bare, key_only}), "u-7:p@h1:1|o-9:acct:KEY:12@h2|h3|:K@h4");
}

}  // namespace
