// ctest-labels: threads
#include <zarn/Logger.h>
#include <zarn/detail/RT_Message.h>
#include <zarn/private/message_frames.h>
#include <zarn/private/message_short_set.h>

#include "counting_new.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace WOX;

namespace {

// Looks a field up by FID and cross-checks get against exists on the way, so each call tests both.
// An absent field comes back as "<absent>", which keeps it apart from a field that is present with
// an empty value.
std::string value_of(const RT_Message& m, int fid)
{
    int size = -1;
    const char* p = m.get(fid, &size);
    EXPECT_EQ(p != nullptr, m.exists(fid));
    return p ? std::string(p, static_cast<size_t>(size)) : "<absent>";
}

// (fid, value) in stored order, read through get_by_idx.
std::vector<std::pair<int, std::string>> fields_of(const RT_Message& m)
{
    // Walks the indexes 0 to count() - 1 rather than looking FIDs up, so duplicates appear one by
    // one and a broken look-up index can't hide a stored field.
    std::vector<std::pair<int, std::string>> out;
    for (int i = 0; i < m.count(); ++i) {
        int fid = -1, size = -1;
        const char* p = m.get_by_idx(i, &fid, &size);
        out.emplace_back(fid, std::string(p, static_cast<size_t>(size)));
    }
    return out;
}

// The body's bookkeeping agrees with its fields.
void expect_consistent(const RT_Message& m)
{
    // Reads the body directly, because slack and offsets don't show through the message's own
    // methods.
    const RT_MessageRep& r = *m.mb_rep;
    uint32_t sum = 0;
    // A field counts as its value length plus one byte, so "five" adds 5. The sum uses current
    // lengths and leaves slack out, which is why it is compared with data_size and not with
    // data.size().
    for (const auto& f : fields_of(m)) sum += 1 + static_cast<uint32_t>(f.second.size());
    EXPECT_EQ(sum, r.data_size);
    EXPECT_EQ(0, r.offsets[0]);
    // The offset after the last field marks the end of the value area, slack included. With no
    // fields it is offsets[0], so the area must then be empty.
    EXPECT_EQ(r.data.size(), r.offsets[r.num_fids]);
}

TEST(RT_Message, NewMessageIsAnEmptyAggregatableUpdate)
{
    RT_Message m;
    EXPECT_EQ(0, m.count());
    EXPECT_TRUE(m.empty());
    // Starting at -1 proves that the getter writes the length itself, even when the text is empty.
    int len = -1;
    EXPECT_STREQ("", m.get_key(&len));
    EXPECT_EQ(0, len);
    EXPECT_STREQ("", m.get_permissions(&len));
    EXPECT_EQ(0, len);
    EXPECT_TRUE(m.is_aggregatable());
    EXPECT_TRUE(m.is_update());
    EXPECT_EQ(0u, m.get_msg_time());
    EXPECT_EQ(0, m.get_tag());
    EXPECT_EQ(RT_NO_ERROR, m.get_error());
    EXPECT_EQ(0, m.flags);
    EXPECT_EQ(0u, m.mb_rep->data.capacity());  // no room until a field comes
}

TEST(RT_Message, FlagSettersSetAndClearTheirBit)
{
    // Pairs a setter with its getter and gives the bit expected after true and after false. Two
    // columns are needed because set_aggregatable works the other way round: true clears
    // MSG_NON_AGGREGATABLE and false sets it.
    struct Case {
        RT_Message& (RT_Message::*set)(bool);
        bool (RT_Message::*is)() const;
        uint8_t bit_when_true;
        uint8_t bit_when_false;
    };
    const Case cases[] = {
        {&RT_Message::set_aggregated, &RT_Message::is_aggregated, RT_Message::MSG_AGGREGATED, 0},
        {&RT_Message::set_complete, &RT_Message::is_complete, RT_Message::MSG_COMPLETE, 0},
        {&RT_Message::set_response_flag, &RT_Message::is_response, RT_Message::MSG_INITIAL, 0},
        {&RT_Message::set_close, &RT_Message::is_closed, RT_Message::MSG_CLOSED, 0},
        {&RT_Message::set_aggregatable, &RT_Message::is_aggregatable, 0, RT_Message::MSG_NON_AGGREGATABLE},
    };
    for (const Case& c : cases) {
        RT_Message m;
        m.flags = 0x80;  // other bits stay
        // Setters return the message itself, which is what lets calls be chained as in
        // set_key(...).set_permissions(...).
        EXPECT_EQ(&m, &(m.*c.set)(true));
        EXPECT_EQ(0x80 | c.bit_when_true, m.flags);
        EXPECT_TRUE((m.*c.is)());
        (m.*c.set)(false);
        EXPECT_EQ(0x80 | c.bit_when_false, m.flags);
        EXPECT_FALSE((m.*c.is)());
    }
    RT_Message m;
    // is_update is the opposite of the response flag: a message marked as a response stops being
    // an update.
    m.set_response_flag(true);
    EXPECT_FALSE(m.is_update());
    // set_tag is called through a const reference and returns that same object, so the tag must
    // remain changeable on a message that is otherwise const.
    const RT_Message& ro = m;
    EXPECT_EQ(&ro, &ro.set_tag(42));
    EXPECT_EQ(42, m.get_tag());
}

TEST(RT_Message, ErrorAlwaysClosesAndIsReportedOnlyWithACode)
{
    RT_Message m;
    m.set_error(RT_E_NOT_FOUND, "gone", 4);
    // Compared for equality, so set_error must raise both bits, closing the message as well, and
    // touch no other flag.
    EXPECT_EQ(RT_Message::MSG_ERROR | RT_Message::MSG_CLOSED, m.flags);
    EXPECT_EQ(RT_E_NOT_FOUND, m.get_error());
    int len = 0;
    EXPECT_STREQ("gone", m.get_error_description(&len));
    EXPECT_EQ(4, len);

    // Setting RT_NO_ERROR drops the error bit but leaves the message closed. The text is still
    // stored in the body, yet the getter hides it and reports length 0 because there is no error
    // code to go with it.
    m.set_error(RT_NO_ERROR, "x", 1);
    EXPECT_EQ(RT_Message::MSG_CLOSED, m.flags);
    EXPECT_EQ("x", m.mb_rep->rare().err_desc);
    EXPECT_STREQ("", m.get_error_description(&len));
    EXPECT_EQ(0, len);

    // Without a size argument the text's own length is used; the empty text must replace the "x"
    // stored before while the error bit comes back.
    m.set_error(RT_E_SHUTDOWN, "");
    EXPECT_TRUE(m.is_error());
    EXPECT_EQ("", m.mb_rep->rare().err_desc);
}

TEST(RT_Message, StaleAndPermissionTextsFollowTheirFlags)
{
    RT_Message m;
    int len = 0;
    m.set_stale(true, "r", 1);
    EXPECT_STREQ("r", m.get_stale_reason(&len));
    EXPECT_EQ(1, len);
    // Clearing the flag with a null reason leaves the stored "r" alone. The getter answers with an
    // empty text because it follows the flag, not the storage.
    m.set_stale(false, nullptr);
    EXPECT_FALSE(m.is_stale());
    EXPECT_STREQ("", m.get_stale_reason(&len));
    EXPECT_EQ(0, len);
    EXPECT_EQ("r", m.mb_rep->rare().stale_reason);
    m.set_stale(true, "later");
    EXPECT_STREQ("later", m.get_stale_reason());

    m.set_permissions("PE1");
    EXPECT_TRUE(m.is_permissioned());
    EXPECT_STREQ("PE1", m.get_permissions(&len));
    // The permissioned flag follows the text: an empty one clears it, with no separate setter
    // call.
    m.set_permissions("", 0);
    EXPECT_FALSE(m.is_permissioned());
    EXPECT_STREQ("", m.get_permissions(&len));

    // The second call replaces the first key. Its five bytes include a NUL in the middle, so the
    // length has to come from the argument; comparing six bytes also checks the terminator after
    // the key.
    m.set_key("IBM.N").set_key("AB\0CD", 5);
    EXPECT_EQ(0, std::memcmp("AB\0CD", m.get_key(&len), 6));
    EXPECT_EQ(5, len);
    m.set_key(nullptr, 3);  // nothing to read: an empty key
    EXPECT_STREQ("", m.get_key());
}

TEST(RT_Message, HoldsAtMost254Fields)
{
    RT_Message m;
    // Fills the message to its limit with FIDs 1 to 254, so the next new FID has to be refused.
    for (int i = 0; i < MAX_FIDS_PER_MSG; ++i) ASSERT_EQ(RT_NO_ERROR, m.append(i + 1, "v", 1));
    const auto before = fields_of(m);
    const size_t bytes = m.mb_rep->data.size();
    EXPECT_EQ(RT_E_LIMIT, m.append(999, "w", 1));
    // set on an absent FID has to add a field, so it meets the same limit as append. Both must
    // refuse before they touch the values or the index, as the comparisons below show.
    EXPECT_EQ(RT_E_LIMIT, m.set(999, "w", 1));
    EXPECT_EQ(before, fields_of(m));
    EXPECT_EQ(bytes, m.mb_rep->data.size());
    EXPECT_FALSE(m.exists(999));
    // The 14-byte value doesn't fit the one-byte slot, so the field is moved. Erasing first brings
    // the count from 254 to 253; appending first would run into the limit.
    EXPECT_EQ(RT_NO_ERROR, m.set(5, "a longer value", 14));  // present: erased before appended again
    EXPECT_EQ("a longer value", value_of(m, 5));
    expect_consistent(m);
}

TEST(RT_Message, InvalidFieldArgumentsChangeNothing)
{
    struct Case {
        int fid;
        const char* value;
        int size;
    };
    // One bad argument per row: a FID below and above the range, a negative size, a size one over
    // the 255-byte maximum, and a null value with a non-zero size.
    const Case cases[] = {{-1, "x", 1}, {MAX_FID + 1, "x", 1}, {7, "x", -1}, {7, "x", 256}, {7, nullptr, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fid) + "/" + std::to_string(c.size));
        RT_Message m;
        // FID 7 is already present, so a set that wrote before checking its arguments would damage
        // "old".
        m.append(7, "old", 3);
        const std::string big(300, 'b');
        // Only the 256-byte row takes the 300-byte buffer, so the claimed size is backed by real
        // memory. The null row has size 3 and keeps its null pointer.
        const char* value = c.size > 3 ? big.c_str() : c.value;
        EXPECT_EQ(RT_E_INVAL, m.append(c.fid, value, c.size));
        EXPECT_EQ(RT_E_INVAL, m.set(c.fid, value, c.size));
        EXPECT_EQ(1, m.count());
        EXPECT_EQ("old", value_of(m, 7));
        expect_consistent(m);
    }
    RT_Message m;
    // The accepted edges: the highest FID and FID 0, a null pointer when the size is 0, and a
    // value of exactly 255 bytes.
    EXPECT_EQ(RT_NO_ERROR, m.append(MAX_FID, nullptr, 0));
    EXPECT_EQ(RT_NO_ERROR, m.set(0, "", 0));
    EXPECT_EQ("", value_of(m, MAX_FID));
    EXPECT_EQ("", value_of(m, 0));
    EXPECT_EQ(RT_NO_ERROR, m.append(1, std::string(255, 'z').c_str(), 255));
    EXPECT_EQ(std::string(255, 'z'), value_of(m, 1));
}

TEST(RT_Message, DuplicateFidIsFoundThroughTheNewestIndexEntry)
{
    RT_Message m;
    // append doesn't look for an existing FID, so the second call adds a duplicate instead of
    // replacing the first.
    m.append(5, "abc", 3);
    m.append(5, "xy", 2);
    EXPECT_EQ(2, m.count());
    EXPECT_EQ("xy", value_of(m, 5));
    // erase removes the field that a look-up would find, here the newer "xy". The index must then
    // lead back to the older "abc".
    m.erase(5);
    EXPECT_EQ(1, m.count());
    EXPECT_EQ("abc", value_of(m, 5));
    expect_consistent(m);
}

TEST(RT_Message, FidsSharingAnIndexEntryAreBothFound)
{
    RT_Message m;
    m.append(1, "one", 3);
    // 1 and 513 lie 512 apart and share an index entry, so a look-up must compare the stored FID
    // and carry on to older fields when it differs.
    m.append(513, "five13", 6);
    m.append(65, "sixty5", 6);  // same filter bit as 1
    EXPECT_EQ("one", value_of(m, 1));
    EXPECT_EQ("five13", value_of(m, 513));
    EXPECT_EQ("sixty5", value_of(m, 65));
    EXPECT_EQ("<absent>", value_of(m, 1025));  // index entry and filter bit shared, FID absent
    // Equal to FID 1 in its low 16 bits, so a comparison cut down to 16 bits would wrongly match.
    // The negative -511 is likewise congruent to 1 modulo 512 and must not be found.
    EXPECT_EQ("<absent>", value_of(m, 1 + 65536));
    EXPECT_EQ("<absent>", value_of(m, -511));
    // Removes the newer of two fields that share an entry; FID 1 must stay reachable after the
    // index has been put right.
    m.erase(513);
    EXPECT_EQ("one", value_of(m, 1));
    EXPECT_EQ("<absent>", value_of(m, 513));
    m.erase(1);
    m.erase(1);  // absent: nothing
    EXPECT_EQ(1, m.count());
    EXPECT_EQ("sixty5", value_of(m, 65));
    expect_consistent(m);
}

TEST(RT_Message, SetOverwritesInPlaceWhileTheValueFitsItsSlot)
{
    RT_Message m;
    m.append(1, "first", 5);
    m.set(7, "abcd", 4);
    m.append(9, "last", 4);
    // The three fields count 6 + 5 + 5 = 16 bytes in data_size. Shortening "abcd" to "ab" brings
    // that to 14 while the value area keeps its length.
    const size_t bytes = m.mb_rep->data.size();
    const uint32_t compact = m.mb_rep->data_size;

    m.set(7, "ab", 2);
    EXPECT_EQ(bytes, m.mb_rep->data.size());  // slack left behind
    EXPECT_EQ(compact - 2, m.mb_rep->data_size);
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{1, "first"}, {7, "ab"}, {9, "last"}}), fields_of(m));

    m.set(7, "abcd", 4);  // the slot still holds 4
    EXPECT_EQ(bytes, m.mb_rep->data.size());
    // Leaves slack again before the move, so that the move has to drop the whole slot and not just
    // the two bytes in use. data_size then becomes 6 + 5 + 7 = 18.
    m.set(7, "ab", 2);
    m.set(7, "abcdef", 6);  // too long: moves to the end
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{1, "first"}, {9, "last"}, {7, "abcdef"}}), fields_of(m));
    expect_consistent(m);

    // Emptying "last" takes data_size from 18 to 14, and erasing the empty field takes off only
    // its one remaining byte, leaving 13. Subtracting the slot's full extent would be wrong.
    m.set(9, "", 0);
    m.erase(9);  // erasing a slot with slack keeps the compact size right
    expect_consistent(m);
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{1, "first"}, {7, "abcdef"}}), fields_of(m));
}

TEST(RT_Message, ValueTakenFromTheMessageItselfSurvivesTheEdit)
{
    RT_Message m;
    const std::string filler(200, 'f');
    m.append(1, "short", 5);
    m.append(2, filler.data(), 200);
    m.append(3, filler.data(), 200);
    int size = 0;
    const char* own = m.get(3, &size);
    // The first three fields take 6 + 201 + 201 = 408 bytes, and 201 more pass 512. The source
    // pointer refers to the block being replaced, so its bytes must be copied before that block is
    // freed.
    m.append(4, own, size);  // grows the value area past its 512 bytes
    EXPECT_EQ(filler, value_of(m, 4));
    own = m.get(4, &size);
    // Erasing FID 1 closes its gap and shifts the later values down, the source among them. The
    // pointer passed in is then out of date and the value has to be found at its new place.
    m.set(1, own, size);  // too long for its slot: erase moves the source, append re-reads it
    EXPECT_EQ(filler, value_of(m, 1));
    own = m.get(2, &size);
    m.set(4, own + 10, 20);  // fits in place: overlapping copy
    EXPECT_EQ(filler.substr(0, 20), value_of(m, 4));
    expect_consistent(m);
}

// Each allocation an edit makes is failed in turn: the message keeps the
// fields it had, readable and consistent.
TEST(RT_Message, FailedAllocationKeepsTheFieldsAsTheyWere)
{
    const std::string value(200, 'v');
    RT_Message big;
    // The 40-character texts are longer than the usual small-string buffers, so copying them
    // allocates and gives assignment more points at which it can fail.
    big.set_key(std::string(40, 'k').c_str()).set_permissions(std::string(40, 'p').c_str());
    big.mb_rep->rare_texts().originator_id = std::string(40, 'o');
    for (int fid = 1; fid <= 4; ++fid) big.append(fid, value.data(), 200);  // more values than 512 bytes

    struct Edit {
        const char* name;
        std::function<void(RT_Message&)> run;
    };
    const Edit edits[] = {
        {"assignment", [&](RT_Message& m) { m = big; }},
        {"set moving a field past the capacity", [&](RT_Message& m) { m.set(2, value.data(), 200); }},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.name);
        // nth picks which allocation of the edit fails, starting with the first. The loop ends
        // when the edit completes without throwing, meaning that it makes fewer than nth
        // allocations.
        for (size_t nth = 1;; ++nth) {
            // Stops the loop if an edit goes on throwing, which would otherwise never reach the
            // break.
            ASSERT_LT(nth, 10u);
            RT_Message m;
            // The values take 101 + 4 + 151 + 201 = 457 bytes, which fits in 512. Moving FID 2
            // with a 200-byte value needs 457 - 4 + 201 = 654, so that edit must grow the area.
            m.append(1, value.data(), 100);
            m.append(2, "two", 3);
            m.append(3, value.data(), 150);
            m.append(4, value.data(), 200);
            const auto before = fields_of(m);
            // Armed only after the message and the snapshot are built, so the count covers the
            // edit alone. If 57 allocations have been made and nth is 2, the 59th fails.
            counting_new::g_fail_at = counting_new::g_count + nth;
            bool threw = false;
            try {
                edit.run(m);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            // Must come before the checks, which allocate strings and vectors of their own and
            // would otherwise hit the planned failure.
            counting_new::disarm();
            if (!threw) break;
            SCOPED_TRACE(nth);
            EXPECT_EQ(before, fields_of(m));
            expect_consistent(m);
        }
    }
}

TEST(RT_Message, GetByIdxOutsideTheFieldsGivesNothing)
{
    RT_Message m;
    m.append(10, "v", 1);
    // One index below the range, the first one past the single field, and one far beyond. The
    // outputs must be set to 0, not left at their starting -1.
    for (int idx : {-1, 1, 255}) {
        int fid = -1, size = -1;
        EXPECT_EQ(nullptr, m.get_by_idx(idx, &fid, &size));
        EXPECT_EQ(0, fid);
        EXPECT_EQ(0, size);
    }
}

TEST(RT_Message, CopiesAreDeep)
{
    RT_Message m;
    m.set_key("K").set_permissions("P").set_stale(true, "S").set_error(RT_E_LIMIT, "E");
    m.tag = 9;
    m.mb_rep->rare_texts().originator_id = "feature";
    const std::string big(300, 'x');
    m.append(1, big.data(), 255);
    m.append(2, big.data(), 255);
    m.append(3, "three", 5);
    // Shortening "three" to "3" leaves four spare bytes in the slot, so the copies start from a
    // body whose data_size is smaller than its value area.
    m.set(3, "3", 1);  // slack travels too

    RT_Message copy(m);
    RT_Message assigned;
    // Gives the target a field of its own, which assignment must drop; exists(99) checks this
    // below.
    assigned.append(99, "gone", 4);
    assigned = m;
    // Changes the source after both copies were made. Storage shared with it would show up as
    // "changed" or as missing fields.
    m.clear();
    m.append(1, "changed", 7);
    for (const RT_Message* c : {&copy, &assigned}) {
        EXPECT_EQ(9, c->get_tag());
        EXPECT_EQ(RT_E_LIMIT, c->get_error());
        EXPECT_STREQ("K", c->get_key());
        EXPECT_STREQ("P", c->get_permissions());
        EXPECT_STREQ("S", c->get_stale_reason());
        EXPECT_STREQ("E", c->get_error_description());
        EXPECT_EQ("feature", c->mb_rep->rare().originator_id);
        EXPECT_EQ((std::vector<std::pair<int, std::string>>{{1, big.substr(0, 255)}, {2, big.substr(0, 255)}, {3, "3"}}),
                  fields_of(*c));
        EXPECT_FALSE(c->exists(99));
        expect_consistent(*c);
    }
    EXPECT_EQ(copy.mb_rep->data.size(), copy.mb_rep->data.capacity());  // a copy takes no more than it holds
    const RT_Message& same = copy;
    // Self-assignment through a reference: the fields must survive, so the old contents can't be
    // released before they have been read.
    copy = same;
    EXPECT_EQ(3, copy.count());
}

// Every form a message takes (on the stack, made with new, copied, made with
// its body in its own block) edits past its room, copies and is deleted on
// another thread than the one that made it.
TEST(RT_Message, EveryFormGrowsCopiesAndIsDeletedOnAnotherThread)
{
    RT_Message source;
    source.set_key("K").append(5, "five", 4);
    // The last message is made with room for one field of five bytes, which "five" and its extra
    // byte fill exactly on the next line. The 30 appends below then force it out of its original
    // block.
    std::vector<RT_Message*> made{new RT_Message(), new RT_Message(source), RT_MessageRep::new_message_with_room(1, 5)};
    made.back()->append(5, "five", 4);
    RT_Message on_stack(source);
    made.push_back(&on_stack);
    const std::string big(200, 'b');
    for (RT_Message* m : made) {
        for (int fid = 10; fid < 40; ++fid) EXPECT_EQ(RT_NO_ERROR, m->append(fid, big.c_str()));
        *m = RT_Message(*m);
        EXPECT_EQ(big, std::string(m->get(39).ptr, 200));
        expect_consistent(*m);
    }
    // Takes on_stack off the list, which is why it had to be pushed last. Deleting an object that
    // didn't come from new would be undefined behaviour.
    made.pop_back();
    // Capturing the list by reference is sound because join waits for the thread to finish.
    // Afterwards the pointers in it are dangling and must not be used.
    std::thread([&made] {
        for (RT_Message* m : made) delete m;
    }).join();
}

TEST(RT_Message, ClearDropsEverythingKeepingCapacityWhileResetKeepsFields)
{
    RT_Message m;
    const std::string big(255, 'x');
    for (int fid = 1; fid <= 4; ++fid) m.append(fid, big.data(), 255);
    m.set_key("K").set_error(RT_E_LIMIT, "E");
    m.tag = 3;
    // reset clears the tag, error, flags, key and error text but leaves the four fields in place;
    // clear, further down, drops the fields too.
    m.reset();
    EXPECT_EQ(0, m.tag);
    EXPECT_EQ(0, m.error);
    EXPECT_EQ(0, m.flags);
    EXPECT_STREQ("", m.get_key());
    EXPECT_EQ("", m.mb_rep->rare().err_desc);
    EXPECT_EQ(4, m.count());

    const size_t capacity = m.mb_rep->data.capacity();
    m.mb_rep->rare_texts().originator_id = "f";
    m.clear();
    EXPECT_TRUE(m.empty());
    EXPECT_FALSE(m.exists(1));
    // A filter left over from the old fields would still let look-ups through for FIDs that are
    // gone, so it must go back to zero with them.
    EXPECT_EQ(0, m.mb_rep->bloom_filter);
    EXPECT_EQ("", m.mb_rep->rare().originator_id);
    EXPECT_EQ(capacity, m.mb_rep->data.capacity());
    m.append(2, "after", 5);
    EXPECT_EQ("after", value_of(m, 2));
    expect_consistent(m);
}

TEST(RT_Message, FieldViewsDistinguishAbsentFromEmpty)
{
    RT_Message m;
    // A default RT_Field stands for no value: append accepts it, adds nothing and reports no
    // error. A field made from "" with size 0 is a real, empty value and is stored.
    EXPECT_EQ(RT_NO_ERROR, m.append(3, RT_Field()));
    EXPECT_EQ(0, m.count());
    EXPECT_EQ(RT_NO_ERROR, m.append(RT_FidField(3, RT_Field("", 0))));
    EXPECT_TRUE(m.exists(3));
    EXPECT_TRUE(static_cast<bool>(m.get(3)));
    EXPECT_TRUE(m.get(3).empty());
    EXPECT_FALSE(static_cast<bool>(m.get(4)));

    EXPECT_EQ(RT_NO_ERROR, m.set(RT_FidField(4, RT_Field("12.5", 4))));
    EXPECT_DOUBLE_EQ(12.5, m.get(4).to_double());
    EXPECT_EQ(RT_E_INVAL, m.set(4, RT_Field("x", -2)));
    // With set, the same absent value removes the field, so afterwards only FID 4 is left.
    EXPECT_EQ(RT_NO_ERROR, m.set(3, RT_Field()));  // erases
    EXPECT_FALSE(m.exists(3));
    EXPECT_EQ(1, m.count());

    const RT_FidField past = m.get_by_idx(1);
    EXPECT_EQ(0, past.fid);
    EXPECT_FALSE(static_cast<bool>(past.data));
}

TEST(RT_Message, IteratorVisitsFieldsInStoredOrder)
{
    RT_Message m;
    // The FIDs are added out of numeric order, so an iterator that sorted them would fail the
    // comparison with fields_of.
    m.append(30, "c", 1);
    m.append(10, "a", 1);
    m.append(20, "", 0);
    std::vector<std::pair<int, std::string>> seen;
    for (RT_Message::const_iterator it = m.begin(); it != m.end(); it++)
        seen.emplace_back(it->fid, std::string((*it).data.ptr, static_cast<size_t>(it->data.size)));
    EXPECT_EQ(fields_of(m), seen);

    RT_Message::const_iterator it = m.begin();
    EXPECT_EQ(10, (++it)->fid);
    // Post-increment returns the old position: before stays at FID 10 while the iterator itself
    // moves on to 20.
    const RT_Message::const_iterator before = it++;
    EXPECT_EQ(10, before->fid);
    EXPECT_EQ(20, it->fid);
    EXPECT_TRUE(++it == m.end());
    // The end position can still be read here and gives FID 0 with absent data, in line with
    // get_by_idx past the last field.
    EXPECT_EQ(0, it->fid);
    EXPECT_FALSE(static_cast<bool>(it->data));

    RT_Message full;
    for (int fid = 1; fid <= MAX_FIDS_PER_MSG; ++fid) full.append(fid, "v", 1);
    // A default iterator must differ from end() even at the maximum of 254 fields, where the end
    // index is at its largest.
    EXPECT_TRUE(RT_Message::const_iterator() != full.end());
    EXPECT_TRUE(RT_Message().begin() == RT_Message().end());
}

TEST(RT_Message, BodyPoolIsNotKeptAndSaysSo)
{
    zarn_test::TempDir dir;
    ASSERT_EQ(0, Logger::open(dir.file("log"), false));
    EXPECT_EQ(0u, RT_MessageRep::rep_freelist_size());
    EXPECT_EQ(0u, RT_MessageRep::rep_freelist_total_size(true));
    // Closed before the file is read, so that the log's output is complete by then.
    Logger::close();
    const std::string log = zarn_test::read_file(dir.file("log"));
    EXPECT_NE(std::string::npos, log.find("WARN")) << log;
    EXPECT_NE(std::string::npos, log.find("free list is not maintained on this platform")) << log;
}

// Bytes from this field's offset to the next one, slack included. The index must be below count(),
// as the entry after it is read too. An extent of 5 takes a value of up to 4 bytes.
size_t slot_extent(const RT_Message& m, int i)
{
    return static_cast<size_t>(m.mb_rep->offsets[i + 1] - m.mb_rep->offsets[i]);
}

// Random edits against a plain list: stored order, values and the body's
// bookkeeping must agree after every step.
TEST(RT_Message, RandomEditsMatchAPlainList)
{
    // The fixed seed makes a failing step number reproducible from run to run.
    std::mt19937 rng(20240611);
    RT_Message m;
    std::vector<std::pair<int, std::string>> model;
    for (int step = 0; step < 20000; ++step) {
        // The range passes 512, so pairs such as 3 and 515 meet in one index entry. Two of the
        // three operations add an absent FID, which also drives the message to its limit of 254
        // fields.
        const int fid = static_cast<int>(rng() % 700);  // many index and filter collisions
        const std::string value(rng() % 40, static_cast<char>('a' + step % 26));
        auto it = model.begin();
        while (it != model.end() && it->first != fid) ++it;
        switch (rng() % 3) {
        case 0:  // set
            if (it == model.end()) {
                if (model.size() == MAX_FIDS_PER_MSG) {
                    // A refused set must leave the message as it was; the comparison after the
                    // switch checks that against the untouched list.
                    ASSERT_EQ(RT_E_LIMIT, m.set(fid, value.data(), static_cast<int>(value.size())));
                    break;
                }
                model.emplace_back(fid, value);
            } else if (slot_extent(m, static_cast<int>(it - model.begin())) > value.size()) {
                // The value fits, so the field keeps its position. The extent has to be read from
                // the message before set runs, as the plain list knows nothing of slack left by
                // earlier edits.
                it->second = value;
            } else {
                // Too long for its slot: the field goes to the end of the order, as set does by
                // erasing and appending.
                model.erase(it);
                model.emplace_back(fid, value);
            }
            ASSERT_EQ(RT_NO_ERROR, m.set(fid, value.data(), static_cast<int>(value.size())));
            break;
        case 1:  // erase
            if (it != model.end()) model.erase(it);
            m.erase(fid);
            break;
        default:  // append of an absent FID
            // Present FIDs are skipped because the list's search stops at the first match, while a
            // look-up in the message finds the newest duplicate.
            if (it != model.end() || model.size() == MAX_FIDS_PER_MSG) break;
            model.emplace_back(fid, value);
            ASSERT_EQ(RT_NO_ERROR, m.append(fid, value.data(), static_cast<int>(value.size())));
        }
        ASSERT_EQ(model, fields_of(m)) << "step " << step;
        // Also looks up the field stored first. For an empty message it asks for FID 1000, which
        // lies outside the 0 to 699 in use and must be absent.
        ASSERT_EQ(model.empty() ? "<absent>" : model.front().second, value_of(m, model.empty() ? 1000 : model.front().first));
        expect_consistent(m);
        if (step % 5000 == 4999) {
            // Clearing after each 5000 steps makes the next round start from an empty message that
            // has already been used and grown.
            m.clear();
            model.clear();
        }
    }
}

// Two bodies alike to the byte: fields, slots (slack included), wire form,
// and what a look-up of each FID finds.
void expect_same_body(const RT_Message& a, const RT_Message& b)
{
    ASSERT_EQ(fields_of(a), fields_of(b));
    // Runs up to and including count(), so the offset that closes the last slot is compared too.
    for (int i = 0; i <= a.count(); ++i) ASSERT_EQ(a.mb_rep->offsets[i], b.mb_rep->offsets[i]) << "offset " << i;
    ASSERT_EQ(a.mb_rep->data_size, b.mb_rep->data_size);
    ASSERT_EQ(a.size(), b.size());
    std::vector<char> wire_a(a.size()), wire_b(b.size());
    unsigned int written_a = 0, written_b = 0;
    // The buffers are sized by size(), so that result must cover everything serialize writes.
    ASSERT_EQ(RT_NO_ERROR, a.serialize(wire_a.data(), &written_a));
    ASSERT_EQ(RT_NO_ERROR, b.serialize(wire_b.data(), &written_b));
    ASSERT_EQ(wire_a, wire_b);
    for (const auto& f : fields_of(a)) ASSERT_EQ(value_of(a, f.first), value_of(b, f.first)) << "FID " << f.first;
}

// The short set against set, step by step on two bodies edited alike:
// absent and present FIDs, duplicates, index and filter collisions, erased
// fields, values that fit their slot and values that do not.
TEST(RT_Message, ShortSetLeavesWhatSetLeaves)
{
    std::mt19937 rng(77);
    RT_Message by_set, by_short;
    for (int step = 0; step < 20000; ++step) {
        const int fid = static_cast<int>(rng() % 300);
        // Yields 0 to 9 digits: substr cuts the number at a random length and simply returns all
        // of it when the cut lies beyond its end.
        const std::string value = std::to_string(rng() % 1000000000u).substr(0, rng() % 11);
        const int size = static_cast<int>(value.size());
        switch (rng() % 4) {
        case 0:
        case 1:
            // The return codes are compared as well, so a refusal at the field limit has to be the
            // same on both sides.
            ASSERT_EQ(by_set.set(fid, value.data(), size), set_short_field(by_short, fid, value.data(), size));
            break;
        case 2:
            by_set.erase(fid);
            by_short.erase(fid);
            break;
        default:
            // Appends without checking for the FID, which is how duplicates get into both bodies.
            ASSERT_EQ(by_set.append(fid, value.data(), size), by_short.append(fid, value.data(), size));
        }
        expect_same_body(by_set, by_short);
        // A failed ASSERT in the helper only leaves the helper, so the test has to check for it
        // here to stop and name the step.
        if (::testing::Test::HasFatalFailure()) FAIL() << "step " << step;
        expect_consistent(by_short);
        if (step % 2000 == 1999) {
            by_set.clear();
            by_short.clear();
        }
    }
}

// A received message keeps room for one more short field: the short set
// writes it there, and again over its own value, as set does.
TEST(RT_Message, ShortSetOfAReceivedMessageMatchesSet)
{
    RT_Message sent;
    sent.append(1, "A");
    sent.append(520, "ORD17");
    sent.append(100, "1.5");
    std::vector<char> wire(sent.size());
    unsigned int written = 0;
    ASSERT_EQ(RT_NO_ERROR, sent.serialize(wire.data(), &written));
    rt_errno rc = RT_NO_ERROR;
    // Both messages are decoded from the same bytes, so they start alike, and each unique_ptr owns
    // and deletes its own.
    std::unique_ptr<RT_Message> by_set(decode_new_message(wire.data(), written, 1, &rc));
    std::unique_ptr<RT_Message> by_short(decode_new_message(wire.data(), written, 1, &rc));
    ASSERT_TRUE(by_set && by_short);
    // Remembers where the values live; an unchanged address after a set shows that the body wasn't
    // moved to a larger block.
    const unsigned char* values = by_short->mb_rep->data.data();
    // The longest value comes first and creates field 150. The shorter ones, the empty one
    // included, then fit in its ten-byte slot and are written in place.
    for (const char* position : {"1234567890", "7", "", "42"}) {
        const int size = static_cast<int>(std::strlen(position));
        ASSERT_EQ(RT_NO_ERROR, by_set->set(150, position, size));
        ASSERT_EQ(RT_NO_ERROR, set_short_field(*by_short, 150, position, size));
        expect_same_body(*by_set, *by_short);
        EXPECT_EQ(values, by_short->mb_rep->data.data()) << "the body's block stays";
    }
    // No room left for another field: it grows as set grows it.
    ASSERT_EQ(RT_NO_ERROR, by_set->set(250, "3", 1));
    ASSERT_EQ(RT_NO_ERROR, set_short_field(*by_short, 250, "3", 1));
    expect_same_body(*by_set, *by_short);
    // A value from the message itself and invalid arguments are set's.
    const RT_Field code = by_short->get(520);
    // The source points into the message being edited. Its five bytes fit the slot of field 150,
    // and the pointer was fetched after the growth above, so it is still valid here.
    EXPECT_EQ(RT_NO_ERROR, set_short_field(*by_short, 150, code.ptr, code.size));
    EXPECT_EQ("ORD17", value_of(*by_short, 150));
    EXPECT_EQ(RT_E_INVAL, set_short_field(*by_short, -1, "1", 1));
    // A null value with a non-zero size is refused although field 150 exists and one byte would
    // fit its slot.
    EXPECT_EQ(RT_E_INVAL, set_short_field(*by_short, 150, nullptr, 1));
}

}  // namespace
