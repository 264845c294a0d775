// The feed_simulator command, run as a child process.  It is built with the
// tools only; where they are not built the tests are skipped.
#include "feed_sim/sim_client.h"

#include <peer_process.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

using zarn_test::PeerProcess;
using zarn_test::SimClient;

namespace {

// The command is looked for relative to the test's binary directory, in the neighbouring tools
// directory.
std::string program()
{
    return std::string(ZARN_TEST_BINARY_DIR) + "/../tools/feed_simulator";
}

class FeedSimulatorCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so no test tries to start a program
        // that is not there.
        if (::access(program().c_str(), X_OK) != 0) GTEST_SKIP() << "tools not built";
    }
};

TEST_F(FeedSimulatorCommand, PrintsItsPortThenServesUntilItsTimeIsUp)
{
    PeerProcess sim({program(), "--generate", "3", "--token", "t1", "--rate", "100", "--run-time", "2"});
    // The port is read only after its line is complete; atoi then stops at the newline, and gives
    // 0 if no number was printed.
    ASSERT_TRUE(sim.wait_for("\n"));
    const int port = std::atoi(sim.output().c_str());
    ASSERT_GT(port, 0);
    SimClient c(static_cast<unsigned short>(port));
    WOX::RT_Message answer;
    ASSERT_TRUE(c.token_login("t1", &answer));
    EXPECT_STREQ("CONNECTED", answer.get_key());
    WOX::RT_RequestRep watch;
    watch.tag = 4;
    watch.service = "SIM";
    // Three generated records are numbered from 0, so this is the last of them.
    watch.key = "SYM00002";
    c.send_request(watch);
    char type = 0;
    WOX::RT_Message m;
    // The image comes first, and the update follows without another request because the server
    // runs at 100 a second.
    ASSERT_TRUE(c.next_message(&type, &m));
    EXPECT_EQ(10, m.count());
    ASSERT_TRUE(c.next_message(&type, &m));  // an update
    EXPECT_EQ(4, m.get_tag());
    EXPECT_TRUE(m.is_update());
    EXPECT_EQ(0, sim.finish());
    // Updates still waiting in the socket are read and dropped here until the end of the stream
    // shows.
    EXPECT_TRUE(c.closed_by_server(2000));
}

TEST_F(FeedSimulatorCommand, RefusesBadOptions)
{
    PeerProcess sim({program(), "--rate", "fast"});
    // Bad options end the command with status 2, and the message repeats the option and its value.
    EXPECT_EQ(2, sim.finish());
    EXPECT_NE(std::string::npos, sim.output().find("bad option or value: --rate fast"));
}

}  // namespace
