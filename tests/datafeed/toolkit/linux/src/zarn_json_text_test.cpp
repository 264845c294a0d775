/*
 * Checks the small JSON layer in both directions: bodies are built from name and value pairs,
 * single text values are found in a reply, and members are masked for the log. Building yields two
 * texts side by side, one to send and one fit for logging. Finding a value is a plain text search,
 * while masking reads the whole text as strict JSON and refuses anything else. A refused build or
 * mask leaves the caller's output as it was.
 */
#include <zarn/private/json_text.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace WOX;
using namespace WOX::json_text;

namespace {

// The flag in each triple marks a secret. It changes only the loggable text, where six digits
// become four stars, so the mask does not give away the length.
TEST(JsonTextTest, ObjectOnOneLineInMemberOrder)
{
    Body body;
    const char* missing = nullptr;
    ASSERT_TRUE(build_object({{"appId", "DF", false}, {"username", "u", false}, {"passcode", "123456", true}}, &body,
                             &missing));
    EXPECT_EQ(body.text, R"({"appId":"DF","username":"u","passcode":"123456"})");
    EXPECT_EQ(body.loggable, R"({"appId":"DF","username":"u","passcode":"****"})");

    // The body still holds the previous object here; building replaces the text instead of
    // appending to it.
    ASSERT_TRUE(build_object({}, &body, &missing));
    EXPECT_EQ(body.text, "{}");
}

TEST(JsonTextTest, ValuesAreEscaped)
{
    struct Case {
        const char* value;
        const char* written;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a\"b", "a\\\"b"},
        {"back\\slash", "back\\\\slash"},
        {"\"},\"admin\":\"1", "\\\"},\\\"admin\\\":\\\"1"},
        {"l\nr\rt\tb\bf\f", "l\\nr\\rt\\tb\\bf\\f"},
        {"\x01\x1f", "\\u0001\\u001f"},
        {"caf\xc3\xa9 \x7f", "caf\xc3\xa9 \x7f"},
    };
    for (const Case& c : cases) {
        std::string out;
        // Writes only the escaped characters; the surrounding quotes come from build_object, as
        // the comparison below shows.
        append_escaped(out, c.value);
        EXPECT_EQ(out, c.written) << c.value;
        Body body;
        const char* missing = nullptr;
        ASSERT_TRUE(build_object({{"v", c.value, false}}, &body, &missing));
        EXPECT_EQ(body.text, std::string("{\"v\":\"") + c.written + "\"}");
    }
}

// Two values are null, and the first in member order is the one named. The body keeps its earlier
// text, so no half-built object can be sent.
TEST(JsonTextTest, NullValueRefusesTheBody)
{
    Body body{"before", "before"};
    const char* missing = nullptr;
    EXPECT_FALSE(build_object({{"username", "u", false}, {"serial", nullptr, false}, {"passcode", nullptr, true}},
                              &body, &missing));
    EXPECT_STREQ(missing, "serial");
    EXPECT_EQ(body.text, "before");
}

// The search does not parse: it looks for the name with its closing quote, then a colon and a
// quoted value. Hence "otpkey" also answers to "key" when it comes first, and "key": 5 is skipped
// in favour of a later text value.
TEST(JsonTextTest, TextValueIsFoundAsPlainText)
{
    struct Case {
        const char* label;
        std::string text;
        const char* name;
        bool found;
        std::string value;
    };
    const Case cases[] = {
        {"plain", R"({"key":"AB12","counter":"ff"})", "key", true, "AB12"},
        {"second member", R"({"key":"AB12","counter":"ff"})", "counter", true, "ff"},
        {"first occurrence wins", R"({"key":"1","key":"2"})", "key", true, "1"},
        {"a longer name ending in the name", R"({"otpkey":"X9","key":"AB"})", "key", true, "X9"},
        {"empty value", R"({"key":""})", "key", true, ""},
        {"blanks around the colon", R"({"key" :  "AB"})", "key", true, "AB"},
        {"blanks and line ends", "{\n  \"key\":\t\"AB\",\n  \"counter\": \"1f\"\n}", "key", true, "AB"},
        {"a name without a text value is passed over", R"({"key": 5, "key": "AB"})", "key", true, "AB"},
        {"no closing quote", R"({"key":"AB)", "key", false, ""},
        {"absent", R"({"counter":"1"})", "key", false, ""},
        {"empty text", "", "key", false, ""},
        {"NUL inside the value", std::string("{\"key\":\"a\0b\"}", 13), "key", true, std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        // Both start beyond the end of the texts below, so a success that forgot to write them
        // cannot pass as an empty value.
        size_t at = 99;
        size_t len = 99;
        EXPECT_EQ(find_text_value(c.text.data(), c.text.size(), c.name, &at, &len), c.found) << c.label;
        if (c.found) {
            EXPECT_EQ(c.text.substr(at, len), c.value) << c.label;
        }
    }
}

// The caller decides which names are secret; this one takes any name containing "key", so "otpkey"
// counts too.
bool secret_name(const std::string& name) { return name.find("key") != std::string::npos; }

TEST(JsonTextTest, MembersOfAJsonTextAreMaskedWhateverTheSpacing)
{
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {R"({"key":"AB12","counter":"ff","otpkey":"C"})", R"({"key":"****","counter":"ff","otpkey":"****"})"},
        {R"({"key": "9F86", "counter": "1f"})", R"({"key": "****", "counter": "1f"})"},
        {"{\n\t\"key\" :\r\n \"9F86\"\n}", "{\n\t\"key\" :\r\n \"****\"\n}"},
        {R"({"k\u0065y":"9F86"})", R"({"k\u0065y":"****"})"},
        {R"({"key":{"a":["9F86",1]},"n":-1.5e3})", R"({"key":****,"n":-1.5e3})"},
        {R"({"key":[{"key":"9F86"}],"x":"key"})", R"({"key":****,"x":"key"})"},
        {R"({"key":"9F\"86"})", R"({"key":"****"})"},
        {R"([1,{"key":true},null])", R"([1,{"key":****},null])"},
        {R"("key")", R"("key")"},
    };
    for (const Case& c : cases) {
        std::string out = "untouched";
        EXPECT_TRUE(mask_members(c.text.data(), c.text.size(), secret_name, &out)) << c.text;
        EXPECT_EQ(out, c.shown) << c.text;
    }
}

TEST(JsonTextTest, TextsThatAreNotJsonAreRefused)
{
    // Nesting of exactly JSON_MAX_DEPTH is still accepted; the list below holds one level more,
    // and a long run of open brackets.
    const std::string deep_ok = std::string(JSON_MAX_DEPTH, '[') + std::string(JSON_MAX_DEPTH, ']');
    std::string out;
    ASSERT_TRUE(mask_members(deep_ok.data(), deep_ok.size(), secret_name, &out));
    EXPECT_EQ(out, deep_ok);
    const std::string bad[] = {
        "",
        "key=9F86",
        R"({"key":"9F86")",
        R"({"key":"9F86"} trailing)",
        R"({"key" "9F86"})",
        R"({"key":"9F86",})",
        R"({key:"9F86"})",
        R"({"key":'9F86'})",
        R"({"key":"9F\x86"})",
        R"({"key":"\u12"})",
        std::string("{\"key\":\"9F\n86\"}"),
        R"({"n":01})",
        R"({"n":1.})",
        R"({"n":-})",
        R"({"n":tru})",
        std::string("{\"key\":\"9F86\"}\0", 15),
        std::string(JSON_MAX_DEPTH + 1, '[') + std::string(JSON_MAX_DEPTH + 1, ']'),
        std::string(100000, '['),
    };
    for (const std::string& text : bad) {
        // Set again each round, so that even a partly written result would show up after a
        // refusal.
        out = "untouched";
        EXPECT_FALSE(mask_members(text.data(), text.size(), secret_name, &out)) << text;
        EXPECT_EQ(out, "untouched") << text;
    }
}

}  // namespace
