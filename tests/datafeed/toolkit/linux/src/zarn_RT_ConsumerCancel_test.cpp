/*
 * Checks what cancelling does to a consumer's client and server subscriptions, its request queue
 * and its filters, with no network involved. Tests subscribe or fill the tables by hand, cancel,
 * and then read back tables, queue and log. Cancelling a client tag takes the client out of its
 * server subscription, and once the last client is gone cancel_server acts according to the state.
 * Tags count up from 1 on a fresh consumer, which the literal tags and expected messages depend
 * on. Methods of the implementation object are called under its ScopedLock.
 */
#include <zarn/Logger.h>

#include "consumer_fixtures.h"
#include "log_capture.h"

#include <gtest/gtest.h>

using namespace WOX;
using namespace zarn_test;

namespace {

class Cancels : public ::testing::Test {
protected:
    void SetUp() override
    {
        Logger::log_level(ZARN_LOG_INFO);
        c->impl->available_services.insert("SVC");
    }
    // The result of request() is not looked at, so a failed subscription shows only in what the
    // caller checks next.
    int subscribe(const char* key, void* closure = nullptr)
    {
        int tag = -1;
        c->request(watch("SVC", key), nullptr, closure, &tag);
        return tag;
    }
    // The server subscription of (SVC, key) as dispatch leaves it after its
    // first complete answer.
    void answered(int srv_tag, const char* key)
    {
        SrvSubscription& s = server_sub(*c, srv_tag);
        s.state = SrvSubscription::STATE_CONNECTED;
        s.key = key;
        // The map leads from (service, key) to the server tag. The entry is made by hand so that a
        // test can see whether a cancel removes it.
        c->impl->srv_sub_map[{"SVC", key}] = srv_tag;
    }

    std::unique_ptr<RT_Consumer> c = make_consumer();
};

// What cancelling a server subscription's last client does in each state.
TEST_F(Cancels, ServerSubscriptionByState)
{
    typedef SrvSubscription S;
    struct Case {
        S::State state;
        // Nonzero means that the subscription's callback is running while the cancel arrives.
        char in_cb;
        rt_errno server_result;  // of cancel_server
        // Whether the entry is still in server_subs afterwards.
        bool kept;
        // Compared only when `kept` is true; in the other rows the value is a filler.
        S::State after;
        bool cancel_sent;
        // Text expected somewhere in the log, or null when the log is not checked.
        const char* error;
    } cases[] = {
        {S::STATE_EMPTY, 0, RT_E_INVAL, true, S::STATE_EMPTY, false, "cancel_server on empty, or cancelled already tag:1\n"},
        {S::STATE_PENDING_SERVICE_ATTACH, 0, RT_NO_ERROR, false, S::STATE_EMPTY, false, nullptr},
        {S::STATE_PENDING_CONNECT, 0, RT_NO_ERROR, true, S::STATE_PENDING_DISCONNECT, true, nullptr},
        {S::STATE_CONNECTED, 0, RT_NO_ERROR, true, S::STATE_PENDING_DISCONNECT, true, nullptr},
        {S::STATE_STALE_CONNECTED, 0, RT_NO_ERROR, true, S::STATE_PENDING_DISCONNECT, true, nullptr},
        {S::STATE_PENDING_DISCONNECT, 0, RT_E_INVAL, true, S::STATE_PENDING_DISCONNECT, false,
         "cancel_server on empty, or cancelled already tag:1\n"},
        {S::STATE_STALE_DISCONNECTED, 0, RT_NO_ERROR, false, S::STATE_EMPTY, false, nullptr},
        {S::STATE_DISCONNECTED, 0, RT_NO_ERROR, false, S::STATE_EMPTY, false, nullptr},
        // Its callback is running: removed by dispatch afterwards.
        {S::STATE_DISCONNECTED, 1, RT_NO_ERROR, true, S::STATE_DISCONNECTED, false, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "state " << k.state << " in_cb " << int(k.in_cb));
        // A new consumer for each case restarts the tags at 1, which the lookups and messages
        // below rely on. It replaces the one SetUp prepared, so the service has to be marked
        // available again.
        c = make_consumer();
        c->impl->available_services.insert("SVC");
        subscribe("A");
        answered(1, "A");
        // Reading the queue also empties it. This discards the subscribe request, so that a cancel
        // is the only thing the later read can find.
        queued_requests(*c);
        // Set after answered(), which would otherwise overwrite it with STATE_CONNECTED.
        server_sub(*c, 1).state = k.state;
        server_sub(*c, 1).in_cb = k.in_cb;

        StderrCapture cap;
        {
            ScopedLock<RT_ConsumerImpl> guard(*c->impl);
            // Emptying the list by hand stands for the last client having left, the point at which
            // cancel_server is due.
            c->impl->server_subs.at(1)->clnt_tags.clear();
            EXPECT_EQ(k.server_result, c->impl->cancel_server(1));
        }
        EXPECT_EQ(k.kept, c->impl->server_subs.count(1) == 1);
        if (k.kept) {
            EXPECT_EQ(k.after, server_sub(*c, 1).state);
        }
        if (k.kept && k.in_cb == 1) {
            // The marker changes from running to deferred, which is how the cancel is remembered
            // while the entry stays in place.
            EXPECT_EQ(S::CB_CANCEL_DEFERRED, server_sub(*c, 1).in_cb);
        }
        const std::vector<Queued> q = queued_requests(*c);
        EXPECT_EQ(k.cancel_sent, q.size() == 1);
        if (k.cancel_sent) {
            EXPECT_EQ(RT_Request::REQUEST_TYPE_CANCEL, q[0].type);
        }
        // Only a stream that was open leaves the (service, key) map.
        const bool mapped = k.state != S::STATE_CONNECTED && k.state != S::STATE_STALE_CONNECTED;
        // The map is checked separately from server_subs: a STATE_DISCONNECTED case that is not
        // kept still expects its map entry to be there.
        EXPECT_EQ(mapped, c->impl->srv_sub_map.count({"SVC", "A"}) == 1);
        if (k.error) {
            EXPECT_NE(std::string::npos, cap.text().find(k.error)) << cap.text();
        }
    }
}

TEST_F(Cancels, SharedServerSubscriptionGoesWithItsLastClient)
{
    const int first = subscribe("A");
    ScopedLock<RT_ConsumerImpl> guard(*c->impl);
    // A second client on the same server subscription, as dispatch's merge leaves it.
    auto second = c->impl->new_clnt_subscription(watch("SVC", "A"), "SVC", SrvSubscription::STATE_PENDING_SERVICE_ATTACH,
                                                 nullptr, nullptr, false);
    // The new client came with a server subscription of its own. That one must be erased before
    // srv_tag is overwritten, or its tag would be lost and the shared subscription could not be
    // told from it.
    c->impl->server_subs.erase(second->srv_tag);
    second->srv_tag = 1;
    // The client keeps an iterator to its own place in the list. Iterators of a std::list stay
    // valid when other elements are erased, so the first client can leave without disturbing this
    // one.
    second->tag_pointer = server_sub(*c, 1).clnt_tags.insert(server_sub(*c, 1).clnt_tags.end(), second->tag);
    queued_requests(*c);

    EXPECT_EQ(RT_NO_ERROR, c->cancel(first, nullptr));
    EXPECT_EQ(std::list<int>{second->tag}, server_sub(*c, 1).clnt_tags);
    // With one client left the server is not told anything; the cancel request is queued only when
    // the second one goes.
    EXPECT_TRUE(queued_requests(*c).empty());
    EXPECT_EQ(RT_NO_ERROR, c->cancel(second->tag, nullptr));
    EXPECT_EQ(SrvSubscription::STATE_PENDING_DISCONNECT, server_sub(*c, 1).state);
    ASSERT_EQ(1u, queued_requests(*c).size());
}

TEST_F(Cancels, SecondCancelAndTagZeroAreInvalid)
{
    int closure_target = 0;
    const int tag = subscribe("A", &closure_target);
    void* closure = nullptr;
    EXPECT_EQ(RT_NO_ERROR, c->cancel(tag, &closure));
    EXPECT_EQ(&closure_target, closure);
    StderrCapture cap;
    EXPECT_EQ(RT_E_INVAL, c->cancel(tag, &closure));
    // A failed cancel resets the closure to null, so the pointer from the successful call does not
    // linger.
    EXPECT_EQ(nullptr, closure);
    EXPECT_EQ(RT_E_INVAL, c->cancel(0, nullptr));
    EXPECT_NE(std::string::npos, cap.text().find("Invalid client tag: 1\n"));
    EXPECT_NE(std::string::npos, cap.text().find("Invalid client tag: 0\n"));
}

// The clients still to be called lose the cancelled ones at their back: the
// list is empty exactly when nobody is left to call, which is what tells a
// round cut short whether anything of it is still owed.
TEST_F(Cancels, TheDeliveryListIsEmptyOnceEveryClientInItIsCancelled)
{
    const int a = subscribe("A");
    const int b = subscribe("B");
    ScopedLock<RT_ConsumerImpl> guard(*c->impl);
    std::vector<int>& clients = c->impl->dispatch_batch.clients();
    // The same client appears twice on purpose. Taking cancelled tags off the back turns {a, b, a}
    // into {a, b}, with b still to be called. Cancelling b must then also remove the a in front of
    // it, which was cancelled earlier, or the list would not end up empty.
    clients = {a, b, a};
    c->cancel(a, nullptr);
    ASSERT_FALSE(clients.empty());
    EXPECT_EQ(b, clients.back());
    c->cancel(b, nullptr);
    EXPECT_EQ(std::vector<int>(), clients);
}

TEST_F(Cancels, ClientWhoseServerSubscriptionIsGoneIsStillCancelled)
{
    const int tag = subscribe("A");
    // The client now refers to a server tag that no longer resolves. The cancel logs this but
    // still removes the client and reports success.
    c->impl->server_subs.clear();
    StderrCapture cap;
    EXPECT_EQ(RT_NO_ERROR, c->cancel(tag, nullptr));
    EXPECT_NE(std::string::npos, cap.text().find("Subscription with tag 1 has a server tag of 1, but no server "
                                                 "subscription with this tag exists\n"));
    EXPECT_EQ(0u, c->impl->client_subs.size());
}

class BulkCancels : public Cancels {
protected:
    // A master and three members, made the way a bulk request makes them.
    void SetUp() override
    {
        Cancels::SetUp();
        ScopedLock<RT_ConsumerImpl> guard(*c->impl);
        // The master is created first, yet the members get server tags 1 to 3, so this call with
        // `true` as its last argument uses up no server tag.
        auto master = c->impl->new_clnt_subscription(watch("SVC", ""), "SVC", SrvSubscription::STATE_PENDING_CONNECT,
                                                     nullptr, &master_closure, true);
        master->is_bulk = true;
        master->bulk_info.is_master = true;
        master->bulk_info.tags = std::make_shared<TagsType>();
        master_tag = master->tag;
        for (const char* key : {"S1", "S2", "S3"}) {
            auto m = c->impl->new_clnt_subscription(watch("SVC", key), "SVC", SrvSubscription::STATE_PENDING_CONNECT,
                                                    nullptr, &master_closure, false);
            m->is_bulk = true;
            // The link goes both ways: a member knows its master's tag, and the master's set holds
            // the member's. Cancelling follows it in either direction.
            m->bulk_info.master_tag = master_tag;
            master->bulk_info.tags->insert(m->tag);
            members.push_back(m->tag);
        }
    }
    // The master counts as a client, so the fixture starts at 4.
    unsigned client_count()
    {
        unsigned srv = 0;
        return c->num_tags(&srv);
    }

    int master_closure = 0;
    int master_tag = -1;
    std::vector<int> members;
};

TEST_F(BulkCancels, MasterTakesItsMembers)
{
    void* closure = nullptr;
    EXPECT_EQ(RT_NO_ERROR, c->cancel(master_tag, &closure));
    EXPECT_EQ(&master_closure, closure);
    EXPECT_EQ(0u, client_count());
    // The queue was not emptied beforehand, so the setup queued nothing and these are the cancels,
    // one for each member. The server subscriptions stay in the table although their clients are
    // gone.
    EXPECT_EQ(3u, queued_requests(*c).size());
    for (int srv = 1; srv <= 3; ++srv) EXPECT_EQ(SrvSubscription::STATE_PENDING_DISCONNECT, server_sub(*c, srv).state);
}

TEST_F(BulkCancels, LastMemberTakesTheMaster)
{
    EXPECT_EQ(RT_NO_ERROR, c->cancel(members[0], nullptr));
    EXPECT_EQ(RT_NO_ERROR, c->cancel(members[1], nullptr));
    // What remains is the master and the last member.
    EXPECT_EQ(2u, client_count());
    void* closure = nullptr;
    EXPECT_EQ(RT_NO_ERROR, c->cancel(members[2], &closure));
    // Master and members were given the same closure, so this shows that it is still returned when
    // the master goes too, not which of the two it came from.
    EXPECT_EQ(&master_closure, closure);
    EXPECT_EQ(0u, client_count());
}

TEST_F(BulkCancels, MemberOfAVanishedMasterStays)
{
    // The entry stays in the table but no longer passes as a master. The member's cancel then
    // fails without removing anything, so all four clients remain.
    c->impl->client_subs.at(master_tag)->bulk_info.is_master = false;
    StderrCapture cap;
    EXPECT_EQ(RT_E_NOT_FOUND, c->cancel(members[0], nullptr));
    EXPECT_NE(std::string::npos, cap.text().find("Invalid master bulk subscription or the master bulk subscription "
                                                 "has been cancelled while cancelling this non-master bulk "
                                                 "subscription.\n"));
    EXPECT_EQ(4u, client_count());
}

TEST_F(Cancels, FiltersHearEveryCancelFirst)
{
    RecordingFeature ftr;
    c->enable(ftr);
    subscribe("A");
    filter_calls().clear();
    StderrCapture cap;
    {
        ScopedLock<RT_ConsumerImpl> guard(*c->impl);
        EXPECT_EQ(RT_E_INVAL, c->impl->cancel_server(42));
    }
    // The filter is told before the tag is looked up, so it hears even of a tag that does not
    // exist.
    EXPECT_EQ(std::vector<std::string>{"cancel 42"}, filter_calls());
    EXPECT_NE(std::string::npos, cap.text().find("cancel_server on tag that does not exist:42\n"));

    // Switched off: no cancel through cancel_server, but the clearing of all
    // subscriptions tells every filter.
    c->disable(ftr);
    filter_calls().clear();
    // This removes the client of "A", but its server subscription 1 stays, waiting for the
    // disconnect. That is why "cancel 1" turns up again when the tables are cleared below.
    c->cancel(1, nullptr);
    EXPECT_TRUE(filter_calls().empty());
    subscribe("B");
    ScopedLock<RT_ConsumerImpl> guard(*c->impl);
    server_sub(*c, 2).in_cb = SrvSubscription::CB_RUNNING;
    // A pointer of its own lets the test read the subscription after the table has been emptied.
    auto held = c->impl->server_subs.at(2);
    c->impl->clear_server_subs();
    c->impl->clear_clnt_subs();
    EXPECT_EQ((std::vector<std::string>{"cancel 1", "cancel 2"}), filter_calls());
    // A subscription cleared while its callback runs is marked, so that this can be seen from the
    // subscription itself once it is out of the table.
    EXPECT_EQ(SrvSubscription::CB_TABLES_CLEARED, held->in_cb);
    EXPECT_TRUE(c->impl->server_subs.empty());
    EXPECT_TRUE(c->impl->client_subs.empty());
}

}  // namespace
