// ctest-labels: threads
#include <zarn/Logger.h>
#include <zarn/utils/string.h>

#include "log_capture.h"
#include "sim_consumer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace WOX;
using namespace zarn_test;

namespace {

void ignore(int, const RT_Message*, const RT_Record*, void*) {}

// Symbol i of a test, `len` bytes long: "S<i>x...".
std::string symbol(size_t i, size_t len)
{
    std::string s = "S" + std::to_string(i);
    // Padding or cutting to `len` keeps the index readable as long as `len` covers "S<i>":
    // symbol(1, 4) is "S1xx". Lengths in the table start at 4, so symbols of equal length still
    // differ.
    s.resize(len, 'x');
    return s;
}

// The key is written into the request after construction, so the joined list does not pass through
// the constructor's key argument. An empty vector gives an empty key.
RT_Request bulk(const std::string& service, const std::vector<std::string>& symbols)
{
    std::string key;
    join(&key, symbols, ',');
    RT_Request r(RT_Request::REQUEST_TYPE_WATCH, service.c_str(), "", "opt", "");
    r.rep->key = key;  // as given, "::" and all
    return r;
}

// Symbol lengths against the 10000-byte limit of a symbol and of a joined key.
struct Packing {
    const char* name;
    // Symbol i gets lengths[i] bytes. A joined key also counts one comma between neighbours, so
    // lengths {4, 4, 4} make 14 bytes.
    std::vector<size_t> lengths;
    // An index missing from all batches is a symbol that must not be sent and must not get a tag.
    std::vector<std::vector<size_t>> batches;  // indexes of the symbols sent together
};

// Sizes around the limit: 6000 + 1 + 3000 = 9001 fits, and 2000 more with its comma would make
// 11002, so it opens a new batch. 4999 + 1 + 5000 is exactly 10000 and stays whole, while 4999 + 1
// + 5001 = 10001 splits. In the last row, 5 and 6 would fit together in 12 bytes, but the
// oversized symbol between them ends the first batch.
const Packing packings[] = {
    {"three short symbols, one batch", {4, 4, 4}, {{0, 1, 2}}},
    {"one symbol, a plain request", {6}, {{0}}},
    {"the second group starts past 10000", {6000, 3000, 2000}, {{0, 1}, {2}}},
    {"a joined key of exactly 10000", {4999, 5000}, {{0, 1}}},
    {"one byte more splits", {4999, 5001}, {{0}, {1}}},
    {"a symbol of exactly 10000 goes alone", {10000, 5}, {{0}, {1}}},
    {"a symbol over 10000 is skipped", {10001, 5}, {{1}}},
    {"a skipped symbol still closes the group before it", {5, 10001, 6}, {{0}, {2}}},
};

class BulkOnTheWire : public ::testing::TestWithParam<Packing> {
protected:
    void SetUp() override { Logger::log_level(ZARN_LOG_ERROR); }
};

TEST_P(BulkOnTheWire, SymbolsArePackedGreedilyUnderTheLimit)
{
    const Packing& p = GetParam();
    SimConsumer f;
    ASSERT_TRUE(f.start_ok);
    ASSERT_EQ(0, f.connect());
    std::vector<std::string> symbols;
    for (size_t i = 0; i < p.lengths.size(); ++i) symbols.push_back(symbol(i, p.lengths[i]));

    std::vector<int> tags;
    ASSERT_EQ(0, f.c->request(bulk("SIM", symbols), ignore, nullptr, tags));
    size_t members = 0;
    for (const auto& b : p.batches) members += b.size();
    // One tag is for the master and one for each symbol sent. This holds for a single symbol too,
    // which yields two tags although it goes out as a plain request.
    ASSERT_EQ(members + 1, tags.size());

    const std::vector<RT_RequestRep> sent = f.wait_requests(p.batches.size());
    ASSERT_EQ(p.batches.size(), sent.size());
    // The index runs on across batches and is not reset, because tags follow symbol order with
    // skipped symbols left out. For lengths {5, 10001, 6}, batch 0 uses tags[1] and batch 1 uses
    // tags[2], which belongs to symbol 2.
    size_t next_member = 1;  // tags[0] is the master
    for (size_t b = 0; b < sent.size(); ++b) {
        std::vector<std::string> expected_symbols;
        std::vector<int> srv_tags;
        for (size_t i : p.batches[b]) {
            expected_symbols.push_back(symbols[i]);
            // The tags handed to the caller are client tags, while the request carries server
            // tags, so each member's entry is looked up to translate one into the other.
            const ClntSubscription& member = *f.c->impl->client_subs.at(tags[next_member++]);
            EXPECT_EQ(symbols[i], member.req.get_key());
            srv_tags.push_back(member.srv_tag);
        }
        std::string key;
        join(&key, expected_symbols, ',');
        EXPECT_EQ(key, sent[b].key) << "batch " << b;
        EXPECT_LE(sent[b].key.size(), 10000u);
        EXPECT_EQ("SIM", sent[b].service);
        EXPECT_EQ("opt", sent[b].options);
        if (expected_symbols.size() > 1) {
            // The tag list must be in the same order as the symbols in the joined key, since
            // position is what pairs a tag with its symbol here.
            EXPECT_EQ(srv_tags, sent[b].tags) << "batch " << b;  // the extended form
        } else {
            EXPECT_EQ(srv_tags[0], sent[b].tag) << "batch " << b;  // the plain form
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BulkOnTheWire, ::testing::ValuesIn(packings),
                         [](const ::testing::TestParamInfo<Packing>& info) {
                             std::string name;
                             // gtest wants parameter names without spaces or punctuation, so "one
                             // symbol, a plain request" becomes "onesymbolaplainrequest". Row
                             // names must still differ after this stripping. The cast matters
                             // because std::isalnum is undefined for negative char values.
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// Without a network: the service is marked up by hand and the consumer's
// queue read back.
class BulkRequests : public ::testing::Test {
protected:
    void SetUp() override
    {
        Logger::log_level(ZARN_LOG_WARN);
        // With the service listed as available, requests go into the queue. Without it they are
        // held, as WithoutTheServiceEverythingIsHeldAndNothingQueued checks.
        c->impl->available_services.insert("SIM");
    }
    std::unique_ptr<RT_Consumer> c = make_consumer();
    // The leftover 42 lets a test tell a list that was replaced from one that was left alone.
    std::vector<int> tags{42};
};

TEST_F(BulkRequests, MasterThenMembersInSymbolOrderWithOneBatch)
{
    ASSERT_EQ(0, c->request(bulk("SIM", {"S1", "S2", "S3"}), ignore, nullptr, tags));
    ASSERT_EQ(4u, tags.size());
    unsigned srv = 0;
    // The return value counts client subscriptions and the argument receives the server ones: one
    // master plus three members against three, as the master has no server subscription and holds
    // -1 instead.
    EXPECT_EQ(4u, c->num_tags(&srv));
    EXPECT_EQ(3u, srv);
    const ClntSubscription& master = *c->impl->client_subs.at(tags[0]);
    EXPECT_TRUE(master.is_bulk_master());
    EXPECT_EQ(-1, master.srv_tag);
    EXPECT_EQ(3u, master.bulk_info.tags->size());
    const std::vector<Queued> q = queued_requests(*c);
    ASSERT_EQ(1u, q.size());
    EXPECT_EQ("S1,S2,S3", q[0].key);
    // A joined batch in the queue bears the server tag of its last member, here the one for S3.
    EXPECT_EQ(c->impl->client_subs.at(tags[3])->srv_tag, q[0].tag);
    const RT_Record* rec = nullptr;
    EXPECT_EQ(RT_E_NOT_FOUND, c->get_record(tags[0], &rec, nullptr));
}

// The trace names the tag list by its role, not by its address.
TEST_F(BulkRequests, TheTraceEndsWithTheWordTags)
{
    Logger::set_debug(DEB_TRACE);
    Logger::log_level(ZARN_LOG_DEBUG);
    int closure = 0;
    const RT_Request req = bulk("SIM", {"S1", "S2"});
    std::ostringstream want;
    // The 1 is the callback: a function pointer sent to a stream converts to bool. The closure is
    // cast to void* so that it prints as an address.
    want << "RT_Consumer::request(" << req << ", 1, " << static_cast<void*>(&closure) << ", tags)\n";
    StderrCapture cap;
    c->request(req, ignore, &closure, tags);
    const std::string log = cap.text();
    // Logger settings are static and outlive the test, so they are put back before the check,
    // whatever its outcome.
    Logger::clear_debug();
    Logger::log_level(ZARN_LOG_WARN);
    EXPECT_NE(std::string::npos, log.find(want.str())) << want.str() << " in " << log;
}

// A symbol with '#' or with the suffix ":l2" in either case is taken out of a list. Of the four,
// only S1 is left, giving a master and one member.
TEST_F(BulkRequests, OptionAndLevel2SymbolsAreDroppedFromLists)
{
    StderrCapture cap;
    ASSERT_EQ(0, c->request(bulk("SIM", {"S1", "S2#1", "S3:l2", "S4:L2"}), ignore, nullptr, tags));
    ASSERT_EQ(2u, tags.size());
    EXPECT_STREQ("S1", c->impl->client_subs.at(tags[1])->req.get_key());
    EXPECT_NE(std::string::npos, cap.text().find("Option symbols or Level II (total view) symbols are found and removed"));

    std::vector<int> none{7};
    EXPECT_EQ(RT_E_INVAL, c->request(bulk("SIM", {"S1#", "S2:l2"}), ignore, nullptr, none));
    // When nothing is left of the list, the request fails before the caller's tags are touched.
    EXPECT_EQ(std::vector<int>{7}, none);
    EXPECT_NE(std::string::npos, cap.text().find("All requested symbols are option symbols or Level II"));

    // One symbol is not checked.
    ASSERT_EQ(0, c->request(bulk("SIM", {"#"}), ignore, nullptr, tags));
    // The pair is the master and the member for "#" itself, which a list would have dropped.
    EXPECT_EQ(2u, tags.size());
}

TEST_F(BulkRequests, AnEmptyKeyIsRefusedAndLeavesTagsAlone)
{
    EXPECT_EQ(RT_E_PROTOCOL, c->request(bulk("SIM", {}), ignore, nullptr, tags));
    EXPECT_EQ(RT_E_PROTOCOL, c->request(bulk("SIM", {" ", ""}), ignore, nullptr, tags));
    EXPECT_EQ(std::vector<int>{42}, tags);
    unsigned srv = 0;
    EXPECT_EQ(0u, c->num_tags(&srv));
}

TEST_F(BulkRequests, WithoutTheServiceEverythingIsHeldAndNothingQueued)
{
    c->impl->available_services.clear();
    // An error code does not mean here that nothing was made: the master and both members exist,
    // and their tags are returned. Refusals such as RT_E_PROTOCOL leave the tags as they were.
    EXPECT_EQ(RT_E_NO_CONN, c->request(bulk("", {"S1", "S2"}), ignore, nullptr, tags));
    ASSERT_EQ(3u, tags.size());
    EXPECT_EQ(SrvSubscription::STATE_PENDING_SERVICE_ATTACH,
              server_sub(*c, c->impl->client_subs.at(tags[1])->srv_tag).state);
    EXPECT_EQ("WOX1", server_sub(*c, c->impl->client_subs.at(tags[2])->srv_tag).service);
    EXPECT_TRUE(queued_requests(*c).empty());
    // Only this flag separates RT_E_NO_SERV from RT_E_NO_CONN. No connection stands behind it, so
    // it is set back before the fixture destroys the consumer.
    c->impl->is_connected = true;
    EXPECT_EQ(RT_E_NO_SERV, c->request(bulk("", {"S3"}), ignore, nullptr, tags));
    c->impl->is_connected = false;
}

TEST_F(BulkRequests, CancellingTheMasterOrEveryMemberEndsTheWhole)
{
    ASSERT_EQ(0, c->request(bulk("SIM", {"S1", "S2"}), ignore, nullptr, tags));
    // A copy is needed because the next request replaces the contents of `tags`.
    const std::vector<int> first = tags;
    ASSERT_EQ(0, c->request(bulk("SIM", {"S3", "S4"}), ignore, nullptr, tags));
    const std::vector<int> second = tags;

    EXPECT_EQ(0, c->cancel(first[0], nullptr));
    for (int t : first) EXPECT_EQ(0u, c->impl->client_subs.count(t));

    EXPECT_EQ(0, c->cancel(second[1], nullptr));
    // The master outlives its first member and goes with the last one.
    EXPECT_EQ(1u, c->impl->client_subs.count(second[0]));
    EXPECT_EQ(0, c->cancel(second[2], nullptr));
    EXPECT_EQ(0u, c->impl->client_subs.count(second[0]));
    unsigned srv = 0;
    // Only the client count is compared, since a server subscription may stay behind in
    // STATE_PENDING_DISCONNECT.
    EXPECT_EQ(0u, c->num_tags(&srv));
}

TEST_F(BulkRequests, AMemberWhoseMasterIsGoneIsAnErrorNotACrash)
{
    ASSERT_EQ(0, c->request(bulk("SIM", {"S1", "S2"}), ignore, nullptr, tags));
    c->impl->client_subs.erase(tags[0]);
    EXPECT_EQ(RT_E_NOT_FOUND, c->cancel(tags[1], nullptr));
    // A master whose member entries are gone cancels what is left.
    ASSERT_EQ(0, c->request(bulk("SIM", {"S3", "S4"}), ignore, nullptr, tags));
    // Cancelling the master has to step over a member tag that no longer resolves and still reach
    // the other one.
    c->impl->client_subs.erase(tags[1]);
    EXPECT_EQ(0, c->cancel(tags[0], nullptr));
    EXPECT_EQ(0u, c->impl->client_subs.count(tags[2]));
}

TEST_F(BulkRequests, FiltersHearOfEveryBatchForEachTag)
{
    RecordingFeature ftr;
    ASSERT_TRUE(c->enable(ftr));
    // Dropping what was recorded so far leaves only the calls that the request itself causes.
    filter_calls().clear();
    ASSERT_EQ(0, c->request(bulk("SIM", {"S1", "S2"}), ignore, nullptr, tags));
    // The numbers are server tags: -1 for the master, then 1 and 2 for the members on a fresh
    // consumer.
    const std::vector<std::string> expected{"request -1", "request 1", "request 2"};
    EXPECT_EQ(expected, filter_calls());
    filter_calls().clear();
    RT_Request quiet = bulk("SIM", {"S3"});
    quiet.bypass_filters(true);
    ASSERT_EQ(0, c->request(quiet, ignore, nullptr, tags));
    EXPECT_TRUE(filter_calls().empty());
}

}  // namespace
