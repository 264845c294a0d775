/*
 * Splits URL texts into protocol, host, path, query and fragment, joins them back, and compares
 * the outcome with an expected row. expect_parts looks at the whole object, so a setter or a parse
 * that disturbs a part it was not meant to touch fails as well. The parts are reached through the
 * chained setters, through reset and through the text constructor, and the last two must agree.
 */
#include <zarn/detail/HttpUrl.h>

#include <gtest/gtest.h>

using namespace WOX;

namespace {

struct UrlParts {
    // ResetSplitsTheText first stores the input here and swaps in the expected rebuilt text before
    // comparing.
    const char* text;
    const char* protocol;
    const char* host;
    const char* path;
    const char* query;
    const char* fragment;
    bool absolute;
};

void expect_parts(const HttpUrl& u, const UrlParts& want)
{
    EXPECT_EQ(u.to_string(), want.text);
    EXPECT_EQ(u.protocol(), want.protocol);
    EXPECT_EQ(u.host(), want.host);
    EXPECT_EQ(u.path(), want.path);
    EXPECT_EQ(u.query(), want.query);
    EXPECT_EQ(u.fragment(), want.fragment);
    EXPECT_EQ(u.absolute(), want.absolute);
}

TEST(HttpUrl, DefaultIsTheRootPath)
{
    expect_parts(HttpUrl(), {"/", "", "", "/", "", "", false});
}

TEST(HttpUrl, SettersRebuildTheText)
{
    HttpUrl u;
    u.protocol("x").host("h:443").path("p/q");
    expect_parts(u, {"x://h:443/p/q", "x", "h:443", "/p/q", "", "", true});
    u.query("a=1").fragment("f");
    expect_parts(u, {"x://h:443/p/q?a=1#f", "x", "h:443", "/p/q", "a=1", "f", true});
    u.query("").fragment("");
    EXPECT_EQ(u.to_string(), "x://h:443/p/q");
    u.path("");
    EXPECT_EQ(u.path(), "/");
    // Texts are stored as given, neither escaped nor unescaped.
    u.path("/a%20b c").query("q=%41 +");
    EXPECT_EQ(u.to_string(), "x://h:443/a%20b c?q=%41 +");
    u.clear();
    expect_parts(u, {"/", "", "", "/", "", "", false});
}

TEST(HttpUrl, IsAbsoluteOnlyWithSchemeAndHost)
{
    HttpUrl host_only;
    host_only.host("h").path("/p");
    // The host is still held although the text shows just the path; protocol and host must both be
    // set before either is printed.
    expect_parts(host_only, {"/p", "", "h", "/p", "", "", false});
    HttpUrl scheme_only;
    scheme_only.protocol("http").path("/p");
    expect_parts(scheme_only, {"/p", "http", "", "/p", "", "", false});
}

TEST(HttpUrl, ResetSplitsTheText)
{
    // User information before '@' is dropped, and a bare word becomes a path. Percent escapes are
    // decoded in the host and the fragment but stay as written in the path and the query.
    const UrlParts cases[] = {
        {"x://h:8080/a?b#c", "x", "h:8080", "/a", "b", "c", true},
        {"x://u:p@h/a", "x", "h", "/a", "", "", true},
        {"x", "", "", "/x", "", "", false},
        {"", "", "", "/", "", "", false},
        {"http://h%41", "http", "hA", "/", "", "", true},
        {"/p%20q?r%20s#t%20u", "", "", "/p%20q", "r%20s", "t u", false},
    };
    const char* expected_text[] = {"x://h:8080/a?b#c", "x://h/a", "/x", "/", "http://hA/", "/p%20q?r%20s#t u"};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(cases[i].text);
        HttpUrl u;
        // Filled beforehand, so a part absent from the new text has to be cleared by reset.
        u.protocol("old").host("old").query("old").fragment("old");
        u.reset(cases[i].text);
        UrlParts want = cases[i];
        want.text = expected_text[i];
        expect_parts(u, want);
        expect_parts(HttpUrl(cases[i].text), want);
    }
}

}  // namespace
