// What the handles hand out is the object's own: texts and views point into
// it, debug texts are its printed form, and the wrappers' copies are their
// own.

#include <RT_FidField_C.h>
#include <RT_Field_C.h>
#include <RT_Message_C.h>
#include <RT_Record_C.h>
#include <RT_Request_C.h>
#include <private/handles_c.h>

#include "record_fixtures.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

template <typename Object> std::string printed(const Object& object)
{
    std::ostringstream os;
    os << object;
    return os.str();
}

// The handle type and the function are both template parameters, so one check serves messages,
// records and requests. It needs a live handle, because the expected text is printed from h->ptr.
template <typename Handle, typename ToString> void expect_debug_text(Handle* h, ToString to_string)
{
    char* text = nullptr;
    int len = 0;
    ASSERT_TRUE(to_string(h, &text, &len));
    const std::string want = printed(*h->ptr);
    // The reported length counts the terminating NUL: a printed form of 40 characters must come
    // back with len 41, and the NUL sits at text[40].
    EXPECT_EQ(len, static_cast<int>(want.size()) + 1);
    EXPECT_EQ(std::string(text), want);
    EXPECT_EQ(text[len - 1], '\0');
    // The text was allocated for the caller, and this one function releases it for the record and
    // request texts too.
    RT_Message_delete_string(text);
}

TEST(HandleViews, DebugTextsAreThePrintedObjects)
{
    RTMessage* msg = RT_Message_new_impl(nullptr);
    *msg->ptr = zarn_test::message("IBM", {{22, "12.5"}, {25, "13"}});
    RTRecord* rec = RT_Record_new_from_msg(msg);
    RTRequest* req = RT_Request_new_args("EQ", "IBM", true, SYMBOL_TYPE_NATIVE, "o", "secret");

    expect_debug_text(msg, RT_Message_to_string);
    expect_debug_text(rec, RT_Record_to_string);
    expect_debug_text(req, RT_Request_to_string);

    RT_Request_delete(req);
    RT_Record_delete(rec);
    RT_Message_delete(msg);
}

TEST(HandleViews, ViewsPointIntoTheObject)
{
    WOX::RT_Message source = zarn_test::message("IBM", {{22, "12.5"}});
    RTMessage* msg = RT_Message_new_impl(&source);
    RTField* fld = RT_Field_new();
    RTFidField* pair = RT_FidField_new();
    const char* text = nullptr;
    int len = 0;

    source.set(22, "99"); // the handle holds a copy
    ASSERT_TRUE(RT_Message_get_fld(msg, 22, fld));
    // Comparing addresses, not characters, proves that the view points into the handle's message;
    // a copied text would read the same but fail here.
    EXPECT_EQ(fld->ptr->ptr, msg->ptr->get(22).ptr);
    ASSERT_TRUE(RT_Message_get(msg, 22, &text, &len));
    EXPECT_EQ(std::string(text, len), "12.5");

    // A FID/field pair is copied whole, even past the end.
    ASSERT_TRUE(RT_Message_get_fld_by_idx(msg, 0, pair));
    EXPECT_EQ(pair->ptr->fid, 22);
    ASSERT_TRUE(RT_Message_get_fld_by_idx(msg, 5, pair));
    // The message has one field, so index 5 is past the end. The call still succeeds and
    // overwrites the pair, replacing the 22 left by the previous call with 0.
    EXPECT_EQ(pair->ptr->fid, 0);
    EXPECT_FALSE(pair->ptr->data);

    // A field view copied out of an absent pair leaves the target alone.
    ASSERT_TRUE(RT_FidField_data(pair, fld));
    EXPECT_EQ(fld->ptr->ptr, msg->ptr->get(22).ptr);

    RT_FidField_delete(pair);
    RT_Field_delete(fld);
    RT_Message_delete(msg);
}

TEST(HandleViews, IteratorsAreEqualOnlyWhenBothAreSet)
{
    RTMessage* msg = RT_Message_new_impl(nullptr);
    *msg->ptr = zarn_test::message("K", {{1, "a"}});
    RTMessage_field_iterator* a = RT_Message_field_iterator_new();
    RTMessage_field_iterator* b = RT_Message_field_iterator_new();
    bool equal = true;

    // Two unset iterators compare successfully but not as equal. The flag starts true, so a call
    // that returned true without writing it would fail the next line.
    ASSERT_TRUE(RT_Message_field_iterator_equals(a, b, &equal));
    EXPECT_FALSE(equal);
    ASSERT_TRUE(RT_Message_end(msg, a));
    ASSERT_TRUE(RT_Message_field_iterator_equals(a, b, &equal));
    EXPECT_FALSE(equal);
    ASSERT_TRUE(RT_Message_begin(msg, b));
    ASSERT_TRUE(RT_Message_field_iterator_equals(a, b, &equal));
    EXPECT_FALSE(equal);
    ASSERT_TRUE(RT_Message_field_iterator_next(b));
    // With one field in the message, a single step from the beginning reaches the end position
    // held by a.
    ASSERT_TRUE(RT_Message_field_iterator_equals(a, b, &equal));
    EXPECT_TRUE(equal);

    RT_Message_field_iterator_delete(b);
    RT_Message_field_iterator_delete(a);
    RT_Message_delete(msg);
}

TEST(HandleViews, RecordIteratorWalksTheImage)
{
    // Fields go in as 30, 10, 20 and come out as 10, 20, 30, so the walk follows FID order, not
    // the order of the message.
    WOX::RT_Record image(zarn_test::message("K", {{30, "c"}, {10, "a"}, {20, "b"}}));
    RTRecord* rec = RT_Record_new_impl(&image);
    RTRecord_field_iterator* it = RT_Record_field_iterator_new();
    RTFidField* pair = RT_FidField_new();
    std::string walked;
    bool at_end = false;

    ASSERT_TRUE(RT_Record_begin(rec, it));
    // The bound of ten turns an iterator that misses its end into a failed comparison rather than
    // an endless loop; three fields need four rounds.
    for (int guard = 0; guard < 10; ++guard) {
        ASSERT_TRUE(RT_Record_field_iterator_is_end(it, rec, &at_end));
        if (at_end) break;
        ASSERT_TRUE(RT_Record_field_iterator_get_field(it, pair));
        walked += std::to_string(pair->ptr->fid) + "=" +
                  std::string(pair->ptr->data.ptr, pair->ptr->data.size) + " ";
        ASSERT_TRUE(RT_Record_field_iterator_next(it));
    }
    EXPECT_EQ(walked, "10=a 20=b 30=c ");

    RT_FidField_delete(pair);
    RT_Record_field_iterator_delete(it);
    RT_Record_delete(rec);
}

} // namespace
