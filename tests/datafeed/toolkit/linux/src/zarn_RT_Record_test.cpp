/*
 * Puts RT_Record through three states: empty as default-constructed, a bare message after reset,
 * and an image built from an RT_Message. Test data enters through message(), is changed by set,
 * check_and_set, set_stale or apply, and is read back through value_of and the local helpers
 * key_of, fids_of and printed. The state decides the outcome of a call: a new fid is taken by a
 * bare message but refused by an image, and apply turns a bare message or an empty record into an
 * image. The tests build their own records and share no state.
 */
#include <zarn/detail/RT_Record.h>

#include "record_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using WOX::RT_Field;
using WOX::RT_FidField;
using WOX::RT_Message;
using WOX::RT_Record;
using zarn_test::message;
using zarn_test::value_of;

namespace {

// The size starts at -1 so that a get_key that failed to write it would make the string
// constructor throw instead of passing with a plausible length.
std::string key_of(const RT_Record& r)
{
    int size = -1;
    const char* key = r.get_key(&size);
    return std::string(key, size);
}

// Collects fids in iteration order without sorting, so comparisons against its result also check
// the order of the fields.
std::vector<int> fids_of(const RT_Record& r)
{
    std::vector<int> fids;
    for (RT_Record::const_iterator it = r.begin(); it != r.end(); ++it) fids.push_back(it->fid);
    return fids;
}

std::string printed(const RT_Record& r)
{
    std::ostringstream os;
    os << r;
    return os.str();
}

TEST(RT_Record, ImageListsFieldsInAscendingFidOrder)
{
    // The fields are handed over as 3, 1 and must be stored as 1, 3; index 1 therefore means fid
    // 3, not the second field supplied.
    RT_Record r(message("IBM", {{3, "three"}, {1, "one"}}));
    EXPECT_EQ(fids_of(r), (std::vector<int>{1, 3}));
    int fid = 0, size = 0;
    const char* v = r.get_by_idx(1, &fid, &size);
    EXPECT_EQ(fid, 3);
    EXPECT_EQ(std::string(v, size), "three");
    EXPECT_EQ(printed(r), "Key: IBM (NumFids = 2)\n"
                          "     {NOMAP}[1] Val = one Size=3\n"
                          "     {NOMAP}[3] Val = three Size=5\n");
}

TEST(RT_Record, OutOfRangeIndexGivesNothing)
{
    RT_Record r(message("K", {{7, "x"}}));
    // With one field, index 0 alone is valid. The values tried lie just below it, just above it
    // and far beyond.
    for (int idx : {-1, 1, 255}) {
        // Both outputs start at 9 so that the zeros below prove they were written on failure, not
        // left alone.
        int fid = 9, size = 9;
        EXPECT_EQ(r.get_by_idx(idx, &fid, &size), nullptr);
        EXPECT_EQ(fid, 0);
        EXPECT_EQ(size, 0);
        RT_FidField ff = r.get_by_idx(idx);
        EXPECT_EQ(ff.fid, 0);
        EXPECT_FALSE(ff.data);
    }
}

// A field with no bytes is still a field: it counts, exists and converts to true with size 0. An
// RT_Field that converts to false means the fid is absent, so callers must not use the size to
// test for presence.
TEST(RT_Record, ImageCountsEmptyFields)
{
    RT_Record r(message("K", {{5, ""}, {6, "v"}}));
    EXPECT_EQ(r.count(), 2);
    EXPECT_FALSE(r.empty());
    EXPECT_TRUE(r.exists(5));
    EXPECT_FALSE(r.exists(4));
    RT_Field f = r.get(5);
    EXPECT_TRUE(f);
    EXPECT_EQ(f.size, 0);
    EXPECT_FALSE(r.get(4));
}

TEST(RT_Record, KeyOfAnImageIsTheBytesWithTheirLength)
{
    RT_Record r(message("MSFT.O", {{1, "a"}}));
    int size = 0;
    const char* key = r.get_key(&size);
    EXPECT_EQ(size, 6);
    // The comparison covers exactly the six reported bytes and does not rely on a terminating NUL
    // after an image's key.
    EXPECT_EQ(std::memcmp(key, "MSFT.O", 6), 0);
    RT_Field k = r.get_key();
    EXPECT_EQ(std::string(k.ptr, k.size), "MSFT.O");
}

TEST(RT_Record, SetAndCheckAndSetOnAnImage)
{
    RT_Record r(message("K", {{1, "ab"}, {2, "c"}}));
    // The value grows from 2 to 19 bytes, so this also checks that the neighbouring field 2
    // survives when a value outgrows its old place.
    EXPECT_EQ(r.set(1, "a much longer value", 19), WOX::RT_NO_ERROR);
    EXPECT_EQ(value_of(r, 1), "a much longer value");
    EXPECT_EQ(value_of(r, 2), "c");
    // An image has a fixed set of fids: set replaces values and cannot add a field. Growing it
    // takes apply with expand true.
    EXPECT_EQ(r.set(3, "x", 1), WOX::RT_E_NOT_FOUND);
    // A null RT_Field is accepted without error but changes nothing, so the old "c" stays.
    EXPECT_EQ(r.set(2, RT_Field()), WOX::RT_NO_ERROR);
    EXPECT_EQ(value_of(r, 2), "c");
    EXPECT_EQ(r.set(RT_FidField(2, RT_Field("zz", 2))), WOX::RT_NO_ERROR);
    EXPECT_EQ(value_of(r, 2), "zz");
    // The result has three values: 1 when the stored bytes already match, 0 when they differed and
    // were replaced, -1 when the image lacks the fid.
    EXPECT_EQ(r.check_and_set(2, "zz", 2), 1);
    EXPECT_EQ(r.check_and_set(2, "zy", 2), 0);
    EXPECT_EQ(value_of(r, 2), "zy");
    EXPECT_EQ(r.check_and_set(9, "zy", 2), -1);
}

TEST(RT_Record, ResetThenApplyBuildsTheImageFromTheKey)
{
    struct Case {
        bool expand;
        std::vector<int> fids;
    };
    // The bare message left by reset has no fields, so apply with expand false finds nothing to
    // update and yields an image with none. With expand true both incoming fields arrive, sorted
    // to 5, 7.
    for (const Case& c : {Case{true, {5, 7}}, Case{false, {}}}) {
        RT_Record r(message("OLD", {{1, "a"}}));
        ASSERT_TRUE(r.reset("NEW", 3));
        // A bare message: NUL-terminated key, no fields.
        int size = 0;
        EXPECT_STREQ(r.get_key(&size), "NEW");
        EXPECT_EQ(size, 3);
        EXPECT_TRUE(r.empty());
        // The incoming key "OTHER" is ignored: the key given to reset wins.
        EXPECT_EQ(r.apply(message("OTHER", {{7, "seven"}, {5, "five"}}), c.expand), WOX::RT_NO_ERROR);
        EXPECT_EQ(key_of(r), "NEW");
        EXPECT_EQ(fids_of(r), c.fids) << c.expand;
        if (c.expand) {
            EXPECT_EQ(value_of(r, 7), "seven");
        }
    }
}

TEST(RT_Record, BareMessageTakesFieldsUntilTheFirstApply)
{
    RT_Record r;
    ASSERT_TRUE(r.reset("K", 1));
    // Unlike an image, a bare message accepts fids it has not seen, through set and check_and_set
    // alike.
    EXPECT_EQ(r.set(4, "four", 4), WOX::RT_NO_ERROR);
    EXPECT_EQ(r.check_and_set(2, "two", 3), 0);
    // Null data with a non-zero size is refused, and the count below shows that the refused call
    // added nothing.
    EXPECT_EQ(r.set(4, nullptr, 3), WOX::RT_E_INVAL);
    EXPECT_EQ(r.count(), 2);
    r.set_stale(true, "late", 4);
    EXPECT_TRUE(r.is_stale());
    // Without expand, fid 4 takes the new value, fid 9 is dropped because the bare message lacks
    // it, and fid 2 is kept although the update omits it.
    EXPECT_EQ(r.apply(message("K", {{4, "FOUR"}, {9, "nine"}}), false), WOX::RT_NO_ERROR);
    EXPECT_EQ(fids_of(r), (std::vector<int>{2, 4}));
    EXPECT_EQ(value_of(r, 4), "FOUR");
    EXPECT_EQ(value_of(r, 2), "two");
    // An ordinary update ends the stale state.
    EXPECT_FALSE(r.is_stale());
    // A second reset of a bare message starts it afresh.
    ASSERT_TRUE(r.reset("L", 1));
    // No apply happens between the two resets, so the second one works on a record that is already
    // a bare message.
    ASSERT_TRUE(r.reset("M", 1));
    EXPECT_EQ(key_of(r), "M");
    EXPECT_EQ(r.count(), 0);
}

TEST(RT_Record, StaleAndPermissionTexts)
{
    RT_Message m = message("K", {{1, "a"}});
    // A length of 200 would turn negative in a signed 8-bit value, so the size check below would
    // reveal such a narrowing.
    const std::string perms(200, 'p');
    m.set_permissions(perms.data(), int(perms.size()));
    m.set_stale(true, "feed down", 9);
    RT_Record r(m);
    EXPECT_TRUE(r.is_permissioned());
    RT_Field p = r.get_permissions();
    EXPECT_EQ(p.size, 200);
    EXPECT_EQ(std::string(p.ptr, p.size), perms);
    EXPECT_TRUE(r.is_stale());
    RT_Field s = r.get_stale_reason();
    EXPECT_EQ(std::string(s.ptr, s.size), "feed down");

    // An ordinary update clears the stale flag together with its reason, but the permissions stay
    // even though the update carries none.
    r.apply(message("K", {{1, "b"}}), true);
    EXPECT_FALSE(r.is_stale());
    EXPECT_FALSE(r.get_stale_reason());
    EXPECT_TRUE(r.is_permissioned());

    r.set_stale(true, "manual", 6);
    EXPECT_EQ(std::string(r.get_stale_reason().ptr, 6), "manual");
    r.set_stale(false, nullptr, 0);
    EXPECT_FALSE(r.is_stale());

    // Applying an error message leaves its text readable as the stale reason.
    RT_Message err = message("K", {});
    err.set_error(WOX::RT_E_NOT_FOUND, "no such", 7);
    r.apply(err, true);
    EXPECT_EQ(std::string(r.get_stale_reason().ptr, r.get_stale_reason().size), "no such");
}

TEST(RT_Record, IteratorsCompareByPositionOnly)
{
    RT_Record a(message("A", {{1, "x"}, {2, "y"}}));
    RT_Record b(message("B", {{3, "z"}}));
    // Equality looks at the index alone, so iterators of two different records compare equal.
    // Comparing against another record's end is therefore meaningful only when the counts agree.
    EXPECT_TRUE(RT_Record::const_iterator(&a, 1) == RT_Record::const_iterator(&b, 1));
    EXPECT_TRUE(a.begin() != a.end());
    RT_Record none(message("C", {}));
    EXPECT_TRUE(none.begin() == none.end());
    RT_Record::const_iterator it = a.begin();
    RT_Record::const_iterator before = it++;
    EXPECT_EQ(before->fid, 1);
    EXPECT_EQ(it->fid, 2);
    // Index 2 is one past the last of two fields; dereferencing there gives a field whose data is
    // false.
    EXPECT_EQ((++it).idx, 2);
    EXPECT_FALSE(it->data);
}

TEST(RT_Record, CopiesAndAssignmentsAreIndependentImages)
{
    RT_Record image(message("IMG", {{1, "one"}}));
    RT_Record bare;
    bare.reset("BARE", 4);
    bare.set(2, "two", 3);

    struct Case {
        const char* name;
        // Held by reference, so the later checks read the original record and would notice a
        // change made through a copy.
        const RT_Record& source;
        const char* key;
        int fid;
        const char* value;
    };
    const Case cases[] = {{"image", image, "IMG", 1, "one"}, {"message", bare, "BARE", 2, "two"}};
    for (const Case& c : cases) {
        RT_Record copy(c.source);
        EXPECT_EQ(key_of(copy), c.key) << c.name;
        EXPECT_EQ(value_of(copy, c.fid), c.value) << c.name;

        // Every kind of target: empty, bare message, image.
        RT_Record empty_target, bare_target, image_target(message("T", {{9, "nine"}}));
        bare_target.reset("X", 1);
        for (RT_Record* target : {&empty_target, &bare_target, &image_target}) {
            *target = c.source;
            EXPECT_EQ(key_of(*target), c.key) << c.name;
            EXPECT_EQ(fids_of(*target), std::vector<int>{c.fid}) << c.name;
            // Writing to the target must leave the source untouched; shared storage would show up
            // in the next check.
            target->set(c.fid, "changed", 7);
            EXPECT_EQ(value_of(c.source, c.fid), c.value) << c.name;
        }
    }
    RT_Record self(message("S", {{1, "s"}}));
    // Assigning through a reference makes the record its own source. An assignment that released
    // the old image before copying would lose the field.
    RT_Record& alias = self;
    self = alias;
    EXPECT_EQ(value_of(self, 1), "s");
}

TEST(RT_Record, EmptyRecordActsAsOneWithoutFields)
{
    const RT_Record empty;
    RT_Record copy(empty);
    RT_Record assigned(message("K", {{1, "a"}}));
    // Assigning an empty record discards the image held before, so both records in the loop must
    // behave alike.
    assigned = empty;
    for (RT_Record* r : {&copy, &assigned}) {
        EXPECT_TRUE(r->empty());
        EXPECT_EQ(r->count(), 0);
        EXPECT_FALSE(r->exists(1));
        int size = 5;
        EXPECT_EQ(r->get(1, &size), nullptr);
        EXPECT_EQ(size, 0);
        int fid = 5;
        EXPECT_EQ(r->get_by_idx(0, &fid, &size), nullptr);
        EXPECT_EQ(fid, 0);
        EXPECT_EQ(key_of(*r), "");
        // An empty record has nowhere to store a field or a stale state: set and check_and_set
        // report a missing fid, while set_stale is silently ignored.
        EXPECT_EQ(r->set(1, "a", 1), WOX::RT_E_NOT_FOUND);
        EXPECT_EQ(r->check_and_set(1, "a", 1), -1);
        r->set_stale(true, "x", 1);
        EXPECT_FALSE(r->is_stale());
        EXPECT_FALSE(r->is_permissioned());
        EXPECT_FALSE(r->get_permissions());
        EXPECT_FALSE(r->get_stale_reason());
        EXPECT_TRUE(r->begin() == r->end());
        EXPECT_EQ(printed(*r), "Key:  (NumFids = 0)\n");
    }
    // apply gives an empty record its first image.
    EXPECT_EQ(assigned.apply(message("N", {{2, "b"}}), false), WOX::RT_NO_ERROR);
    EXPECT_EQ(key_of(assigned), "N");
    EXPECT_EQ(value_of(assigned, 2), "b");
    assigned.clear();
    EXPECT_TRUE(assigned.empty());
}

TEST(RT_Record, ApplyExpandsOnlyWhenAsked)
{
    RT_Record r(message("K", {{1, "a"}}));
    r.apply(message("K", {{1, "b"}, {2, "c"}}), false);
    EXPECT_EQ(fids_of(r), std::vector<int>{1});
    EXPECT_EQ(value_of(r, 1), "b");
    // The update names fid 2 alone. Expanding adds it and leaves fid 1 at "b", so apply merges and
    // does not replace the image.
    r.apply(message("K", {{2, "c"}}), true);
    EXPECT_EQ(fids_of(r), (std::vector<int>{1, 2}));
    EXPECT_EQ(value_of(r, 1), "b");
    EXPECT_EQ(value_of(r, 2), "c");
}

}  // namespace
