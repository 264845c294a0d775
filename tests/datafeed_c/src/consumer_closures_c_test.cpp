// Closure bookkeeping of the C interface: closure ids and tag entries of a
// consumer handle and of the KZO_ functions, the callback wrappers, and what
// deleting a handle leaves behind.  Callbacks are driven the way dispatch
// calls them: the consumer's own registration with its own closure.

#include <RT_Api_C.h>
#include <RT_Consumer_C.h>
#include <private/consumer_handle_c.h>
#include <private/handles_c.h>

#include <zarn/private/RT_Consumer.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the application's callback saw.
struct Seen {
    // tags and closures get one entry per call; keys gets one only when the message yields its
    // key. The lists can therefore be compared by size as well as by content.
    std::vector<int> tags;
    std::vector<std::string> keys;
    std::vector<void*> closures;
    RTConsumerHandle* cancel_in_callback = nullptr; // cancels its own tag when set
    RTConsumerHandle* delete_in_callback = nullptr; // deletes the handle when set
};

// The closure is cast to Seen without a check, so it must be the address of a Seen that outlives
// the last delivery. The call is recorded first, and only then may the subscription or the handle
// be given up.
void record_call(int tag, RTMessage* msg, RTRecord* rec, void* closure)
{
    Seen& seen = *static_cast<Seen*>(closure);
    const char* key = nullptr;
    int len = 0;
    // The key is copied by its length because the pointer leads into the message, which in these
    // tests is a local variable of whoever makes the delivery.
    if (RT_Message_get_key_len(msg, &key, &len)) seen.keys.emplace_back(key, static_cast<size_t>(len));
    bool empty = true;
    // Only the success of the call counts here: it shows that the record handle has a record
    // behind it. Whether that record has fields is not compared.
    EXPECT_TRUE(RT_Record_empty(rec, &empty));
    seen.tags.push_back(tag);
    seen.closures.push_back(closure);
    rt_errno_c err = RT_E_END;
    // Cancelling makes the C layer drop the record through which this very call arrived. Nothing
    // below needs that record, since seen belongs to the test.
    if (seen.cancel_in_callback) {
        EXPECT_TRUE(RT_Consumer_cancel(seen.cancel_in_callback, tag, &err));
    }
    // Must stay the last step: the handle is gone afterwards, and cancel_in_callback would dangle
    // if it named the same one.
    if (seen.delete_in_callback) RT_Consumer_delete(seen.delete_in_callback);
}

// Calls tag's registered callback as dispatch does.
void deliver(WOX::RT_Consumer& c, int tag, const char* key)
{
    // Message and record live in this frame, so a callback that wants to keep something of them
    // has to copy it.
    WOX::RT_Message msg;
    msg.set_key(key);
    msg.set_tag(tag);
    const WOX::RT_Record rec(msg);
    // at() throws for a tag the consumer does not hold, so a wrong tag fails the test instead of
    // passing as a delivery to nobody.
    const auto clnt = c.impl->client_subs.at(tag); // a reference kept past a cancel
    // A fatal assertion returns from this helper only. The calling test goes on, so it needs its
    // own check that the callback was reached.
    ASSERT_NE(clnt->cb, nullptr);
    clnt->cb(tag, &msg, &rec, clnt->closure);
}

class ConsumerHandle : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The configuration file does not exist, yet a handle is expected. Without a connection,
        // requests are still registered, which is all the bookkeeping tests need.
        c = RT_Consumer_new("/nonexistent/woxrt.cfg");
        req = RT_Request_new("SVC", "IBM");
        ASSERT_NE(c, nullptr);
    }
    void TearDown() override
    {
        // A test that lets the handle be deleted earlier has to set c to null first, or it would
        // be deleted twice here. Deleting null is allowed.
        RT_Consumer_delete(c);
        RT_Request_delete(req);
    }
    // A request that the consumer holds (no connection: RT_E_NO_CONN).
    int subscribe(Seen* seen)
    {
        // The start values are ones that the call is not expected to produce, so a place left
        // unwritten shows up. The bool result says that the arguments were accepted; the outcome
        // is in err, which is why true and RT_E_NO_CONN go together.
        int tag = -1;
        rt_errno_c err = RT_E_END;
        EXPECT_TRUE(RT_Consumer_request(c, req, record_call, seen, &tag, &err));
        EXPECT_EQ(err, RT_E_NO_CONN);
        return tag;
    }

    RTConsumerHandle* c = nullptr;
    RTRequest* req = nullptr;
};

TEST_F(ConsumerHandle, RequestsNumberTheirClosuresAndACancelForgetsOne)
{
    Seen seen;
    const int first = subscribe(&seen);
    const int second = subscribe(&seen);
    // The counter is raised before it is used: it starts at 0, the first request gets id 1 and the
    // second id 2, and it then stands at 2.
    EXPECT_EQ(c->next_map_id, 2);
    EXPECT_EQ(c->tag_to_map_id.at(first), 1);
    EXPECT_EQ(c->tag_to_map_id.at(second), 2);

    void* closure = nullptr;
    rt_errno_c err = RT_E_END;
    ASSERT_TRUE(RT_Consumer_cancel_get_closure(c, first, &closure, &err));
    EXPECT_EQ(err, RT_NO_ERROR);
    EXPECT_EQ(closure, &seen); // the application's, not the record
    // A cancel has to clear two maps: the record under its id and the tag's entry that led to that
    // id. The other subscription, id 2, must keep its record.
    EXPECT_EQ(c->wrapped_closures.count(1), 0u);
    EXPECT_EQ(c->tag_to_map_id.count(first), 0u);
    EXPECT_EQ(c->wrapped_closures.count(2), 1u);
}

TEST_F(ConsumerHandle, AFailedCancelChangesNoMap)
{
    Seen seen;
    subscribe(&seen);
    // Starts non-null so that the null expected below can only have been written by the failed
    // cancel.
    void* closure = &seen;
    rt_errno_c err = RT_E_END;
    ASSERT_TRUE(RT_Consumer_cancel_get_closure(c, 99, &closure, &err));
    EXPECT_EQ(err, RT_E_INVAL);
    EXPECT_EQ(closure, nullptr);
    EXPECT_EQ(c->wrapped_closures.size(), 1u);
    EXPECT_EQ(c->tag_to_map_id.size(), 1u);
}

TEST_F(ConsumerHandle, RefusedRequestsLeaveTheCounterAlone)
{
    Seen seen;
    int tag = -1;
    rt_errno_c err = RT_E_END;
    RTRequest* hollow = RT_Request_new("SVC", "IBM");
    // Leaves a handle with no request inside. It must be refused just like a null pointer, and the
    // shell still has to be deleted at the end.
    hollow->ptr.reset();
    EXPECT_FALSE(RT_Consumer_request(c, nullptr, record_call, &seen, &tag, &err));
    EXPECT_FALSE(RT_Consumer_request(c, hollow, record_call, &seen, &tag, &err));
    EXPECT_FALSE(RT_Consumer_request(c, req, record_call, &seen, nullptr, &err));
    EXPECT_FALSE(RT_Consumer_request(c, req, record_call, &seen, &tag, nullptr));
    // A refusal must not use up an id: four refused calls leave the counter at 0, and no record is
    // left without a tag.
    EXPECT_EQ(c->next_map_id, 0);
    EXPECT_TRUE(c->wrapped_closures.empty());
    EXPECT_EQ(tag, -1);
    EXPECT_EQ(err, RT_E_END);
    RT_Request_delete(hollow);
}

TEST_F(ConsumerHandle, UpdateCbPointsTheTagAtTheNewRecordAndFreesTheOld)
{
    Seen first_seen, second_seen;
    const int tag = subscribe(&first_seen);
    void* old = nullptr;
    rt_errno_c err = RT_E_END;
    ASSERT_TRUE(RT_Consumer_update_cb(c, tag, record_call, &second_seen, &old, &err));
    EXPECT_EQ(err, RT_NO_ERROR);
    EXPECT_EQ(old, &first_seen);
    // An update takes a fresh id instead of reusing the old one: the tag moves from 1 to 2, record
    // 1 is dropped, and the map still holds one record.
    EXPECT_EQ(c->tag_to_map_id.at(tag), 2);
    EXPECT_EQ(c->wrapped_closures.count(1), 0u);
    ASSERT_EQ(c->wrapped_closures.size(), 1u);

    // Going through the consumer's own registration shows that the consumer was given the new
    // record too, not just that the maps changed.
    deliver(*c->ptr, tag, "IBM");
    EXPECT_TRUE(first_seen.tags.empty());
    EXPECT_EQ(second_seen.tags, std::vector<int>{tag});

    // An unknown tag: nothing registered, nothing kept.
    ASSERT_TRUE(RT_Consumer_update_cb(c, 99, record_call, &second_seen, &old, &err));
    EXPECT_EQ(err, RT_E_INVAL);
    // old still held &first_seen from the update above, so null here was written by the failed
    // call.
    EXPECT_EQ(old, nullptr);
    EXPECT_EQ(c->wrapped_closures.size(), 1u);
    EXPECT_EQ(c->tag_to_map_id.size(), 1u);
}

TEST_F(ConsumerHandle, TheWrapperHandsCopiesAndTheApplicationClosure)
{
    Seen seen;
    const int tag = subscribe(&seen);
    deliver(*c->ptr, tag, "IBM");
    EXPECT_EQ(seen.tags, std::vector<int>{tag});
    EXPECT_EQ(seen.keys, std::vector<std::string>{"IBM"});
    // The consumer is registered with the wrapper's record as closure; the application must get
    // back the pointer it passed in itself.
    EXPECT_EQ(seen.closures, std::vector<void*>{&seen});
}

TEST_F(ConsumerHandle, ACallbackMayCancelItsOwnSubscription)
{
    Seen seen;
    seen.cancel_in_callback = c;
    const int tag = subscribe(&seen);
    deliver(*c->ptr, tag, "IBM"); // the record is freed inside the call
    EXPECT_EQ(seen.tags.size(), 1u);
    EXPECT_TRUE(c->wrapped_closures.empty());
    // The consumer's entry is gone as well, although deliver still holds its own reference to it
    // until the callback returns.
    EXPECT_EQ(c->ptr->impl->client_subs.count(tag), 0u);
}

TEST_F(ConsumerHandle, ACallbackMayDeleteTheHandle)
{
    Seen seen;
    const int tag = subscribe(&seen);
    // The consumer's registration outlives the handle here only because the
    // test holds it; the wrapper must not read the record after the call.
    WOX::RT_Message msg;
    const WOX::RT_Record rec(msg);
    const auto clnt = c->ptr->impl->client_subs.at(tag);
    seen.delete_in_callback = c;
    // Callback and closure are copied out beforehand, so the call itself does not go through the
    // handle that is about to disappear.
    WOX::RT_Consumer::MesgCB cb = clnt->cb;
    void* closure = clnt->closure;
    // Cleared before the call, because record_call deletes the handle and TearDown would delete it
    // a second time.
    c = nullptr;
    cb(tag, &msg, &rec, closure);
    EXPECT_EQ(seen.tags.size(), 1u);
}

TEST_F(ConsumerHandle, ARecordWithoutCallbackCallsNothing)
{
    int tag = -1;
    rt_errno_c err = RT_E_END;
    ASSERT_TRUE(RT_Consumer_request(c, req, nullptr, nullptr, &tag, &err));
    // deliver insists on a registered callback, so the consumer holds the wrapper even when the
    // application gave none. It is the wrapper that has to notice there is nothing to call.
    deliver(*c->ptr, tag, "IBM");
    // Two kinds of nothing are tried: no closure record at all, and below a control record whose
    // callback was not set.
    msg_cb_wrapper(tag, nullptr, nullptr, nullptr);
    ctrl_cb_wrapper(true, nullptr, nullptr);
    CtrlCbWrapperClosure none;
    ctrl_cb_wrapper(true, nullptr, &none);
}

TEST(DefaultConsumerHandle, DeletingItDetachesItsCallbacksAndKeepsTheConsumer)
{
    RTConsumerHandle* h = RT_Consumer_get_default();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->ptr, &WOX::RT_Consumer::get_default());
    RTRequest* req = RT_Request_new("SVC", "IBM");
    Seen seen;
    int mine = -1, theirs = -1;
    rt_errno_c err = RT_E_END;
    // Both requests land in the same default consumer, but mine is recorded in the handle's maps
    // and theirs in the kzo_ maps. Deleting the handle may touch only the first.
    ASSERT_TRUE(RT_Consumer_request(h, req, record_call, &seen, &mine, &err));
    ASSERT_EQ(RT_E_NO_CONN, KZO_request(req, record_call, &seen, &theirs));
    // The handle's control record in place, as set_connection_ctrl_cb leaves it.
    WOX::RT_ConsumerImpl& body = *WOX::RT_Consumer::get_default().impl;
    body.connection_ctrl_cb = ctrl_cb_wrapper;
    // This pointer leads into the handle, so it would dangle after the delete unless the delete
    // takes it back.
    body.conn_ctrl_closure = &h->m_ctrl_cb_closure;

    RT_Consumer_delete(h);
    // The entry for mine stays in the consumer, or at() would throw; only its callback and closure
    // are cleared.
    EXPECT_EQ(body.client_subs.at(mine)->cb, nullptr);
    EXPECT_EQ(body.client_subs.at(mine)->closure, nullptr);
    EXPECT_EQ(body.connection_ctrl_cb, nullptr);
    EXPECT_EQ(body.conn_ctrl_closure, nullptr);
    // What the KZO_ functions registered stays.
    deliver(WOX::RT_Consumer::get_default(), theirs, "IBM");
    EXPECT_EQ(seen.tags, std::vector<int>{theirs});
    RT_Request_delete(req);
}

TEST(KzoClosures, RequestsNumberTheirClosuresAndACancelForgetsOne)
{
    RTRequest* req = RT_Request_new("SVC", "IBM");
    Seen seen;
    int first = -1, second = -1;
    EXPECT_EQ(RT_E_INVAL, KZO_request(nullptr, record_call, &seen, &first));
    EXPECT_EQ(RT_E_INVAL, KZO_request(req, record_call, &seen, nullptr));
    // The counter is shared by the whole process, so 0 here, and ids 1 and 2 below, require that
    // no KZO_request has registered anything earlier in the same process.
    EXPECT_EQ(kzo_next_map_id, 0);
    ASSERT_EQ(RT_E_NO_CONN, KZO_request(req, record_call, &seen, &first));
    ASSERT_EQ(RT_E_NO_CONN, KZO_request(req, record_call, &seen, &second));
    EXPECT_EQ(kzo_tag_to_map_id.at(first), 1);
    EXPECT_EQ(kzo_tag_to_map_id.at(second), 2);

    void* closure = nullptr;
    EXPECT_EQ(RT_NO_ERROR, KZO_cancel_get_closure(first, &closure));
    EXPECT_EQ(closure, &seen);
    EXPECT_EQ(kzo_wrapped_closures.count(1), 0u);
    EXPECT_EQ(kzo_tag_to_map_id.count(first), 0u);
    EXPECT_EQ(kzo_wrapped_closures.count(2), 1u);
    // The tag was forgotten by the first cancel, so a second one finds nothing and reports
    // RT_E_INVAL.
    EXPECT_EQ(RT_E_INVAL, KZO_cancel(first));

    Seen other;
    void* old = nullptr;
    EXPECT_EQ(RT_NO_ERROR, KZO_update_cb(second, record_call, &other, &old));
    EXPECT_EQ(old, &seen);
    // Ids are not reused: 1 was freed by the cancel and 2 is freed by this update, yet the tag
    // moves on to 3.
    EXPECT_EQ(kzo_tag_to_map_id.at(second), 3);
    EXPECT_EQ(kzo_wrapped_closures.count(2), 0u);
    deliver(WOX::RT_Consumer::get_default(), second, "IBM");
    EXPECT_EQ(other.tags, std::vector<int>{second});
    RT_Request_delete(req);
}

} // namespace
