// ctest-labels: threads
#include <zarn/Logger.h>
#include <zarn/private/secret_mask.h>

#include "entry_secrets.h"
#include "feed_wire.h"
#include "log_capture.h"
#include "log_secrets.h"
#include "sim_consumer.h"

#include <gtest/gtest.h>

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

// Every way of writing a password, through a consumer's set_connection_info
// and a connect that tries the table's entries before the simulator's, with
// every level and debug category on: no part of a password reaches the log.
// (An entry whose reading names a host goes after the simulator's, parsed
// and traced but never tried, so that no name is looked up.)
TEST(EntrySecretsInLogs, NoPartOfAnyPasswordReachesTheLogHoweverTheEntryIsWritten)
{
    for (const EntryWithSecrets& row : entries_with_secrets()) {
        SimConsumer f;
        ASSERT_TRUE(f.start_ok);
        Logger::log_level(ZARN_LOG_ALL);
        Logger::set_debug(DEB_ALL, ">");  // a filter every socket number matches
        const std::string sim_masked = secret_mask::with_masked_passwords(f.uri());
        const std::string text =
            row.names_a_host ? f.uri() + "|" + row.text : std::string(row.text) + "|" + f.uri();
        const std::string masked =
            row.names_a_host ? sim_masked + "|" + row.masked : std::string(row.masked) + "|" + sim_masked;
        std::string log;
        {
            StderrCapture cap;
            ASSERT_EQ(0, f.c->set_connection_info(text.c_str())) << row.text;
            ASSERT_EQ(0, f.connect()) << row.text;
            f.c->dispatch(0);
            f.c->disconnect(true);
            log = cap.text();
        }
        Logger::clear_debug();
        EXPECT_NE(std::string::npos, log.find("RT_Consumer::set_connection_info(" + masked + ")\n")) << log;
        const size_t tried = row.names_a_host ? 1 : count_of(text, "|") + 1;
        EXPECT_EQ(tried, count_of(log, "Connect attempt ")) << log;
        EXPECT_NE(std::string::npos, log.find("RT: connected to server ")) << log;
        EXPECT_EQ(Texts(), secret_parts_in(log + "\n" + dumped_bytes(log), row.passwords, masked))
            << row.text << "\n" << log;
        // The simulator's password is a plain word, whose parts any log holds.
        EXPECT_EQ(Texts(), secrets_in(log, {SimConsumer::PASSWORD})) << log;
    }
}

// Whether the simulator received a keep-alive request.
bool keep_alive_seen(const feedsim::Observed& o)
{
    for (const feedsim::Received& r : o.frames)
        if (r.type == 'C' && r.decoded && key_of(r.message) == "KA_REQ") return true;
    return false;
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
    const std::string masked = "bob:****@127.0.0.2:1|127.0.0.1:****@127.0.0.2:1";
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
    EXPECT_EQ(Texts(), secret_parts_in(log + "\n" + dumped_bytes(log), {"Sekr3t/Zq9x"}, masked)) << log;
    // The port's digits alone may turn up in any dump; as a port, never.
    EXPECT_EQ(Texts(), secrets_in(log, {SimConsumer::PASSWORD, ":" + port, port + "Sekr"})) << log;
}

}  // namespace
