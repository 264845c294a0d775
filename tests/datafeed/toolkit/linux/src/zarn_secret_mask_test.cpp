#include <zarn/private/secret_mask.h>

#include <zarn/KeyCounter.h>
#include <zarn/private/ServerList.h>

#include "entry_secrets.h"
#include "log_secrets.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace WOX;
using namespace WOX::secret_mask;
using namespace zarn_test;

namespace {

TEST(SecretMask, CredentialFieldsAreKnownWithoutRegardToCase)
{
    for (const char* name : {"Authorization", "proxy-authorization", "Cookie", "SET-COOKIE", "X-Wox-Password",
                             "X-Wox-WoxSessionId", "X-Wox-Auth-Token", "X-Vantrel-Auth-Token", "X-Passcode"}) {
        EXPECT_TRUE(is_secret_field(name)) << name;
        EXPECT_EQ("****", printable_value(name, "value")) << name;
    }
    for (const char* name : {"Content-Type", "X-Wox-Username", "X-Wox-Serial", "Accept-Encoding", "Host"}) {
        EXPECT_FALSE(is_secret_field(name)) << name;
        EXPECT_EQ("value", printable_value(name, "value")) << name;
    }
}

TEST(SecretMask, HeaderLinesAndBlocksKeepAllButTheSecretValues)
{
    EXPECT_EQ("Set-Cookie: ****", printable_header_line("Set-Cookie: WoxSessionId=abc; Expires=x"));
    EXPECT_EQ("Server: node", printable_header_line("Server: node"));
    EXPECT_EQ("no colon here", printable_header_line("no colon here"));
    const std::string block = "POST /otpv1 HTTP/1.1\r\nHost: h\r\nAuthorization: Basic am9lOnB3\r\n"
                              "Cookie: s=1\nX-A: b\r\n\r\n";
    EXPECT_EQ("POST /otpv1 HTTP/1.1\r\nHost: h\r\nAuthorization: ****\r\nCookie: ****\nX-A: b\r\n\r\n",
              printable_header_block(block.data(), block.size()));
    EXPECT_EQ("Cookie: ****", printable_header_block("Cookie: cut", 11));
}

TEST(SecretMask, BodiesLoseTheValuesOfSecretMembers)
{
    struct Case {
        std::string body, shown;
    };
    const Case cases[] = {
        {R"({"username":"joe","serial":"7","otp":"123456","keyId":"f"})",
         R"({"username":"joe","serial":"7","otp":"****","keyId":"****"})"},
        {R"({"key": "9F86", "counter": "1f", "apiKey" : "x"})", R"({"key": "****", "counter": "1f", "apiKey" : "****"})"},
        {R"({"session":{"id":"s1","x":["a","b"]},"n":1})", R"({"session":****,"n":1})"},
        {R"({"T\u006fken":"t"})", R"({"T\u006fken":"****"})"},
        {R"({"appId":"a","username":"u","serial":"s","deviceId":"0","passcode":"99\"1"})",
         R"({"appId":"a","username":"u","serial":"s","deviceId":"0","passcode":"****"})"},
        {R"({ "Password" : "pw", "n": 5, "key":"A1B2","counter":"1f"})",
         R"({ "Password" : "****", "n": 5, "key":"****","counter":"1f"})"},
        {R"({"authToken":12345,"x":["key","y"]})", R"({"authToken":****,"x":["key","y"]})"},
        {R"({"password":"cut)", R"({"password":"****)"},
        {"not json at all", "not json at all"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.shown, printable_body(c.body.data(), c.body.size())) << c.body;
}

TEST(SecretMask, JsonBodiesFailClosed)
{
    const std::string json = R"({"key": "9F86", "counter": "1f"})";
    EXPECT_EQ(R"({"key": "****", "counter": "1f"})", printable_json(json.data(), json.size()));
    for (const std::string& text : {std::string(R"({"key": "9F86")"), std::string("key=9F86&counter=1f")}) {
        EXPECT_EQ("(" + std::to_string(text.size()) + " bytes, not JSON, not shown)",
                  printable_json(text.data(), text.size()));
    }
    EXPECT_EQ("", printable_json("", 0));
}

TEST(SecretMask, UrisLoseTheirUserInformation)
{
    struct Case {
        const char *uri, *shown, *password;
    };
    const Case cases[] = {
        {"ftp://joe:pw@host:21/p?q=a", "ftp://host:21/p?q=a", "pw"},
        {"http://a@b@host/x", "http://host/x", ""},
        {"http://joe:p@ss:w@host:80", "http://host:80", "p@ss:w"},
        {"http://joe:s3cret@127.0.0.1:46583/remote.cfg", "http://127.0.0.1:46583/remote.cfg", "s3cret"},
        {"//joe:pw@host", "//host", "pw"},
        {"http://host/path@x", "http://****@x", ""},
        {"jdoe://Sekr3t/Zq9x@host", "jdoe://****@host", "Sekr3t/Zq9x"},
        // A raw '/', '?' or '#' in the password: it ends the authority, and
        // all up to the last '@' goes, a real port and path with it.
        {"http://joe:Sekr3t/Zq9x@host/remote.cfg", "http://****@host/remote.cfg", "Sekr3t/Zq9x"},
        {"http://joe:pw?x@host", "http://****@host", "pw?x"},
        {"http://joe:pw#x@host:80/c", "http://****@host:80/c", "pw#x"},
        {"http://joe/x:pw@host", "http://****@host", "pw"},
        {"http://jdoe:Sekr3t@Zq9x/Wv4k@127.0.0.1:1/cfg", "http://****@127.0.0.1:1/cfg", "Sekr3t@Zq9x/Wv4k"},
        {"http://jdoe:Sekr3t@Zq9x?Wv4k@127.0.0.1:1/cfg", "http://****@127.0.0.1:1/cfg", "Sekr3t@Zq9x?Wv4k"},
        {"http://jdoe:Sekr3t@Zq9x#Wv4k@127.0.0.1:1/cfg", "http://****@127.0.0.1:1/cfg", "Sekr3t@Zq9x#Wv4k"},
        {"ftp://joe:pw@host:21/p?q=a@b", "ftp://****@b", "pw"},
        {"http://host:80/cfg?mail=a@b", "http://****@b", ""},
        // Without "//" there is no authority to read: all after the scheme
        // goes, whichever ':' began the password.
        {"http:jdoe:Sekr3t@127.0.0.1:1/cfg", "http:****", "Sekr3t"},
        {"http:/jdoe:Sekr3t@127.0.0.1:1/cfg", "http:****", "Sekr3t"},
        {"jdoe:Sekr3t@127.0.0.1:1/cfg", "jdoe:****", "Sekr3t"},
        {"/dir/jdoe:Sekr3t@x.cfg", "****", "Sekr3t"},
        {"mailto:joe@host", "mailto:****", ""},
        {"/dir/a@b.cfg", "/dir/a@b.cfg", ""},
        {"127.0.0.1:3128", "127.0.0.1:3128", ""},
        {"a:b@c", "a:***", "b"},
        {"", "", ""},
    };
    // And the URLs that reach a consumer in the table of credentials.
    for (const EntryWithSecrets& row : entries_with_secrets()) {
        if (!is_url(row)) continue;
        const std::string shown = without_user_info(row.text);
        EXPECT_EQ(row.masked, shown) << row.text;
        EXPECT_EQ(std::vector<std::string>(), secret_parts_in(shown, row.passwords, row.masked)) << row.text;
    }
    for (const Case& c : cases) {
        const std::string shown = without_user_info(c.uri);
        EXPECT_EQ(c.shown, shown) << c.uri;
        if (*c.password != '\0') {
            EXPECT_EQ(std::string::npos, shown.find(c.password)) << c.uri;
        }
    }
}

// All between the first ':' and the last '@' goes, whatever entries the
// parser makes of the text, as a password may hold a raw '|'; the host and
// user the parser took show no part of a password either, those of a
// misread entry (and of the entries that may go on with its password) being
// masked whole.
TEST(SecretMask, EntriesShowNoPartOfAPasswordHoweverTheyAreWritten)
{
    for (const EntryWithSecrets& row : entries_with_secrets()) {
        if (!sets_connection_string(row)) continue;
        EXPECT_EQ(row.masked, with_masked_passwords(row.text)) << row.text;
        std::vector<ConnectionInfo> list;
        ASSERT_EQ(row.result, parse_connection_info(row.text.c_str(), list)) << row.text;
        for (const ConnectionInfo& entry : list) {
            const std::string shown = entry.printable_user() + "@" + entry.printable_host();
            EXPECT_EQ(std::vector<std::string>(), secret_parts_in(shown, row.passwords, row.masked))
                << row.text << " shows " << shown;
        }
    }
    const struct {
        const char *text, *masked;
    } strings[] = {
        // Without an '@' there is no password.
        {"127.0.0.3:Sekr3tXY|127.0.0.2:1", "127.0.0.3:Sekr3tXY|127.0.0.2:1"},
        {"h:Se|kr@h1:1|u:pw@h2:2", "h:****@h2:2"},
        {"h1:99999|u@h2", "h1:****@h2"},
        {"u@h1|v@h2:2", "u@h1|v@h2:2"},
    };
    for (const auto& c : strings) EXPECT_EQ(c.masked, with_masked_passwords(c.text)) << c.text;
    struct Case {
        const char *host, *shown;
        bool misread;
    };
    const Case hosts[] = {
        {"jdoe:Sekr3t", "****", true},
        {"127.0.0.2:1", "127.0.0.2:1", false},
        {"jdoe:Sekr3t@127.0.0.2:1", "jdoe:****@127.0.0.2:1", false},  // given alone, not parsed
    };
    for (const Case& c : hosts) EXPECT_EQ(c.shown, printable_host(c.host, c.misread)) << c.host;
}

// Texts the library did not write: the transfer library's errors naming a
// proxy or URL, quoted or not, and servers' messages.
struct FreeText {
    std::string text;
    std::string masked;
    std::vector<std::string> passwords;
};

TEST(SecretMask, FreeTextsShowNoPartOfAnyUserInformation)
{
    const FreeText cases[] = {
        {"Unsupported proxy scheme for 'ftp://jdoe:Sekr3tFtp@127.0.0.1:3128'",
         "Unsupported proxy scheme for 'ftp://****@127.0.0.1:3128'", {"Sekr3tFtp"}},
        {"Unsupported proxy syntax in 'http://jdoe:Sekr3t Spc x@127.0.0.1:3128'",
         "Unsupported proxy syntax in 'http://****@127.0.0.1:3128'", {"Sekr3t Spc x"}},
        {"Could not resolve proxy: jdoe:Sekr3tNo@127.0.0.1", "****@127.0.0.1", {"Sekr3tNo"}},
        {"Failed to reach \"http://jdoe:Sek@r3tAt@127.0.0.1:1/x\" in time",
         "Failed to reach \"http://****@127.0.0.1:1/x\" in time", {"Sek@r3tAt"}},
        {"URL rejected: <https://jdoe:Sekr3t/Zq9x@127.0.0.1/p>", "URL rejected: <https://****@127.0.0.1/p>",
         {"Sekr3t/Zq9x"}},
        // A password holding what could start a text: "//", a quote.
        {"proxy jdoe:Sek//r3tSl@127.0.0.1:3128", "****@127.0.0.1:3128", {"Sek//r3tSl"}},
        {"proxy jdoe:Sek'r3tQu@127.0.0.1:3128", "****@127.0.0.1:3128", {"Sek'r3tQu"}},
        // Server messages: a reason phrase, a body over several lines (where
        // all before an '@' may be one password with blanks, all is hidden).
        {"Forbidden for jdoe:Zq9x Wv4k@127.0.0.1 (retry)", "****@127.0.0.1 (retry)", {"Zq9x Wv4k"}},
        {"status: refused\nsee kim:Mn8bVc7x@127.0.0.2 and al:Qp7rTy6u@127.0.0.3\nend",
         "status: refused\n****@127.0.0.3\nend", {"Mn8bVc7x", "Qp7rTy6u"}},
        // Nothing to hide.
        {"Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server",
         "Failed to connect to 127.0.0.1 port 1 after 0 ms: Couldn't connect to server", {}},
        {"write to admin@example.org", "write to admin@example.org", {}},
        // A user alone: read back to the bracket, where the scheme's ':' is.
        {"see (https://jdoe@127.0.0.1/x)", "see (****@127.0.0.1/x)", {}},
    };
    for (const FreeText& c : cases) {
        const std::string masked = free_text_without_user_info(c.text);
        EXPECT_EQ(c.masked, masked) << c.text;
        EXPECT_EQ(std::vector<std::string>(), secret_parts_in(masked, c.passwords, "")) << c.text;
    }
}

TEST(SecretMask, KeyCounterTraceShowsTheCounterOnly)
{
    const KeyCounter kc("a1b2c3d4e5", "42");
    std::ostringstream os;
    os << KeyCounterTrace{kc};
    EXPECT_EQ("Key: ****, Counter: 42", os.str());
}

}  // namespace
