// ctest-labels: threads
#include "FeedSimulator.h"

#include "sim_client.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace feedsim;
using WOX::RT_Message;
using WOX::RT_Request;
using WOX::RT_RequestRep;
using zarn_test::SimClient;

namespace {

// The only token SetUp accepts, so a login with another string, such as "stolen", is refused.
const char* const TOKEN = "token-1";

// Google Test builds a new fixture object for each test, so a setting such as the accept mode or
// compression never carries over into another test.
class FeedSimulatorTest : public ::testing::Test {
protected:
    // Login, records and services are in place before start(), so the first client to connect
    // finds them. Three records give SYM00000 to SYM00002, the keys the tests ask for. A failed
    // ASSERT here keeps the test body from running.
    void SetUp() override
    {
        LoginConfig login;
        login.tokens.insert(TOKEN);
        sim.set_login(login);
        sim.generate_records("SIM", 3);
        // The login answer lists NEWS, named here, as well as SIM, which is known from its
        // records. The second argument is the default service, which serves requests that name
        // none.
        sim.set_services({"NEWS"}, "SIM");
        ASSERT_EQ(0, sim.start());
    }

    // A client past the login.
    std::unique_ptr<SimClient> logged_in()
    {
        std::unique_ptr<SimClient> c(new SimClient(sim.port()));
        RT_Message answer;
        // ASSERT_ macros return without a value, so a helper that returns something has to use
        // EXPECT_. After a failed login the test is marked failed but goes on with this client.
        EXPECT_TRUE(c->token_login(TOKEN, &answer));
        EXPECT_STREQ("CONNECTED", answer.get_key());
        return c;
    }

    // Fills in a request for one tag. A request for several symbols also needs tags, which the
    // caller sets afterwards.
    static RT_RequestRep request(int tag, RT_Request::ReqType type, const std::string& service,
                                 const std::string& key)
    {
        RT_RequestRep r;
        r.tag = tag;
        r.type = type;
        r.service = service;
        r.key = key;
        return r;
    }

    // The next message of the given frame type, skipping nothing.
    static RT_Message next(SimClient& c, char want_type)
    {
        // Starting from 0 makes the type check fail as well if the read fails before setting a
        // type. The caller then gets an empty message, not an early end of the test.
        char type = 0;
        RT_Message m;
        EXPECT_TRUE(c.next_message(&type, &m));
        EXPECT_EQ(want_type, type);
        return m;
    }

    // The count covers all frames since the start, the login's included: after logged_in() and one
    // request it is 2. A caller that leaves out the login would stop waiting one frame too early.
    bool server_saw(size_t frames)
    {
        return sim.wait_until([&](const Observed& o) { return o.frames.size() >= frames; }, 2000);
    }
    // Waits until the server's loop has ended n more passes, each with what
    // it had to write written; an idle loop makes one a second.
    bool passes_go_by(uint64_t n)
    {
        // The target is relative to the count at the call, so a pass already under way can be the
        // first to end. Callers that need a whole pass begun after this point ask for 2. The limit
        // allows ten seconds a pass, 20000 ms for 2.
        const uint64_t until = sim.observed().passes + n;
        return sim.wait_until([until](const Observed& o) { return o.passes >= until; }, 10000 * int(n));
    }

    // The fixture is destroyed after the test body has returned, so the simulator outlives the
    // clients, which are locals of the tests.
    FeedSimulator sim;
};

TEST_F(FeedSimulatorTest, InitMessageCarriesTheKeyAgreementValues)
{
    SimClient c(sim.port());
    // Nothing has been sent by the client at this point: the server speaks first, and with tag 0,
    // which belongs to no request.
    RT_Message init = next(c, 'R');
    EXPECT_EQ(0, init.get_tag());
    int prime_len = 0, salt_len = 0;
    const std::string prime = init.get_permissions(&prime_len);
    EXPECT_EQ(256, prime_len);  // a 1024-bit prime in hexadecimal
    EXPECT_EQ(0u, prime.find("FFFFFFFFFFFFFFFFC90FDAA2"));
    EXPECT_GT(std::string(init.get_key()).size(), 0u);
    // The value is built from pointer and size, so reading the field does not depend on a
    // terminating null.
    EXPECT_STREQ("02", std::string(init.get(9008).ptr, init.get(9008).size).c_str());
    init.get(9009, &salt_len);
    EXPECT_EQ(32, salt_len);
    EXPECT_FALSE(init.exists(8998));
}

TEST_F(FeedSimulatorTest, TokenLoginIsAnsweredWithTheServices)
{
    SimClient c(sim.port());
    RT_Message answer;
    ASSERT_TRUE(c.token_login(TOKEN, &answer));
    EXPECT_EQ(0, answer.get_tag());
    EXPECT_STREQ("CONNECTED", answer.get_key());
    EXPECT_EQ(0, answer.get_error());
    // Two services and the default service field make 3. This is an ASSERT because the lines below
    // index up to 2.
    ASSERT_EQ(3, answer.count());
    EXPECT_EQ("NEWS", std::string(answer.get_by_idx(0).data.ptr, answer.get_by_idx(0).data.size));
    EXPECT_EQ("SIM", std::string(answer.get_by_idx(1).data.ptr, answer.get_by_idx(1).data.size));
    EXPECT_EQ(9010, answer.get_by_idx(2).fid);
    // Having the answer does not show the client that the login is already in the observed state,
    // so wait for it before indexing logins[0].
    ASSERT_TRUE(sim.wait_until([](const Observed& o) { return o.logins.size() == 1; }, 2000));
    EXPECT_TRUE(sim.observed().logins[0].accepted);
    EXPECT_EQ("token", sim.observed().logins[0].scheme);
}

TEST_F(FeedSimulatorTest, DefaultServiceIsTheFirstWithRecordsUnlessSet)
{
    // Clears the default SetUp chose. SIM had its records first, yet ALPHA is expected, which
    // sorts before it: first does not mean first added.
    sim.set_services({}, "");
    sim.generate_records("ALPHA", 1);
    SimClient c(sim.port());
    RT_Message answer;
    ASSERT_TRUE(c.token_login(TOKEN, &answer));
    EXPECT_EQ("ALPHA", std::string(answer.get(9010).ptr, answer.get(9010).size));
}

TEST_F(FeedSimulatorTest, RefusedLoginIsAnsweredThenClosed)
{
    SimClient c(sim.port());
    RT_Message answer;
    // token_login is true when an answer arrived, whatever it says. The refusal shows only in the
    // answer's error code, so a caller must check that too.
    ASSERT_TRUE(c.token_login("stolen", &answer));
    EXPECT_EQ(-64, answer.get_error());
    EXPECT_TRUE(answer.is_error());
    EXPECT_STREQ("Invalid token", answer.get_error_description());
    EXPECT_TRUE(c.closed_by_server(2000));
}

TEST_F(FeedSimulatorTest, RefuseAllRefusesEvenAGoodLogin)
{
    LoginConfig login;
    // The token is a good one on purpose: only refuse_all can then be the cause of the refusal.
    // The code and text set below must come back unchanged in the answer.
    login.tokens.insert(TOKEN);
    login.refuse_all = true;
    login.refusal_code = -59;
    login.refusal_text = "Account locked";
    sim.set_login(login);
    SimClient c(sim.port());
    RT_Message answer;
    ASSERT_TRUE(c.token_login(TOKEN, &answer));
    EXPECT_EQ(-59, answer.get_error());
    EXPECT_STREQ("Account locked", answer.get_error_description());
}

TEST_F(FeedSimulatorTest, WatchGetsAnImageThenUpdatesUntilCancelled)
{
    auto c = logged_in();
    c->send_request(request(5, RT_Request::REQUEST_TYPE_WATCH, "SIM", "SYM00001"));
    RT_Message image = next(*c, 'R');
    EXPECT_EQ(5, image.get_tag());
    EXPECT_STREQ("SYM00001", image.get_key());
    // The whole image fits in one message, so the first-message and last-message flags come
    // together. The updates below carry neither.
    EXPECT_EQ(RT_Message::MSG_INITIAL | RT_Message::MSG_COMPLETE, image.flags);
    EXPECT_EQ(10, image.count());

    // Streaming is switched on only after the image has been read, so the messages that follow can
    // only be updates.
    sim.set_update_rate(500);
    for (int i = 0; i < 3; ++i) {
        RT_Message update = next(*c, 'R');
        EXPECT_EQ(5, update.get_tag());
        EXPECT_EQ(0, update.flags);
        EXPECT_EQ(10, update.count());
    }
    // The tag alone picks the watch to cancel, so service and key stay empty.
    c->send_request(request(5, RT_Request::REQUEST_TYPE_CANCEL, "", ""));
    // This client sends nothing after the cancel, so it stays the last frame recorded once it has
    // been read.
    ASSERT_TRUE(sim.wait_until(
        [](const Observed& o) {
            return !o.frames.empty() && o.frames.back().request.type == RT_Request::REQUEST_TYPE_CANCEL;
        },
        2000));
    // The pass that reads the cancel streams after it: the updates made by
    // the time it is seen are all there will be.
    const uint64_t made = sim.observed().updates_sent;
    // Three updates were read above. With made at 8 the loop reads five more and stops without
    // waiting for a ninth. If one is missing, the 2000 ms limit ends the loop and the counts
    // differ.
    uint64_t received = 3;
    feedsim::Frame f;
    while (received < made && c->next_frame(&f, 2000)) ++received;
    EXPECT_EQ(made, received);
    // Two passes give a watch that is still alive the chance to stream. It would show in the
    // counter and as a frame waiting at the client.
    ASSERT_TRUE(passes_go_by(2));
    EXPECT_EQ(made, sim.observed().updates_sent);
    EXPECT_FALSE(c->next_frame(&f, 0));
}

// A client that stops reading: once its socket refuses bytes the server
// makes no more updates for it, so its own buffer stays within one pass's
// updates while the stream runs as fast as it can.
TEST_F(FeedSimulatorTest, AClientThatStopsReadingMakesTheServerHoldBack)
{
    auto c = logged_in();
    c->send_request(request(5, RT_Request::REQUEST_TYPE_WATCH, "SIM", "SYM00000"));
    EXPECT_EQ(5, next(*c, 'R').get_tag());
    // Far more than a socket can take, so the buffers fill up although the client has stopped
    // reading only after its image.
    sim.set_update_rate(1e9);
    // While the socket buffers still take what was written the server may
    // stream again between holds; once they are full it holds at every
    // pass and the count stands still however many passes go by.
    const uint64_t kPasses = 50;
    // passes_held_back only grows, so waiting for at least n cannot miss the moment when several
    // passes go by between two looks.
    const auto held_at_least = [&](uint64_t n) {
        return sim.wait_until([n](const Observed& o) { return o.passes_held_back >= n; }, 30000);
    };
    const bool held = held_at_least(1);
    bool still = false;
    // Each look notes the update count, waits for 50 more held passes and compares. Held passes
    // going from 120 to 170 with the updates unchanged proves the standstill. A changed count
    // means the buffers still took bytes, so it looks again, up to 100 times.
    for (int look = 0; held && look < 100 && !still; ++look) {
        const Observed before = sim.observed();
        if (!held_at_least(before.passes_held_back + kPasses)) break;
        still = sim.observed().updates_sent == before.updates_sent;
    }
    // The copy is taken before the rate is set to 0, so the checks and their messages describe the
    // stream while it was running.
    const Observed o = sim.observed();
    sim.set_update_rate(0);
    EXPECT_TRUE(held) << o.updates_sent << " updates made, never held back";
    EXPECT_TRUE(still) << o.updates_sent << " updates made in " << o.passes_held_back << " passes held back";
    // 1048576 bytes. Without the hold the unwritten output would keep growing for as long as the
    // client does not read.
    EXPECT_LT(o.most_unwritten, size_t(1) << 20);
}

TEST_F(FeedSimulatorTest, BurstOfUpdatesGoesRoundRobin)
{
    auto c = logged_in();
    c->send_request(request(5, RT_Request::REQUEST_TYPE_WATCH, "SIM", "SYM00000"));
    c->send_request(request(6, RT_Request::REQUEST_TYPE_WATCH, "SIM", "SYM00001"));
    // Both images are read first, so that both watches are known to be in place before the burst
    // is shared out between them.
    EXPECT_EQ(5, next(*c, 'R').get_tag());
    EXPECT_EQ(6, next(*c, 'R').get_tag());
    // Four updates over two watches make two for each, taken in turn: 5, 6, 5, 6.
    sim.send_updates(4);
    for (int tag : {5, 6, 5, 6}) {
        RT_Message m = next(*c, 'R');
        EXPECT_EQ(tag, m.get_tag());
        EXPECT_TRUE(m.is_update());
    }
    EXPECT_EQ(4u, sim.observed().updates_sent);
}

// The updates made for the connections open now: those of a connection
// that went no longer count, so a client can tell when it has all of its
// line's.
TEST_F(FeedSimulatorTest, UpdatesSentToLiveConnectionsLeaveOutThoseThatWent)
{
    auto first = logged_in();
    first->send_request(request(5, RT_Request::REQUEST_TYPE_WATCH, "SIM", "SYM00000"));
    EXPECT_EQ(5, next(*first, 'R').get_tag());
    sim.send_updates(3);
    // There is no wait before this check: it relies on send_updates having counted its updates by
    // the time it returns.
    EXPECT_EQ(3u, sim.observed().updates_sent_live);
    sim.drop();
    // The closed connection must be gone from the live count first, or its three updates could
    // still be included below.
    ASSERT_TRUE(sim.wait_until([](const Observed& o) { return o.live == 0; }, 5000));
    EXPECT_EQ(0u, sim.observed().updates_sent_live);

    auto second = logged_in();
    second->send_request(request(6, RT_Request::REQUEST_TYPE_WATCH, "SIM", "SYM00001"));
    EXPECT_EQ(6, next(*second, 'R').get_tag());
    sim.send_updates(2);
    const Observed o = sim.observed();
    // The total keeps the 3 of the dropped connection and adds 2. The live count holds only the 2
    // of the connection still open.
    EXPECT_EQ(5u, o.updates_sent);
    EXPECT_EQ(2u, o.updates_sent_live);
}

// A level 2 record's image comes entry by entry; a published entry goes to
// every watch of its record under the watch's tag, and to no other.
TEST_F(FeedSimulatorTest, Level2ImagesAndPublishedEntries)
{
    RecordDefinition depth;
    depth.service = "SIM";
    depth.key = "ABC:L2";
    // Two entries, so an image of this record is two messages.
    depth.entries = {{{520, "B1"}, {100, "10.5"}, {104, "300"}}, {{520, "B2"}, {100, "10.4"}, {104, "100"}}};
    sim.add_record(depth);
    auto c = logged_in();
    c->send_request(request(5, RT_Request::REQUEST_TYPE_WATCH, "SIM", "ABC:L2"));
    c->send_request(request(6, RT_Request::REQUEST_TYPE_WATCH, "SIM", "SYM00001"));
    c->send_request(request(7, RT_Request::REQUEST_TYPE_WATCH, "SIM", "ABC:L2"));
    // Images come in the order of the requests: two messages for tag 5, one for the plain record
    // under tag 6, two for tag 7. Reading all five leaves nothing queued ahead of the published
    // entry.
    for (int tag : {5, 5, 6, 7, 7}) EXPECT_EQ(tag, next(*c, 'R').get_tag());

    RT_Message entry;
    entry.set(520, "B3");
    entry.set(100, "10.6");
    entry.set(104, "50");
    // A publish returns once the pass that writes it has ended.
    sim.publish("SIM", "ABC:L2", entry);
    // No updates are streaming, so a publish to an unknown key is the only thing that could move
    // this count.
    const uint64_t written = sim.observed().bytes_written;
    sim.publish("SIM", "NO-SUCH", entry);
    EXPECT_EQ(written, sim.observed().bytes_written);
    // Tag 6 watches another record, so it is passed over. The empty read at the end shows that
    // nothing was sent for it afterwards either.
    for (int tag : {5, 7}) {
        RT_Message m = next(*c, 'R');
        EXPECT_EQ(tag, m.get_tag());
        EXPECT_EQ("B3", std::string(m.get(520).ptr, m.get(520).size));
    }
    feedsim::Frame f;
    EXPECT_FALSE(c->next_frame(&f, 0));
}

TEST_F(FeedSimulatorTest, ServiceEventsNameTheirServices)
{
    auto c = logged_in();
    sim.send_service_event("SERVICE_DISABLE", {"SIM", "NEWS"});
    RT_Message m = next(*c, 'R');
    EXPECT_EQ(0, m.get_tag());
    EXPECT_STREQ("SERVICE_DISABLE", m.get_key());
    // One field for each service, in the order given, so index 1 is NEWS.
    ASSERT_EQ(2, m.count());
    EXPECT_EQ(9000, m.get_by_idx(1).fid);
    EXPECT_EQ("NEWS", std::string(m.get_by_idx(1).data.ptr, m.get_by_idx(1).data.size));
}

// A client that has its init message and has not logged in yet would read
// the event as its login's answer.
TEST_F(FeedSimulatorTest, ServiceEventsGoOnlyToConnectionsLoggedIn)
{
    SimClient early(sim.port());
    // The early connection must be open when the event is sent. Otherwise the test would pass
    // without showing that the event was held back from it.
    ASSERT_TRUE(sim.wait_until([](const Observed& o) { return o.live == 1; }, 2000));
    auto c = logged_in();
    sim.send_service_event("SERVICE_ENABLE", {"NEWS"});
    EXPECT_STREQ("SERVICE_ENABLE", next(*c, 'R').get_key());
    RT_Message answer;
    EXPECT_TRUE(early.token_login(TOKEN, &answer));
    // Had the event reached this connection, its key SERVICE_ENABLE would have been taken as the
    // answer here.
    EXPECT_STREQ("CONNECTED", answer.get_key());
}

TEST_F(FeedSimulatorTest, RequestsAreAnsweredByKind)
{
    // One request with the error code and exact flags its answer must have.
    struct Case {
        RT_Request::ReqType type;
        const char* service;
        const char* key;
        int error;
        uint8_t flags;
    };
    // A snapshot's answer adds MSG_CLOSED to these, as nothing follows its image. A watch stays
    // open and must not carry it.
    const uint8_t image = RT_Message::MSG_INITIAL | RT_Message::MSG_COMPLETE;
    // A refused watch is answered by a single message that opens and closes the tag at once, so
    // the client has nothing to cancel.
    const uint8_t refusal = RT_Message::MSG_INITIAL | RT_Message::MSG_ERROR | RT_Message::MSG_CLOSED;
    const Case cases[] = {
        {RT_Request::REQUEST_TYPE_SNAP, "SIM", "SYM00002", 0, uint8_t(image | RT_Message::MSG_CLOSED)},
        {RT_Request::REQUEST_TYPE_WATCH, "", "SYM00000", 0, image},  // the default service
        {RT_Request::REQUEST_TYPE_WATCH, "SIM", "NOPE", -53, refusal},
        {RT_Request::REQUEST_TYPE_WATCH, "OTHER", "SYM00000", -52, refusal},
    };
    auto c = logged_in();
    int tag = 10;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        // Tags run from 11 to 14, a new one for each case, because the watches accepted earlier
        // are still open on this connection.
        c->send_request(request(++tag, k.type, k.service, k.key));
        RT_Message m = next(*c, 'R');
        EXPECT_EQ(tag, m.get_tag());
        EXPECT_STREQ(k.key, m.get_key());
        EXPECT_EQ(k.error, m.get_error());
        EXPECT_EQ(k.flags, m.flags);
    }
}

TEST_F(FeedSimulatorTest, RequestForSeveralSymbolsIsAnsweredPerSymbol)
{
    auto c = logged_in();
    // The tags are matched to the comma-separated symbols by position: 7 goes with SYM00000 and 8
    // with SYM00002. The single tag is set to -1, which no answer carries.
    RT_RequestRep r = request(-1, RT_Request::REQUEST_TYPE_WATCH, "SIM", "SYM00000,SYM00002");
    r.tags = {7, 8};
    c->send_request(r);
    RT_Message first = next(*c, 'R'), second = next(*c, 'R');
    EXPECT_EQ(7, first.get_tag());
    EXPECT_STREQ("SYM00000", first.get_key());
    EXPECT_EQ(8, second.get_tag());
    EXPECT_STREQ("SYM00002", second.get_key());
    // The login and this request make 2 frames: both symbols travel in one "V".
    ASSERT_TRUE(server_saw(2));
    EXPECT_EQ('V', sim.observed().frames.back().type);
}

// What clients asked to watch from a given frame on, by key: a "V" counts
// for each of its symbols; other kinds and bodies that did not decode not
// at all.
TEST(WatchedKeys, CountEachSymbolOfTheWatchesFromAFrameOn)
{
    // Builds a received frame with just the fields that decide whether a watch is counted and
    // under which keys.
    auto frame = [](char type, RT_Request::ReqType req_type, const std::string& key, bool decoded) {
        Received r;
        r.type = type;
        r.decoded = decoded;
        r.request.type = req_type;
        r.request.key = key;
        return r;
    };
    Observed o;
    // The "V" key has a space after a comma and an empty part: the space is dropped from C and the
    // empty part is not counted.
    o.frames = {frame('Q', RT_Request::REQUEST_TYPE_WATCH, "A", true),
                frame('Q', RT_Request::REQUEST_TYPE_WATCH, "A", true),
                frame('V', RT_Request::REQUEST_TYPE_WATCH, "B, C,,A", true),
                frame('Q', RT_Request::REQUEST_TYPE_SNAP, "D", true),
                frame('Q', RT_Request::REQUEST_TYPE_WATCH, "E", false),
                frame('C', RT_Request::REQUEST_TYPE_WATCH, "F", false)};
    // From index 1 on, A is counted once for the second "Q" and once for the "V". Starting at 0
    // adds the first "Q" and makes 3.
    EXPECT_EQ((std::map<std::string, size_t>{{"A", 2}, {"B", 1}, {"C", 1}}), watched_keys(o, 1));
    EXPECT_EQ(3u, watched_keys(o).at("A"));
    // A start just past the last frame is allowed and gives an empty map.
    EXPECT_TRUE(watched_keys(o, o.frames.size()).empty());
}

TEST_F(FeedSimulatorTest, KeepAlivesGoBothWays)
{
    auto c = logged_in();
    RT_Message ka;
    ka.set_tag(0);
    ka.set_key("KA_REQ");
    // The text comes back unchanged in the KA_RESP, which lets a sender match the response to its
    // request.
    ka.set_permissions("user:127.0.0.1");
    c->send_control(ka);
    RT_Message resp = next(*c, 'C');
    EXPECT_STREQ("KA_RESP", resp.get_key());
    EXPECT_STREQ("user:127.0.0.1", resp.get_permissions());

    sim.send_keepalive_request("sim:1");
    RT_Message req = next(*c, 'C');
    EXPECT_STREQ("KA_REQ", req.get_key());
    EXPECT_STREQ("sim:1", req.get_permissions());

    // The login and the client's KA_REQ. The simulator's own request is not answered by this
    // client, so KA_REQ stays the last frame.
    ASSERT_TRUE(server_saw(2));
    const Received got = sim.observed().frames.back();
    EXPECT_EQ('C', got.type);
    EXPECT_STREQ("KA_REQ", got.message.get_key());
    // The raw bytes keep the frame header. The type is followed by the high bytes of the length,
    // both 0 for a body under 256 bytes. The explicit 3 is needed because a plain literal would
    // end at the first null.
    EXPECT_EQ(std::string("C\0\0", 3), got.raw.substr(0, 3));
}

TEST_F(FeedSimulatorTest, LineControlOrdersCarryTheirCodes)
{
    auto c = logged_in();
    sim.send_reconnect(5);
    RT_Message reconnect = next(*c, 'C');
    EXPECT_STREQ("RECONNECT", reconnect.get_key());
    // The order's code travels in the message's error field, so a nonzero value here is the
    // order's argument and not a failure.
    EXPECT_EQ(5, reconnect.get_error());
    sim.send_kill(3, "maintenance");
    RT_Message kill = next(*c, 'C');
    EXPECT_STREQ("KILL", kill.get_key());
    EXPECT_EQ(3, kill.get_error());
    EXPECT_STREQ("maintenance", kill.get_error_description());
}

TEST_F(FeedSimulatorTest, WithoutLoginServesAtOnce)
{
    // Set before the client connects, since an init message would otherwise be the first thing it
    // reads.
    sim.set_without_login(true);
    SimClient c(sim.port());
    c.send_request(request(9, RT_Request::REQUEST_TYPE_SNAP, "SIM", "SYM00000"));
    RT_Message image = next(c, 'R');  // no init message before it
    EXPECT_EQ(9, image.get_tag());
    EXPECT_TRUE(image.is_closed());
}

TEST_F(FeedSimulatorTest, DropClosesEveryConnection)
{
    auto c = logged_in();
    sim.drop();
    EXPECT_TRUE(c->closed_by_server(2000));
    // The client sees its end close and the server must also stop counting the connection. The two
    // are checked apart because they can happen at different moments.
    EXPECT_TRUE(sim.wait_until([](const Observed& o) { return o.live == 0; }, 2000));
}

TEST_F(FeedSimulatorTest, DropWithResetAborts)
{
    auto c = logged_in();
    sim.drop(true);
    EXPECT_TRUE(c->closed_by_server(2000));
    // A reset makes the client's read fail with this error, where an orderly close would give a
    // plain end of stream.
    EXPECT_EQ(ECONNRESET, c->read_error);
}

TEST_F(FeedSimulatorTest, FramesShareTheWritesOfInitAndLoginAnswer)
{
    RT_Message ka;
    ka.set_key("KA_REQ");
    RT_Message enable;
    enable.set_key("SERVICE_ENABLE");
    enable.append(9000, "NEWS");
    // Both additions are set before the client connects, because the first of them goes out ahead
    // of the init message.
    sim.set_frames_before_init(message_frame('C', ka));
    sim.set_frames_after_login_answer(message_frame('R', enable));
    SimClient c(sim.port());
    EXPECT_STREQ("KA_REQ", next(c, 'C').get_key());
    EXPECT_EQ(32, next(c, 'R').get(9009).size);
    // Two messages from one read: the first call to next() read both and left the second in the
    // client's buffer. Separate writes could have shown up as two reads.
    EXPECT_EQ(1u, c.read_sizes.size());

    c.send_token_login(TOKEN);
    EXPECT_STREQ("CONNECTED", next(c, 'R').get_key());
    EXPECT_STREQ("SERVICE_ENABLE", next(c, 'R').get_key());
    EXPECT_EQ(2u, c.read_sizes.size());
}

TEST_F(FeedSimulatorTest, AcceptModes)
{
    sim.set_accept_mode(AcceptMode::CLOSE_AT_ONCE);
    SimClient closed(sim.port());
    EXPECT_TRUE(closed.closed_by_server(2000));
    EXPECT_TRUE(closed.read_sizes.empty());

    sim.set_accept_mode(AcceptMode::NEVER_ANSWER);
    // The mode applies to connections accepted from now on. The accepted count also includes the
    // one closed above, hence 2 accepted and 1 live.
    SimClient ignored(sim.port());
    // Accepted and kept.
    EXPECT_TRUE(sim.wait_until([](const Observed& o) { return o.accepted == 2 && o.live == 1; }, 2000));
    EXPECT_FALSE(ignored.closed_by_server(0));
    EXPECT_TRUE(ignored.read_sizes.empty());
    EXPECT_EQ(2u, sim.observed().accepted);
}

TEST_F(FeedSimulatorTest, CompressedConnectionSendsOnlyCompressedChunks)
{
    // Switched on before the client connects, so that the init message is compressed too and no
    // plain chunk is ever counted.
    sim.set_compression(true);
    auto c = logged_in();
    c->send_request(request(1, RT_Request::REQUEST_TYPE_WATCH, "SIM", "SYM00001"));
    EXPECT_EQ(10, next(*c, 'R').count());
    // The init message, the login answer and the image each need at least one chunk.
    EXPECT_GE(c->chunks.chunks_read(), 3u);
    EXPECT_EQ(c->chunks.chunks_read(), c->chunks.compressed_chunks_read());
}

TEST_F(FeedSimulatorTest, WritesAndChunksAreCutWhereAsked)
{
    // A full chunk is 5 bytes of payload and a 2-byte header, 7 in all, the same as the write
    // pieces below.
    sim.set_chunk_payload_limit(5);
    sim.set_write_pieces(7, 2);
    SimClient c(sim.port());
    RT_Message init = next(c, 'R');
    EXPECT_EQ(32, init.get(9009).size);
    // Pieces 2 ms apart mostly arrive one by one; a busy machine may join some.
    EXPECT_GT(c.read_sizes.size(), 20u);
    // The prime alone has 256 digits, and at 5 bytes a chunk that takes more than 51 chunks.
    EXPECT_GT(c.chunks.chunks_read(), 50u);
}

TEST_F(FeedSimulatorTest, NextOutputIsCutAtTheChosenBytes)
{
    auto c = logged_in();
    // Forgets the reads of the login, so that index 0 below is the first piece of the keepalive.
    c->read_sizes.clear();
    // Inside the chunk header, then inside the frame header.
    sim.cut_next_output({1, 3}, 150);
    sim.send_keepalive_request("ka");
    EXPECT_STREQ("KA_REQ", next(*c, 'C').get_key());
    // The numbers are piece lengths, not offsets. One byte ends inside the 2-byte chunk header,
    // three more end two bytes into the frame header, and the third read brings the rest.
    ASSERT_EQ(3u, c->read_sizes.size());
    EXPECT_EQ(1u, c->read_sizes[0]);
    EXPECT_EQ(3u, c->read_sizes[1]);
}

TEST_F(FeedSimulatorTest, SilentAfterLoginAnswersNothingButRecordsAll)
{
    sim.set_silent_after_login(true);
    // A rate that would stream to the watch below, so that the silence has something to suppress.
    sim.set_update_rate(1000);
    auto c = logged_in();
    ASSERT_TRUE(passes_go_by(1));  // the login's pass has ended
    const uint64_t written = sim.observed().bytes_written;
    c->send_request(request(1, RT_Request::REQUEST_TYPE_WATCH, "SIM", "SYM00001"));
    RT_Message ka;
    ka.set_key("KA_REQ");
    c->send_control(ka);
    // The login, the watch and the keepalive: all are recorded although the last two get no
    // answer.
    EXPECT_TRUE(server_saw(3));
    // The passes that read them and a later one, which would stream.
    ASSERT_TRUE(passes_go_by(2));
    EXPECT_EQ(written, sim.observed().bytes_written);
    feedsim::Frame f;
    EXPECT_FALSE(c->next_frame(&f, 0));
}

TEST_F(FeedSimulatorTest, MalformedOutputReachesTheClientAsGiven)
{
    auto c = logged_in();
    sim.send_frame('X', "abc");
    feedsim::Frame f;
    ASSERT_TRUE(c->next_frame(&f, 2000));
    EXPECT_EQ('X', f.type);
    EXPECT_EQ("abc", f.body);
    sim.send_wire_bytes(std::string("\x08\x04\xde\xad\xbe\xef", 6));  // a compressed chunk that is no zlib
    // This has to be the last step on the connection: once inflating has failed, the reader
    // refuses whatever comes after.
    EXPECT_FALSE(c->next_frame(&f, 2000));
    EXPECT_NE(Z_OK, c->chunks.inflate_error());
}

TEST_F(FeedSimulatorTest, StallHoldsOutputUntilResumed)
{
    auto c = logged_in();
    sim.stall(true);
    // Read while output is already held, so the keepalive below cannot be part of this count.
    const uint64_t written = sim.observed().bytes_written;
    sim.send_keepalive_request();
    ASSERT_TRUE(passes_go_by(1));
    EXPECT_EQ(written, sim.observed().bytes_written);
    feedsim::Frame f;
    EXPECT_FALSE(c->next_frame(&f, 0));
    sim.stall(false);
    // The keepalive was kept during the stall, not dropped, so it arrives now without being sent
    // again.
    EXPECT_TRUE(c->next_frame(&f, 2000));
}

TEST_F(FeedSimulatorTest, ComesBackOnTheSamePort)
{
    // Kept because start() in SetUp was given no port. Passing this one back lets clients
    // reconnect to the same place.
    const uint16_t port = sim.port();
    auto c = logged_in();
    sim.stop();
    EXPECT_TRUE(c->closed_by_server(2000));
    ASSERT_EQ(0, sim.start(port));
    EXPECT_EQ(port, sim.port());
    auto again = logged_in();
    // What was observed outlives a stop and start: the login from before the restart still counts.
    EXPECT_EQ(2u, sim.observed().logins.size());
}

}  // namespace
