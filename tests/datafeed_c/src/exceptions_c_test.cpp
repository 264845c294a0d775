// Failures inside the library (out of memory, a text the object refuses)
// stop at the C boundary: a null handle or false, nothing half done.

#include <KeyCounter_C.h>
#include <RT_FieldMap_C.h>
#include <RT_Message_C.h>
#include <RT_Request_C.h>
#include <private/handles_c.h>

#include "counting_new.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Disarms the failing allocation however the test ends.
struct FailNext {
    FailNext() { counting_new::fail_next(); }
    ~FailNext() { counting_new::disarm(); }
};

const std::string kLong(200, 'k'); // longer than any in-place string

TEST(CBoundary, CreationFunctionsGiveNullWhenAllocationFails)
{
    {
        FailNext fail;
        EXPECT_EQ(RT_Message_new(), nullptr);
    }
    {
        FailNext fail;
        EXPECT_EQ(RT_Request_new("EQ", "IBM"), nullptr);
    }
    {
        FailNext fail;
        EXPECT_EQ(RT_Message_field_iterator_new(), nullptr);
    }
}

TEST(CBoundary, KeyCounterWithoutTextGivesNull)
{
    EXPECT_EQ(KeyCounter_new_from_args(nullptr, "1"), nullptr);
    EXPECT_EQ(KeyCounter_new_from_args("ab", nullptr), nullptr);
}

TEST(CBoundary, SettersReportFailureAndKeepTheOldValue)
{
    RTMessage* msg = RT_Message_new();
    RTRequest* req = RT_Request_new("EQ", "IBM");
    ASSERT_TRUE(RT_Message_set_key(msg, "IBM"));
    {
        FailNext fail;
        EXPECT_FALSE(RT_Message_set_key(msg, kLong.c_str()));
    }
    EXPECT_STREQ(msg->ptr->get_key(), "IBM");
    {
        FailNext fail;
        EXPECT_FALSE(RT_Request_set_options(req, kLong.c_str()));
    }
    EXPECT_STREQ(req->ptr->get_options(), "");
    RT_Request_delete(req);
    RT_Message_delete(msg);
}

TEST(CBoundary, FieldAppendThatCannotGrowSetsResourceError)
{
    RTMessage* msg = RT_Message_new();
    const std::string value(255, 'v');
    bool refused = false;
    for (int fid = 1; fid <= 254 && !refused; ++fid) {
        rt_errno_c err = RT_E_END;
        FailNext fail;
        if (!RT_Message_append_str_len(msg, fid, value.data(), 255, &err)) {
            refused = true;
            EXPECT_EQ(err, RT_E_RESOURCE);
            EXPECT_EQ(msg->ptr->count(), fid - 1);
        } else {
            EXPECT_EQ(err, RT_NO_ERROR);
        }
    }
    EXPECT_TRUE(refused); // the value buffer had to grow at some point
    RT_Message_delete(msg);
}

TEST(CBoundary, ToStringThatCannotAllocateWritesNothing)
{
    RTMessage* msg = RT_Message_new();
    ASSERT_TRUE(RT_Message_set_key(msg, kLong.c_str()));
    char* text = nullptr;
    int len = 7;
    {
        FailNext fail;
        EXPECT_FALSE(RT_Message_to_string(msg, &text, &len));
    }
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(len, 7);
    RT_Message_delete(msg);
}

// The map is made before its handle: a handle that cannot be allocated
// must not leave the map behind (the leak checker watches this one).
TEST(CBoundary, FieldMapHandleThatCannotBeAllocatedFreesItsMap)
{
    static const char xml[] = "<Fields><Field name=\"BID\" id=\"22\" type=\"4\"/></Fields>";
    const std::size_t start = counting_new::g_count;
    RTFieldMapHandle* probe = RT_FieldMap_create_from_data(xml, sizeof xml - 1);
    const std::size_t allocations = counting_new::g_count - start;
    ASSERT_NE(probe, nullptr);
    RT_FieldMap_destroy(probe);

    counting_new::g_fail_at = counting_new::g_count + allocations; // the handle's
    EXPECT_EQ(RT_FieldMap_create_from_data(xml, sizeof xml - 1), nullptr);
    counting_new::disarm();
}

} // namespace
