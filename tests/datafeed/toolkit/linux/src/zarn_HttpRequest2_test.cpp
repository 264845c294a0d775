#include <zarn/HttpRequest2.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

using namespace WOX;

namespace {

std::string body(const HttpRequest2& r)
{
    return std::string(static_cast<const char*>(r.content()), r.content_size());
}

std::string printed(const HttpRequest2& r)
{
    std::ostringstream os;
    os << r;
    return os.str();
}

// --- the message model

TEST(HttpRequest2Model, StartsWithUndefinedMethodAndVersion)
{
    HttpRequest2 r;
    EXPECT_EQ(r.method(), HTTPMETHOD_UNDEFINED);
    EXPECT_EQ(r.version(), HTTPVERSION_UNDEFINED);
    EXPECT_EQ(r.url().to_string(), "/");
    EXPECT_EQ(r.url().protocol(), "http");
    EXPECT_FALSE(r.url().absolute());
    EXPECT_EQ(r.header().size(), 0u);
    EXPECT_EQ(r.content_size(), 0u);
    EXPECT_EQ(r.max_header_len(), 8192u);
    r.clear();
    EXPECT_EQ(r.url().protocol(), "");
}

TEST(HttpRequest2Model, SizeBoundFollowsMethodUrlHeaderAndBody)
{
    HttpRequest2 r;
    // URL "/", the fixed part 14 + name length, header 1, host 0, 46.
    const struct {
        HttpMethod m;
        size_t size;
    } methods[] = {
        {HTTPMETHOD_OPTIONS, 1 + 21 + 1 + 46}, {HTTPMETHOD_GET, 1 + 17 + 1 + 46},
        {HTTPMETHOD_CONNECT, 1 + 21 + 1 + 46}, {HTTPMETHOD_UNDEFINED, 1 + 14 + 1 + 46},
        {HTTPMETHOD_TRACE, 1 + 19 + 1 + 46},   {HTTPMETHOD_GET, 65},
    };
    for (const auto& c : methods) {
        EXPECT_EQ(&r.method(c.m), &r);
        EXPECT_EQ(r.method(), c.m);
        EXPECT_EQ(r.approx_serialize_size(), c.size) << c.m;
    }
    r.url().protocol("x").host("h:80").path("/ab");
    r.header().set("K", "v");
    r.set_content("12345", 5);
    EXPECT_EQ(r.approx_serialize_size(), std::strlen("x://h:80/ab") + 17 + (1 + 6) + 5 + 4 + 46);
    r.clear();
    EXPECT_EQ(r.method(), HTTPMETHOD_UNDEFINED);
    EXPECT_EQ(r.approx_serialize_size(), 1 + 14 + 1 + 46u);
}

TEST(HttpRequest2Model, BodyIsSetAppendedReservedAndSwapped)
{
    HttpRequest2 r;
    r.set_content("abc", 3);
    r.append_content("de", 2);
    EXPECT_EQ(body(r), "abcde");
    std::memcpy(r.reserve_content(2), "fg", 2);
    r.commit_content(2);
    EXPECT_EQ(body(r), "abcdefg");
    std::string big(2000, 'x');
    r.append_content(big.data(), big.size());
    EXPECT_EQ(body(r), "abcdefg" + big);
    r.set_content("z", 1);
    EXPECT_EQ(body(r), "z");

    DynBuffer other(4);
    other.append("other", 5);
    r.swap_content(other);
    EXPECT_EQ(body(r), "other");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(other.data()), other.size()), "z");

    HttpRequest2 copy(r);
    r.set_content("changed", 7);
    EXPECT_EQ(body(copy), "other");

    r.clear();
    EXPECT_EQ(r.content_size(), 0u);
}

TEST(HttpRequest2Model, ClearKeepsTheHeaderLimit)
{
    HttpRequest2 r;
    r.max_header_len(100);
    r.method(HTTPMETHOD_POST).version(HTTPVERSION_10);
    r.header().set("A", "1");
    r.clear();
    EXPECT_EQ(r.max_header_len(), 100u);
    EXPECT_EQ(r.version(), HTTPVERSION_UNDEFINED);
    EXPECT_EQ(r.header().serialize_size(), 1u);
}

TEST(HttpRequest2Model, PrintsRequestLineHeaderAndBodyDump)
{
    HttpRequest2 r;
    EXPECT_EQ(printed(r), "NO METHOD / NO VERSION\n\n");
    r.method(HTTPMETHOD_DELETE).version(HTTPVERSION_10);
    r.url().host("h").path("/p");
    r.header().set("A", "1");
    r.set_content("hi", 2);
    const std::string text = printed(r);
    EXPECT_EQ(text.substr(0, 30), "DELETE http://h/p HTTP/1.0\nA: ");
    EXPECT_NE(text.find("1\n\n0000    68 69 "), std::string::npos) << text;
}

}  // namespace
