#include <zarn/HttpResponse2.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sstream>
#include <string>

using namespace WOX;

namespace {

std::string body(const HttpResponse2& r)
{
    return std::string(static_cast<const char*>(r.content()), r.content_size());
}

std::string printed(const HttpResponse2& r)
{
    std::ostringstream os;
    os << r;
    return os.str();
}

// --- the message model

TEST(HttpResponse2Model, StartsAsOkAndClearsToNothing)
{
    HttpResponse2 r;
    EXPECT_EQ(r.version(), HTTPVERSION_11);
    EXPECT_EQ(r.status(), HTTPSTATUS_OK);
    EXPECT_EQ(r.m_status, 200);
    EXPECT_EQ(r.reason(), "OK");
    EXPECT_EQ(r.approx_serialize_size(), 58u);
    EXPECT_EQ(printed(r), "HTTP/1.1 200 OK\n\n");

    r.header().set("A", "1");
    r.set_content("x", 1);
    r.clear();
    EXPECT_EQ(r.version(), HTTPVERSION_UNDEFINED);
    EXPECT_EQ(r.status(), HTTPSTATUS_UNDEFINED);
    EXPECT_EQ(r.reason(), "");
    EXPECT_EQ(r.content_size(), 0u);
    EXPECT_EQ(printed(r), "NO VERSION 0 \n\n");
}

TEST(HttpResponse2Model, StoresAnyStatusAndItsLengthInTheSizeBound)
{
    HttpResponse2 r;
    r.reason("");
    const struct {
        int status;
        size_t size;
    } cases[] = {
        {200, 56}, {299, 56}, {5, 56}, {1000, 57}, {-1, 56}, {-100, 57}, {INT_MAX, 63}, {INT_MIN, 64},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(&r.status(static_cast<HttpStatus>(c.status)), &r);
        EXPECT_EQ(r.m_status, c.status);
        EXPECT_EQ(r.approx_serialize_size(), c.size) << c.status;
    }
    r.reason("Not Found").status(HTTPSTATUS_NOT_FOUND).version(HTTPVERSION_10);
    r.header().set("Server", "t");
    r.set_content("abcd", 4);
    EXPECT_EQ(r.approx_serialize_size(), (1 + 6 + 1 + 4) + 9 + 4 + 55u);
    EXPECT_EQ(printed(r).substr(0, 34), "HTTP/1.0 404 Not Found\nServer: t\n\n");
}

TEST(HttpResponse2Model, SwapsTheBodyBufferWhole)
{
    HttpResponse2 r;
    r.set_content("mine", 4);
    DynBuffer other(8);
    other.append("abc", 3);
    const unsigned char* other_bytes = other.data();
    r.swap_content(other);
    EXPECT_EQ(body(r), "abc");
    EXPECT_EQ(r.content(), other_bytes);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(other.data()), other.size()), "mine");

    r.append_content("de", 2);
    std::memcpy(r.reserve_content(1), "f", 1);
    r.commit_content(1);
    EXPECT_EQ(body(r), "abcdef");
    r.m_content.erase(1);
    EXPECT_EQ(body(r), "bcdef");
}

}  // namespace
