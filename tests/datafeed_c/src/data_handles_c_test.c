/* The data-handle families driven from a C program linked against a shipped
 * shared library: what a C application sees, through the C headers alone. */

#include <KeyCounter_C.h>
#include <RT_FidField_C.h>
#include <RT_FieldMap_C.h>
#include <RT_Field_C.h>
#include <RT_Message_C.h>
#include <RT_Record_C.h>
#include <RT_Request_C.h>

#include "c_check.h"

#include <stdio.h>
#include <string.h>

/* Compares by length, since the getters return a pointer and a length and the text need not end
   there. The null and length tests come first so that memcmp gets a valid pointer and reads no
   more than len bytes. */
static int same_bytes(const char* p, int len, const char* want)
{
    return p != NULL && len == (int)strlen(want) && memcmp(p, want, (size_t)len) == 0;
}

/* The checks build on one another in a single message: later counts depend on what was appended
   and erased before, so the order matters. */
static void message_fields_and_texts(void)
{
    RTMessage* m = RT_Message_new();
    /* The start values are ones the first successful calls do not give, so an output that was not
       written is noticed. */
    rt_errno_c err = RT_E_UNKNOWN;
    const char* text = NULL;
    int len = -2;
    int fid = -2;
    int count = -1;
    bool flag = false;

    CHECK(m != NULL);
    CHECK(RT_Message_set_key(m, "IBM"));
    CHECK(RT_Message_get_key_len(m, &text, &len) && same_bytes(text, len, "IBM"));
    CHECK(RT_Message_set_str(m, 22, "12.5", &err) && err == RT_NO_ERROR);
    /* Only the given length counts: 4 of the 6 characters are taken, so the field becomes "13.0". */
    CHECK(RT_Message_append_str_len(m, 25, "13.0xx", 4, &err) && err == RT_NO_ERROR);
    /* 70000 is above 65535 and is refused. The function still returns true, as its arguments were
       usable; the refusal is in err, and the count stays at 2. */
    CHECK(RT_Message_append_str(m, 70000, "1", &err) && err == RT_E_INVAL);
    CHECK(RT_Message_count(m, &count) && count == 2);
    CHECK(RT_Message_get(m, 25, &text, &len) && same_bytes(text, len, "13.0"));
    /* A missing field is not a failed call: the result is true, and only the null text with length
       0 says that nothing was found. */
    CHECK(RT_Message_get(m, 99, &text, &len) && text == NULL && len == 0);
    /* Indexes start at 0 and follow the order in which fields were added, so 22 comes first. */
    CHECK(RT_Message_get_by_idx(m, 0, &fid, &text, &len) && fid == 22 && same_bytes(text, len, "12.5"));
    CHECK(RT_Message_exists(m, 22, &flag) && flag);
    /* Leaves field 25 alone in the message, which the count of 1 after the reset relies on. */
    CHECK(RT_Message_erase(m, 22) && RT_Message_exists(m, 22, &flag) && !flag);

    /* Flags: a new message is an aggregatable update. */
    CHECK(RT_Message_is_update(m, &flag) && flag);
    CHECK(RT_Message_set_response_flag(m, true) && RT_Message_is_response(m, &flag) && flag);
    CHECK(RT_Message_set_aggregatable(m, false) && RT_Message_is_aggregatable(m, &flag) && !flag);
    CHECK(RT_Message_set_stale(m, true, "late") && RT_Message_is_stale(m, &flag) && flag);
    CHECK(RT_Message_get_stale_reason(m, &text) && strcmp(text, "late") == 0);
    CHECK(RT_Message_set_error(m, RT_E_NOT_FOUND, "gone") && RT_Message_get_error(m, &err) &&
          err == RT_E_NOT_FOUND);
    /* Nothing closed the message directly; it counts as closed because of the error set just
       before. */
    CHECK(RT_Message_is_closed(m, &flag) && flag);
    CHECK(RT_Message_get_error_description(m, &text) && strcmp(text, "gone") == 0);
    /* The length again cuts the text: 2 of "ABCD" leaves "AB". */
    CHECK(RT_Message_set_permissions_len(m, "ABCD", 2) && RT_Message_get_permissions_len(m, &text, &len) &&
          same_bytes(text, len, "AB"));

    {
        /* Copied while the message is still stale, so that the reset below can show the two apart. */
        RTMessage* copy = RT_Message_new_copy(m);
        /* A reset puts the flags back but keeps the fields, so one remains. Removing the fields
           takes the clear below. */
        CHECK(RT_Message_reset(m) && RT_Message_count(m, &count) && count == 1);
        CHECK(RT_Message_is_stale(m, &flag) && !flag);
        CHECK(RT_Message_is_stale(copy, &flag) && flag); /* the copy is its own */
        CHECK(RT_Message_clear(m) && RT_Message_empty(m, &flag) && flag);
        RT_Message_delete(copy);
    }
    RT_Message_delete(m);
}

/* One field object serves first as a source for the message and then as a view that is pointed at
   other fields. */
static void message_views_and_iterators(void)
{
    RTMessage* m = RT_Message_new();
    RTField* fld = RT_Field_new_args("7", 1);
    RTFidField* pair = RT_FidField_new();
    RTMessage_field_iterator* it = RT_Message_field_iterator_new();
    RTMessage_field_iterator* end = RT_Message_field_iterator_new();
    rt_errno_c err = RT_E_UNKNOWN;
    const char* text = NULL;
    int len = 0;
    int fid = 0;
    int seen = 0;
    /* Starts true so that the false expected from the first comparison must have been written. */
    bool flag = true;

    CHECK(RT_Message_set_field(m, 3, fld, &err) && err == RT_NO_ERROR);
    CHECK(RT_Message_append_str(m, 4, "44", &err) && err == RT_NO_ERROR);

    /* An absent FID leaves the view as it was. */
    CHECK(RT_Message_get_fld(m, 99, fld) && RT_Field_str(fld, &text, &len) && same_bytes(text, len, "7"));
    CHECK(RT_Message_get_fld(m, 4, fld) && RT_Field_str(fld, &text, &len) && same_bytes(text, len, "44"));
    CHECK(RT_Message_get_fld_by_idx(m, 0, pair) && RT_FidField_fid(pair, &fid) && fid == 3);

    /* Iterators refuse to move until begin or end sets them. */
    CHECK(!RT_Message_field_iterator_next(it));
    /* Two iterators that were not set are not equal, not even to each other, though the comparison
       itself succeeds. */
    CHECK(RT_Message_field_iterator_equals(it, end, &flag) && !flag);
    CHECK(RT_Message_begin(m, it) && RT_Message_end(m, end));
    for (;;) {
        /* The end is tested before the field is read, because the end position has no field to
           give. */
        CHECK(RT_Message_field_iterator_is_end(it, m, &flag));
        /* The limit stops a walk that misses the end. Such a walk then fails the check for exactly
           2 steps instead of running on. */
        if (flag || seen > 10) break;
        CHECK(RT_Message_field_iterator_get_field(it, pair) && RT_FidField_fid(pair, &fid));
        CHECK(fid == (seen == 0 ? 3 : 4));
        CHECK(RT_Message_field_iterator_next(it));
        ++seen;
    }
    CHECK(seen == 2);
    CHECK(RT_Message_field_iterator_equals(it, end, &flag) && flag);

    {
        char* s = NULL;
        len = 0;
        /* The text is made for the caller, who has to give it back with RT_Message_delete_string. */
        CHECK(RT_Message_to_string(m, &s, &len) && s != NULL);
        /* This length includes the terminator, hence strlen plus one, unlike the lengths that the
           field getters return. */
        CHECK(s != NULL && len == (int)strlen(s) + 1 && strstr(s, "NumFids = 2") != NULL);
        RT_Message_delete_string(s);
        /* On failure the length is set to -1. The old pointer in s has been freed and must not be
           read again. */
        CHECK(!RT_Message_to_string(NULL, &s, &len) && len == -1);
    }

    RT_Message_field_iterator_delete(it);
    RT_Message_field_iterator_delete(end);
    RT_FidField_delete(pair);
    RT_Field_delete(fld);
    RT_Message_delete(m);
}

/* Records are images made from a message. Their fields can be overwritten but not added, and a
   copy goes its own way. */
static void records(void)
{
    RTMessage* m = RT_Message_new();
    RTRecord* blank = RT_Record_new();
    RTRecord* rec;
    RTRecord* copy;
    RTRecord_field_iterator* it = RT_Record_field_iterator_new();
    RTFidField* pair = RT_FidField_new();
    RTField* view = RT_Field_new();
    rt_errno_c err = RT_E_UNKNOWN;
    const char* text = NULL;
    int len = 0;
    int fid = 0;
    int count = 0;
    char* s = NULL;

    /* A record made from nothing, or from an empty message, holds one empty
     * field, FID 65535. */
    CHECK(RT_Record_count(blank, &count) && count == 1);
    CHECK(RT_Record_get_by_idx(blank, 0, &fid, &text, &len) && fid == 65535 && len == 0);
    rec = RT_Record_new_from_msg(m);
    CHECK(RT_Record_get_by_idx(rec, 0, &fid, &text, &len) && fid == 65535 && len == 0);
    CHECK(RT_Record_count(rec, &count) && count == 1);
    RT_Record_delete(rec);

    CHECK(RT_Message_set_key(m, "MSFT"));
    /* Set in the order 6, 3 on purpose: the iterator further down must still meet 3 first. */
    CHECK(RT_Message_set_str(m, 6, "101", &err) && RT_Message_set_str(m, 3, "Soft", &err));
    rec = RT_Record_new_from_msg(m);
    RT_Message_delete(m); /* the image is the record's own */
    /* The length place comes before the text place here, the other way round from the other
       getters in use. */
    CHECK(RT_Record_get_key_str(rec, &len, &text) && same_bytes(text, len, "MSFT"));
    CHECK(RT_Record_get_key(rec, view) && RT_Field_str(view, &text, &len) && same_bytes(text, len, "MSFT"));
    CHECK(RT_Record_get(rec, 6, &text, &len) && same_bytes(text, len, "101"));
    CHECK(RT_Record_set(rec, 6, "102", 3, &err) && err == RT_NO_ERROR);
    /* Setting does not add: FID 7 was not in the message, so the record reports it as not found. */
    CHECK(RT_Record_set(rec, 7, "1", 1, &err) && err == RT_E_NOT_FOUND);
    /* A null text with a length of 5 has no bytes to take, so it is refused and the field keeps
       "102". */
    CHECK(RT_Record_set(rec, 6, NULL, 5, &err) && err == RT_E_INVAL);

    /* Images list their fields in ascending FID order. */
    CHECK(RT_Record_begin(rec, it) && RT_Record_field_iterator_get_field(it, pair) &&
          RT_FidField_fid(pair, &fid) && fid == 3);

    /* Taken while field 6 is "102". The original then changes to "103", and the copy must still
       give the earlier value. */
    copy = RT_Record_new_copy(rec);
    CHECK(RT_Record_set(rec, 6, "103", 3, &err));
    CHECK(RT_Record_get(copy, 6, &text, &len) && same_bytes(text, len, "102"));
    /* Comparing with s itself requires the text to begin with this header, not merely to contain
       it. */
    CHECK(RT_Record_to_string(copy, &s, &len) && strstr(s, "Key: MSFT (NumFids = 2)") == s);
    /* Strings made from a record are given back through the message function too. */
    RT_Message_delete_string(s);

    RT_Record_field_iterator_delete(it);
    RT_FidField_delete(pair);
    RT_Field_delete(view);
    RT_Record_delete(copy);
    RT_Record_delete(rec);
    RT_Record_delete(blank);
}

static void requests(void)
{
    /* Null service and key are accepted and become empty texts, which the first checks confirm by
       length and content. */
    RTRequest* req = RT_Request_new(NULL, NULL);
    RTRequest* args = RT_Request_new_args("EQ", "IBM", true, SYMBOL_TYPE_ISIN, "opt", "secret");
    /* Both start with values that are not expected, so the types read below must come from the
       requests. */
    RTRequest_ReqType type = REQUEST_TYPE_LOGOUT;
    RTRequest_SymbolType symbol = SYMBOL_TYPE_UNKNOWN;
    const char* text = NULL;
    int len = -1;
    bool flag = false;
    char* s = NULL;

    CHECK(RT_Request_get_service(req, &text, &len) && len == 0 && strcmp(text, "") == 0);
    CHECK(RT_Request_get_key(req, &text, &len) && len == 0);
    CHECK(RT_Request_get_type(req, &type) && type == REQUEST_TYPE_WATCH);
    /* A key of the form service::symbols also sets the service: "NYSE::A,B" replaces the empty
       service with "NYSE". */
    CHECK(RT_Request_set_key(req, "NYSE::A,B") && RT_Request_get_service(req, &text, &len) &&
          strcmp(text, "NYSE") == 0);
    CHECK(RT_Request_is_extended_req(req, &flag) && flag);

    CHECK(RT_Request_is_snapshot(args, &flag) && flag);
    CHECK(RT_Request_get_symbol_type(args, &symbol) && symbol == SYMBOL_TYPE_ISIN);
    CHECK(RT_Request_get_auth(args, &text, &len) && len == 6);
    /* Snapshot and type belong together: switching the snapshot off turns the request back into a
       watch. */
    CHECK(RT_Request_set_snapshot(args, false) && RT_Request_get_type(args, &type) &&
          type == REQUEST_TYPE_WATCH);
    /* The text is meant for display, so it has to show the key but must leave out the
       authorisation text. */
    CHECK(RT_Request_to_string(args, &s, &len) && strstr(s, "IBM") != NULL && strstr(s, "secret") == NULL);
    RT_Message_delete_string(s);

    RT_Request_delete(args);
    RT_Request_delete(req);
}

static void field_maps(void)
{
    /* Has to stay an array: the size below is taken with sizeof, which for a pointer would give
       the pointer's size. The 1 taken off is the terminator. */
    static const char xml[] = "<Fields><Field name=\"BID\" id=\"22\" type=\"4\"/>"
                              "<Field name=\"NAME\" id=\"3\" type=\"2\"/></Fields>";
    RTFieldMapHandle* map = RT_FieldMap_create_from_data(xml, sizeof xml - 1);
    RTFieldMapHandle* missing = RT_FieldMap_create("/nonexistent/fields.xml");
    const char* name = NULL;
    int id = 0;
    unsigned int count = 0;
    FieldType type = RT_FieldType_Null;

    CHECK(RT_FieldMap_count(map, &count) && count == 2);
    CHECK(RT_FieldMap_get_name(map, 22, &name) && strcmp(name, "BID") == 0);
    /* An unknown id is no failure: the call returns true and gives an empty name, not a null one. */
    CHECK(RT_FieldMap_get_name(map, 23, &name) && strcmp(name, "") == 0);
    CHECK(RT_FieldMap_get_id_and_type(map, "NAME", &type, &id) && id == 3 && type == RT_FieldType_String);
    /* The index follows the order in the data, not the ids: BID with id 22 is listed before NAME
       with id 3, so it has index 0. */
    CHECK(RT_FieldMap_get_type_by_idx(map, 0, &type) && type == RT_FieldType_Price);

    /* A map that could not be read refuses everything but destroy. */
    CHECK(missing != NULL);
    CHECK(!RT_FieldMap_count(missing, &count));
    /* A failed load still gives a handle, not null, so it has to be destroyed like any other. */
    RT_FieldMap_destroy(missing);
    RT_FieldMap_destroy(map);
}

static void fields_and_key_counters(void)
{
    /* The length of 4 covers the blank, the sign and the two digits, so "xyz" is not part of the
       field. The conversions skip the blank and give -42. */
    RTField* f = RT_Field_new_args(" -42xyz", 4);
    RTFidField* pair;
    KeyCounter* kc = KeyCounter_new_from_args("abcdef", "17");
    KeyCounter* moved;
    const char* text = NULL;
    int i = 0;
    int64_t i64 = 0;
    double d = 0;
    bool flag = true;

    CHECK(RT_Field_to_int(f, &i) && i == -42);
    CHECK(RT_Field_to_int64(f, &i64) && i64 == -42);
    /* 2.5 can be held exactly in binary, so comparing with == is sound here. */
    CHECK(RT_Field_set_str(f, "2.5", 3) && RT_Field_to_double(f, &d) && d == 2.5);
    CHECK(RT_Field_empty(f, &flag) && !flag);
    pair = RT_FidField_new_from_field(22, f);
    CHECK(RT_FidField_fid(pair, &i) && i == 22);
    RT_FidField_delete(pair);

    CHECK(KeyCounter_new_from_args(NULL, "1") == NULL);
    /* The texts move to the new handle. The old one stays a valid, empty handle, can still be read
       and has to be deleted as well. */
    moved = KeyCounter_new_move(kc);
    CHECK(KeyCounter_get_key(moved, &text) && strcmp(text, "abcdef") == 0);
    CHECK(KeyCounter_get_counter(moved, &text) && strcmp(text, "17") == 0);
    CHECK(KeyCounter_get_key(kc, &text) && strcmp(text, "") == 0); /* given up */
    KeyCounter_delete(kc);
    KeyCounter_delete(moved);
    RT_Field_delete(f);
}

/* Each function makes and frees its own handles, so they do not depend on their order. The
   summary's result becomes the exit status of the program. */
int main(void)
{
    message_fields_and_texts();
    message_views_and_iterators();
    records();
    requests();
    field_maps();
    fields_and_key_counters();
    return check_summary();
}
