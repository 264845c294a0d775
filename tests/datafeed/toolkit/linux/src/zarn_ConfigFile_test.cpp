#include <zarn/ConfigFile.h>

#include <zarn/Logger.h>

#include <gtest/gtest.h>

#include <http_peers.h>
#include <log_capture.h>
#include <log_lines.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace WOX;

namespace {

using Values = std::vector<std::string>;
using Params = std::vector<std::pair<std::string, Values>>;

class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::log_level(ZARN_LOG_WARN); }

    // Checks names in first-added order, every value (through the listing,
    // which joins them with ',') and the first one through get.
    static void expect_params(const ConfigFile& cf, const Params& want, const std::string& label)
    {
        std::ostringstream listing;
        listing << "ConfigFile:\n";
        std::vector<std::string> names;
        for (const auto& p : want) {
            names.push_back(p.first);
            listing << "  " << p.first << " = " << join(p.second, ',') << "\n";
            std::string first = "untouched";
            EXPECT_EQ(cf.get(p.first, &first), !p.second.empty()) << label << " " << p.first;
            if (!p.second.empty()) {
                EXPECT_EQ(first, p.second.front()) << label << " " << p.first;
            }
        }
        EXPECT_EQ(std::vector<std::string>(cf.keys_begin(), cf.keys_end()), names) << label;
        std::ostringstream got;
        got << cf;
        EXPECT_EQ(got.str(), listing.str()) << label;
    }
};

struct ParseCase {
    const char* label;
    const char* text;
    Params want;
    std::vector<std::string> warnings;
};

TEST_F(ConfigFileTest, ReadsTheTextAndWarnsAboutMalformedLines)
{
    const ParseCase cases[] = {
        {"continuation across empty and blank lines", "name = \"a\", \"b\"\n\n   \n\"c\"\n",
         {{"name", {"a", "b", "c"}}}, {}},
        {"text outside quotes is ignored", "n = x \"1\" y,, \"\" z\n", {{"n", {"1", ""}}}, {}},
        {"first line without '='", "junk\nx = \"1\"\n", {{"x", {"1"}}}, {"ConfigFile:srcline: 1 expected an '='"}},
        {"definition without values, then another", "x = 1\ny = \"2\"\n", {{"x", {""}}, {"y", {"2"}}},
         {"ConfigFile:src line: 2 Empty parameter name:x"}},
        {"definition without values at the end", "y = \"2\"\n\nx = 1\n", {{"y", {"2"}}, {"x", {""}}},
         {"ConfigFile:src line: 3 Empty parameter name:x"}},
        {"second definition keeps the first position", "a = \"1\"\nb = \"2\"\na = \"3\", \"4\"\n",
         {{"a", {"3", "4"}}, {"b", {"2"}}}, {"ConfigFile:src line: 3 Duplicate paramater name a"}},
        {"slashes inside quotes, comment after", "u = \"http://h/p\" // \"not a value\"\n", {{"u", {"http://h/p"}}},
         {}},
        {"comment hides an '='", "u = \"1\" // b = \"2\"\n", {{"u", {"1"}}}, {}},
        {"line that is only a comment", "u = \"1\"\n// \"2\"\n", {{"u", {"1"}}}, {}},
        {"second '=' outside quotes", "e = \"x\" = \"y\"\n", {{"e", {"x", "y"}}},
         {"ConfigFile:src line: 1 Only one '=' permitted per line"}},
        {"'=' inside quotes", "e = \"x=y\"\n", {{"e", {"x=y"}}}, {}},
        {"unterminated quote names the parameter, not the value", "RT_PASSWD = \"s3cret // still\n",
         {{"RT_PASSWD", {"s3cret // still"}}},
         {"ConfigFile:src line: 1 multi-line string literals not allowed in parameter: RT_PASSWD"}},
        {"unterminated quote on a continuation line", "m = \"a\",\n\"s3cret\n", {{"m", {"a", "s3cret"}}},
         {"ConfigFile:src line: 2 multi-line string literals not allowed in parameter: m"}},
        {"indented '#' before any parameter", "  # c\nk = \"v\"\n", {{"k", {"v"}}},
         {"ConfigFile:srcline: 1 expected an '='"}},
        {"indented '#' continues without values", "k = \"v\"\n  # c\n", {{"k", {"v"}}}, {}},
        {"comment lines", "#\n# a = \"1\"\nk = \"v\"\n", {{"k", {"v"}}}, {}},
        {"a comment line is scanned before it is skipped", "k = \"v\"\n# a = \"1\" = \"2\" = 3\n",
         {{"k", {"v"}}},
         {"ConfigFile:src line: 2 Only one '=' permitted per line",
          "ConfigFile:src line: 2 Only one '=' permitted per line"}},
        {"carriage return outside the quotes", "k = \"v\"\r\nj = \"w\"\r\n", {{"k", {"v"}}, {"j", {"w"}}}, {}},
        {"names are trimmed, may be empty", "  key\t =  \"v\"\n = \"e\"\n", {{"key", {"v"}}, {"", {"e"}}}, {}},
        {"names keep their case", "K = \"1\"\nk = \"2\"\n", {{"K", {"1"}}, {"k", {"2"}}}, {}},
        {"no final line feed", "k = \"v\"", {{"k", {"v"}}}, {}},
    };
    for (const ParseCase& c : cases) {
        ConfigFile cf;
        cf.set("old", "gone");
        std::istringstream in(c.text);
        zarn_test::StderrCapture cap;
        EXPECT_EQ(cf.read_stream(in, "src", false), 0) << c.label;
        expect_params(cf, c.want, c.label);
        EXPECT_EQ(zarn_test::log_texts(cap.text()), c.warnings) << c.label;
    }
}

TEST_F(ConfigFileTest, WarningsComeFromThisSourceAtWarningLevel)
{
    ConfigFile cf;
    std::istringstream in("junk\n");
    zarn_test::StderrCapture cap;
    cf.read_stream(in, "f.cfg", false);
    const std::string log = cap.text();
    EXPECT_EQ(log.rfind("WARN", 0), 0u) << log;
    EXPECT_NE(log.find(" zarn_ConfigFile.cpp:"), std::string::npos) << log;
}

TEST_F(ConfigFileTest, StreamReadAppendsOrReplacesAndExpands)
{
    ConfigFile cf;
    cf.set("base", "b");
    std::istringstream more("v = \"%base%/x\"\njunk = 1 = 2\n");
    zarn_test::StderrCapture cap;
    EXPECT_EQ(cf.read(more, true, true), 0);
    expect_params(cf, {{"base", {"b"}}, {"v", {"b/x"}}, {"junk", {""}}}, "append");
    EXPECT_EQ(zarn_test::log_texts(cap.text()),
              (std::vector<std::string>{"ConfigFile:stream line: 2 Only one '=' permitted per line",
                                        "ConfigFile:stream line: 2 Empty parameter name:junk"}));

    std::istringstream fresh("w = \"%base%\"\n");
    EXPECT_EQ(cf.read(fresh, false, false), 0);
    expect_params(cf, {{"w", {"%base%"}}}, "replace without expansion");
}

struct ExpandCase {
    const char* label;
    Params given;
    Params want;
    std::vector<std::string> errors;
};

TEST_F(ConfigFileTest, ExpandsVariablesFromParametersThenTheEnvironment)
{
    setenv("ZARN_CFG_TEST_ENV", "/env%b%", 1);
    unsetenv("ZARN_CFG_TEST_NOPE");
    const ExpandCase cases[] = {
        {"parameter", {{"a", {"%b%/x"}}, {"b", {"y"}}}, {{"a", {"y/x"}}, {"b", {"y"}}}, {}},
        {"doubled sign", {{"p", {"100%%", "%%%%"}}}, {{"p", {"100%", "%%"}}}, {}},
        {"unknown", {{"a", {"<%ZARN_CFG_TEST_NOPE%>"}}}, {{"a", {"<>"}}},
         {"Unknown variable in a (a '%' that starts no variable is written '%%')"}},
        {"environment, taken literally", {{"a", {"%ZARN_CFG_TEST_ENV%/x"}}, {"b", {"no"}}},
         {{"a", {"/env%b%/x"}}, {"b", {"no"}}}, {}},
        {"parameter before environment", {{"ZARN_CFG_TEST_ENV", {"mine"}}, {"a", {"%ZARN_CFG_TEST_ENV%"}}},
         {{"ZARN_CFG_TEST_ENV", {"mine"}}, {"a", {"mine"}}}, {}},
        {"self reference", {{"a", {"[%a%]"}}}, {{"a", {"[]"}}}, {"Cycle detected. Visited a twice in call stack."}},
        {"cycle of two", {{"a", {"%z%"}}, {"z", {"%a%"}}}, {{"a", {""}}, {"z", {""}}},
         {"Cycle detected. Visited a twice in call stack."}},
        {"a name used twice is no cycle", {{"a", {"%b%-%b%"}}, {"b", {"y"}}}, {{"a", {"y-y"}}, {"b", {"y"}}}, {}},
        {"unterminated", {{"a", {"50%", "%b%%"}}, {"b", {"1"}}}, {{"a", {"50%", "1%"}}, {"b", {"1"}}},
         {"Unterminated variable in a", "Unterminated variable in a"}},
        {"later definitions and chains", {{"z", {"%a%!"}}, {"a", {"%b%"}}, {"b", {"c", "d"}}},
         {{"z", {"c!"}}, {"a", {"c"}}, {"b", {"c", "d"}}}, {}},
        {"inserted text is not scanned again", {{"a", {"%b%c%"}}, {"b", {"%"}}}, {{"a", {"%c%"}}, {"b", {"%"}}},
         {"Unterminated variable in b", "Unterminated variable in a"}},
        {"variable without values", {{"a", {"<%e%>"}}, {"e", {}}}, {{"a", {"<>"}}, {"e", {}}}, {}},
    };
    for (const ExpandCase& c : cases) {
        ConfigFile cf;
        for (const auto& p : c.given) cf.set_all(p.first, p.second);
        zarn_test::StderrCapture cap;
        cf.expand_variables();
        expect_params(cf, c.want, c.label);
        EXPECT_EQ(zarn_test::log_texts(cap.text()), c.errors) << c.label;
    }
}

// A '%' in a password (a "%7C" written for '|', where the file wants
// "%%7C") starts a "variable" that is a piece of the password, under any
// parameter name a user picks: the error line names the parameter alone,
// the stretch gives the empty text, and "%%" gives the '%' the value meant.
TEST_F(ConfigFileTest, UnknownVariablesAreNeverNamed)
{
    unsetenv("Zq9xWv4k");
    unsetenv("NO_SUCH_DIR");
    setenv("ZARN_CFG_TEST_ENV", "/env", 1);
    const std::string escape = " (a '%' that starts no variable is written '%%')";
    const struct {
        const char* name;
        const char* value;
        const char* expanded;
    } cases[] = {
        {"RT_CONNECTION", "jdoe:Sekr3t%7CZq9xWv4k%40Mn8b@127.0.0.2:1", "jdoe:Sekr3t40Mn8b@127.0.0.2:1"},
        {"RT_CONNECTION", "jdoe:Se%Zq9xWv4k%kr%ZARN_CFG_TEST_ENV%@h:1", "jdoe:Sekr/env@h:1"},
        {"RT_PASSWD", "Sekr3t%Zq9xWv4k%Mn8b", "Sekr3tMn8b"},
        // Names no list of secret-bearing names holds.
        {"FEED_PWD", "Sekr3t%abc9Zq9xWv4k%Mn8b", "Sekr3tMn8b"},
        {"DB_PWD", "%Zq9xWv4k%", ""},
        {"path", "/a%7CZq9xWv4k%/b", "/a/b"},
        {"path", "/a%Zq9x Wv4k%/b", "/a/b"},
        {"path", "/a%NO_SUCH_DIR%/b", "/a/b"},
    };
    for (const auto& c : cases) {
        ConfigFile cf;
        cf.set(c.name, std::string(c.value));
        zarn_test::StderrCapture cap;
        cf.expand_variables();
        EXPECT_EQ(cf.get<std::string>(c.name), c.expanded) << c.value;
        EXPECT_EQ(zarn_test::log_texts(cap.text()),
                  std::vector<std::string>{"Unknown variable in " + std::string(c.name) + escape})
            << c.value;
    }
    ConfigFile doubled;
    doubled.set("FEED_PWD", std::string("Sekr3t%%7CZq9xWv4k"));
    zarn_test::StderrCapture cap;
    doubled.expand_variables();
    EXPECT_EQ(doubled.get<std::string>("FEED_PWD"), "Sekr3t%7CZq9xWv4k");
    EXPECT_EQ(cap.text(), "");
}

TEST_F(ConfigFileTest, HostileExpansionsStopWithAnError)
{
    // A chain deeper than the stack should carry, and values that double at
    // every step.
    ConfigFile deep;
    const int kChain = 5000;
    for (int i = 0; i < kChain; ++i) deep.set("v" + std::to_string(i), "%v" + std::to_string(i + 1) + "%");
    deep.set("v" + std::to_string(kChain), "end");
    ConfigFile wide;
    for (int i = 0; i < 64; ++i) {
        const std::string next = "%w" + std::to_string(i + 1) + "%";
        wide.set("w" + std::to_string(i), next + next);
    }
    wide.set("w64", "xxxxxxxx");
    {
        zarn_test::StderrCapture cap;
        deep.expand_variables();
        EXPECT_NE(cap.text().find("Variables nested too deep in "), std::string::npos);
    }
    EXPECT_EQ(deep.get<std::string>("v" + std::to_string(kChain - 1)), "end");
    {
        zarn_test::StderrCapture cap;
        wide.expand_variables();
        EXPECT_NE(cap.text().find("Variable expansion too long in "), std::string::npos);
    }
    EXPECT_LE(wide.get<std::string>("w0").size(), size_t(1) << 20);
}

TEST_F(ConfigFileTest, WritesInFirstAddedOrderAndReadsBack)
{
    zarn_test::TempDir dir;
    const std::string file = dir.file("out.cfg");
    ConfigFile cf;
    cf.set_all("name", {"a", "b"}).set("first", 1).set_all("none", {}).set("name2", "x // y");
    cf.set("first", 2);
    ASSERT_EQ(cf.write(file, false), 0);
    const std::string text = "name = \"a\", \"b\"\nfirst = \"2\"\nnone = \nname2 = \"x // y\"\n";
    EXPECT_EQ(zarn_test::read_file(file), text);

    ConfigFile back;
    {
        zarn_test::StderrCapture cap;
        ASSERT_EQ(back.read_file(file, false), 0);
        // A parameter without values comes back with one empty value.
        EXPECT_EQ(zarn_test::log_texts(cap.text()),
                  (std::vector<std::string>{"ConfigFile:" + file + " line: 4 Empty parameter name:none"}));
    }
    expect_params(back, {{"name", {"a", "b"}}, {"first", {"2"}}, {"none", {""}}, {"name2", {"x // y"}}}, "back");

    ASSERT_EQ(cf.write(file, true), 0);
    EXPECT_EQ(zarn_test::read_file(file), text + text);
    ASSERT_EQ(cf.write(file, false), 0);
    EXPECT_EQ(zarn_test::read_file(file), text);
}

TEST_F(ConfigFileTest, WriteFailuresAreReported)
{
    ConfigFile cf;
    cf.set("k", "v");
    zarn_test::TempDir dir;
    struct Case {
        std::string file;
        int error;
        std::string log;
    };
    const Case cases[] = {
        {dir.file("missing/out.cfg"), ENOENT, "Unable to open " + dir.file("missing/out.cfg") + " err:2"},
        {"/dev/full", ENOSPC, "Unable to write /dev/full err:28"},
    };
    for (const Case& c : cases) {
        zarn_test::StderrCapture cap;
        EXPECT_EQ(cf.write(c.file, false), c.error) << c.file;
        const std::string log = cap.text();
        EXPECT_EQ(log.rfind("ERROR", 0), 0u) << log;
        EXPECT_EQ(zarn_test::log_texts(log), std::vector<std::string>{c.log});
    }
}

TEST_F(ConfigFileTest, MissingFileLeavesTheContentAlone)
{
    zarn_test::TempDir dir;
    ConfigFile cf;
    cf.set("keep", "me");
    zarn_test::StderrCapture cap;
    EXPECT_EQ(cf.read_file(dir.file("absent.cfg"), false), ENOENT);
    EXPECT_EQ(cf.read_file("", false), ENOENT);
    EXPECT_EQ(cf.read_file(dir.path(), false), EISDIR);
    EXPECT_EQ(cf.read_registry("HKLM/x", false), 22);
    expect_params(cf, {{"keep", {"me"}}}, "unchanged");
    EXPECT_EQ(cap.text(), "");
}

TEST_F(ConfigFileTest, UriSchemesPickTheSource)
{
    zarn_test::TempDir dir;
    const std::string file = dir.file("a.cfg");
    zarn_test::write_file(file, "k = \"%v%\"\nv = \"x\"\n");
    struct Case {
        std::string uri;
        bool expand;
        int rc;
        Params want;
        std::string error;
    };
    const Case cases[] = {
        {file, true, 0, {{"k", {"x"}}, {"v", {"x"}}}, ""},
        {"file://" + file, false, 0, {{"k", {"%v%"}}, {"v", {"x"}}}, ""},
        {"", true, ENOENT, {{"keep", {"me"}}}, ""},
        {"reg:HKLM/x", true, 22, {{"keep", {"me"}}}, ""},
        {"https://127.0.0.1/x.cfg", true, 22, {{"keep", {"me"}}},
         "Config file does not know how to handle this protcol: https uri:https://127.0.0.1/x.cfg"},
        {"ftp://joe:s3cret@127.0.0.1:21/x.cfg?a=b@c", true, 22, {{"keep", {"me"}}},
         "Config file does not know how to handle this protcol: ftp uri:ftp://****@c"},
    };
    for (const Case& c : cases) {
        ConfigFile cf;
        cf.set("keep", "me");
        zarn_test::StderrCapture cap;
        EXPECT_EQ(cf.read(c.uri, false, c.expand), c.rc) << c.uri;
        expect_params(cf, c.want, c.uri);
        const std::vector<std::string> want_log =
            c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error};
        EXPECT_EQ(zarn_test::log_texts(cap.text()), want_log) << c.uri;
    }
    ConfigFile cf;
    EXPECT_EQ(cf.read(static_cast<const char*>(nullptr), false, false), 22);
}

TEST_F(ConfigFileTest, ReadsOverHttpAndKeepsTheContentWhenThatFails)
{
    zarn_test::drop_proxy_environment();
    zarn_test::TempDir dir;
    zarn_test::write_file(dir.file("remote.cfg"), "junk\nhost = \"%base%:80\"\nbase = \"srv\"\n");
    zarn_test::FileServer server(dir.path());
    zarn_test::ClosedPort closed;

    ConfigFile cf;
    cf.set("keep", "me");
    {
        zarn_test::StderrCapture cap;
        const std::string url = server.url("/remote.cfg");
        EXPECT_EQ(cf.read(url, true, true), 0);
        expect_params(cf, {{"keep", {"me"}}, {"host", {"srv:80"}}, {"base", {"srv"}}}, "appended");
        EXPECT_EQ(zarn_test::log_texts(cap.text()), std::vector<std::string>{"ConfigFile:" + url + "line: 1 expected an '='"});
    }
    struct Case {
        std::string url;
        int rc;
    };
    const Case failures[] = {
        {server.url("/absent.cfg"), 404},
        {zarn_test::local_url("http", closed.port(), "/remote.cfg"), 7},
    };
    for (const Case& c : failures) {
        zarn_test::StderrCapture cap;
        EXPECT_EQ(cf.read(c.url, false, false), c.rc) << c.url;
        expect_params(cf, {{"keep", {"me"}}, {"host", {"srv:80"}}, {"base", {"srv"}}}, c.url);
    }
    EXPECT_EQ(cf.read(server.url("/remote.cfg"), false, false), 0);
    EXPECT_FALSE(cf.exists("keep"));

    // Credentials in the URL go to the server, not into the warnings.
    zarn_test::StderrCapture cap;
    const std::string url = server.url("/remote.cfg");
    EXPECT_EQ(cf.read("http://joe:s3cret@" + url.substr(7), false, false), 0);
    EXPECT_EQ(zarn_test::log_texts(cap.text()), std::vector<std::string>{"ConfigFile:" + url + "line: 1 expected an '='"});
}

TEST_F(ConfigFileTest, GettersConvertTheFirstValueOrGiveTheDefault)
{
    ConfigFile cf;
    cf.set_all("n", {"42", "7"}).set_all("empty", {}).set("flag", "yes").set("s", "text");
    std::string s = "untouched";
    EXPECT_FALSE(cf.get("absent", &s));
    EXPECT_FALSE(cf.get("empty", &s));
    EXPECT_EQ(s, "untouched");
    EXPECT_TRUE(cf.exists("empty"));
    EXPECT_FALSE(cf.exists("N"));
    EXPECT_EQ(cf.get<std::string>("absent"), "");
    EXPECT_EQ(cf.get<std::string>("absent", "def"), "def");
    EXPECT_EQ(cf.get<std::string>("s", "def"), "text");
    EXPECT_EQ(cf.get<int>("n"), 42);
    EXPECT_EQ(cf.get<int>("absent", -3), -3);
    EXPECT_TRUE(cf.get<bool>("flag"));
    EXPECT_FALSE(cf.empty());
    cf.clear();
    EXPECT_TRUE(cf.empty());
    EXPECT_EQ(cf.keys_begin(), cf.keys_end());
}

TEST_F(ConfigFileTest, AppendTakesTheOthersValuesAndWarnsOnSharedNames)
{
    ConfigFile cf;
    cf.set("a", "1").set("b", "%c%");
    ConfigFile other;
    other.set("c", "3").set_all("a", {"x", "y"});
    zarn_test::StderrCapture cap;
    EXPECT_EQ(&cf.append(other, true), &cf);
    expect_params(cf, {{"a", {"x", "y"}}, {"b", {"3"}}, {"c", {"3"}}}, "merged");
    EXPECT_EQ(zarn_test::log_texts(cap.text()), std::vector<std::string>{"Duplicate paramater name a"});
    // Merging with itself changes nothing.
    cf.append(cf, false);
    expect_params(cf, {{"a", {"x", "y"}}, {"b", {"3"}}, {"c", {"3"}}}, "self");
}

}  // namespace
