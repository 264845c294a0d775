// Every data-handle function given a NULL handle, a handle without its
// object, or a NULL required argument: false, nothing written, the object
// unchanged.  One table per family.

#include <KeyCounter_C.h>
#include <RT_FidField_C.h>
#include <RT_FieldMap_C.h>
#include <RT_Field_C.h>
#include <RT_Message_C.h>
#include <RT_Record_C.h>
#include <RT_Request_C.h>
#include <private/handles_c.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One refusal to test: name goes into the failure trace, and call returns what the C function
// returned, so false means refused. The calls are std::function objects because their lambdas
// capture the test's locals or fixture by reference, which also means that a table must be run
// before those go out of scope.
template <typename Handle> struct NullCase {
    const char* name;
    std::function<bool(Handle*)> call;
};

// Out-parameters start at these values; a refused call leaves them there.
struct Outs {
    // The marker is recognised by its address, not its text: EXPECT_EQ on two const char pointers
    // compares the pointers. Every Outs shares this one constant, since it is a static inline
    // member.
    static inline const char* const kUnset = "unset";
    const char* text = kUnset;
    // Separate from text, because the to_string functions hand out a char* that the caller must
    // release, while the getters hand out a const view.
    char* string = nullptr;
    int num = 12345;
    // get_by_idx writes a FID and a length in one call; the second number gives the two outputs
    // separate places.
    int num2 = 12345;
    unsigned int unum = 12345;
    int64_t i64 = 12345;
    uint64_t u64 = 12345;
    double dbl = 12345;
    // Starts true so that a predicate which clears its result before checking its handle is
    // caught.
    bool flag = true;
    // A setter that succeeds writes RT_NO_ERROR here; starting from RT_E_END makes even that write
    // visible.
    rt_errno_c err = RT_E_END;
    FieldType type = RT_FieldType_Time;
    RTRequest_ReqType req_type = REQUEST_TYPE_LOGOUT;
    RTRequest_SymbolType symbol_type = SYMBOL_TYPE_SEDOL;

    // Call it after expect_refused has run the tables of a test. It is const and resets nothing,
    // so one stray write stays visible until the test ends, even when several tables share one
    // Outs.
    void expect_untouched() const
    {
        EXPECT_EQ(text, kUnset);
        EXPECT_EQ(string, nullptr);
        EXPECT_EQ(num, 12345);
        EXPECT_EQ(num2, 12345);
        EXPECT_EQ(unum, 12345u);
        EXPECT_EQ(i64, 12345);
        EXPECT_EQ(u64, 12345u);
        EXPECT_EQ(dbl, 12345);
        EXPECT_TRUE(flag);
        EXPECT_EQ(err, RT_E_END);
        EXPECT_EQ(type, RT_FieldType_Time);
        EXPECT_EQ(req_type, REQUEST_TYPE_LOGOUT);
        EXPECT_EQ(symbol_type, SYMBOL_TYPE_SEDOL);
    }
};

// The printed form serves as a fingerprint: taken before the refused calls and again after, two
// equal texts show that nothing the stream operator prints has changed.
template <typename Object> std::string text_of(const Object& object)
{
    std::ostringstream os;
    os << object;
    return os.str();
}

// Runs each handle case with a NULL handle and with one whose object is
// missing, then each argument case on the live handle.
template <typename Handle>
void expect_refused(const std::vector<NullCase<Handle>>& handle_cases,
                    const std::vector<NullCase<Handle>>& argument_cases, Handle* live)
{
    // Default-constructed, this handle has no object behind it, which a function must detect
    // separately from a NULL handle. It is a local variable, not the result of a creation
    // function, so it is not passed to a delete function.
    Handle hollow;
    for (const auto& c : handle_cases) {
        // The trace adds the case name to failures inside this round and ends with it, so a
        // failure shows which entry of the table was accepted.
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.call(nullptr));
        // Both calls use the same lambda, so a function that checks the handle but not the object
        // inside it passes the line above and fails, or crashes, on this one.
        EXPECT_FALSE(c.call(&hollow));
    }
    for (const auto& c : argument_cases) {
        SCOPED_TRACE(c.name);
        // The handle is good here, so the refusal has to come from the argument that the lambda
        // withholds. The calls run one after another on the same live object, and a case that did
        // change it would affect the ones after it.
        EXPECT_FALSE(c.call(live));
    }
}

// Shares one message, a record made from it, and views and iterators in set and unset states
// between the message and record tests. GoogleTest builds a new fixture object for each test, so
// the member initialisers and SetUp run again and no state carries over.
class MessageAndRecordNulls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The setter refuses a NULL error output, so one is supplied although its value is not
        // looked at; the returned bool decides.
        rt_errno_c e;
        ASSERT_TRUE(RT_Message_set_key(msg, "IBM"));
        ASSERT_TRUE(RT_Message_set_str(msg, 22, "12.5", &e));
        // msg_it becomes set here while msg_it_new stays unset, and the tables rely on both
        // states.
        ASSERT_TRUE(RT_Message_begin(msg, msg_it));
        // The record is made from the message, so the key and field 22 have to be in place first;
        // rec is NULL until this line.
        rec = RT_Record_new_from_msg(msg);
        ASSERT_TRUE(RT_Record_begin(rec, rec_it));
    }
    void TearDown() override
    {
        // Iterators and views go before the record and message they may refer to. GoogleTest runs
        // TearDown even if an assertion in SetUp failed, and rec may then still be NULL, which
        // RT_Record_delete accepts.
        RT_Message_field_iterator_delete(msg_it);
        RT_Message_field_iterator_delete(msg_it_new);
        RT_Record_field_iterator_delete(rec_it);
        RT_Record_field_iterator_delete(rec_it_new);
        RT_FidField_delete(pair);
        RT_Field_delete(fld);
        RT_Record_delete(rec);
        RT_Message_delete(msg);
    }

    RTMessage* msg = RT_Message_new();
    RTRecord* rec = nullptr;
    // The text is "7" with length 1. The handle serves as valid input to the setters and as output
    // of the getters, so the tests check at the end that it still reads 7.
    RTField* fld = RT_Field_new_args("7", 1);
    // Starts with FID 0, which the message test checks again at its end to show that no getter
    // filled it.
    RTFidField* pair = RT_FidField_new();
    // This handle and the next have no object behind them. Their addresses are passed where a
    // field argument is expected, and as fixture members they need no delete call.
    RTFieldHandle hollow_fld;
    RTFidFieldHandle hollow_pair;
    RTMessage_field_iterator* msg_it = RT_Message_field_iterator_new();
    // Stays unset for the whole message test: it is the output of the refused begin and end calls
    // and the input of the "unset" iterator cases.
    RTMessage_field_iterator* msg_it_new = RT_Message_field_iterator_new();
    RTRecord_field_iterator* rec_it = RT_Record_field_iterator_new();
    RTRecord_field_iterator* rec_it_new = RT_Record_field_iterator_new();
    Outs o;
};

TEST_F(MessageAndRecordNulls, MessageFamily)
{
    // SetUp has already given the message its key and field 22, so this is the filled state that
    // must survive the refused calls.
    const std::string before = text_of(*msg->ptr);
    // The remaining arguments are usable in each entry, so the NULL or hollow h is the reason to
    // refuse. RT_Message_to_string is absent from this table: with a NULL handle it writes -1 to
    // the length, which would break expect_untouched, so ToStringOfNoHandleWritesMinusOne covers
    // it.
    const std::vector<NullCase<RTMessage>> handle_cases = {
        {"set_aggregatable", [&](RTMessage* h) { return RT_Message_set_aggregatable(h, false); }},
        {"set_aggregated", [&](RTMessage* h) { return RT_Message_set_aggregated(h, true); }},
        {"set_response_flag", [&](RTMessage* h) { return RT_Message_set_response_flag(h, true); }},
        {"set_complete", [&](RTMessage* h) { return RT_Message_set_complete(h, true); }},
        {"set_close", [&](RTMessage* h) { return RT_Message_set_close(h, true); }},
        {"set_key", [&](RTMessage* h) { return RT_Message_set_key(h, "K"); }},
        {"set_permissions", [&](RTMessage* h) { return RT_Message_set_permissions(h, "P"); }},
        {"set_stale", [&](RTMessage* h) { return RT_Message_set_stale(h, true, "R"); }},
        {"set_error", [&](RTMessage* h) { return RT_Message_set_error(h, RT_E_INVAL, "D"); }},
        {"set_key_len", [&](RTMessage* h) { return RT_Message_set_key_len(h, "K", 1); }},
        {"set_permissions_len", [&](RTMessage* h) { return RT_Message_set_permissions_len(h, "P", 1); }},
        {"set_stale_len", [&](RTMessage* h) { return RT_Message_set_stale_len(h, true, "R", 1); }},
        {"set_error_len", [&](RTMessage* h) { return RT_Message_set_error_len(h, RT_E_INVAL, "D", 1); }},
        {"get_key", [&](RTMessage* h) { return RT_Message_get_key(h, &o.text); }},
        {"get_permissions", [&](RTMessage* h) { return RT_Message_get_permissions(h, &o.text); }},
        {"get_stale_reason", [&](RTMessage* h) { return RT_Message_get_stale_reason(h, &o.text); }},
        {"get_error_description", [&](RTMessage* h) { return RT_Message_get_error_description(h, &o.text); }},
        {"get_error", [&](RTMessage* h) { return RT_Message_get_error(h, &o.err); }},
        {"get_key_len", [&](RTMessage* h) { return RT_Message_get_key_len(h, &o.text, &o.num); }},
        {"get_permissions_len",
         [&](RTMessage* h) { return RT_Message_get_permissions_len(h, &o.text, &o.num); }},
        {"get_stale_reason_len",
         [&](RTMessage* h) { return RT_Message_get_stale_reason_len(h, &o.text, &o.num); }},
        {"get_error_description_len",
         [&](RTMessage* h) { return RT_Message_get_error_description_len(h, &o.text, &o.num); }},
        {"is_response", [&](RTMessage* h) { return RT_Message_is_response(h, &o.flag); }},
        {"is_update", [&](RTMessage* h) { return RT_Message_is_update(h, &o.flag); }},
        {"is_stale", [&](RTMessage* h) { return RT_Message_is_stale(h, &o.flag); }},
        {"is_error", [&](RTMessage* h) { return RT_Message_is_error(h, &o.flag); }},
        {"is_closed", [&](RTMessage* h) { return RT_Message_is_closed(h, &o.flag); }},
        {"is_aggregatable", [&](RTMessage* h) { return RT_Message_is_aggregatable(h, &o.flag); }},
        {"is_aggregated", [&](RTMessage* h) { return RT_Message_is_aggregated(h, &o.flag); }},
        {"is_permissioned", [&](RTMessage* h) { return RT_Message_is_permissioned(h, &o.flag); }},
        {"is_complete", [&](RTMessage* h) { return RT_Message_is_complete(h, &o.flag); }},
        {"set_str", [&](RTMessage* h) { return RT_Message_set_str(h, 1, "v", &o.err); }},
        {"set_str_len", [&](RTMessage* h) { return RT_Message_set_str_len(h, 1, "v", 1, &o.err); }},
        {"set_field", [&](RTMessage* h) { return RT_Message_set_field(h, 1, fld, &o.err); }},
        {"set_fid_field", [&](RTMessage* h) { return RT_Message_set_fid_field(h, pair, &o.err); }},
        {"append_str", [&](RTMessage* h) { return RT_Message_append_str(h, 1, "v", &o.err); }},
        {"append_str_len", [&](RTMessage* h) { return RT_Message_append_str_len(h, 1, "v", 1, &o.err); }},
        {"append_field", [&](RTMessage* h) { return RT_Message_append_field(h, 1, fld, &o.err); }},
        {"append_fid_field", [&](RTMessage* h) { return RT_Message_append_fid_field(h, pair, &o.err); }},
        {"get", [&](RTMessage* h) { return RT_Message_get(h, 22, &o.text, &o.num); }},
        {"get_fld", [&](RTMessage* h) { return RT_Message_get_fld(h, 22, fld); }},
        {"get_by_idx", [&](RTMessage* h) { return RT_Message_get_by_idx(h, 0, &o.num2, &o.text, &o.num); }},
        {"get_fld_by_idx", [&](RTMessage* h) { return RT_Message_get_fld_by_idx(h, 0, pair); }},
        {"begin", [&](RTMessage* h) { return RT_Message_begin(h, msg_it_new); }},
        {"end", [&](RTMessage* h) { return RT_Message_end(h, msg_it_new); }},
        {"count", [&](RTMessage* h) { return RT_Message_count(h, &o.num); }},
        {"exists", [&](RTMessage* h) { return RT_Message_exists(h, 22, &o.flag); }},
        {"empty", [&](RTMessage* h) { return RT_Message_empty(h, &o.flag); }},
        {"erase", [&](RTMessage* h) { return RT_Message_erase(h, 22); }},
        {"clear", [&](RTMessage* h) { return RT_Message_clear(h); }},
        {"reset", [&](RTMessage* h) { return RT_Message_reset(h); }},
        {"get_msg_time", [&](RTMessage* h) { return RT_Message_get_msg_time(h, &o.u64); }},
        {"field_iterator_is_end",
         [&](RTMessage* h) { return RT_Message_field_iterator_is_end(msg_it, h, &o.flag); }},
    };
    // Here h is the live message and one argument per entry is withheld: a NULL input, a NULL
    // output, a hollow field handle or an unset iterator. A function with several pointers gets
    // one entry for each, so get_by_idx appears three times, for fid, value and len. Entries for
    // functions that take just an iterator ignore h and run on the fixture's iterators.
    const std::vector<NullCase<RTMessage>> argument_cases = {
        {"set_key", [&](RTMessage* h) { return RT_Message_set_key(h, nullptr); }},
        {"set_permissions", [&](RTMessage* h) { return RT_Message_set_permissions(h, nullptr); }},
        {"set_stale", [&](RTMessage* h) { return RT_Message_set_stale(h, true, nullptr); }},
        {"set_error", [&](RTMessage* h) { return RT_Message_set_error(h, RT_E_INVAL, nullptr); }},
        {"set_key_len", [&](RTMessage* h) { return RT_Message_set_key_len(h, nullptr, 1); }},
        {"set_permissions_len", [&](RTMessage* h) { return RT_Message_set_permissions_len(h, nullptr, 1); }},
        {"set_stale_len", [&](RTMessage* h) { return RT_Message_set_stale_len(h, true, nullptr, 1); }},
        {"set_error_len", [&](RTMessage* h) { return RT_Message_set_error_len(h, RT_E_INVAL, nullptr, 1); }},
        {"get_key", [&](RTMessage* h) { return RT_Message_get_key(h, nullptr); }},
        {"get_permissions", [&](RTMessage* h) { return RT_Message_get_permissions(h, nullptr); }},
        {"get_stale_reason", [&](RTMessage* h) { return RT_Message_get_stale_reason(h, nullptr); }},
        {"get_error_description", [&](RTMessage* h) { return RT_Message_get_error_description(h, nullptr); }},
        {"get_error", [&](RTMessage* h) { return RT_Message_get_error(h, nullptr); }},
        {"get_key_len text", [&](RTMessage* h) { return RT_Message_get_key_len(h, nullptr, &o.num); }},
        {"get_key_len len", [&](RTMessage* h) { return RT_Message_get_key_len(h, &o.text, nullptr); }},
        {"get_permissions_len text",
         [&](RTMessage* h) { return RT_Message_get_permissions_len(h, nullptr, &o.num); }},
        {"get_permissions_len len",
         [&](RTMessage* h) { return RT_Message_get_permissions_len(h, &o.text, nullptr); }},
        {"get_stale_reason_len text",
         [&](RTMessage* h) { return RT_Message_get_stale_reason_len(h, nullptr, &o.num); }},
        {"get_stale_reason_len len",
         [&](RTMessage* h) { return RT_Message_get_stale_reason_len(h, &o.text, nullptr); }},
        {"get_error_description_len text",
         [&](RTMessage* h) { return RT_Message_get_error_description_len(h, nullptr, &o.num); }},
        {"get_error_description_len len",
         [&](RTMessage* h) { return RT_Message_get_error_description_len(h, &o.text, nullptr); }},
        {"is_response", [&](RTMessage* h) { return RT_Message_is_response(h, nullptr); }},
        {"is_update", [&](RTMessage* h) { return RT_Message_is_update(h, nullptr); }},
        {"is_stale", [&](RTMessage* h) { return RT_Message_is_stale(h, nullptr); }},
        {"is_error", [&](RTMessage* h) { return RT_Message_is_error(h, nullptr); }},
        {"is_closed", [&](RTMessage* h) { return RT_Message_is_closed(h, nullptr); }},
        {"is_aggregatable", [&](RTMessage* h) { return RT_Message_is_aggregatable(h, nullptr); }},
        {"is_aggregated", [&](RTMessage* h) { return RT_Message_is_aggregated(h, nullptr); }},
        {"is_permissioned", [&](RTMessage* h) { return RT_Message_is_permissioned(h, nullptr); }},
        {"is_complete", [&](RTMessage* h) { return RT_Message_is_complete(h, nullptr); }},
        {"set_str value", [&](RTMessage* h) { return RT_Message_set_str(h, 1, nullptr, &o.err); }},
        {"set_str err_out", [&](RTMessage* h) { return RT_Message_set_str(h, 1, "v", nullptr); }},
        {"set_str_len value", [&](RTMessage* h) { return RT_Message_set_str_len(h, 1, nullptr, 1, &o.err); }},
        {"set_str_len err_out", [&](RTMessage* h) { return RT_Message_set_str_len(h, 1, "v", 1, nullptr); }},
        {"set_field fld", [&](RTMessage* h) { return RT_Message_set_field(h, 1, nullptr, &o.err); }},
        {"set_field hollow fld",
         [&](RTMessage* h) { return RT_Message_set_field(h, 1, &hollow_fld, &o.err); }},
        {"set_field err_out", [&](RTMessage* h) { return RT_Message_set_field(h, 1, fld, nullptr); }},
        {"set_fid_field fld", [&](RTMessage* h) { return RT_Message_set_fid_field(h, nullptr, &o.err); }},
        {"set_fid_field hollow fld",
         [&](RTMessage* h) { return RT_Message_set_fid_field(h, &hollow_pair, &o.err); }},
        {"set_fid_field err_out", [&](RTMessage* h) { return RT_Message_set_fid_field(h, pair, nullptr); }},
        {"append_str value", [&](RTMessage* h) { return RT_Message_append_str(h, 1, nullptr, &o.err); }},
        {"append_str err_out", [&](RTMessage* h) { return RT_Message_append_str(h, 1, "v", nullptr); }},
        {"append_str_len value",
         [&](RTMessage* h) { return RT_Message_append_str_len(h, 1, nullptr, 1, &o.err); }},
        {"append_str_len err_out",
         [&](RTMessage* h) { return RT_Message_append_str_len(h, 1, "v", 1, nullptr); }},
        {"append_field fld", [&](RTMessage* h) { return RT_Message_append_field(h, 1, nullptr, &o.err); }},
        {"append_field err_out", [&](RTMessage* h) { return RT_Message_append_field(h, 1, fld, nullptr); }},
        {"append_fid_field fld",
         [&](RTMessage* h) { return RT_Message_append_fid_field(h, nullptr, &o.err); }},
        {"append_fid_field err_out",
         [&](RTMessage* h) { return RT_Message_append_fid_field(h, pair, nullptr); }},
        {"get value", [&](RTMessage* h) { return RT_Message_get(h, 22, nullptr, &o.num); }},
        {"get len", [&](RTMessage* h) { return RT_Message_get(h, 22, &o.text, nullptr); }},
        {"get_fld", [&](RTMessage* h) { return RT_Message_get_fld(h, 22, nullptr); }},
        {"get_fld hollow", [&](RTMessage* h) { return RT_Message_get_fld(h, 22, &hollow_fld); }},
        {"get_by_idx fid",
         [&](RTMessage* h) { return RT_Message_get_by_idx(h, 0, nullptr, &o.text, &o.num); }},
        {"get_by_idx value",
         [&](RTMessage* h) { return RT_Message_get_by_idx(h, 0, &o.num2, nullptr, &o.num); }},
        {"get_by_idx len",
         [&](RTMessage* h) { return RT_Message_get_by_idx(h, 0, &o.num2, &o.text, nullptr); }},
        {"get_fld_by_idx", [&](RTMessage* h) { return RT_Message_get_fld_by_idx(h, 0, nullptr); }},
        {"begin", [&](RTMessage* h) { return RT_Message_begin(h, nullptr); }},
        {"end", [&](RTMessage* h) { return RT_Message_end(h, nullptr); }},
        {"count", [&](RTMessage* h) { return RT_Message_count(h, nullptr); }},
        {"exists", [&](RTMessage* h) { return RT_Message_exists(h, 22, nullptr); }},
        {"empty", [&](RTMessage* h) { return RT_Message_empty(h, nullptr); }},
        {"get_msg_time", [&](RTMessage* h) { return RT_Message_get_msg_time(h, nullptr); }},
        {"to_string text", [&](RTMessage* h) { return RT_Message_to_string(h, nullptr, &o.num); }},
        {"to_string len", [&](RTMessage* h) { return RT_Message_to_string(h, &o.string, nullptr); }},
        {"iterator_next none", [&](RTMessage*) { return RT_Message_field_iterator_next(nullptr); }},
        {"iterator_next unset", [&](RTMessage*) { return RT_Message_field_iterator_next(msg_it_new); }},
        {"iterator_get_field none",
         [&](RTMessage*) { return RT_Message_field_iterator_get_field(nullptr, pair); }},
        {"iterator_get_field unset",
         [&](RTMessage*) { return RT_Message_field_iterator_get_field(msg_it_new, pair); }},
        {"iterator_get_field out",
         [&](RTMessage*) { return RT_Message_field_iterator_get_field(msg_it, nullptr); }},
        {"iterator_is_end none",
         [&](RTMessage* h) { return RT_Message_field_iterator_is_end(nullptr, h, &o.flag); }},
        {"iterator_is_end unset",
         [&](RTMessage* h) { return RT_Message_field_iterator_is_end(msg_it_new, h, &o.flag); }},
        {"iterator_is_end out",
         [&](RTMessage* h) { return RT_Message_field_iterator_is_end(msg_it, h, nullptr); }},
        {"iterator_equals it",
         [&](RTMessage*) { return RT_Message_field_iterator_equals(nullptr, msg_it, &o.flag); }},
        {"iterator_equals other",
         [&](RTMessage*) { return RT_Message_field_iterator_equals(msg_it, nullptr, &o.flag); }},
        {"iterator_equals out",
         [&](RTMessage*) { return RT_Message_field_iterator_equals(msg_it, msg_it, nullptr); }},
    };
    expect_refused(handle_cases, argument_cases, msg);
    // A failure here names the output but not the entry that wrote it, because the traces ended
    // inside expect_refused. Cutting down the tables narrows it.
    o.expect_untouched();
    // Covers calls that are partly valid, such as set_str with a NULL err_out: its value "v" is
    // usable, and it must not be stored under FID 1 before the missing output is noticed.
    EXPECT_EQ(text_of(*msg->ptr), before);
    // The refused begin and end calls received this iterator as their output; had one set it, the
    // "unset" cases would also have been run on a set iterator.
    EXPECT_FALSE(msg_it_new->initialized);
    // The get_fld entry offered fld as output; a write of field 22 would put the '1' of 12.5 in
    // this place.
    EXPECT_EQ(fld->ptr->ptr[0], '7');
    // The pair was offered as output to get_fld_by_idx and to iterator_get_field; a write of the
    // message's field would show here as 22 instead of 0.
    EXPECT_EQ(pair->ptr->fid, 0);

    // No result is looked at for these three; reaching the end of the test is the check.
    RT_Message_delete(nullptr);
    RT_Message_delete_string(nullptr);
    RT_Message_field_iterator_delete(nullptr);
}

TEST_F(MessageAndRecordNulls, RecordFamily)
{
    const std::string before = text_of(*rec->ptr);
    // As with messages, RT_Record_to_string has no entry here, because it writes -1 to its length
    // output when the handle is NULL. Outputs that are handles, such as fld in get_key and
    // rec_it_new in begin, are live, so they cannot be the reason for a refusal.
    const std::vector<NullCase<RTRecord>> handle_cases = {
        {"get_key_str", [&](RTRecord* h) { return RT_Record_get_key_str(h, &o.num, &o.text); }},
        {"get_key", [&](RTRecord* h) { return RT_Record_get_key(h, fld); }},
        {"set", [&](RTRecord* h) { return RT_Record_set(h, 22, "1", 1, &o.err); }},
        {"set_field", [&](RTRecord* h) { return RT_Record_set_field(h, 22, fld, &o.err); }},
        {"set_fidfield", [&](RTRecord* h) { return RT_Record_set_fidfield(h, pair, &o.err); }},
        {"get", [&](RTRecord* h) { return RT_Record_get(h, 22, &o.text, &o.num); }},
        {"get_field", [&](RTRecord* h) { return RT_Record_get_field(h, 22, fld); }},
        {"begin", [&](RTRecord* h) { return RT_Record_begin(h, rec_it_new); }},
        {"end", [&](RTRecord* h) { return RT_Record_end(h, rec_it_new); }},
        {"get_by_idx", [&](RTRecord* h) { return RT_Record_get_by_idx(h, 0, &o.num2, &o.text, &o.num); }},
        {"get_fidfield_by_idx", [&](RTRecord* h) { return RT_Record_get_fidfield_by_idx(h, 0, pair); }},
        {"count", [&](RTRecord* h) { return RT_Record_count(h, &o.num); }},
        {"exists", [&](RTRecord* h) { return RT_Record_exists(h, 22, &o.flag); }},
        {"empty", [&](RTRecord* h) { return RT_Record_empty(h, &o.flag); }},
        {"is_stale", [&](RTRecord* h) { return RT_Record_is_stale(h, &o.flag); }},
        {"is_permissioned", [&](RTRecord* h) { return RT_Record_is_permissioned(h, &o.flag); }},
        {"get_permissions", [&](RTRecord* h) { return RT_Record_get_permissions(h, &o.text, &o.num); }},
        {"get_stale_reason", [&](RTRecord* h) { return RT_Record_get_stale_reason(h, &o.text, &o.num); }},
        {"get_permissions_field", [&](RTRecord* h) { return RT_Record_get_permissions_field(h, fld); }},
        {"get_stale_reason_field", [&](RTRecord* h) { return RT_Record_get_stale_reason_field(h, fld); }},
        {"field_iterator_is_end",
         [&](RTRecord* h) { return RT_Record_field_iterator_is_end(rec_it, h, &o.flag); }},
    };
    // The string getters differ in argument order: get_key_str takes the length before the text,
    // while get takes the text before the length. The entry names say which one is withheld.
    // Entries for functions that take just an iterator ignore h.
    const std::vector<NullCase<RTRecord>> argument_cases = {
        {"get_key_str len", [&](RTRecord* h) { return RT_Record_get_key_str(h, nullptr, &o.text); }},
        {"get_key_str text", [&](RTRecord* h) { return RT_Record_get_key_str(h, &o.num, nullptr); }},
        {"get_key", [&](RTRecord* h) { return RT_Record_get_key(h, nullptr); }},
        {"get_key hollow", [&](RTRecord* h) { return RT_Record_get_key(h, &hollow_fld); }},
        {"set err_out", [&](RTRecord* h) { return RT_Record_set(h, 22, "1", 1, nullptr); }},
        {"set_field fld", [&](RTRecord* h) { return RT_Record_set_field(h, 22, nullptr, &o.err); }},
        {"set_field err_out", [&](RTRecord* h) { return RT_Record_set_field(h, 22, fld, nullptr); }},
        {"set_fidfield fld", [&](RTRecord* h) { return RT_Record_set_fidfield(h, nullptr, &o.err); }},
        {"set_fidfield err_out", [&](RTRecord* h) { return RT_Record_set_fidfield(h, pair, nullptr); }},
        {"get value", [&](RTRecord* h) { return RT_Record_get(h, 22, nullptr, &o.num); }},
        {"get size", [&](RTRecord* h) { return RT_Record_get(h, 22, &o.text, nullptr); }},
        {"get_field", [&](RTRecord* h) { return RT_Record_get_field(h, 22, nullptr); }},
        {"begin", [&](RTRecord* h) { return RT_Record_begin(h, nullptr); }},
        {"end", [&](RTRecord* h) { return RT_Record_end(h, nullptr); }},
        {"get_by_idx fid", [&](RTRecord* h) { return RT_Record_get_by_idx(h, 0, nullptr, &o.text, &o.num); }},
        {"get_by_idx value",
         [&](RTRecord* h) { return RT_Record_get_by_idx(h, 0, &o.num2, nullptr, &o.num); }},
        {"get_by_idx len",
         [&](RTRecord* h) { return RT_Record_get_by_idx(h, 0, &o.num2, &o.text, nullptr); }},
        {"get_fidfield_by_idx", [&](RTRecord* h) { return RT_Record_get_fidfield_by_idx(h, 0, nullptr); }},
        {"count", [&](RTRecord* h) { return RT_Record_count(h, nullptr); }},
        {"exists", [&](RTRecord* h) { return RT_Record_exists(h, 22, nullptr); }},
        {"empty", [&](RTRecord* h) { return RT_Record_empty(h, nullptr); }},
        {"is_stale", [&](RTRecord* h) { return RT_Record_is_stale(h, nullptr); }},
        {"is_permissioned", [&](RTRecord* h) { return RT_Record_is_permissioned(h, nullptr); }},
        {"get_permissions value", [&](RTRecord* h) { return RT_Record_get_permissions(h, nullptr, &o.num); }},
        {"get_permissions len", [&](RTRecord* h) { return RT_Record_get_permissions(h, &o.text, nullptr); }},
        {"get_stale_reason value",
         [&](RTRecord* h) { return RT_Record_get_stale_reason(h, nullptr, &o.num); }},
        {"get_stale_reason len",
         [&](RTRecord* h) { return RT_Record_get_stale_reason(h, &o.text, nullptr); }},
        {"get_permissions_field", [&](RTRecord* h) { return RT_Record_get_permissions_field(h, nullptr); }},
        {"get_stale_reason_field", [&](RTRecord* h) { return RT_Record_get_stale_reason_field(h, nullptr); }},
        {"to_string text", [&](RTRecord* h) { return RT_Record_to_string(h, nullptr, &o.num); }},
        {"to_string len", [&](RTRecord* h) { return RT_Record_to_string(h, &o.string, nullptr); }},
        {"iterator_next none", [&](RTRecord*) { return RT_Record_field_iterator_next(nullptr); }},
        {"iterator_next unset", [&](RTRecord*) { return RT_Record_field_iterator_next(rec_it_new); }},
        {"iterator_get_field unset",
         [&](RTRecord*) { return RT_Record_field_iterator_get_field(rec_it_new, pair); }},
        {"iterator_get_field out",
         [&](RTRecord*) { return RT_Record_field_iterator_get_field(rec_it, nullptr); }},
        {"iterator_is_end unset",
         [&](RTRecord* h) { return RT_Record_field_iterator_is_end(rec_it_new, h, &o.flag); }},
        {"iterator_is_end out",
         [&](RTRecord* h) { return RT_Record_field_iterator_is_end(rec_it, h, nullptr); }},
        {"iterator_equals other",
         [&](RTRecord*) { return RT_Record_field_iterator_equals(rec_it, nullptr, &o.flag); }},
        {"iterator_equals out",
         [&](RTRecord*) { return RT_Record_field_iterator_equals(rec_it, rec_it, nullptr); }},
    };
    expect_refused(handle_cases, argument_cases, rec);
    o.expect_untouched();
    // A set_field whose err_out is NULL gets a usable fld, "7", for FID 22; were it stored, field
    // 22 would change from 12.5 to 7 in the record.
    EXPECT_EQ(text_of(*rec->ptr), before);
    // begin and end with a NULL or hollow record must leave the iterator unset as well as return
    // false.
    EXPECT_FALSE(rec_it_new->initialized);
    // Several refused getters had fld as their output; get_key, for one, would have put the 'I' of
    // IBM here.
    EXPECT_EQ(fld->ptr->ptr[0], '7');

    RT_Record_delete(nullptr);
    RT_Record_field_iterator_delete(nullptr);
}

// A departure from the rule that a refused call writes nothing: with a NULL handle the to_string
// functions set the length to -1 and leave the text pointer as it was. A caller that looks at the
// length alone sees an impossible value rather than 0.
TEST_F(MessageAndRecordNulls, ToStringOfNoHandleWritesMinusOne)
{
    // The unary plus turns each captureless lambda into a plain function pointer. The three
    // closures have different types, and the braced list needs a single element type to be looped
    // over.
    for (auto to_string : {+[](char**s, int*n) { return RT_Message_to_string(nullptr, s, n); },
                           +[](char**s, int*n) { return RT_Record_to_string(nullptr, s, n); },
                           +[](char**s, int*n) { return RT_Request_to_string(nullptr, s, n); }}) {
        char* text = nullptr;
        // Starts at 0 so the -1 has to come from the call.
        int len = 0;
        EXPECT_FALSE(to_string(&text, &len));
        EXPECT_EQ(len, -1);
        EXPECT_EQ(text, nullptr);
    }
}

TEST(NullArgumentsAlone, RequestFamily)
{
    RTRequest* req = RT_Request_new_args("EQ", "IBM", false, SYMBOL_TYPE_NATIVE, "o", "a");
    // The request is built with four non-empty texts, so a set call with NULL that cleared one of
    // them before refusing would change a text that had content.
    const std::string before = text_of(*req->ptr);
    Outs o;
    // RT_Request_to_string is again left to ToStringOfNoHandleWritesMinusOne; an entry here would
    // set o.num to -1 and fail expect_untouched.
    const std::vector<NullCase<RTRequest>> handle_cases = {
        {"set_service", [&](RTRequest* h) { return RT_Request_set_service(h, "S"); }},
        {"set_key", [&](RTRequest* h) { return RT_Request_set_key(h, "K"); }},
        {"set_options", [&](RTRequest* h) { return RT_Request_set_options(h, "O"); }},
        {"set_auth", [&](RTRequest* h) { return RT_Request_set_auth(h, "A"); }},
        {"set_snapshot", [&](RTRequest* h) { return RT_Request_set_snapshot(h, true); }},
        {"set_type", [&](RTRequest* h) { return RT_Request_set_type(h, REQUEST_TYPE_CANCEL); }},
        {"set_symbol_type", [&](RTRequest* h) { return RT_Request_set_symbol_type(h, SYMBOL_TYPE_ISIN); }},
        {"get_service", [&](RTRequest* h) { return RT_Request_get_service(h, &o.text, &o.num); }},
        {"get_key", [&](RTRequest* h) { return RT_Request_get_key(h, &o.text, &o.num); }},
        {"get_options", [&](RTRequest* h) { return RT_Request_get_options(h, &o.text, &o.num); }},
        {"get_auth", [&](RTRequest* h) { return RT_Request_get_auth(h, &o.text, &o.num); }},
        {"is_snapshot", [&](RTRequest* h) { return RT_Request_is_snapshot(h, &o.flag); }},
        {"is_extended_req", [&](RTRequest* h) { return RT_Request_is_extended_req(h, &o.flag); }},
        {"get_type", [&](RTRequest* h) { return RT_Request_get_type(h, &o.req_type); }},
        {"get_symbol_type", [&](RTRequest* h) { return RT_Request_get_symbol_type(h, &o.symbol_type); }},
    };
    // set_snapshot, set_type and set_symbol_type have no entry here: their arguments are passed by
    // value, so there is no pointer to withhold.
    const std::vector<NullCase<RTRequest>> argument_cases = {
        {"set_service", [&](RTRequest* h) { return RT_Request_set_service(h, nullptr); }},
        {"set_key", [&](RTRequest* h) { return RT_Request_set_key(h, nullptr); }},
        {"set_options", [&](RTRequest* h) { return RT_Request_set_options(h, nullptr); }},
        {"set_auth", [&](RTRequest* h) { return RT_Request_set_auth(h, nullptr); }},
        {"get_service text", [&](RTRequest* h) { return RT_Request_get_service(h, nullptr, &o.num); }},
        {"get_service len", [&](RTRequest* h) { return RT_Request_get_service(h, &o.text, nullptr); }},
        {"get_key text", [&](RTRequest* h) { return RT_Request_get_key(h, nullptr, &o.num); }},
        {"get_key len", [&](RTRequest* h) { return RT_Request_get_key(h, &o.text, nullptr); }},
        {"get_options text", [&](RTRequest* h) { return RT_Request_get_options(h, nullptr, &o.num); }},
        {"get_options len", [&](RTRequest* h) { return RT_Request_get_options(h, &o.text, nullptr); }},
        {"get_auth text", [&](RTRequest* h) { return RT_Request_get_auth(h, nullptr, &o.num); }},
        {"get_auth len", [&](RTRequest* h) { return RT_Request_get_auth(h, &o.text, nullptr); }},
        {"is_snapshot", [&](RTRequest* h) { return RT_Request_is_snapshot(h, nullptr); }},
        {"is_extended_req", [&](RTRequest* h) { return RT_Request_is_extended_req(h, nullptr); }},
        {"get_type", [&](RTRequest* h) { return RT_Request_get_type(h, nullptr); }},
        {"get_symbol_type", [&](RTRequest* h) { return RT_Request_get_symbol_type(h, nullptr); }},
        {"to_string text", [&](RTRequest* h) { return RT_Request_to_string(h, nullptr, &o.num); }},
        {"to_string len", [&](RTRequest* h) { return RT_Request_to_string(h, &o.string, nullptr); }},
    };
    expect_refused(handle_cases, argument_cases, req);
    o.expect_untouched();
    EXPECT_EQ(text_of(*req->ptr), before);
    RT_Request_delete(req);
    RT_Request_delete(nullptr);
}

// The map is loaded from a string rather than a file, so the test depends on nothing on disk; the
// "f.xml" in the tables belongs to calls that must be refused.
TEST(NullArgumentsAlone, FieldMapFamily)
{
    // One field, BID with FID 22, which is what the tables ask for by name, by FID and by index 0.
    // In the argument table the lookups would therefore succeed if the missing pointer were there.
    static const char xml[] = "<Fields><Field name=\"BID\" id=\"22\" type=\"4\"/></Fields>";
    // sizeof counts the terminating NUL of the array, and the - 1 drops it so that the map gets
    // the XML text alone.
    RTFieldMapHandle* map = RT_FieldMap_create_from_data(xml, sizeof xml - 1);
    ASSERT_NE(map->ptr, nullptr);
    Outs o;
    const std::vector<NullCase<RTFieldMapHandle>> handle_cases = {
        {"append_file", [&](RTFieldMapHandle* h) { return RT_FieldMap_append_file(h, "f.xml", &o.err); }},
        {"append_data",
         [&](RTFieldMapHandle* h) { return RT_FieldMap_append_data(h, xml, sizeof xml - 1, &o.err); }},
        {"get_name", [&](RTFieldMapHandle* h) { return RT_FieldMap_get_name(h, 22, &o.text); }},
        {"get_name_or_default",
         [&](RTFieldMapHandle* h) { return RT_FieldMap_get_name_or_default(h, 22, "?", &o.text); }},
        {"get_id", [&](RTFieldMapHandle* h) { return RT_FieldMap_get_id(h, "BID", &o.num); }},
        {"get_id_and_type",
         [&](RTFieldMapHandle* h) { return RT_FieldMap_get_id_and_type(h, "BID", &o.type, &o.num); }},
        {"get_type", [&](RTFieldMapHandle* h) { return RT_FieldMap_get_type(h, 22, &o.type); }},
        {"count", [&](RTFieldMapHandle* h) { return RT_FieldMap_count(h, &o.unum); }},
        {"get_name_by_idx", [&](RTFieldMapHandle* h) { return RT_FieldMap_get_name_by_idx(h, 0, &o.text); }},
        {"get_id_by_idx", [&](RTFieldMapHandle* h) { return RT_FieldMap_get_id_by_idx(h, 0, &o.num); }},
        {"get_type_by_idx", [&](RTFieldMapHandle* h) { return RT_FieldMap_get_type_by_idx(h, 0, &o.type); }},
    };
    // get_name_or_default must refuse a NULL default even though FID 22 has a name and the default
    // would not be needed. append_data with a NULL output is given valid XML, so the missing
    // output is the reason to refuse.
    const std::vector<NullCase<RTFieldMapHandle>> argument_cases = {
        {"append_file name",
         [&](RTFieldMapHandle* h) { return RT_FieldMap_append_file(h, nullptr, &o.err); }},
        {"append_file out",
         [&](RTFieldMapHandle* h) { return RT_FieldMap_append_file(h, "f.xml", nullptr); }},
        {"append_data data",
         [&](RTFieldMapHandle* h) { return RT_FieldMap_append_data(h, nullptr, 4, &o.err); }},
        {"append_data out",
         [&](RTFieldMapHandle* h) { return RT_FieldMap_append_data(h, xml, sizeof xml - 1, nullptr); }},
        {"get_name", [&](RTFieldMapHandle* h) { return RT_FieldMap_get_name(h, 22, nullptr); }},
        {"get_name_or_default default",
         [&](RTFieldMapHandle* h) { return RT_FieldMap_get_name_or_default(h, 22, nullptr, &o.text); }},
        {"get_name_or_default out",
         [&](RTFieldMapHandle* h) { return RT_FieldMap_get_name_or_default(h, 22, "?", nullptr); }},
        {"get_id name", [&](RTFieldMapHandle* h) { return RT_FieldMap_get_id(h, nullptr, &o.num); }},
        {"get_id out", [&](RTFieldMapHandle* h) { return RT_FieldMap_get_id(h, "BID", nullptr); }},
        {"get_id_and_type name",
         [&](RTFieldMapHandle* h) { return RT_FieldMap_get_id_and_type(h, nullptr, &o.type, &o.num); }},
        {"get_id_and_type type",
         [&](RTFieldMapHandle* h) { return RT_FieldMap_get_id_and_type(h, "BID", nullptr, &o.num); }},
        {"get_id_and_type out",
         [&](RTFieldMapHandle* h) { return RT_FieldMap_get_id_and_type(h, "BID", &o.type, nullptr); }},
        {"get_type", [&](RTFieldMapHandle* h) { return RT_FieldMap_get_type(h, 22, nullptr); }},
        {"count", [&](RTFieldMapHandle* h) { return RT_FieldMap_count(h, nullptr); }},
        {"get_name_by_idx", [&](RTFieldMapHandle* h) { return RT_FieldMap_get_name_by_idx(h, 0, nullptr); }},
        {"get_id_by_idx", [&](RTFieldMapHandle* h) { return RT_FieldMap_get_id_by_idx(h, 0, nullptr); }},
        {"get_type_by_idx", [&](RTFieldMapHandle* h) { return RT_FieldMap_get_type_by_idx(h, 0, nullptr); }},
    };
    expect_refused(handle_cases, argument_cases, map);
    o.expect_untouched();
    // The map is compared by its count rather than by a printed text. The field loaded at the
    // start is still the one it holds; an append that took in a new field would make this 2.
    EXPECT_EQ(map->ptr->count(), 1u);
    RT_FieldMap_destroy(map);
    RT_FieldMap_destroy(nullptr);
}

// Three small families share one test and one Outs. Their tables are run in turn, and the outputs
// are checked once after the last run, so a stray write from an earlier run shows up there.
TEST(NullArgumentsAlone, FieldFidFieldAndKeyCounterFamilies)
{
    RTField* f = RT_Field_new_args("42", 2);
    RTFidField* pair = RT_FidField_new_from_field(9, f);
    KeyCounter* kc = KeyCounter_new_from_args("ab", "1");
    RTFieldHandle hollow_field;
    Outs o;
    // FidField_data stands in this table because here its target field is the bad handle: pair is
    // live and h is the NULL or hollow output. The pair table below tests the same function from
    // the other side.
    const std::vector<NullCase<RTField>> field_handle_cases = {
        {"set_str", [&](RTField* h) { return RT_Field_set_str(h, "1", 1); }},
        {"str", [&](RTField* h) { return RT_Field_str(h, &o.text, &o.num); }},
        {"to_int", [&](RTField* h) { return RT_Field_to_int(h, &o.num); }},
        {"to_uint", [&](RTField* h) { return RT_Field_to_uint(h, &o.unum); }},
        {"to_double", [&](RTField* h) { return RT_Field_to_double(h, &o.dbl); }},
        {"to_int64", [&](RTField* h) { return RT_Field_to_int64(h, &o.i64); }},
        {"to_uint64", [&](RTField* h) { return RT_Field_to_uint64(h, &o.u64); }},
        {"empty", [&](RTField* h) { return RT_Field_empty(h, &o.flag); }},
        {"FidField_data", [&](RTField* h) { return RT_FidField_data(pair, h); }},
    };
    // The text 42 converts to each of the numeric types asked for, so the missing output is the
    // reason for these conversions to fail.
    const std::vector<NullCase<RTField>> field_argument_cases = {
        {"str text", [&](RTField* h) { return RT_Field_str(h, nullptr, &o.num); }},
        {"str size", [&](RTField* h) { return RT_Field_str(h, &o.text, nullptr); }},
        {"to_int", [&](RTField* h) { return RT_Field_to_int(h, nullptr); }},
        {"to_uint", [&](RTField* h) { return RT_Field_to_uint(h, nullptr); }},
        {"to_double", [&](RTField* h) { return RT_Field_to_double(h, nullptr); }},
        {"to_int64", [&](RTField* h) { return RT_Field_to_int64(h, nullptr); }},
        {"to_uint64", [&](RTField* h) { return RT_Field_to_uint64(h, nullptr); }},
        {"empty", [&](RTField* h) { return RT_Field_empty(h, nullptr); }},
    };
    expect_refused(field_handle_cases, field_argument_cases, f);

    // Here f is the output and the pair is what is missing; the check of f's text further down
    // shows that it still reads 42.
    const std::vector<NullCase<RTFidField>> pair_handle_cases = {
        {"fid", [&](RTFidField* h) { return RT_FidField_fid(h, &o.num); }},
        {"data", [&](RTFidField* h) { return RT_FidField_data(h, f); }},
    };
    // The field target is tried both as NULL and as a handle without its object, since
    // RT_FidField_data has to go through the handle to write into it.
    const std::vector<NullCase<RTFidField>> pair_argument_cases = {
        {"fid", [&](RTFidField* h) { return RT_FidField_fid(h, nullptr); }},
        {"data", [&](RTFidField* h) { return RT_FidField_data(h, nullptr); }},
        {"data hollow", [&](RTFidField* h) { return RT_FidField_data(h, &hollow_field); }},
    };
    expect_refused(pair_handle_cases, pair_argument_cases, pair);

    const std::vector<NullCase<KeyCounter>> kc_handle_cases = {
        {"get_key", [&](KeyCounter* h) { return KeyCounter_get_key(h, &o.text); }},
        {"get_counter", [&](KeyCounter* h) { return KeyCounter_get_counter(h, &o.text); }},
    };
    const std::vector<NullCase<KeyCounter>> kc_argument_cases = {
        {"get_key", [&](KeyCounter* h) { return KeyCounter_get_key(h, nullptr); }},
        {"get_counter", [&](KeyCounter* h) { return KeyCounter_get_counter(h, nullptr); }},
    };
    expect_refused(kc_handle_cases, kc_argument_cases, kc);

    o.expect_untouched();
    // The text is built from pointer and size, since a field view carries its length and need not
    // end in a NUL.
    EXPECT_EQ(std::string(f->ptr->ptr, f->ptr->size), "42");
    EXPECT_EQ(pair->ptr->fid, 9);

    // The swaps have no result: a missing target or view changes nothing.
    RT_Field_swap(nullptr, WOX::RT_Field("x", 1));
    // An empty view is not accepted as a swap partner: f keeps 42 instead of becoming empty.
    RT_Field_swap(f, WOX::RT_Field());
    RT_FidField_swap(nullptr, WOX::RT_FidField());
    EXPECT_EQ(std::string(f->ptr->ptr, f->ptr->size), "42");

    RT_Field_delete(nullptr);
    RT_FidField_delete(nullptr);
    KeyCounter_delete(nullptr);
    KeyCounter_delete(kc);
    RT_FidField_delete(pair);
    RT_Field_delete(f);
}

// Copies and moves from nothing give empty objects, never a crash.
TEST(NullArgumentsAlone, CopiesOfNothingAreEmpty)
{
    // A copy of nothing is a real handle with an object in its empty state, so it has to be
    // deleted like the others. This differs from KeyCounter_new_from_args, which gives NULL for a
    // missing text.
    RTMessage* msg = RT_Message_new_copy(nullptr);
    RTRecord* rec = RT_Record_new_copy(nullptr);
    RTRecord* rec_from_msg = RT_Record_new_from_msg(nullptr);
    RTRequest* req = RT_Request_new_copy(nullptr);
    // The FID is kept when the field is missing: the pair has 5 and no data, instead of falling
    // back to 0.
    RTFidField* pair = RT_FidField_new_from_field(5, nullptr);
    KeyCounter* copied = KeyCounter_new_copy(nullptr);
    // With no source to take from, the move must still give a handle with an object, since its
    // counter is read below.
    KeyCounter* moved = KeyCounter_new_move(nullptr);
    // The _impl functions take a pointer to the C++ object rather than a handle, so their NULL
    // case is separate from that of the copy functions above.
    RTMessage* from_impl = RT_Message_new_impl(nullptr);
    RTRecord* rec_from_impl = RT_Record_new_impl(nullptr);

    EXPECT_TRUE(msg->ptr->empty());
    EXPECT_TRUE(from_impl->ptr->empty());
    // Serves as the reference for the two other ways to make a record from nothing; their printed
    // forms must match it.
    const std::string blank = text_of(*rec->ptr);
    EXPECT_EQ(text_of(*rec_from_msg->ptr), blank);
    EXPECT_EQ(text_of(*rec_from_impl->ptr), blank);
    // An empty record still counts one field, so code cannot take a count of 0 as the sign of a
    // blank record.
    EXPECT_EQ(rec->ptr->count(), 1);
    EXPECT_STREQ(req->ptr->get_key(), "");
    // WATCH is the type a request has when none was given.
    EXPECT_EQ(req->ptr->get_type(), WOX::RT_Request::REQUEST_TYPE_WATCH);
    EXPECT_EQ(pair->ptr->fid, 5);
    EXPECT_FALSE(pair->ptr->data);
    EXPECT_STREQ(copied->ptr->get_key(), "");
    EXPECT_STREQ(moved->ptr->get_counter(), "");

    RT_Record_delete(rec_from_impl);
    RT_Message_delete(from_impl);
    KeyCounter_delete(moved);
    KeyCounter_delete(copied);
    RT_FidField_delete(pair);
    RT_Request_delete(req);
    RT_Record_delete(rec_from_msg);
    RT_Record_delete(rec);
    RT_Message_delete(msg);
}

} // namespace
