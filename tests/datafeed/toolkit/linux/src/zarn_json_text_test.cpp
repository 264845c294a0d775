#include <zarn/private/json_text.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace WOX;
using namespace WOX::json_text;

namespace {

TEST(JsonTextTest, ObjectOnOneLineInMemberOrder)
{
    Body body;
    const char* missing = nullptr;
    ASSERT_TRUE(build_object({{"appId", "DF", false}, {"username", "u", false}, {"passcode", "123456", true}}, &body,
                             &missing));
    EXPECT_EQ(body.text, R"({"appId":"DF","username":"u","passcode":"123456"})");
    EXPECT_EQ(body.loggable, R"({"appId":"DF","username":"u","passcode":"****"})");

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
        append_escaped(out, c.value);
        EXPECT_EQ(out, c.written) << c.value;
        Body body;
        const char* missing = nullptr;
        ASSERT_TRUE(build_object({{"v", c.value, false}}, &body, &missing));
        EXPECT_EQ(body.text, std::string("{\"v\":\"") + c.written + "\"}");
    }
}

TEST(JsonTextTest, NullValueRefusesTheBody)
{
    Body body{"before", "before"};
    const char* missing = nullptr;
    EXPECT_FALSE(build_object({{"username", "u", false}, {"serial", nullptr, false}, {"passcode", nullptr, true}},
                              &body, &missing));
    EXPECT_STREQ(missing, "serial");
    EXPECT_EQ(body.text, "before");
}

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
        {"blank after the colon is no match", R"({"key": "AB"})", "key", false, ""},
        {"no closing quote", R"({"key":"AB)", "key", false, ""},
        {"absent", R"({"counter":"1"})", "key", false, ""},
        {"empty text", "", "key", false, ""},
        {"NUL inside the value", std::string("{\"key\":\"a\0b\"}", 13), "key", true, std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        size_t at = 99;
        size_t len = 99;
        EXPECT_EQ(find_text_value(c.text.data(), c.text.size(), c.name, &at, &len), c.found) << c.label;
        if (c.found) {
            EXPECT_EQ(c.text.substr(at, len), c.value) << c.label;
        }
    }
}

TEST(JsonTextTest, MaskedValues)
{
    EXPECT_EQ(mask_text_values(R"({"key":"AB12","counter":"ff","otpkey":"C"})", {"key"}),
              R"({"key":"****","counter":"ff","otpkey":"****"})");
    EXPECT_EQ(mask_text_values(R"({"token":"t","passcode":"1"})", {"token", "passcode"}),
              R"({"token":"****","passcode":"****"})");
    // A value cut off before its closing quote is masked to the end.
    EXPECT_EQ(mask_text_values(R"({"key":"AB12 and more)", {"key"}), R"({"key":"****)");
    EXPECT_EQ(mask_text_values("no members", {"key"}), "no members");
}

}  // namespace
