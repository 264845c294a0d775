/*
 * Drives a consumer through its public calls and checks the client tags and server subscriptions
 * it creates and the requests it queues. Each test marks services as available by writing straight
 * into the implementation, makes its requests, then reads back the subscription tables, the queue
 * or the captured log text. Whether a request is sent or held depends on the state at the moment
 * of the call, so a service has to be added before the request that needs it.
 */
#include <zarn/Logger.h>

#include "consumer_fixtures.h"
#include "log_capture.h"

#include <gtest/gtest.h>

using namespace WOX;
using namespace zarn_test;

namespace {

// GoogleTest builds a new fixture object for each test, so every test has its own consumer: tags
// start at 1 again, and services added by one test are unknown to the next.
class Subscriptions : public ::testing::Test {
protected:
    // The level is set by a static call and outlives a test, so it is set again here; the checks
    // on captured text then don't depend on what ran before.
    void SetUp() override { Logger::log_level(ZARN_LOG_INFO); }
    void service_up(const char* service) { c->impl->available_services.insert(service); }

    std::unique_ptr<RT_Consumer> c = make_consumer();
};

TEST_F(Subscriptions, TagsCountUpAndAreNeverReused)
{
    service_up("SVC");
    int tag = -1;
    ASSERT_EQ(RT_NO_ERROR, c->request(watch("SVC", "A"), nullptr, nullptr, &tag));
    EXPECT_EQ(1, tag);
    ASSERT_EQ(RT_NO_ERROR, c->request(watch("SVC", "B"), nullptr, nullptr, &tag));
    EXPECT_EQ(2, tag);
    // Cancelling ends the subscription but does not give its number back. The next request gets 3,
    // so an old copy of tag 2 cannot come to mean the subscription for C.
    ASSERT_EQ(RT_NO_ERROR, c->cancel(2, nullptr));
    ASSERT_EQ(RT_NO_ERROR, c->request(watch("SVC", "C"), nullptr, nullptr, &tag));
    EXPECT_EQ(3, tag);
    EXPECT_EQ(3, c->impl->client_subs.at(3)->srv_tag);

    // The requests went out under the server tags; the cancel under its own.
    const std::vector<Queued> q = queued_requests(*c);
    // The queue keeps call order: A, B, the cancel, C. That is why q[2] repeats tag 2.
    ASSERT_EQ(4u, q.size());
    EXPECT_EQ(1, q[0].tag);
    EXPECT_EQ("A", q[0].key);
    EXPECT_EQ(2, q[1].tag);
    EXPECT_EQ(2, q[2].tag);
    EXPECT_EQ(RT_Request::REQUEST_TYPE_CANCEL, q[2].type);
    EXPECT_EQ(3, q[3].tag);
}

// Without the service (before connect, or while the server has not
// announced it) the subscription is made and held; nothing is sent.
TEST_F(Subscriptions, PendingWhileTheServiceOrTheConnectionIsMissing)
{
    struct Case {
        bool connected;
        rt_errno result;
        bool warned;
    } cases[] = {{false, RT_E_NO_CONN, false}, {true, RT_E_NO_SERV, true}};
    for (const Case& k : cases) {
        // A new consumer for each case restarts the numbering, which is why both rounds expect tag
        // 1.
        c = make_consumer();
        c->impl->is_connected = k.connected;
        StderrCapture cap;
        int tag = -1;
        // The error code tells why nothing was sent; it is no refusal. The tag is still assigned
        // and the subscription is still counted on both the client and the server side.
        EXPECT_EQ(k.result, c->request(watch("SVC", "A"), nullptr, nullptr, &tag));
        EXPECT_EQ(1, tag);
        EXPECT_EQ(SrvSubscription::STATE_PENDING_SERVICE_ATTACH, server_sub(*c, 1).state);
        unsigned srv = 0;
        EXPECT_EQ(1u, c->num_tags(&srv));
        EXPECT_EQ(1u, srv);
        EXPECT_TRUE(queued_requests(*c).empty());
        // Comparing with k.warned also checks that the text is absent when there is no connection.
        EXPECT_EQ(k.warned, cap.text().find("RT: No service, queuing req:REQ(") != std::string::npos) << cap.text();
    }
}

TEST_F(Subscriptions, AvailableServiceSendsAndWaitsForTheFirstImage)
{
    service_up("WOX1");
    int tag = -1;
    // No service named: the default one.
    ASSERT_EQ(RT_NO_ERROR, c->request(watch("", "IBM"), nullptr, nullptr, &tag));
    const SrvSubscription& s = server_sub(*c, 1);
    EXPECT_EQ(SrvSubscription::STATE_PENDING_CONNECT, s.state);
    EXPECT_EQ("WOX1", s.service);
    // IBM was asked for, but no image has arrived yet and the key of the server subscription is
    // still empty.
    EXPECT_EQ("", s.key);
    EXPECT_EQ(std::list<int>{1}, s.clnt_tags);

    StderrCapture cap;
    // A pointer that is not null and is never followed. It shows that get_record stores NULL
    // itself instead of leaving the argument as it was.
    const RT_Record* rec = reinterpret_cast<const RT_Record*>(1);
    EXPECT_EQ(RT_E_NOT_FOUND, c->get_record(tag, &rec, nullptr));
    EXPECT_EQ(nullptr, rec);
    EXPECT_NE(std::string::npos, cap.text().find("Record for tag: 1 has not arrived, return NULL, clnt sub: Client "
                                                 "subs, clnt/svr tags[1/1], req: REQ("));
    // The state is printed as its number: 2 is the STATE_PENDING_CONNECT checked above.
    EXPECT_NE(std::string::npos, cap.text().find(", svr sub: Srv subs, tag: 1, state: 2, svc: WOX1, key: , clients #: 1"));
}

TEST_F(Subscriptions, NullOutPointersAreRefusedAndCreateNothing)
{
    service_up("SVC");
    EXPECT_EQ(RT_E_INVAL, c->request(watch("SVC", "A"), nullptr, nullptr, nullptr));
    EXPECT_EQ(0u, c->num_tags(nullptr));
    // Starts at a value other than 0, so the 0 below must have been written by num_tags.
    unsigned srv = 7;
    EXPECT_EQ(0u, c->num_tags(&srv));
    EXPECT_EQ(0u, srv);
    EXPECT_TRUE(queued_requests(*c).empty());

    int tag = -1;
    ASSERT_EQ(RT_NO_ERROR, c->request(watch("SVC", "A"), nullptr, nullptr, &tag));
    EXPECT_EQ(1, tag);  // the refused call used no tag
    // The cast selects the overload that hands out a pointer; another one fills a record of the
    // caller's.
    EXPECT_EQ(RT_E_INVAL, c->get_record(tag, static_cast<const RT_Record**>(nullptr), nullptr));
}

TEST_F(Subscriptions, InvalidClientTagsAreRefusedWithTheirNumber)
{
    StderrCapture cap;
    // Pointing the variable at itself makes it non-null, so the check below proves that update_cb
    // clears the old closure even when it refuses the tag.
    void* closure = &closure;
    RT_Record copy;
    EXPECT_EQ(RT_E_INVAL, c->update_cb(0, nullptr, nullptr, &closure));
    EXPECT_EQ(nullptr, closure);
    EXPECT_EQ(RT_E_INVAL, c->get_record(5, copy, nullptr));
    EXPECT_NE(std::string::npos, cap.text().find("Invalid client tag: 0\n"));
    EXPECT_NE(std::string::npos, cap.text().find("Invalid client tag: 5\n"));
}

TEST_F(Subscriptions, UpdateCbReplacesCallbackAndClosure)
{
    int tag = -1;
    int first = 0, second = 0;
    // No service was added, so this request is only held. Its client subscription exists all the
    // same, and that is all update_cb needs.
    c->request(watch("SVC", "A"), nullptr, &first, &tag);
    auto cb = [](int, const RT_Message*, const RT_Record*, void*) {};
    void* old = nullptr;
    ASSERT_EQ(RT_NO_ERROR, c->update_cb(tag, cb, &second, &old));
    EXPECT_EQ(&first, old);
    EXPECT_EQ(&second, c->impl->client_subs.at(tag)->closure);
    EXPECT_NE(nullptr, c->impl->client_subs.at(tag)->cb);
}

TEST_F(Subscriptions, KeyWithACommaWarnsAndIsKeptWhole)
{
    service_up("SVC");
    StderrCapture cap;
    int tag = -1;
    ASSERT_EQ(RT_NO_ERROR, c->request(watch("SVC", "A,B"), nullptr, nullptr, &tag));
    EXPECT_NE(std::string::npos, cap.text().find("Only the part before first ',' of the key field: A will be processed."));
    EXPECT_EQ(std::string("A,B"), c->impl->client_subs.at(tag)->req.get_key());
}

TEST_F(Subscriptions, SendUnchangedFieldsSwitchesImagesOnAtTheNextRequest)
{
    // Caching is turned off first, so the true at the end can only come from the calls that
    // follow.
    c->impl->enable_caching(false);
    c->set_send_unchanged_fields(true);
    int tag = -1;
    c->request(watch("SVC", "A"), nullptr, nullptr, &tag);
    EXPECT_TRUE(c->impl->caching_enabled);
}

// A bulk master has no server subscription; the walk goes past it.
TEST_F(Subscriptions, TagWalkSkipsBulkMasters)
{
    int tag = -1;
    c->request(watch("SVC", "A"), nullptr, nullptr, &tag);
    {
        // new_clnt_subscription is called on the implementation directly, so the test takes the
        // lock itself; the block gives it back before the next public call.
        ScopedLock<RT_ConsumerImpl> guard(*c->impl);
        // The master uses up client tag 2 but no server tag. The request for B therefore gets
        // client tag 3 with server tag 2, the pair {3, 2} expected below.
        auto master = c->impl->new_clnt_subscription(watch("SVC", ""), "SVC", SrvSubscription::STATE_PENDING_CONNECT,
                                                     nullptr, nullptr, true);
        master->is_bulk = true;
        master->bulk_info.is_master = true;
        master->bulk_info.tags = std::make_shared<TagsType>();
    }
    c->request(watch("SVC", "B"), nullptr, nullptr, &tag);
    ASSERT_EQ(3, tag);

    std::vector<std::pair<int, unsigned>> walked;
    unsigned srv = 0;
    // The walk starts from 0 and a returned 0 ends it, so 0 can never be a client tag.
    for (int t = c->get_next_tag(0, &srv); t != 0; t = c->get_next_tag(t, &srv)) walked.push_back({t, srv});
    EXPECT_EQ((std::vector<std::pair<int, unsigned>>{{1, 1}, {3, 2}}), walked);
    EXPECT_EQ(3, c->get_next_tag(1, nullptr));
}

TEST_F(Subscriptions, PrintedFormOfAServerSubscriptionWithoutImage)
{
    SrvSubscription s;
    s.tag = 4;
    s.state = SrvSubscription::STATE_CONNECTED;
    s.service = "SVC";
    s.key = "K";
    s.clnt_tags = {1, 2};
    s.rec.reset();
    // The state appears as a number, and the clients as the length of the list, not as its tags.
    EXPECT_EQ("Srv subs, tag: 4, state: 3, svc: SVC, key: K, clients #: 2, rec: NULL", to_string(s));
}

TEST_F(Subscriptions, ServiceKeyHashMultipliesByFive)
{
    // "ab" then "c": ((97 * 5) + 98) * 5 + 99; a byte above 127 counts negative.
    EXPECT_EQ(static_cast<size_t>((97 * 5 + 98) * 5 + 99), SrvKeyHasher()({"ab", "c"}));
    // As a signed char the byte 0xff is -1. Starting from 0 the sum is -1, which becomes the
    // largest size_t; the empty key adds nothing.
    EXPECT_EQ(static_cast<size_t>(static_cast<uint64_t>(-1)), SrvKeyHasher()({"\xff", ""}));
}

TEST_F(Subscriptions, FiltersHearOfSentRequestsUnlessBypassed)
{
    service_up("SVC");
    RecordingFeature ftr;
    ASSERT_TRUE(c->enable(ftr));
    // Drops whatever was recorded up to here, so the list compared below holds only calls made by
    // the three requests.
    filter_calls().clear();
    int tag = -1;
    c->request(watch("SVC", "A"), nullptr, nullptr, &tag);
    RT_Request bypass = watch("SVC", "B");
    bypass.bypass_filters(true);
    c->request(bypass, nullptr, nullptr, &tag);
    c->request(watch("DOWN", "C"), nullptr, nullptr, &tag);  // held, not sent
    EXPECT_EQ(std::vector<std::string>{"request 1"}, filter_calls());
}

}  // namespace
