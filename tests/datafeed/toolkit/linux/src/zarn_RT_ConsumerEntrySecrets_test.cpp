// ctest-labels: threads
#include <RT_Consumer_C.h>
#include <private/consumer_handle_c.h>

#include <zarn/Logger.h>
#include <zarn/private/secret_registry.h>
#include <zarn/sys/socks.h>
#include <zarn/rt_api.h>

#include "entry_secrets.h"
#include "feed_wire.h"
#include "log_capture.h"
#include "log_secrets.h"
#include "sim_consumer.h"
#include "sim_frames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace WOX;
using namespace zarn_test;

namespace {

typedef std::vector<std::string> Texts;

size_t count_of(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A consumer made from a configuration file holding text.
void use_config(std::unique_ptr<RT_Consumer>& c, const std::string& text)
{
    TempDir dir;
    write_file(dir.file("woxrt.cfg"), text);
    c.reset(new RT_Consumer(dir.file("woxrt.cfg").c_str()));
}

// A passcode call to a service where nothing listens.
void call_passcode_service(RT_Consumer& c, const char* user = "jdoe")
{
    EXPECT_NE(0, c.request_passcode(user, "42"));
}

// A consumer whose passcode service is a port where nothing listens.
void use_passcode_service(std::unique_ptr<RT_Consumer>& c)
{
    use_config(c, std::string("OTP_INDIV_SERVICE_HOST = \"127.0.0.1:1\"\n") + kPasscodeService);
}

// A C handle on a consumer that stays the caller's.
struct BorrowedHandle {
    explicit BorrowedHandle(RT_Consumer* c)
    {
        handle.ptr = c;
        handle.owns_consumer = false;
    }
    RTConsumerHandle handle;
};

// Gives the consumer the row's text the row's way, in `dir` where it takes
// a file; the server list for the carriers that set one.  The property is
// the process's: emptied after.
void apply(std::unique_ptr<RT_Consumer>& c, const EntryWithSecrets& row, const TempDir& dir)
{
    const std::string cfg = dir.file("rows.cfg");
    if (is_configuration_file(row)) write_file(cfg, "RT_CONNECTION = \"" + row.text + "\"\n");
    switch (row.carrier) {
    case Carrier::connection_string:
        EXPECT_EQ(row.result, c->set_connection_info(row.text.c_str()));
        break;
    case Carrier::c_face: {
        BorrowedHandle borrowed(c.get());
        rt_errno_c err = ::RT_E_END;
        EXPECT_TRUE(RT_Consumer_set_connection_info_str(&borrowed.handle, row.text.c_str(), &err));
        EXPECT_EQ(row.result, err);
        break;
    }
    case Carrier::passcode_account:
        EXPECT_EQ(0, c->set_connection_info(row.text.c_str(), "jdoe", "acct", kArgumentKey, "17",
                                            dir.path().c_str(), true, false));
        break;
    case Carrier::passcode_account_c: {
        BorrowedHandle borrowed(c.get());
        rt_errno_c err = ::RT_E_END;
        EXPECT_TRUE(RT_Consumer_set_connection_info_all_args(&borrowed.handle, row.text.c_str(), "jdoe", "acct",
                                                             kArgumentKey, "17", dir.path().c_str(), true, false,
                                                             &err));
        EXPECT_EQ(0, err);
        break;
    }
    case Carrier::properties_file:
        EXPECT_EQ(0, KZO::load_properties(cfg.c_str(), true));
        EXPECT_EQ(0, c->set_connection_info(nullptr, nullptr, nullptr));
        KZO::set_property("RT_CONNECTION", "");
        break;
    case Carrier::consumer_config:
        c.reset(new RT_Consumer(cfg.c_str()));
        break;
    case Carrier::file_entry:
        EXPECT_EQ(0, c->set_connection_info(("file:" + cfg).c_str()));
        break;
    case Carrier::host_user_password:
        EXPECT_EQ(0, c->set_connection_info(row.text.c_str(), "jdoe", kArgumentPassword));
        break;
    case Carrier::rt_connection:
        KZO::set_property("RT_CONNECTION", row.text.c_str());
        EXPECT_EQ(0, c->set_connection_info(nullptr, nullptr, nullptr));
        KZO::set_property("RT_CONNECTION", "");
        break;
    case Carrier::config_path:
        c.reset(new RT_Consumer(row.text.c_str()));
        break;
    case Carrier::properties_url:
        EXPECT_EQ(WOX::RT_E_NOT_FOUND, KZO::load_properties(row.text.c_str(), true));
        break;
    case Carrier::http_proxy:
        EXPECT_TRUE(c->set_http_proxy(row.text.c_str()));
        break;
    case Carrier::http_proxy_user:
        EXPECT_TRUE(c->set_http_proxy(row.text.c_str(), "jdoe", kArgumentPassword));
        break;
    case Carrier::proxy_then_passcode:
        use_passcode_service(c);
        EXPECT_TRUE(c->set_http_proxy(row.text.c_str()));
        call_passcode_service(*c);
        break;
    case Carrier::environment_proxy:
        for (const char* name : {"http_proxy", "https_proxy", "ALL_PROXY"}) setenv(name, row.text.c_str(), 1);
        EXPECT_EQ(WOX::RT_E_NOT_FOUND, KZO::load_properties("http://127.0.0.1:1/p.cfg", true));
        c.reset(new RT_Consumer("http://127.0.0.1:1/woxrt.cfg"));
        use_passcode_service(c);
        call_passcode_service(*c);
        for (const char* name : {"http_proxy", "https_proxy", "ALL_PROXY"}) unsetenv(name);
        break;
    case Carrier::service_config:
        use_config(c, row.text + kPasscodeService);
        call_passcode_service(*c);
        break;
    case Carrier::properties_text:
        write_file(cfg, row.text);
        EXPECT_EQ(0, KZO::load_properties(cfg.c_str(), true));
        break;
    case Carrier::user_argument:
        EXPECT_EQ(0, c->set_connection_info("127.0.0.2:1", row.text.c_str(), ""));
        break;
    case Carrier::rt_user:
        KZO::set_property("RT_USER", row.text.c_str());
        EXPECT_EQ(0, c->set_connection_info("127.0.0.2:1", nullptr, ""));
        KZO::set_property("RT_USER", "");
        break;
    case Carrier::passcode_user:
        use_passcode_service(c);
        call_passcode_service(*c, row.text.c_str());
        break;
    case Carrier::key_counter_user: {
        use_passcode_service(c);
        WOX::KeyCounter kc("old", "1");
        EXPECT_NE(0, c->get_key_and_counter(row.text.c_str(), "42", "731904", kc));
        break;
    }
    case Carrier::proxy_user:
        use_passcode_service(c);
        EXPECT_TRUE(c->set_http_proxy("127.0.0.1:3128", row.text.c_str(), kArgumentPassword));
        call_passcode_service(*c);
        break;
    case Carrier::counter_file: {
        write_file(dir.file("acct.data"), row.text + "\n17");
        EXPECT_EQ(0, c->set_connection_info("127.0.0.2:1", "jdoe", "acct", nullptr, nullptr, dir.path().c_str(),
                                            false, false));
        const std::string info = c->get_connection_info(nullptr);
        rt_log_p(RT_LOG_INFO, info.data(), info.size(), __FILE__, __LINE__);
        break;
    }
    case Carrier::socks_destination: {
        sys_socket_t s = SYS_INVALID_SOCKET;
        EXPECT_NE(0, sys_tcp_connect_socks5(&s, "127.0.0.1:1", row.text.c_str(), "jdoe", kArgumentPassword, 1000,
                                            nullptr));
        break;
    }
    }
}

// The server entries a row's text sets, or 0 when it sets none.  A text
// whose setting fails does so at its second entry.
size_t entries_set(const EntryWithSecrets& row)
{
    if (row.result != 0) return 1;
    if (sets_connection_string(row) || is_passcode_account(row)) return count_of(row.text, "|") + 1;
    switch (row.carrier) {
    case Carrier::host_user_password:
    case Carrier::rt_connection:
    case Carrier::properties_file:
    case Carrier::file_entry:
    case Carrier::user_argument:
    case Carrier::rt_user:
    case Carrier::counter_file:
        return 1;
    default:
        return 0;
    }
}

// Every way of writing a password and of handing it to a consumer, with
// every level and debug category on: a connect to the row's servers, where
// nothing listens, then one to the simulator.  No part of a password
// reaches the log, hex dumps included.  (A row whose reading names a host
// is set but not tried, so that no name is looked up.)  Each row runs in a
// process of its own: the passwords the log masks are the process's, and
// an ambiguous row's masks the next row's lines.
class EntrySecretsRow : public ::testing::TestWithParam<size_t> {
};

TEST_P(EntrySecretsRow, NoPartOfAnyPasswordReachesTheLogHoweverItIsWrittenOrCarried)
{
    {
        const EntryWithSecrets& row = entries_with_secrets().at(GetParam());
        SimConsumer f;
        ASSERT_TRUE(f.start_ok);
        Logger::log_level(ZARN_LOG_ALL);
        Logger::set_debug(DEB_ALL, ">");  // a filter every socket number matches
        const bool tries_row = entries_set(row) != 0 && !row.names_a_host;
        TempDir dir;
        std::string log;
        {
            StderrCapture cap;
            apply(f.c, row, dir);
            if (tries_row) {
                EXPECT_NE(0, f.connect()) << row.text;
            }
            ASSERT_EQ(0, f.c->set_connection_info(f.uri().c_str())) << row.text;
            ASSERT_EQ(0, f.connect()) << row.text;
            f.c->dispatch(0);
            f.c->disconnect(true);
            log = cap.text();
        }
        Logger::clear_debug();
        // As the site masks it, and then the log's own mask: where a row is
        // ambiguous, that hides a host that may be a piece of a password.
        const std::string shown = secret_registry::as_logged(row.masked);
        if (sets_connection_string(row)) {
            EXPECT_NE(std::string::npos, log.find("RT_Consumer::set_connection_info(" + shown + ")\n"))
                << row.text << "\n" << log;
        }
        // The configuration path and the proxy are logged as given, masked.
        if (is_url(row) && row.carrier != Carrier::properties_url) {
            EXPECT_NE(std::string::npos, log.find(shown)) << row.text << "\n" << log;
        }
        EXPECT_EQ((tries_row ? entries_set(row) : 0) + 1, count_of(log, "Connect attempt ")) << row.text;
        EXPECT_NE(std::string::npos, log.find("RT: connected to server ")) << log;
        EXPECT_EQ(Texts(), secret_parts_in(shown_text(log), row.passwords, row.masked))
            << row.text << "\n" << log;
        // The simulator's password is a plain word, whose parts any log holds.
        EXPECT_EQ(Texts(), secrets_in(log, {SimConsumer::PASSWORD})) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRow, EntrySecretsRow, ::testing::Range<size_t>(0, entries_with_secrets().size()));

// Whether the simulator received a keep-alive request.
bool keep_alive_seen(const feedsim::Observed& o)
{
    return control_frames(o, "KA_REQ") > 0;
}

// A misread entry whose password begins with the simulator's port reaches
// it, with the first entry's user and password: the lines of a login and
// the dump of a keep-alive (which names user and host) show neither the host
// and port (pieces of the password) nor the rest.
TEST(EntrySecretsInLogs, ALoginThroughAMisreadEntryShowsNoPartOfItsPassword)
{
    SimConsumer f;
    ASSERT_TRUE(f.start_ok);
    const std::string port = std::to_string(f.sim.port());
    const std::string text = std::string("bob:") + SimConsumer::PASSWORD + "@127.0.0.2:1|127.0.0.1:" + port +
                             "Sekr3t/Zq9x@127.0.0.2:1";
    const std::string masked = "bob:****@127.0.0.2:1";
    Logger::log_level(ZARN_LOG_ALL);
    Logger::set_debug(DEB_ALL, ">");
    std::string log;
    {
        StderrCapture cap;
        ASSERT_EQ(0, f.c->set_connection_info(text.c_str()));
        ASSERT_EQ(0, f.connect());
        f.dispatch_until([&] { return keep_alive_seen(f.sim.observed()); });
        f.c->disconnect(true);
        log = cap.text();
    }
    Logger::clear_debug();
    EXPECT_TRUE(keep_alive_seen(f.sim.observed()));
    EXPECT_NE(std::string::npos, log.find("Connect attempt bob@****\n")) << log;
    EXPECT_NE(std::string::npos, log.find("RT: connected to server ****:")) << log;
    EXPECT_EQ(Texts(), secret_parts_in(shown_text(log), {"Sekr3t/Zq9x"}, masked)) << log;
    // The port's digits alone may turn up in any dump; as a port, never.
    EXPECT_EQ(Texts(), secrets_in(log, {SimConsumer::PASSWORD, ":" + port, port + "Sekr"})) << log;
}

// A line an application logs.
void log_line(const std::string& text)
{
    const std::string line = text + "\n";
    rt_log_p(RT_LOG_INFO, line.data(), line.size(), __FILE__, __LINE__);
}

// A request's authentication text is a credential: the dump of the frame
// that carries it shows none of it, and says on its first line how many
// bytes it hides.  A text too short for the log's mask to keep, and a
// request for several symbols (its own frame layout), alike.
TEST(EntrySecretsInLogs, ARequestsAuthenticationTextIsMaskedInTheDumpOfItsFrame)
{
    const struct {
        const char* key;
        const char* auth;
        bool bulk;
    } rows[] = {
        {"SYM00000", "Au7hTextQz9Wv4kMn8", false},
        {"SYM00000,SYM00001", "Au7hTextQz9Wv4kMn8", true},
        {"SYM00000", "Zq9", false},
    };
    const RT_Consumer::MesgCB ignore = [](int, const RT_Message*, const RT_Record*, void*) {};
    for (const auto& row : rows) {
        SimConsumer f;
        ASSERT_TRUE(f.start_ok);
        Logger::log_level(ZARN_LOG_ALL);
        Logger::set_debug(DEB_ALL, ">");
        std::string log;
        {
            StderrCapture cap;
            ASSERT_EQ(0, f.connect());
            RT_Request req(RT_Request::REQUEST_TYPE_WATCH, "SIM", row.key, "", row.auth);
            int tag = 0;
            std::vector<int> tags;
            ASSERT_EQ(0, row.bulk ? f.c->request(req, ignore, nullptr, tags) : f.c->request(req, ignore, nullptr, &tag));
            ASSERT_EQ(1u, f.wait_requests(1).size()) << row.key;
            f.c->disconnect(true);
            log = cap.text();
        }
        Logger::clear_debug();
        EXPECT_EQ(row.auth, f.requests().at(0).auth_token);
        const std::string note = std::string(" data:  (") + std::to_string(std::strlen(row.auth)) +
                                 " bytes of secrets shown as '*')\n0000 ";
        EXPECT_NE(std::string::npos, log.find(note)) << row.key << " " << row.auth << "\n" << log;
        EXPECT_EQ(Texts(), secrets_in(log, {row.auth})) << log;
        EXPECT_EQ(Texts(), secret_parts_in(shown_text(log), {row.auth}, "")) << log;
    }
}

// The library's own settings hold hosts, paths, header names and
// identifiers: set in a consumer's configuration file at their documented
// values, none is masked in any line, while a password and a setting whose
// name the library does not know but reads as a secret's are.
TEST(EntrySecretsInLogs, TheLibrarysOwnSettingsAreShownAndPasswordsMasked)
{
    std::string text = "OTP_INDIV_SERVICE_HOST = \"127.0.0.1:1\"\n";
    Texts shown;
    for (const ConfigDefault& setting : consumer_config_defaults) {
        if (std::string(setting.key) == "OTP_INDIV_SERVICE_HOST") continue;
        text += std::string(setting.key) + " = \"" + setting.value + "\"\n";
        shown.push_back(setting.value);
    }
    text += "RT_PASSWD = \"Pw7Sekr3tQz\"\nFEED_TOKEN = \"Tk7Sekr3tWv\"\n";
    Logger::log_level(ZARN_LOG_ALL);
    Logger::set_debug(DEB_ALL, ">");
    std::string log;
    {
        StderrCapture cap;
        std::unique_ptr<RT_Consumer> c;
        use_config(c, text);
        call_passcode_service(*c);
        // As an application, or a text the library did not write, may show them.
        for (const std::string& value : shown) log_line(value);
        for (const char* secret : {"Pw7Sekr3tQz", "Tk7Sekr3tWv"}) log_line(secret);
        log = cap.text();
    }
    Logger::clear_debug();
    EXPECT_NE(std::string::npos, log.find("Error receiving response from https://127.0.0.1:1/services/Passcode: "))
        << log;
    for (const std::string& value : shown) {
        EXPECT_NE(std::string::npos, log.find(value + "\n")) << value << "\n" << log;
    }
    EXPECT_EQ(Texts(), secrets_in(log, {"Pw7Sekr3tQz", "Tk7Sekr3tWv"})) << log;
}

}  // namespace
