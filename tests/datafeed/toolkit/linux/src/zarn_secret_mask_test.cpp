#include <zarn/private/secret_mask.h>

#include <zarn/KeyCounter.h>
#include <zarn/private/ServerList.h>

#include "entry_secrets.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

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
        const char *uri, *shown;
    };
    const Case cases[] = {
        {"ftp://joe:pw@host:21/p?q=a@b", "ftp://host:21/p?q=a@b"},
        {"http://a@b@host/x", "http://host/x"},
        {"http://joe:p@ss:w@host:80", "http://host:80"},
        {"http://joe:s3cret@127.0.0.1:46583/remote.cfg", "http://127.0.0.1:46583/remote.cfg"},
        {"//joe:pw@host", "//host"},
        {"http://host/path@x", "http://host/path@x"},
        // A raw '/', '?' or '#' in the password: it ends the authority, and
        // all up to the last '@' goes, a real port and path with it.
        {"http://joe:Sekr3t/Zq9x@host/remote.cfg", "http://****@host/remote.cfg"},
        {"http://joe:pw?x@host", "http://****@host"},
        {"http://joe:pw#x@host:80/c", "http://****@host:80/c"},
        {"http://joe/x:pw@host", "http://****@host"},
        {"http://host:80/cfg?mail=a@b", "http://****@b"},
        {"mailto:joe@host", "mailto:joe@host"},
        {"/dir/a@b.cfg", "/dir/a@b.cfg"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.shown, without_user_info(c.uri)) << c.uri;
}

// All between the user's ':' and the entry's last '@' goes, whatever the
// parser makes of the entry; the host and user the parser took show no part
// of a password either, the host of a misread entry being masked whole.
TEST(SecretMask, EntriesShowNoPartOfAPasswordHoweverTheyAreWritten)
{
    for (const EntryWithSecrets& row : entries_with_secrets()) {
        EXPECT_EQ(row.masked, with_masked_passwords(row.text)) << row.text;
        std::vector<ConnectionInfo> list;
        ASSERT_EQ(RT_NO_ERROR, parse_connection_info(row.text, list)) << row.text;
        for (const ConnectionInfo& entry : list) {
            const std::string shown = entry.user + "@" + entry.printable_host();
            EXPECT_EQ(std::vector<std::string>(), secret_parts_in(shown, row.passwords, row.masked))
                << row.text << " shows " << shown;
        }
    }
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

TEST(SecretMask, KeyCounterTraceShowsTheCounterOnly)
{
    const KeyCounter kc("a1b2c3d4e5", "42");
    std::ostringstream os;
    os << KeyCounterTrace{kc};
    EXPECT_EQ("Key: ****, Counter: 42", os.str());
}

}  // namespace
