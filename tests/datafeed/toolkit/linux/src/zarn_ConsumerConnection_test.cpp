// ctest-labels: threads
#include <zarn/Logger.h>
#include <zarn/private/ConsumerConnection.h>

#include "connection_access.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace WOX;
using namespace zarn_test;

typedef ConsumerConnectionTestAccess Access;

TEST(ConsumerConnection, OpenRefusesAnEmptyServerList)
{
    ConsumerConnection c;
    RT_Message auth;
    // The capture has to be in place before open() runs, because the refusal is logged during that
    // call.
    StderrCapture cap;
    EXPECT_EQ(RT_E_INVAL, c.open(false, &auth));
    EXPECT_NE(std::string::npos, cap.text().find("RT: ConsumerConnection::open() no host name assigned"));
    // A refused open leaves no notify descriptor behind; -1 stands for none.
    EXPECT_EQ(-1, c.getFD());
}

TEST(ConsumerConnection, CloseOfAConnectionNeverOpenedDoesNothing)
{
    ConsumerConnection c;
    EXPECT_EQ(0, c.close(false));
    EXPECT_EQ(0, c.close(true));
    EXPECT_EQ(nullptr, c.get_connected_host());
}

// A consumer reads the count, gives up its own lock for the login, and a
// disconnect closes the connection before the open begins: that open must
// bring nothing up, or its line would outlive the disconnect.
TEST(ConsumerConnection, AnOpenAfterACloseItWasMeantToSeeBringsNothingUp)
{
    ConsumerConnection c(fast_periods());
    Access::set_entries(c, {Access::entry(ConnectionInfo::ATTACH_SOCKET_HOST, "")});  // never connects
    // The count is taken before the close, as a consumer would do ahead of its login. The close
    // changes it, so an open given this older value returns RT_E_SHUTDOWN, whether asynchronous or
    // not.
    const uint64_t before = c.closes();
    EXPECT_EQ(0, c.close(false));
    RT_Message auth;
    for (bool async : {true, false}) EXPECT_EQ(RT_E_SHUTDOWN, c.open(async, &auth, nullptr, &before)) << async;
    EXPECT_EQ(-1, c.getFD());
    // A count read after the close matches the current one, so the same connection can still be
    // opened.
    const uint64_t now = c.closes();
    ASSERT_EQ(0, c.open(true, nullptr, nullptr, &now));
    EXPECT_NE(-1, c.getFD());
    EXPECT_EQ(0, c.close(false));
}

TEST(ConsumerConnection, StatisticsPrintZeroRatesWhenNoTimePassed)
{
    ConsumerConnection c;
    for (int delta : {0, 16}) {
        std::ostringstream os;
        c.on_print_stats(os, 0, delta);
        // The connection was never opened, so its descriptor is -1, which prints as 4294967295
        // when taken as an unsigned 32-bit number. The host is empty for the same reason.
        EXPECT_EQ("host= fd=4294967295 read=0 written=0 bps(R/W)= 0/0\n", os.str()) << delta;
    }
    EXPECT_EQ(0u, c.get_bytes_read_count());
}

TEST(ConsumerConnection, ProxySettingsNeverLogThePassword)
{
    ConsumerConnection c;
    Logger::log_level(ZARN_LOG_INFO);
    StderrCapture cap;
    c.set_http_proxy("proxy:3128", "bob", nullptr);
    // Without a password there is nothing to redact, and the call logs nothing.
    EXPECT_EQ("", cap.text());
    c.set_http_proxy("proxy:3128", "bob", "s3cret");
    c.set_http_proxy(nullptr);
    // Read after both later calls, so the search for the password also covers whatever clearing
    // the proxy may log.
    const std::string log = cap.text();
    EXPECT_NE(std::string::npos, log.find("Setting HTTP proxy to [proxy:3128 : bob] (password redacted)"));
    EXPECT_EQ(std::string::npos, log.find("s3cret"));
}

TEST(ConsumerConnection, ControlMessagesCarryKeyErrorAndFlags)
{
    struct Case {
        const char* key;
        rt_errno err;
        const char* text;
        uint8_t flags;
    } cases[] = {
        {"RECONNECTING", 0, "", 0},
        {"DISCONNECTED", 110, "Idle Connection Timeout", RT_Message::MSG_ERROR | RT_Message::MSG_CLOSED},
    };
    for (const Case& c : cases) {
        // The same description goes in for both cases, but it is kept only with a non-zero error:
        // code 0 gives an empty text and no flags, 110 gives the text and both flags. The caller
        // owns the returned message.
        std::unique_ptr<RT_Message> m(ConsumerConnection::make_control_msg(c.key, c.err, "Idle Connection Timeout"));
        EXPECT_EQ(0, m->get_tag());
        EXPECT_STREQ(c.key, m->get_key());
        EXPECT_EQ(c.err, m->get_error());
        int len = 0;
        const char* t = m->get_error_description(&len);
        // The description may be a null pointer, which counts as empty here.
        EXPECT_EQ(c.text, std::string(t ? t : "", t ? static_cast<size_t>(len) : 0));
        EXPECT_EQ(c.flags, m->flags);
    }
}

namespace {

// Counts the notify calls through the closure pointer. A plain int is enough because the
// connection that uses it is never opened and the test posts from its own thread.
struct NotifyCount {
    int calls = 0;
    static void on_notify(void* closure) { ++static_cast<NotifyCount*>(closure)->calls; }
};

}  // namespace

TEST(ConsumerConnection, PostingWakesOnlyAnEmptyQueueAndKeepsTheAgeAverage)
{
    ConsumerConnection c;
    NotifyCount n;
    // Set to a non-null value first, so the null found afterwards shows that the previous closure,
    // here none, was really written back.
    void* old = &n;
    EXPECT_EQ(nullptr, c.set_notify_function(NotifyCount::on_notify, &n, nullptr, nullptr, &old));
    EXPECT_EQ(nullptr, old);
    // Error 0 means no failure: the call returns false and queues nothing. The next call, with 32,
    // queues "DISCONNECTED" and returns true.
    EXPECT_FALSE(Access::disconnect_on_error(c, 0, "nothing"));
    EXPECT_EQ(0u, c.get_num_messages());
    EXPECT_TRUE(Access::disconnect_on_error(c, 32, "Error during read"));
    c.post_control_msg(ConsumerConnection::make_control_msg("SECOND", 0, ""));
    // Two messages are queued but only the first met an empty queue, so there was one call. A
    // reader must therefore take everything on each wake-up, as get_messages does.
    EXPECT_EQ(1, n.calls);
    EXPECT_EQ(2u, c.get_num_messages());
    QueuedMsgs_t out;
    c.get_messages(out);
    ASSERT_EQ(2u, out.size());
    EXPECT_STREQ("DISCONNECTED", out.front().get()->get_key());
    EXPECT_EQ(2u, c.msg_count());
    EXPECT_GE(c.avg_msg_age(), 0.0);
    QueuedMsgs_t none;
    c.get_messages(none);
    // Taking from an empty queue adds nothing to the count, which stays at the 2 messages
    // delivered before.
    EXPECT_EQ(2u, c.msg_count());
    RT_Message* data = new RT_Message();
    // A non-zero tag marks this as data; control messages carry tag 0. It lands on a drained queue
    // and so makes the second notify call, while "THIRD" behind it makes none.
    data->set_tag(7);
    c.post_control_msg(data);
    c.post_control_msg(ConsumerConnection::make_control_msg("THIRD", 0, ""));
    EXPECT_EQ(2, n.calls);
    // Only the data message goes: the control message stays for dispatch.
    c.clear_queue();
    EXPECT_EQ(1u, c.get_num_messages());
    QueuedMsgs_t left;
    c.get_messages(left);
    ASSERT_EQ(1u, left.size());
    EXPECT_STREQ("THIRD", left.front().get()->get_key());
}

TEST(ConsumerConnection, RequestsAreQueuedCopiedSharedOrAsCancels)
{
    ConsumerConnection c;
    RT_RequestRep watch;
    watch.tag = 3;
    watch.key = "IBM";
    c.add_request(&watch);
    // Changing the caller's request after queuing must not reach the queue: the first entry still
    // reads "IBM", so the pointer overload copies. The shared_ptr overload queues the very same
    // object, which the pointer comparison below checks.
    watch.key = "changed";
    auto shared = std::make_shared<RT_RequestRep>();
    c.add_request(shared);
    c.add_cancel(5);
    const RequestQueue::list_type q = Access::take_requests(c);
    ASSERT_EQ(3u, q.size());
    EXPECT_EQ("IBM", q.front()->key);
    EXPECT_EQ(shared, *std::next(q.begin()));
    // A cancel is a fresh request that carries just the tag to cancel and its type; the other
    // fields checked here stay empty or unknown.
    const RT_RequestRep& cancel = *q.back();
    EXPECT_EQ(5, cancel.tag);
    EXPECT_EQ(RT_Request::REQUEST_TYPE_CANCEL, cancel.type);
    EXPECT_EQ(RT_Request::SYMBOL_TYPE_UNKNOWN, cancel.symbol_type);
    EXPECT_TRUE(cancel.service.empty() && cancel.key.empty() && cancel.options.empty() && cancel.auth_token.empty());
}

TEST(ConsumerConnection, ReopeningKeepsTheNotifyPairAndTheRetryWaitIsReset)
{
    ConsumerConnection c(fast_periods());
    Access::set_entries(c, {Access::entry(ConnectionInfo::ATTACH_SOCKET_HOST, "")});  // never connects
    ASSERT_EQ(0, c.open(true, nullptr));
    const sys_socket_t fd = c.getFD();
    EXPECT_NE(-1, fd);
    RT_Message untouched;
    untouched.set_key("MINE");
    // Returning 0 does not prove that this call connected anything: on an open connection it
    // leaves the caller's message as it was, so the key set above survives.
    EXPECT_EQ(0, c.open(false, &untouched));  // already opened: nothing happens
    EXPECT_STREQ("MINE", untouched.get_key());
    EXPECT_EQ(0, c.close(false));
    EXPECT_EQ(0u, c.get_num_messages());
    EXPECT_EQ(15, Access::retry_wait(c));
    ASSERT_EQ(0, c.open(true, nullptr));
    // The descriptor is the same after a close and a second open, so an application that
    // registered it for polling can keep using it across reopens.
    EXPECT_EQ(fd, c.getFD());
    EXPECT_EQ(0, c.close(true));
}
