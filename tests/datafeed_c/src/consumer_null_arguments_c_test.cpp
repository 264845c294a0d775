// Every consumer-handle function given a NULL handle, a handle without its
// consumer, or a NULL required argument: false, nothing written, nothing
// called (no version line either).  And the exception wall: an allocation
// that fails inside a call ends in a null handle or an error result.

#include <RT_Api_C.h>
#include <RT_Consumer_C.h>
#include <private/consumer_handle_c.h>
#include <private/handles_c.h>

#include <zarn/rt_api.h>

#include "counting_new.h"
#include "log_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Output places shared by the cases of both lists. Each checked field starts with a marker, and a
// single check after all the calls shows whether any refused function wrote to one.
struct Outs {
    rt_errno_c err = RT_E_END;
    bool flag = true;
    int num = 12345;
    unsigned unum = 12345;
    size_t size = 12345;
    uint64_t u64 = 12345;
    double dbl = 12345;
    const char* text = "unset";
    // Points into the object itself, so Outs must not be copied: a copy would still hold the
    // address of the original's num and fail the check.
    void* ptr = &num;
    NtfyFxn_C fxn = nullptr;

    // The values repeat the initialisers above. Change a marker in both places, or the check fails
    // without a stray write.
    void expect_untouched() const
    {
        EXPECT_EQ(err, RT_E_END);
        EXPECT_TRUE(flag);
        EXPECT_EQ(num, 12345);
        EXPECT_EQ(unum, 12345u);
        EXPECT_EQ(size, 12345u);
        EXPECT_EQ(u64, 12345u);
        EXPECT_EQ(dbl, 12345);
        EXPECT_STREQ(text, "unset");
        EXPECT_EQ(ptr, &num);
    }
};

// One call to be refused. The handle is a parameter, so the same lambda can run with a null
// handle, a hollow one or a live one. The lambdas capture the test's locals by reference and must
// not outlive them.
struct NullCase {
    // Put into the trace while the case runs, so a failure inside a loop names the function
    // concerned.
    const char* name;
    std::function<bool(RTConsumerHandle*)> call;
};

// Does nothing, but is not null, so a refusal cannot be put down to a missing callback.
void on_message(int, RTMessage*, RTRecord*, void*) {}
void on_event(bool, RTMessage*, void*) {}

TEST(ConsumerNullArguments, EveryFunctionRefusesAMissingHandleOrArgument)
{
    // Opened before the first call, so that it covers every line the refused calls might write.
    zarn_test::LogFile log;
    // At info level an informational line gets through. Otherwise the search for "C version" at
    // the end could succeed merely because such lines were filtered out.
    WOX::Logger::log_level(WOX::ZARN_LOG_INFO);
    Outs o;
    // Complete arguments, made once and shared by the cases. They have to be real, or a refusal
    // might come from them instead of from the handle.
    RTRequest* req = RT_Request_new("SVC", "IBM");
    RTRecord* rec = RT_Record_new();
    RTMessage* msg = RT_Message_new();
    KeyCounter* kc = KeyCounter_new();

    // Each with every required argument given: only the handle is missing.
    const std::vector<NullCase> handle_cases = {
        {"set_connection_ctrl_cb",
         [&](RTConsumerHandle* c) {
             // The null in the middle is the application's closure, which may be missing; it is
             // not what gets the call refused.
             return RT_Consumer_set_connection_ctrl_cb(c, on_event, nullptr, &o.ptr);
         }},
        {"get_connection_info",
         [&](RTConsumerHandle* c) { return RT_Consumer_get_connection_info(c, &o.size, &o.text); }},
        {"set_connection_info_str",
         [&](RTConsumerHandle* c) { return RT_Consumer_set_connection_info_str(c, "u:p@h:1", &o.err); }},
        {"set_connection_info_password",
         [&](RTConsumerHandle* c) {
             // The texts are mere fillers: the call has to end at the missing handle, before there
             // is a consumer to give them to.
             return RT_Consumer_set_connection_info_password(c, "h:1", "u", "p", &o.err);
         }},
        {"set_connection_info_key_counter",
         [&](RTConsumerHandle* c) {
             return RT_Consumer_set_connection_info_key_counter(c, "h:1", "u", "d", "k", "1", "/tmp", &o.err);
         }},
        {"set_connection_info_all_args",
         [&](RTConsumerHandle* c) {
             return RT_Consumer_set_connection_info_all_args(c, "h:1", "u", "d", "k", "1", "/tmp", false,
                                                             true, &o.err);
         }},
        {"set_otp_app_id", [&](RTConsumerHandle* c) { return RT_Consumer_set_otp_app_id(c, "a", &o.err); }},
        {"set_otp_device_id",
         [&](RTConsumerHandle* c) { return RT_Consumer_set_otp_device_id(c, "d", &o.err); }},
        {"request_passcode",
         [&](RTConsumerHandle* c) { return RT_Consumer_request_passcode(c, "u", "s", &o.err); }},
        {"get_key_and_counter",
         [&](RTConsumerHandle* c) { return RT_Consumer_get_key_and_counter(c, "u", "s", "p", kc, &o.err); }},
        {"connect", [&](RTConsumerHandle* c) { return RT_Consumer_connect(c, &o.err); }},
        {"connect_async", [&](RTConsumerHandle* c) { return RT_Consumer_connect_async(c, &o.err); }},
        {"connect_version",
         [&](RTConsumerHandle* c) { return RT_Consumer_connect_version(c, false, "2.5", nullptr, &o.err); }},
        {"workstation_connect",
         [&](RTConsumerHandle* c) { return RT_Consumer_workstation_connect(c, &o.err); }},
        {"workstation_connect_async",
         [&](RTConsumerHandle* c) { return RT_Consumer_workstation_connect_async(c, &o.err); }},
        {"workstation_connect_username",
         [&](RTConsumerHandle* c) { return RT_Consumer_workstation_connect_username(c, "u", &o.err); }},
        {"workstation_connect_with_password",
         [&](RTConsumerHandle* c) {
             return RT_Consumer_workstation_connect_with_password(c, "u", "p", false, &o.err);
         }},
        {"workstation_connect_async_username",
         [&](RTConsumerHandle* c) { return RT_Consumer_workstation_connect_async_username(c, "u", &o.err); }},
        {"disconnect", [&](RTConsumerHandle* c) { return RT_Consumer_disconnect(c, &o.err); }},
        {"disconnect_keep_registration",
         [&](RTConsumerHandle* c) { return RT_Consumer_disconnect_keep_registration(c, &o.err); }},
        {"is_connected", [&](RTConsumerHandle* c) { return RT_Consumer_is_connected(c, &o.flag); }},
        {"get_connected_host",
         [&](RTConsumerHandle* c) { return RT_Consumer_get_connected_host(c, &o.text); }},
        {"set_notify_function",
         [&](RTConsumerHandle* c) { return RT_Consumer_set_notify_function(c, nullptr, nullptr, &o.fxn); }},
        {"set_notify_functions",
         [&](RTConsumerHandle* c) {
             // The functions and closures may be null, which is why they can stand in this list.
             // The handle is again the only required thing that is missing.
             return RT_Consumer_set_notify_functions(c, nullptr, nullptr, nullptr, nullptr, &o.ptr, &o.fxn);
         }},
        {"get_notify_socket",
         [&](RTConsumerHandle* c) { return RT_Consumer_get_notify_socket(c, &o.num, &o.err); }},
        {"create_mswin_dispatch_window",
         [&](RTConsumerHandle* c) { return RT_Consumer_create_mswin_dispatch_window(c, &o.err); }},
        {"destroy_mswin_dispatch_window",
         [&](RTConsumerHandle* c) { return RT_Consumer_destroy_mswin_dispatch_window(c, &o.err); }},
        {"dispatch", [&](RTConsumerHandle* c) { return RT_Consumer_dispatch(c, &o.err); }},
        {"dispatch_with_timeout",
         [&](RTConsumerHandle* c) { return RT_Consumer_dispatch_with_timeout(c, 0, &o.err); }},
        {"request",
         [&](RTConsumerHandle* c) {
             // The request is complete and tag has a place, so going on would mean taking a
             // closure id and writing num. Both are checked after the loops.
             return RT_Consumer_request(c, req, on_message, nullptr, &o.num, &o.err);
         }},
        {"cancel", [&](RTConsumerHandle* c) { return RT_Consumer_cancel(c, 1, &o.err); }},
        {"cancel_get_closure",
         [&](RTConsumerHandle* c) { return RT_Consumer_cancel_get_closure(c, 1, &o.ptr, &o.err); }},
        {"lock", [&](RTConsumerHandle* c) { return RT_Consumer_lock(c, &o.err); }},
        {"unlock", [&](RTConsumerHandle* c) { return RT_Consumer_unlock(c, &o.err); }},
        {"get_record", [&](RTConsumerHandle* c) { return RT_Consumer_get_record(c, 1, rec, &o.err); }},
        {"get_record_and_closure",
         [&](RTConsumerHandle* c) { return RT_Consumer_get_record_and_closure(c, 1, rec, &o.ptr, &o.err); }},
        {"get_services", [&](RTConsumerHandle* c) { return RT_Consumer_get_services(c, msg, &o.size); }},
        {"update_cb",
         [&](RTConsumerHandle* c) {
             // No tag 1 exists either, but that is another kind of failure: an unknown tag on a
             // good handle returns true with RT_E_INVAL in err, while a missing handle returns
             // false and leaves err alone.
             return RT_Consumer_update_cb(c, 1, on_message, nullptr, &o.ptr, &o.err);
         }},
        {"num_tags", [&](RTConsumerHandle* c) { return RT_Consumer_num_tags(c, &o.unum, &o.unum); }},
        {"get_next_tag",
         [&](RTConsumerHandle* c) { return RT_Consumer_get_next_tag(c, 0, &o.unum, &o.num); }},
        {"message_queue_size",
         [&](RTConsumerHandle* c) { return RT_Consumer_message_queue_size(c, &o.size); }},
        {"avg_msg_age_in_queue",
         [&](RTConsumerHandle* c) { return RT_Consumer_avg_msg_age_in_queue(c, &o.dbl); }},
        {"msg_count", [&](RTConsumerHandle* c) { return RT_Consumer_msg_count(c, &o.u64); }},
        {"get_cb_warn_time_threshold",
         [&](RTConsumerHandle* c) { return RT_Consumer_get_cb_warn_time_threshold(c, &o.size); }},
        {"set_cb_warn_time_threshold",
         [&](RTConsumerHandle* c) { return RT_Consumer_set_cb_warn_time_threshold(c, 5); }},
        {"avg_cb_time", [&](RTConsumerHandle* c) { return RT_Consumer_avg_cb_time(c, &o.dbl); }},
        {"cb_count", [&](RTConsumerHandle* c) { return RT_Consumer_cb_count(c, &o.u64); }},
        {"get_bytes_read_count",
         [&](RTConsumerHandle* c) { return RT_Consumer_get_bytes_read_count(c, &o.u64); }},
        {"set_send_unchanged_fields",
         [&](RTConsumerHandle* c) { return RT_Consumer_set_send_unchanged_fields(c, true); }},
        {"get_send_unchanged_fields",
         [&](RTConsumerHandle* c) { return RT_Consumer_get_send_unchanged_fields(c, &o.flag); }},
        {"set_http_proxy",
         [&](RTConsumerHandle* c) { return RT_Consumer_set_http_proxy(c, "p:1", &o.flag); }},
        {"set_http_proxy_with_password",
         [&](RTConsumerHandle* c) {
             // Success is reported through a flag here and not through an error code, so the flag
             // is what must keep its start value.
             return RT_Consumer_set_http_proxy_with_password(c, "p:1", "u", "p", &o.flag);
         }},
        {"set_high_water_mark", [&](RTConsumerHandle* c) { return RT_Consumer_set_high_water_mark(c, 5); }},
        {"get_high_water_mark",
         [&](RTConsumerHandle* c) { return RT_Consumer_get_high_water_mark(c, &o.unum); }},
        {"clear_queue", [&](RTConsumerHandle* c) { return RT_Consumer_clear_queue(c); }},
        {"Level2Feature_enable", [&](RTConsumerHandle* c) { return Level2Feature_enable(c, &o.flag); }},
        {"Level2Feature_disable", [&](RTConsumerHandle* c) { return Level2Feature_disable(c, &o.flag); }},
        {"Level2Feature_is_active", [&](RTConsumerHandle* c) { return Level2Feature_is_active(c, &o.flag); }},
        {"enable_Level2Feature",
         [&](RTConsumerHandle* c) { return RT_Consumer_enable_Level2Feature(c, &o.flag); }},
        {"disable_Level2Feature",
         [&](RTConsumerHandle* c) { return RT_Consumer_disable_Level2Feature(c, &o.flag); }},
        {"is_Level2Feature_enabled",
         [&](RTConsumerHandle* c) { return RT_Consumer_is_Level2Feature_enabled(c, &o.flag); }},
    };
    // A live handle with one required argument missing.
    RTRecord hollow_rec;
    // Like hollow_rec above, a handle with nothing inside. Functions have to check the content as
    // well as the pointer. These are local variables, so they must not be given to the delete
    // functions.
    RTRequest hollow_req;
    KeyCounterHandle hollow_kc;
    // These run with a live handle only, so false can come from nothing but the argument named in
    // the case. Output places that are given must still stay unwritten, even if another one is
    // missing.
    const std::vector<NullCase> argument_cases = {
        {"get_connection_info value_out",
         [&](RTConsumerHandle* c) { return RT_Consumer_get_connection_info(c, &o.size, nullptr); }},
        {"set_connection_info_str err_out",
         [&](RTConsumerHandle* c) { return RT_Consumer_set_connection_info_str(c, "u:p@h:1", nullptr); }},
        {"set_otp_app_id app_id",
         [&](RTConsumerHandle* c) { return RT_Consumer_set_otp_app_id(c, nullptr, &o.err); }},
        {"set_otp_device_id device_id",
         [&](RTConsumerHandle* c) { return RT_Consumer_set_otp_device_id(c, nullptr, &o.err); }},
        {"get_key_and_counter key_counter_out",
         [&](RTConsumerHandle* c) {
             // Null and hollow are separate cases: the first has no handle to look into, the
             // second a handle without a key counter to fill.
             return RT_Consumer_get_key_and_counter(c, "u", "s", "p", nullptr, &o.err);
         }},
        {"get_key_and_counter hollow",
         [&](RTConsumerHandle* c) {
             return RT_Consumer_get_key_and_counter(c, "u", "s", "p", &hollow_kc, &o.err);
         }},
        {"connect err_out", [&](RTConsumerHandle* c) { return RT_Consumer_connect(c, nullptr); }},
        {"connect_version version",
         [&](RTConsumerHandle* c) { return RT_Consumer_connect_version(c, false, nullptr, "p", &o.err); }},
        {"workstation_connect err_out",
         [&](RTConsumerHandle* c) { return RT_Consumer_workstation_connect(c, nullptr); }},
        {"is_connected out", [&](RTConsumerHandle* c) { return RT_Consumer_is_connected(c, nullptr); }},
        {"get_connected_host host",
         [&](RTConsumerHandle* c) { return RT_Consumer_get_connected_host(c, nullptr); }},
        {"dispatch err_out", [&](RTConsumerHandle* c) { return RT_Consumer_dispatch(c, nullptr); }},
        {"request req",
         [&](RTConsumerHandle* c) {
             return RT_Consumer_request(c, nullptr, on_message, nullptr, &o.num, &o.err);
         }},
        {"request hollow req",
         [&](RTConsumerHandle* c) {
             // A test of the pointer alone would let this one through, and the request would then
             // be made from nothing.
             return RT_Consumer_request(c, &hollow_req, on_message, nullptr, &o.num, &o.err);
         }},
        {"request tag",
         [&](RTConsumerHandle* c) {
             // Without a place for the tag the caller could not cancel later, so the request is
             // refused before anything is registered. A missing callback, by contrast, is
             // accepted.
             return RT_Consumer_request(c, req, on_message, nullptr, nullptr, &o.err);
         }},
        {"cancel err_out", [&](RTConsumerHandle* c) { return RT_Consumer_cancel(c, 1, nullptr); }},
        {"update_cb err_out",
         [&](RTConsumerHandle* c) {
             // With nowhere to report the outcome, the update must not start: the old closure's
             // place, o.ptr, has to keep its value as well.
             return RT_Consumer_update_cb(c, 1, on_message, nullptr, &o.ptr, nullptr);
         }},
        {"get_record r", [&](RTConsumerHandle* c) { return RT_Consumer_get_record(c, 1, nullptr, &o.err); }},
        {"get_record hollow r",
         [&](RTConsumerHandle* c) { return RT_Consumer_get_record(c, 1, &hollow_rec, &o.err); }},
        {"get_record_and_closure r",
         [&](RTConsumerHandle* c) {
             // The closure has a place but the record has none. A function that fetched the
             // closure first would change o.ptr before refusing.
             return RT_Consumer_get_record_and_closure(c, 1, nullptr, &o.ptr, &o.err);
         }},
        {"get_services msg",
         [&](RTConsumerHandle* c) { return RT_Consumer_get_services(c, nullptr, &o.size); }},
        {"get_services out", [&](RTConsumerHandle* c) { return RT_Consumer_get_services(c, msg, nullptr); }},
        {"num_tags srv_tags", [&](RTConsumerHandle* c) { return RT_Consumer_num_tags(c, nullptr, &o.unum); }},
        {"get_next_tag out",
         [&](RTConsumerHandle* c) { return RT_Consumer_get_next_tag(c, 0, &o.unum, nullptr); }},
        {"message_queue_size out",
         [&](RTConsumerHandle* c) { return RT_Consumer_message_queue_size(c, nullptr); }},
        {"get_high_water_mark out",
         [&](RTConsumerHandle* c) { return RT_Consumer_get_high_water_mark(c, nullptr); }},
        {"set_http_proxy out",
         [&](RTConsumerHandle* c) { return RT_Consumer_set_http_proxy(c, "p:1", nullptr); }},
        {"Level2Feature_is_active out",
         [&](RTConsumerHandle* c) { return Level2Feature_is_active(c, nullptr); }},
    };

    // A handle that did not come from RT_Consumer_new and has no consumer. As a local variable it
    // is not passed to RT_Consumer_delete.
    RTConsumerHandle hollow;
    // Every case runs twice, because a function that tests only the handle pointer would pass with
    // null and then use the missing consumer of the hollow one.
    for (const NullCase& c : handle_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.call(nullptr));
        EXPECT_FALSE(c.call(&hollow));
    }
    // The handle is real, but no connection is set up. That is enough here, as each call has to
    // stop at its arguments.
    RTConsumerHandle* live = RT_Consumer_new("/nonexistent/woxrt.cfg");
    ASSERT_NE(live, nullptr);
    for (const NullCase& c : argument_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.call(live));
    }
    // One check covers both lists. The traces ended with the loops, so a failure here shows which
    // field was written but not by which case.
    o.expect_untouched();
    // The refused requests, with a null request, a hollow one and no tag place, must not have used
    // up a closure id.
    EXPECT_EQ(live->next_map_id, 0);
    EXPECT_EQ(log.text().find("C version"), std::string::npos);
    RT_Consumer_delete(live);
    // Deleting null has to be harmless, so callers need no test of their own.
    RT_Consumer_delete(nullptr);
    // The shared arguments are freed only now, since the lambdas hold references to them and both
    // loops had to finish first.
    KeyCounter_delete(kc);
    RT_Message_delete(msg);
    RT_Record_delete(rec);
    RT_Request_delete(req);
}

TEST(ConsumerNullArguments, Level2WithoutSuccessPlaceStillRuns)
{
    // Unlike the places in the lists above, the success place of enable may be missing: the call
    // then returns true and still takes effect.
    RTConsumerHandle* c = RT_Consumer_new("/nonexistent/woxrt.cfg");
    // Starts false, so the true expected below proves both that the query wrote its answer and
    // that the feature was switched on.
    bool active = false;
    EXPECT_TRUE(Level2Feature_enable(c, nullptr));
    EXPECT_TRUE(Level2Feature_is_active(c, &active));
    EXPECT_TRUE(active);
    RT_Consumer_delete(c);
}

TEST(ConsumerNullArguments, KzoFunctionsGiveAnErrorResultAndChangeNothing)
{
    // Markers again: -7 is no expected tag, and dest holds a text that differs from both the
    // stored value and the default.
    int tag = -7;
    char dest[WOX::KZO::MAX_PROPERTY_SIZE] = "untouched";
    // Stored before the bad calls so that the reads further down can show it has survived them.
    KZO_set_property("KZO_NULL_TEST", "kept");
    EXPECT_EQ(RT_E_INVAL, KZO_request(nullptr, on_message, nullptr, &tag));
    RTRequestHandle hollow_req;
    // A handle without a request gives the same result as null. The KZO_ functions return the
    // error itself, where the handle functions return false.
    EXPECT_EQ(RT_E_INVAL, KZO_request(&hollow_req, on_message, nullptr, &tag));
    EXPECT_EQ(tag, -7);
    // Holds only if nothing was registered through KZO_request earlier in the process, because the
    // counter is not tied to a handle.
    EXPECT_EQ(kzo_next_map_id, 0);
    EXPECT_EQ(0u, KZO_num_tags(nullptr));
    EXPECT_EQ(RT_E_INVAL, KZO_log_open(nullptr, true));
    EXPECT_EQ(RT_E_INVAL, KZO_load_property(nullptr, false));
    // Nothing is returned to compare, so the point is that the call comes back; the stored
    // property is read again below.
    KZO_set_property(nullptr, "x");
    // Without a name even the default is not used: the length is 0 and dest keeps its text.
    EXPECT_EQ(0u, KZO_get_property(nullptr, dest, "default"));
    EXPECT_STREQ(dest, "untouched");
    // The property exists, but with no place to copy it to the result is 0, not its length.
    EXPECT_EQ(0u, KZO_get_property("KZO_NULL_TEST", nullptr, nullptr));
    // The result is the length without the terminator: "kept" gives 4. The default may be null.
    EXPECT_EQ(4u, KZO_get_property("KZO_NULL_TEST", dest, nullptr));
    EXPECT_STREQ(dest, "kept");
    EXPECT_EQ(RT_E_INVAL, KZO_get_record(1, nullptr));
    EXPECT_EQ(RT_E_INVAL, KZO_get_record_and_closure(1, nullptr, nullptr));
    EXPECT_EQ(0u, KZO_get_services(nullptr));
    EXPECT_EQ(RT_E_INVAL, KZO_get_key_and_counter("u", "s", "p", nullptr));
}

// A null value is the empty text, not "leave the old value".
TEST(ConsumerNullArguments, KzoSetPropertyWithoutAValueEmptiesIt)
{
    char dest[WOX::KZO::MAX_PROPERTY_SIZE] = "untouched";
    // A value is stored first, since on a fresh name an ignored null could not be told from one
    // that empties the property.
    KZO_set_property("KZO_EMPTIED", "earlier");
    KZO_set_property("KZO_EMPTIED", nullptr);
    // A length of 0 alone would be unclear. The empty dest shows that the property counts as set:
    // neither "default" nor "untouched" is left there.
    EXPECT_EQ(0u, KZO_get_property("KZO_EMPTIED", dest, "default"));
    EXPECT_STREQ(dest, "");
}

// Disarms the failing allocation however the test ends.
struct FailFrom {
    // The mark is relative to the allocations counted so far: with g_count at 40 and n at 1 it
    // becomes 41, the next allocation. Arm it directly before the call under test, or another
    // allocation will meet it first.
    explicit FailFrom(size_t n) { counting_new::g_fail_at = counting_new::g_count + n; }
    // Runs at the end of the enclosing block, so the place of the closing brace decides which code
    // still works under the failure.
    ~FailFrom() { counting_new::disarm(); }
};

TEST(ConsumerExceptionWall, FailedAllocationsStopAtTheBoundary)
{
    {
        // The exception must not leave the C function, as a C caller could not catch it. All that
        // shows outside is the null handle.
        FailFrom fail(1);
        EXPECT_EQ(RT_Consumer_new("/nonexistent/woxrt.cfg"), nullptr);
    }
    // Made after the block, when allocation works again, because the next steps need a complete
    // handle and request.
    RTConsumerHandle* c = RT_Consumer_new("/nonexistent/woxrt.cfg");
    RTRequest* req = RT_Request_new("SVC", "IBM");
    int tag = -1;
    rt_errno_c err = RT_E_END;
    {
        FailFrom fail(1); // the closure record
        // Also false, but different from a refused argument: here err has a place and is written
        // with the reason.
        EXPECT_FALSE(RT_Consumer_request(c, req, on_message, nullptr, &tag, &err));
    }
    // The checks stand outside the block because a failing one would need memory for its own
    // message.
    EXPECT_EQ(err, RT_E_RESOURCE);
    // The failure comes before the consumer is asked, so there is no tag to report and the place
    // is left alone.
    EXPECT_EQ(tag, -1);
    {
        FailFrom fail(1);
        // With no bool to return, the KZO_ function gives the same reason as its result.
        EXPECT_EQ(RT_E_RESOURCE, KZO_request(req, on_message, nullptr, &tag));
    }
    EXPECT_EQ(tag, -1);
    RT_Consumer_delete(c);
    RT_Request_delete(req);
}

} // namespace
