/*
 * Drives the settings calls of an RT_Consumer and checks the result in one of two places: the
 * ConsumerConnection inside it, whose getters and return codes must agree with the consumer's, or
 * the captured stderr, where the traces of those calls must hide credentials. The fixture builds a
 * new consumer per test, so settings do not carry over, while log level and debug flags belong to
 * the process and are reset around the tests. The last test needs no consumer and runs the masking
 * function alone on sample connection strings.
 */
#include <zarn/KeyCounter.h>
#include <zarn/Logger.h>
#include <zarn/private/secret_mask.h>
#include <zarn/rt_api.h>

#include "consumer_fixtures.h"
#include "log_secrets.h"
#include "feed_wire.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace WOX;
using namespace zarn_test;

namespace {

// Filled by on_control in order of arrival, so a test can tell from the list both whether a
// registration was used and how often.
struct CtrlSeen {
    std::vector<std::string> keys;
};

// The closure must point to a live CtrlSeen, as it is cast without a check.
void on_control(bool, const RT_Message* msg, void* closure)
{
    static_cast<CtrlSeen*>(closure)->keys.push_back(key_of(*msg));
}

class ConsumerSettings : public ::testing::Test {
protected:
    // The trace tests raise the level to debug, so it is put back here before the next test runs.
    void SetUp() override { Logger::log_level(ZARN_LOG_WARN); }
    // Tracing stays on for the process once set_debug has run; without this, later tests would
    // trace too.
    void TearDown() override { Logger::clear_debug(); }
    // One control message through a dispatch that does not wait.
    void dispatch_control(const char* key)
    {
        // No connect has run in these tests, so the opened state is set by hand for the dispatch
        // and taken back afterwards.
        c->impl->is_opened = true;
        // Posted before the dispatch, which has a wait of 0 and so can only deliver what is
        // already queued.
        c->impl->connection.post_control_msg(ConsumerConnection::make_control_msg(key, 0, ""));
        c->dispatch(0);
        c->impl->is_opened = false;
    }
    std::unique_ptr<RT_Consumer> c = make_consumer();
};

TEST_F(ConsumerSettings, ControlCallbackAndClosureAreReplacedTogether)
{
    // The same function is registered with two closures, so only the list that grows shows which
    // registration was in force.
    CtrlSeen first, second;
    c->set_connection_ctrl_cb(on_control, &first, nullptr);
    void* old = nullptr;
    c->set_connection_ctrl_cb(on_control, &second, &old);
    EXPECT_EQ(&first, old);
    dispatch_control("SERVICE_ENABLE");
    EXPECT_TRUE(first.keys.empty());
    EXPECT_EQ(std::vector<std::string>{"SERVICE_ENABLE"}, second.keys);

    // A null callback takes the registration away but still hands back the closure it replaces.
    c->set_connection_ctrl_cb(nullptr, nullptr, &old);
    EXPECT_EQ(&second, old);
    dispatch_control("SERVICE_ENABLE");
    // Still the one key from the first dispatch: the second message was dispatched with no
    // callback and left no mark.
    EXPECT_EQ(1u, second.keys.size());
}

TEST_F(ConsumerSettings, NullPasscodeIdsAreRefusedAndEmptyOnesBringTheDefaultBack)
{
    // Setter and getter sit on different classes, so a row pairs two member pointers: what is set
    // on the consumer is read back from its connection.
    struct Case {
        rt_errno (RT_Consumer::*set)(const char*);
        std::string (ConsumerConnection::*get)();
        const char* default_id;
    } cases[] = {
        {&RT_Consumer::set_otp_app_id, &ConsumerConnection::get_otp_app_id, "DF_TOLVANIX"},
        {&RT_Consumer::set_otp_device_id, &ConsumerConnection::get_otp_device_id, "00000000-0000-0000-0000-000000000000"},
    };
    for (const Case& k : cases) {
        // A value other than the default goes in first; otherwise a refused null that wrongly
        // restored the default would go unnoticed.
        EXPECT_EQ(0, (c.get()->*k.set)("MINE"));
        EXPECT_EQ(RT_E_INVAL, (c.get()->*k.set)(nullptr));
        EXPECT_EQ("MINE", (c->impl->connection.*k.get)());
        EXPECT_EQ(0, (c.get()->*k.set)(""));
        EXPECT_EQ(k.default_id, (c->impl->connection.*k.get)());
    }
}

TEST_F(ConsumerSettings, ConnectionInfoIsTheConnectionsWithItsLength)
{
    ASSERT_EQ(0, c->set_connection_info("bob:pw@127.0.0.1:6681|127.0.0.2:6682"));
    size_t n = 0;
    const char* text = c->get_connection_info(&n);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(std::strlen(text), n);
    const std::string first(text, n);  // the text lasts until the next call
    size_t direct = 0;
    EXPECT_EQ(first, c->impl->connection.get_connection_info(&direct));
    EXPECT_EQ(direct, n);
    EXPECT_EQ(first, c->get_connection_info(nullptr));
    // The host, user and password form replaces the whole earlier two-server setting, so the text
    // must differ from the copy kept above.
    EXPECT_EQ(0, c->set_connection_info("127.0.0.3", "al", "pw2"));
    EXPECT_NE(first, std::string(c->get_connection_info(nullptr)));
}

TEST_F(ConsumerSettings, PasscodeOperationsReturnTheConnectionsCodeUnchanged)
{
    KeyCounter kc;
    // The connection is asked first and the consumer second with the same arguments, so equal
    // codes show that the consumer passes them through.
    const int direct_passcode = c->impl->connection.request_passcode("alice", nullptr);
    const int direct_key = c->impl->connection.get_key_and_counter("alice", nullptr, "998877", kc);
    // Rules out that the two passcode codes agree merely because both are 0.
    EXPECT_NE(0, direct_passcode);
    EXPECT_EQ(direct_passcode, c->request_passcode("alice", nullptr));
    EXPECT_EQ(direct_key, c->get_key_and_counter("alice", nullptr, "998877", kc));
}

TEST_F(ConsumerSettings, TracesNeverShowPasswordsKeysOrPasscodes)
{
    TempDir dir;
    Logger::set_debug(DEB_TRACE);
    Logger::log_level(ZARN_LOG_DEBUG);
    StderrCapture cap;
    c->set_connection_info("bob:s3cret@127.0.0.1:6681|//al:pw2@127.0.0.2:6682");
    c->set_connection_info("127.0.0.3:6683", "carol", "s3cret");
    // Here the third argument is a file path and the fourth the key; the trace shows neither, just
    // *** after the user.
    c->set_connection_info("127.0.0.4:6684", "dave", dir.file("dave").c_str(), "0123abcd0123abcd", "5",
                           dir.path().c_str(), false, false);
    KeyCounter kc;
    c->get_key_and_counter("erin", "77", "998877", kc);
    c->request_passcode("gina", "88");
    c->set_otp_app_id("APP9");
    c->set_otp_device_id("DEV9");
    c->request_passcode("frank", nullptr);
    const std::string log = cap.text();
    // Only the connection string's trace is closed; the others end where
    // their last argument does.
    for (const char* text : {"RT_Consumer::set_connection_info(bob:****@127.0.0.2:6682)\n",
                             "RT_Consumer::set_connection_info(carol:***@127.0.0.3:6683\n",
                             "RT_Consumer::set_connection_info(dave:***@127.0.0.4:6684\n",
                             "RT_Consumer::get_key_and_counter(erin-77\n", "RT_Consumer::request_passcode(gina-88\n",
                             "RT_Consumer::set_otp_app_id(APP9\n", "RT_Consumer::set_otp_device_id(DEV9\n"})
        EXPECT_NE(std::string::npos, log.find(text)) << text << " in " << log;
    // A null serial ends the trace where it would have stood.
    EXPECT_NE(std::string::npos, log.find("RT_Consumer::request_passcode(frank-")) << log;
    // A ')' after the dash would mean that the trace went on past the null serial.
    EXPECT_EQ(std::string::npos, log.find("RT_Consumer::request_passcode(frank-)")) << log;
    // "0123abcd" is half of the key passed above, so a key cut short in the log is found as well.
    for (const char* secret : {"s3cret", "pw2", "0123abcd", "998877"})
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret << " in " << log;
}

// A null argument ends a trace's text where it would have stood, and the
// line still ends: the next line is not glued to it.
TEST_F(ConsumerSettings, ATraceCutByANullArgumentStillEndsItsLine)
{
    TempDir dir;
    Logger::set_debug(DEB_TRACE);
    Logger::log_level(ZARN_LOG_DEBUG);
    // The calls differ in overload and arguments, hence the std::function. The newline closing
    // each expected text is the point of the check: it must follow directly where the null
    // argument stood.
    const struct {
        const char* name;
        std::function<void()> call;
        const char* line;
    } cases[] = {
        {"three nulls", [&] { c->set_connection_info(nullptr, nullptr, nullptr); },
         "RT_Consumer::set_connection_info(\n"},
        {"null key",
         [&] {
             // With a key this trace reads dave:***@ and the host; with a null one it stops right
             // after "dave:".
             c->set_connection_info("127.0.0.4:6684", "dave", dir.file("dave").c_str(), nullptr, "5",
                                    dir.path().c_str(), false, false);
         },
         "RT_Consumer::set_connection_info(dave:\n"},
        {"null serial", [&] { c->request_passcode("frank", nullptr); }, "RT_Consumer::request_passcode(frank-\n"},
    };
    for (const auto& k : cases) {
        // A capture per case keeps one case's line from satisfying the search of another.
        StderrCapture cap;
        k.call();
        const std::string log = cap.text();
        EXPECT_NE(std::string::npos, log.find(k.line)) << k.name << "\n" << log;
    }
}

// No user holds a raw ':': what follows one is a password written into the
// user, hidden in the trace and in every later line.
TEST_F(ConsumerSettings, APasswordWrittenIntoTheUserIsMasked)
{
    Logger::set_debug(DEB_TRACE);
    Logger::log_level(ZARN_LOG_DEBUG);
    StderrCapture cap;
    // The password argument is empty, so the secret can only come from the user. The expected
    // trace therefore has **** for the user's tail, then the ':' before an empty password.
    ASSERT_EQ(0, c->set_connection_info("127.0.0.2:1", "jdoe:Usr5ekr3tQx-Wv4kMn8b", ""));
    const std::string info = c->get_connection_info(nullptr);
    // Logs the connection's own text as an application might, so that the search for the secret
    // covers this line too.
    rt_log_p(RT_LOG_INFO, info.data(), info.size(), __FILE__, __LINE__);
    const std::string log = cap.text();
    EXPECT_NE(std::string::npos, log.find("RT_Consumer::set_connection_info(jdoe:****:@127.0.0.2:1\n")) << log;
    EXPECT_NE(std::string::npos, log.find("set_connection {jdoe:****}:{}@127.0.0.2:1\n")) << log;
    EXPECT_EQ(std::vector<std::string>(), secret_parts_in(log, {"Usr5ekr3tQx-Wv4kMn8b"}, "")) << log;
}

TEST(SecretMask, ConnectionStringsKeepUsersAndHostsButNotPasswords)
{
    // Masking needs an '@' with a ':' before it. In "bob@host:6681" the ':' comes after the '@'
    // and nothing changes; in "//bob:p:w@x@host" the password p:w@x holds both signs and is still
    // hidden whole. "file:" is treated like a user, so the path behind it is masked up to the '@',
    // and the closing '|' stays.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"host:6681", "host:6681"},
        {"bob@host:6681", "bob@host:6681"},
        {"bob:pw@host:6681", "bob:****@host:6681"},
        {"//bob:p:w@x@host", "//bob:****@host"},
        {"file:/etc/servers.cfg|bob:pw@h|", "file:****@h|"},
        // A raw '|' may stand in a password: all from the first ':' to the
        // last '@' may be one.
        {"bob:pw@h1:1|al:pw2@h2:2", "bob:****@h2:2"},
        {"h1:1|h2:2", "h1:1|h2:2"},
        {"", ""},
    };
    for (const Case& k : cases) EXPECT_EQ(k.out, secret_mask::with_masked_passwords(k.in)) << k.in;
}

}  // namespace
