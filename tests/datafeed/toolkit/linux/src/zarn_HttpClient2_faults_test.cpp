#include <zarn/HttpClient2.h>

#include <zarn/HttpRequest2.h>
#include <zarn/HttpResponse2.h>
#include <zarn/Logger.h>

#include "counting_new.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <http_peers.h>
#include <log_capture.h>
#include <log_lines.h>

#include <string>
#include <vector>

using namespace WOX;

namespace {

// Allocations of this size are made during a transfer only by the client's
// header and write callbacks (the transfer library allocates with malloc).
const size_t kLargeAllocation = 4096;

struct Exchange {
    const char* what;
    std::string path;
    bool raw;
};

TEST(HttpClientFaults, AllocationFailureInACallbackEndsTheTransferWithoutAnException)
{
    zarn_test::drop_proxy_environment();
    Logger::log_level(ZARN_LOG_WARN);
    zarn_test::NodePeer peer;
    const std::string body(64 * 1024, 'b');
    const Exchange exchanges[] = {
        {"header callback", "/big-header", true},
        {"write callback", "/echo", false},
    };
    HttpClient2 client;
    for (const Exchange& e : exchanges) {
        SCOPED_TRACE(e.what);
        HttpRequest2 request;
        request.method(HTTPMETHOD_POST).version(HTTPVERSION_11);
        request.url().reset((e.raw ? peer.raw_url(e.path) : peer.url(e.path)).c_str());
        request.header().set("Content-Type", "text/plain");
        request.set_content(body.data(), body.size());
        HttpResponse2 rsp;
        int rc = -2;
        {
            zarn_test::StderrCapture cap;
            counting_new::g_fail_from_size = kLargeAllocation;
            EXPECT_NO_THROW(rc = client.send_request(rsp, request, 10));
            counting_new::disarm();
            EXPECT_EQ(rc, CURLE_WRITE_ERROR);
            EXPECT_EQ(zarn_test::log_texts(cap.text()),
                      std::vector<std::string>{"Error during HTTP transfer: response not stored: std::bad_alloc"});
        }
        // The client is whole: the same exchange succeeds once memory is there.
        ASSERT_EQ(client.send_request(rsp, request, 10), 0);
        EXPECT_EQ(rsp.status(), 200);
    }
}

}  // namespace
