/*
 * Checks a store of named text values reached through static functions: set_property writes one,
 * get_property copies it into a fixed buffer and returns its length, and load_properties fills the
 * store from a file. Values outlive the test that set them, so each test sets the names it reads,
 * and NEVER_SET has to stay unset for the default to be used.
 */
#include <zarn/rt_api.h>

#include <zarn/Logger.h>

#include <gtest/gtest.h>

#include <log_capture.h>

#include <cstring>
#include <string>

using namespace WOX;

namespace {

// What get_property gives: the result and the whole 256-byte buffer.
struct Read {
    size_t len;
    std::string text;
    bool rest_is_nul;
};
Read read_property(const char* name, const char* def_val)
{
    char buf[KZO::MAX_PROPERTY_SIZE];
    // Filled with a non-zero byte so that bytes get_property leaves untouched show up in
    // rest_is_nul.
    std::memset(buf, 'x', sizeof(buf));
    Read r;
    r.len = KZO::get_property(name, buf, def_val);
    r.text = buf;
    r.rest_is_nul = true;
    for (size_t i = r.text.size(); i < sizeof(buf); ++i) r.rest_is_nul = r.rest_is_nul && buf[i] == '\0';
    return r;
}

TEST(KZOProperties, SetThenGetKeepsTheLastValue)
{
    KZO::set_property("RT_HOST", "feed1:6681");
    Read r = read_property("RT_HOST", "");
    EXPECT_EQ(r.len, 10u);
    EXPECT_EQ(r.text, "feed1:6681");
    EXPECT_TRUE(r.rest_is_nul);

    KZO::set_property("RT_HOST", "feed2");
    EXPECT_EQ(read_property("RT_HOST", "dflt").text, "feed2");
    // Null stores an empty value rather than removing the name: the default is not used
    // afterwards.
    KZO::set_property("RT_HOST", nullptr);
    r = read_property("RT_HOST", "dflt");
    EXPECT_EQ(r.len, 0u);
    EXPECT_EQ(r.text, "");
}

TEST(KZOProperties, MissingNamesGiveTheDefault)
{
    const struct {
        const char* name;
        const char* def_val;
        const char* want;
    } cases[] = {{"NEVER_SET", nullptr, ""}, {"NEVER_SET", "fallback", "fallback"}, {nullptr, "fallback", "fallback"}};
    for (const auto& c : cases) {
        const Read r = read_property(c.name, c.def_val);
        EXPECT_EQ(r.text, c.want);
        EXPECT_EQ(r.len, std::strlen(c.want));
        EXPECT_TRUE(r.rest_is_nul);
    }
    KZO::set_property(nullptr, "ignored");
    // A null buffer asks for the length alone.
    EXPECT_EQ(KZO::get_property("NEVER_SET", nullptr, "abc"), 3u);
}

TEST(KZOProperties, LongValuesAreCutTo255Bytes)
{
    const std::string value(300, 'v');
    KZO::set_property("LONG", value.c_str());
    const Read r = read_property("LONG", nullptr);
    EXPECT_EQ(r.len, 255u);
    EXPECT_EQ(r.text, value.substr(0, 255));
    // A default is cut like a stored value: 300 bytes leave 255 and the closing zero.
    EXPECT_EQ(read_property("NEVER_SET", value.c_str()).len, 255u);
}

TEST(KZOProperties, LoadReplacesOrAppendsAndExpandsVariables)
{
    zarn_test::TempDir dir;
    zarn_test::write_file(dir.file("a.cfg"), "RT_HOST = \"h1\"\nRT_USER = \"%RT_HOST%-7\"\n");
    zarn_test::write_file(dir.file("b.cfg"), "RT_PASSWD = \"pw\"\n");
    KZO::set_property("EARLIER", "e");

    EXPECT_EQ(KZO::load_properties(dir.file("a.cfg").c_str(), false), RT_NO_ERROR);
    // False drops what was stored before the load; true below keeps it.
    EXPECT_EQ(read_property("EARLIER", "gone").text, "gone");
    // %RT_HOST% becomes h1 from the line before it in the file, giving h1-7.
    EXPECT_EQ(read_property("RT_USER", "").text, "h1-7");
    EXPECT_EQ(KZO::load_properties(dir.file("b.cfg").c_str(), true), RT_NO_ERROR);
    EXPECT_EQ(read_property("RT_HOST", "").text, "h1");
    EXPECT_EQ(read_property("RT_PASSWD", "").text, "pw");

    Logger::log_level(ZARN_LOG_NONE);
    EXPECT_EQ(KZO::load_properties(dir.file("missing.cfg").c_str(), true), RT_E_NOT_FOUND);
    EXPECT_EQ(KZO::load_properties(nullptr, true), RT_E_NOT_FOUND);
    // Failed loads leave the stored values as they were.
    EXPECT_EQ(read_property("RT_HOST", "").text, "h1");
}

}  // namespace
