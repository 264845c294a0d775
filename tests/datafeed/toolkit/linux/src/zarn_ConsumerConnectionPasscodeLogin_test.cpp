/*
 * Checks how a session cookie is taken apart and how its expiry drives the renewal timer. The
 * first test feeds cookie text to find_session_value through a helper and compares the extracted
 * values. The second formats times as cookie dates, hands them to setup_renewal and judges the
 * returned state, the expiry text handed back and whether a timer was armed.
 */
#include <zarn/private/ConsumerConnection.h>

#include "connection_access.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>

using namespace WOX;

typedef ConsumerConnectionTestAccess Access;

namespace {

std::string session_value(std::string cookie, const char* name)
{
    // Starts non-empty, so an expected "" proves that the lookup cleared the output rather than
    // left it alone.
    std::string out = "untouched";
    std::string key(name);
    char delimiter[] = "=";
    char end_mark[] = ";";
    find_session_value(out, cookie, &key[0], delimiter, end_mark);
    return out;
}

}  // namespace

TEST(SessionCookie, ValuesRunFromTheFirstEqualsSignToTheNextSemicolon)
{
    const std::string cookie = "WoxSessionId=abc; Expires=Wed, 21-Oct-2026 07:28:00 GMT; Path=/";
    const struct {
        std::string cookie;
        const char* name;
        const char* value;
    } cases[] = {
        {cookie, "WoxSessionId", "abc"},
        {cookie, "Expires", "Wed, 21-Oct-2026 07:28:00 GMT"},
        {cookie, "Path", "/"},
        {cookie, "Domain", ""},
        {"WoxSessionId", "WoxSessionId", ""},  // no "=" after the name
        // Two cookies joined with ",": the first occurrence counts.
        {"WoxSessionId=one; Path=/,WoxSessionId=two", "WoxSessionId", "one"},
        // The name is matched inside a longer word too.
        {"OldWoxSessionId=x; WoxSessionId=y", "WoxSessionId", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, session_value(c.cookie, c.name)) << c.cookie << " / " << c.name;
}

TEST(SessionRenewal, TheExpiryDecidesTheTimer)
{
    ConsumerConnection c;
    std::string after;
    bool armed = false;
    const time_t now = std::time(nullptr);
    char text[64];
    struct tm utc;
    gmtime_r(&now, &utc);
    std::strftime(text, sizeof text, "%a, %d-%b-%Y %H:%M:%S GMT", &utc);

    // The text holds now in whole seconds, and the clock has reached or passed that by the time of
    // this call, so no time is left to wait.
    EXPECT_EQ(ConsumerConnection::EXPIRED, Access::setup_renewal(c, text, &after, &armed));  // this very second
    EXPECT_FALSE(armed);

    const time_t later = now + 600;
    gmtime_r(&later, &utc);
    std::strftime(text, sizeof text, "%a, %d-%b-%Y %H:%M:%S GMT", &utc);
    EXPECT_EQ(ConsumerConnection::GOOD, Access::setup_renewal(c, text, &after, &armed));
    EXPECT_TRUE(armed);
    EXPECT_EQ(text, after);

    // Unreadable: twelve hours less a second from now, in the cookie's form.
    EXPECT_EQ(ConsumerConnection::DEFAULT, Access::setup_renewal(c, "soon", &after, &armed));
    EXPECT_TRUE(armed);
    const time_t parsed = curl_getdate(after.c_str(), nullptr);
    // now was read at the start of the test; two seconds of slack cover the time spent since then.
    EXPECT_LE(std::labs(static_cast<long>(parsed - (now + 43199))), 2L) << after;
    EXPECT_EQ(" GMT", after.substr(after.size() - 4));
}
