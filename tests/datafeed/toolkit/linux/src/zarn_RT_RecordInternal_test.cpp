// ctest-labels: threads
#include <zarn/Logger.h>
#include <zarn/detail/Lock.h>
#include <zarn/detail/RT_FieldMap.h>
#include <zarn/private/RT_RecordInternal.h>
#include <zarn/sys/mutex.h>

#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace WOX;

namespace {

// Builds test messages: M("IBM").f(10, "x").stale("down").
struct M {
    // With no key given the message carries an empty one. Updates are built that way, and applying
    // them leaves the image's own key in place.
    explicit M(const std::string& key = "") { msg.set_key(key.data(), static_cast<int>(key.size())); }
    M& f(int fid, const std::string& value)
    {
        // EXPECT rather than ASSERT, because ASSERT returns void and cannot be used in a function
        // that returns a value. A refused append is reported and the chain goes on.
        EXPECT_EQ(RT_NO_ERROR, msg.append(fid, value.data(), static_cast<int>(value.size())));
        return *this;
    }
    // Fields first..last, each with the value `value`.
    M& range(int first, int last, const std::string& value)
    {
        // An empty range, such as 1 to 0, adds nothing. The cases with zero fields rely on that.
        for (int fid = first; fid <= last; ++fid) f(fid, value);
        return *this;
    }
    M& stale(const std::string& reason)
    {
        // An empty reason still marks the message stale, which differs from never calling this.
        msg.set_stale(true, reason.data(), static_cast<int>(reason.size()));
        return *this;
    }
    M& error(const std::string& descr)
    {
        msg.set_error(RT_E_NOT_FOUND, descr.data(), static_cast<int>(descr.size()));
        return *this;
    }
    M& perms(const std::string& text)
    {
        msg.set_permissions(text.data(), static_cast<int>(text.size()));
        return *this;
    }
    RT_Message msg;
};

// A null pointer gets its own text, so an absent value never compares equal to a present but empty
// one.
std::string text_of(const char* p, int n) { return p ? std::string(p, static_cast<size_t>(n)) : "<null>"; }

// The value of a FID of an image or message, "<null>" when absent.
template <typename T>
std::string value_of(const T& holder, int fid)
{
    int len = 0;
    const char* p = holder.get(fid, &len);
    return text_of(p, len);
}

// The layout holds together: slots follow the key back to back, each large
// enough for its value, and end at `used`, within `cap`.
void expect_consistent(const RT_RecordInternal& rec)
{
    // A record with n fields has n + 1 offsets, the last being the end of the last slot. With key
    // "K" and values "aaaa", "b" and "", a fresh image has offsets 1, 6, 8 and 9, and `used` is 9.
    const unsigned n = rec.num_fids();
    EXPECT_EQ(rec.key_size, rec.offsets[0]);
    EXPECT_EQ(rec.used, rec.offsets[n]);
    EXPECT_LE(rec.used, rec.cap);
    for (unsigned i = 0; i < n; ++i) {
        // Strictly less, since even an empty value takes a slot of one byte, the one for its
        // length.
        EXPECT_LT(rec.offsets[i], rec.offsets[i + 1]);
        // A slot starts with a byte holding the value's length, followed by the value. The slot
        // may be longer than both together when a shorter value has replaced a longer one.
        EXPECT_LE(1u + rec.data[rec.offsets[i]], unsigned(rec.offsets[i + 1] - rec.offsets[i]));
        if (i) {
            // Strictly ascending FIDs also mean that no FID appears twice.
            EXPECT_LT(rec.schema->fids[i - 1], rec.schema->fids[i]);
        }
    }
}

// "KEY|fid=value|...|stale=...|perm=...|upds=N": what a reader sees.
std::string describe(const RT_RecordInternal& rec)
{
    // The layout is checked on each call, so a test that compares this text also checks the
    // offsets at that point.
    expect_consistent(rec);
    int len = 0;
    const char* key = rec.get_key(&len);
    std::string out(key, static_cast<size_t>(len));
    for (unsigned i = 0; i < rec.num_fids(); ++i) {
        int fid = 0;
        const char* value = rec.get_by_idx(static_cast<int>(i), &fid, &len);
        out += "|" + std::to_string(fid) + "=" + text_of(value, len);
        int by_fid = -1;
        // Compares addresses, not text: lookup by index and lookup by FID must lead to the same
        // bytes in the block.
        EXPECT_EQ(value, rec.get(fid, &by_fid));
        EXPECT_EQ(len, by_fid);
    }
    // The flag decides, not the text, so a stale record with an empty reason prints "|stale=" and
    // one that is not stale prints nothing.
    if (rec.is_stale()) {
        const char* reason = rec.get_stale_reason(&len);
        out += "|stale=" + text_of(reason, len);
    }
    if (rec.is_permissioned()) {
        const char* perms = rec.get_permissions(&len);
        out += "|perm=" + text_of(perms, len);
    }
    return out + "|upds=" + std::to_string(rec.num_apply_upds);
}

// One message and what must be true once the record has taken it. `result` and `do_expand` have no
// effect on the first step of a sequence, which goes to the constructor.
struct Step {
    RT_Message msg;
    std::string image;  // describe() afterwards
    rt_errno result = RT_NO_ERROR;
    bool do_expand = true;
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;  // the first builds the image, the others apply
};

// Copies the message out of the builder, which is usually a temporary that is gone before the
// sequence runs.
Step step(const M& m, const std::string& image, bool do_expand = true, rt_errno result = RT_NO_ERROR)
{
    Step s;
    s.msg = m.msg;
    s.image = image;
    s.do_expand = do_expand;
    s.result = result;
    return s;
}

// Plays the steps against a single record, so each expected text depends on all the steps before
// it.
void run(const Sequence& seq)
{
    SCOPED_TRACE(seq.name);
    std::unique_ptr<RT_RecordInternal> rec;
    for (size_t i = 0; i < seq.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const Step& s = seq.steps[i];
        // Building from the first message counts as an update, which is why the expected texts
        // start at upds=1.
        if (!rec)
            rec.reset(new RT_RecordInternal(s.msg));
        else
            EXPECT_EQ(s.result, rec->apply(s.msg, s.do_expand));
        // Compared whatever apply() returned, so a step also pins down what the record looks like
        // after a failure.
        EXPECT_EQ(s.image, describe(*rec));
    }
}

TEST(RT_RecordInternal, MessageSequences)
{
    // Longer than any slot these sequences create beforehand, so storing it has to enlarge the
    // slot.
    const std::string long_value(40, 'v');
    // Points to keep in mind when adding sequences: an unknown FID with expansion off is dropped,
    // yet the other fields are applied and the result is still RT_NO_ERROR. A message with no
    // stale text clears the old one, and an error's text wins over a stale reason. Permissions
    // come from the first message, and a later message does not replace them. FIDs 3, 2051 and
    // 4099 lie 2048 apart, which makes them share an index entry.
    const Sequence sequences[] = {
        {"repeated FIDs are kept once, in FID order",
         {step(M("IBM").f(10, "x").f(5, "y").f(10, "z"), "IBM|5=y|10=z|upds=1"),
          step(M().f(10, "q").f(10, "r"), "IBM|5=y|10=r|upds=2")}},
        {"values shrink and grow in their slots",
         {step(M("K").f(1, "aaaa").f(2, "b").f(3, ""), "K|1=aaaa|2=b|3=|upds=1"),
          step(M().f(1, "cc"), "K|1=cc|2=b|3=|upds=2"),
          step(M().f(2, long_value).f(1, "dddddd"), "K|1=dddddd|2=" + long_value + "|3=|upds=3"),
          step(M().f(2, "").f(3, "e"), "K|1=dddddd|2=|3=e|upds=4")}},
        {"a slot that grows moves the block; the message's later fields land in the new one",
         {step(M("G").f(1, "a").f(2, "bb").f(3, "ccc"), "G|1=a|2=bb|3=ccc|upds=1"),
          step(M().f(1, long_value).f(3, "xyz").f(2, "y"), "G|1=" + long_value + "|2=y|3=xyz|upds=2")}},
        {"the stale text follows the messages; permissions stay",
         {step(M("S").f(1, "a").stale("down").perms("P"), "S|1=a|stale=down|perm=P|upds=1"),
          step(M().f(1, "b"), "S|1=b|perm=P|upds=2"),
          step(M().error("bad").stale("ignored"), "S|1=b|stale=bad|perm=P|upds=3"),
          step(M().stale(""), "S|1=b|stale=|perm=P|upds=4"),
          step(M().perms("other"), "S|1=b|perm=P|upds=5")}},
        {"new FIDs grow the schema once expansion is allowed",
         {step(M("E").f(1, "a"), "E|1=a|upds=1"),
          step(M().f(9, "y").f(1, "x"), "E|1=x|upds=2", false),
          step(M().f(1, "b").f(7, "c").f(3, "d"), "E|1=b|3=d|7=c|upds=3"),
          step(M().f(7, "cc").f(2, "e"), "E|1=b|2=e|3=d|7=cc|upds=4")}},
        {"FIDs that share an entry of the schema's index are told apart",
         {step(M("C").f(3, "a").f(2051, "b"), "C|3=a|2051=b|upds=1"),
          step(M().f(2051, "c").f(4099, "x").f(3, "d"), "C|3=d|2051=c|upds=2", false),
          step(M().f(4099, "y").f(3, "e"), "C|3=e|2051=c|4099=y|upds=3")}},
        {"an image without fields or key",
         {step(M(), "|upds=1"), step(M().f(4, "w"), "|4=w|upds=2"), step(M().f(4, ""), "|4=|upds=3")}},
    };
    for (const Sequence& seq : sequences) run(seq);
}

// Updates written in place, for every value length: into a slot of exactly
// that size, and into the slot a 255-byte value left behind.  The fields
// around it, and the slot's size, must come out untouched.
TEST(RT_RecordInternal, InPlaceUpdatesOfEveryLengthStayInTheirSlot)
{
    // This record lives through the whole loop, and its slot for FID 2 stays 256 bytes long: one
    // for the length and 255 for the value.
    RT_RecordInternal roomy(M("R").f(1, "a").f(2, std::string(255, 'w')).f(3, "z").msg);
    // 255 is included because it is the largest length the slot's single length byte can hold.
    for (int len = 0; len <= 255; ++len) {
        SCOPED_TRACE(len);
        std::string value(static_cast<size_t>(len), 'x');
        // Cycling letters, unlike a run of one character, show up a copy that is shifted or has
        // parts out of order. They also differ from the 'w' the slot held before.
        for (int i = 0; i < len; ++i) value[static_cast<size_t>(i)] = static_cast<char>('A' + i % 26);
        // Built anew for each length, so the slot is exactly len + 1 bytes and one byte too many
        // would hit the length byte of FID 3.
        RT_RecordInternal exact(M("E").f(1, "a").f(2, std::string(static_cast<size_t>(len), 'w')).f(3, "z").msg);
        const uint32_t exact_used = exact.used, roomy_used = roomy.used;
        EXPECT_EQ(RT_NO_ERROR, exact.apply(M().f(2, value).msg, false));
        EXPECT_EQ(RT_NO_ERROR, roomy.apply(M().f(2, value).msg, false));
        EXPECT_EQ("E|1=a|2=" + value + "|3=z|upds=2", describe(exact));
        // The constructor counts one and the loop has applied len + 1 updates by now, so the count
        // is len + 2: 2 for the empty value, 257 at the end.
        EXPECT_EQ("R|1=a|2=" + value + "|3=z|upds=" + std::to_string(len + 2), describe(roomy));
        EXPECT_EQ(exact_used, exact.used);
        EXPECT_EQ(roomy_used, roomy.used);
    }
}

TEST(RT_RecordInternal, ExpansionStopsShortOf255Fields)
{
    RT_RecordInternal rec(M("L").range(1, 254, "v").msg);
    const SchemaEntry* schema = rec.schema;
    // The counters are static and shared by all records, so only the difference from this value
    // means anything.
    const uint32_t attempts = RT_RecordInternal::num_schema_expansions;
    zarn_test::StderrCapture err;
    // Two FIDs outside the schema: one attempt, then the rest is skipped.
    EXPECT_EQ(RT_NO_ERROR, rec.apply(M().f(1, "new").f(300, "x").f(301, "y").f(2, "two").msg, true));
    const std::string log = err.text();
    // The attempt is counted although it fails.
    EXPECT_EQ(1u, RT_RecordInternal::num_schema_expansions - attempts);
    // The same pointer, not just an equal schema: a refused expansion must not exchange it.
    EXPECT_EQ(schema, rec.schema);
    EXPECT_EQ(254u, rec.num_fids());
    EXPECT_EQ("new", value_of(rec, 1));
    // FID 2 comes after the two unknown FIDs in the message, so this shows that a failed expansion
    // does not end the update.
    EXPECT_EQ("two", value_of(rec, 2));
    EXPECT_FALSE(rec.exists(300));
    // The warning already says "upds: 2", because apply() counts the message before it deals with
    // the fields.
    const std::string warn = "Can not expand record, field_count exceeds 255 Current rec:R: key(1): L upds: 2";
    EXPECT_NE(std::string::npos, log.find(warn)) << log;
    EXPECT_NE(std::string::npos, log.find(" Msg:  T:0 K: E:0 Flags:UPD:AGB\n")) << log;
    // First and last occurrence are the same, so the text was logged just once although two FIDs
    // were unknown.
    EXPECT_EQ(log.rfind("Can not expand record"), log.find("Can not expand record")) << "one warning";

    const std::string after = describe(rec);
    // Called directly, expand() reports the refusal by returning false. One more field would make
    // 255.
    EXPECT_FALSE(rec.expand(M().f(500, "z").msg));
    EXPECT_EQ(after, describe(rec));
}

// Images near the 16-bit limit of their offsets.
TEST(RT_RecordInternal, MessagesThatWouldPassTheOffsetLimitAreRefused)
{
    const std::string full(255, 'f');
    const std::string key600(600, 'k'), key1300(1300, 'k');
    struct Case {
        const char* name;
        RT_Message first, update;
        rt_errno result;
    };
    // A full field takes 256 bytes. The first two cases would end at 600 + 254 * 256 = 65624. The
    // third starts at 1300 + 250 * 256 + 1 = 65301 and would grow by 255 to 65556. The last ends
    // at 511 + 254 * 256 = 65535, the largest offset 16 bits can hold.
    std::vector<Case> cases = {
        {"empty slots filled past the limit", M(key600).range(1, 254, "").msg, M().range(1, 254, full).msg,
         RT_E_LIMIT},
        {"new fields past the limit", M(key600).range(1, 200, full).msg, M().range(201, 254, full).msg,
         RT_E_LIMIT},
        {"a value grown past the limit", M(key1300).range(1, 250, full).f(251, "").msg, M().f(251, full).msg,
         RT_E_LIMIT},
        {"exactly at the limit", M(std::string(511, 'k')).range(1, 254, "").msg, M().range(1, 254, full).msg,
         RT_NO_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RT_RecordInternal rec(c.first);
        // Includes the update count, so the comparison after a refusal also shows that a refused
        // message is not counted and that none of its fields were written.
        const std::string before = describe(rec);
        const uint32_t used = rec.used;
        zarn_test::StderrCapture err;
        EXPECT_EQ(c.result, rec.apply(c.update, true));
        if (c.result == RT_NO_ERROR) {
            // Both the total and the closing offset must reach the limit without wrapping to 0.
            EXPECT_EQ(65535u, rec.used);
            EXPECT_EQ(65535u, rec.offsets[rec.num_fids()]);
            continue;
        }
        EXPECT_NE(std::string::npos, err.text().find("ERROR")) << err.text();
        EXPECT_NE(std::string::npos, err.text().find("more than 65535")) << err.text();
        EXPECT_EQ(before, describe(rec));
        EXPECT_EQ(used, rec.used);
    }

    // The same 65301-byte image as in the third case, this time grown through the single-field
    // setters, which must keep to the limit without apply() in front of them.
    RT_RecordInternal rec(M(key1300).range(1, 250, full).f(251, "").msg);
    const std::string before = describe(rec);
    zarn_test::StderrCapture err;
    EXPECT_EQ(RT_E_LIMIT, rec.set(251, full.data(), 255));
    EXPECT_EQ(RT_E_LIMIT, rec.check_and_set(251, full.data(), 255));
    EXPECT_NE(std::string::npos, err.text().find("more than 65535")) << err.text();
    EXPECT_EQ(before, describe(rec));
}

TEST(RT_RecordInternal, ImagesThatCannotHoldTheirMessageAreNotBuilt)
{
    struct Case {
        size_t key_len;
        int fields;  // of 255 bytes each
        rt_errno fits;
    };
    // Sums around the limit: a key alone of 65535 or 65536 bytes, then 255 + 254 * 256 = 65279,
    // which fits, and 512 + 254 * 256 = 65536, which is one byte too many.
    const Case cases[] = {
        {65535, 0, RT_NO_ERROR}, {65536, 0, RT_E_LIMIT}, {255, 254, RT_NO_ERROR}, {512, 254, RT_E_LIMIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key_len);
        M m(std::string(c.key_len, 'k'));
        m.range(1, c.fields, std::string(255, 'v'));
        zarn_test::StderrCapture err;
        // fits() is static and gives its verdict without a record, so a caller can ask before
        // constructing one.
        EXPECT_EQ(c.fits, RT_RecordInternal::fits(m.msg));
        if (c.fits == RT_NO_ERROR) {
            RT_RecordInternal rec(m.msg);
            EXPECT_EQ(c.key_len, rec.key_size);
            EXPECT_EQ(c.key_len + 256u * c.fields, rec.used);
        } else {
            // A constructor has no result code to return, so the message that fits() refuses shows
            // up here as an exception.
            EXPECT_THROW(RT_RecordInternal rec(m.msg), std::length_error);
            EXPECT_NE(std::string::npos, err.text().find("more than 65535")) << err.text();
        }
    }
    // Repeated FIDs count once.
    M twice(std::string(600, 'k'));
    // 254 appended fields but only 127 distinct FIDs: 600 + 127 * 256 = 33112 bytes. Counting the
    // repeats would give 65624 and a refusal.
    twice.range(1, 127, std::string(255, 'v')).range(1, 127, std::string(255, 'w'));
    EXPECT_EQ(RT_NO_ERROR, RT_RecordInternal::fits(twice.msg));
}

TEST(RT_RecordInternal, SetRefusesSizesItCannotStore)
{
    RT_RecordInternal rec(M("K").f(1, "a").msg);
    const std::string value(300, 'x');
    // The two setters report differently: check_and_set() returns 1 when the value is already
    // there, 0 when it wrote it, and -1 for an unknown FID.
    struct Case {
        int fid;
        const char* value;
        int size;
        rt_errno set_result;
        int check_result;
    };
    // The size is checked before the FID is looked up, so unknown FID 2 with size -1 gives
    // RT_E_INVAL, not RT_E_NOT_FOUND. A null value is accepted only with size 0, and then means
    // the empty value.
    const Case cases[] = {
        {1, value.data(), -1, RT_E_INVAL, RT_E_INVAL},
        {1, value.data(), 256, RT_E_INVAL, RT_E_INVAL},
        {1, value.data(), INT32_MIN, RT_E_INVAL, RT_E_INVAL},
        {1, nullptr, 3, RT_E_INVAL, RT_E_INVAL},
        {2, value.data(), 1, RT_E_NOT_FOUND, -1},
        {2, value.data(), -1, RT_E_INVAL, RT_E_INVAL},
        {1, nullptr, 0, RT_NO_ERROR, 1},
        {1, value.data(), 255, RT_NO_ERROR, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        zarn_test::StderrCapture err;
        EXPECT_EQ(c.set_result, rec.set(c.fid, c.value, c.size));
        // Runs after set() has stored the same value, so the cases that succeed expect 1,
        // "unchanged".
        EXPECT_EQ(c.check_result, rec.check_and_set(c.fid, c.value, c.size));
        // Checks both directions: an invalid argument is logged, while an unknown FID fails
        // without this message.
        EXPECT_EQ(c.set_result == RT_E_INVAL, err.text().find("refused") != std::string::npos) << err.text();
        expect_consistent(rec);
    }
}

TEST(RT_RecordInternal, SlotsGrowByWhatTheyLackAndBlocksBy8More)
{
    RT_RecordInternal rec(M("K").f(1, "ab").f(2, "cd").msg);
    ASSERT_EQ(rec.cap, rec.used);  // 6 bytes of values leave no eighth to spare
    // Growth counters, in one comparable line, relative to their start.
    auto growth = [](const std::vector<uint32_t>& base) {
        // The order here must match that of `base`, as the two are subtracted entry by entry.
        const uint32_t now[] = {RT_RecordInternal::num_field_expansions, RT_RecordInternal::size_field_expansions,
                                RT_RecordInternal::num_capacity_expansions,
                                RT_RecordInternal::size_capacity_expansions};
        std::string out;
        for (size_t i = 0; i < base.size(); ++i) out += std::to_string(now[i] - base[i]) + " ";
        return out;
    };
    const std::vector<uint32_t> base = {
        RT_RecordInternal::num_field_expansions, RT_RecordInternal::size_field_expansions,
        RT_RecordInternal::num_capacity_expansions, RT_RecordInternal::size_capacity_expansions};
    const uint32_t cap = rec.cap, slot2 = rec.offsets[1];

    // "abc" needs 4 bytes and the slot has 3, so the slot grows by 1 and the block by 1 + 8 = 9,
    // from 7 to 16 bytes.
    EXPECT_EQ(RT_NO_ERROR, rec.set(1, "abc", 3));
    EXPECT_EQ(cap + 9, rec.cap);
    EXPECT_EQ(slot2 + 1, rec.offsets[1]);
    EXPECT_EQ("1 1 1 9 ", growth(base)) << "slots grown, bytes, blocks grown, bytes";

    // Growth within the block's spare bytes moves the later slots only.
    EXPECT_EQ(RT_NO_ERROR, rec.set(2, "cdef", 4));
    EXPECT_EQ(cap + 9, rec.cap);
    EXPECT_EQ("2 3 1 9 ", growth(base));

    // Shorter values keep the slot; later ones fit again without growth,
    // and the same bytes again write and count nothing.
    EXPECT_EQ(RT_NO_ERROR, rec.set(1, "", 0));
    // Returns 0 for a write. The slot still has the 4 bytes it grew to, although the empty value
    // used only one of them.
    EXPECT_EQ(0, rec.check_and_set(1, "xyz", 3));
    EXPECT_EQ(1, rec.check_and_set(1, "xyz", 3));
    EXPECT_EQ(1, rec.check_and_set(2, "cdef", 4));
    EXPECT_EQ("2 3 1 9 ", growth(base));
    EXPECT_EQ("K|1=xyz|2=cdef|upds=1", describe(rec));

    // A value taken from the image itself survives the block's move.
    RT_RecordInternal full(M("F").f(1, "xyz").f(2, "").msg);
    // Precondition of this part: with spare bytes the block would not have to move and the check
    // below would prove nothing.
    ASSERT_EQ(full.cap, full.used);
    int len = 0;
    // Points into the block that the next call replaces, so set() must not read the value from
    // memory it has already given up.
    const char* own = full.get(1, &len);
    EXPECT_EQ(RT_NO_ERROR, full.set(2, own, len));
    EXPECT_EQ("F|1=xyz|2=xyz|upds=1", describe(full));
}

TEST(RT_RecordInternal, CopiesKeepSlackAndTheSchema)
{
    RT_RecordInternal rec(M("C").f(1, "long value").f(2, "b").stale("s").perms("p").msg);
    // Leaves a one-byte value in a slot of 11 bytes, the slack a copy has to preserve.
    rec.set(1, "v", 1);
    // Links the record to itself so that a copy that took over the links would be noticed.
    rec.next = rec.prev = &rec;
    rec.hash = 77;
    const uint32_t copies = RT_RecordInternal::num_copy_constructions;

    RT_RecordInternal copy(rec);
    EXPECT_EQ(1u, RT_RecordInternal::num_copy_constructions - copies);
    EXPECT_EQ(describe(rec), describe(copy));
    EXPECT_EQ(rec.schema, copy.schema);
    // A copy shares the schema and takes a reference of its own, rather than making a second
    // schema.
    EXPECT_EQ(2u, rec.schema->ref_count());
    EXPECT_EQ(rec.offsets[1], copy.offsets[1]);  // the slack came along
    EXPECT_EQ(nullptr, copy.next);
    EXPECT_EQ(77u, copy.hash);

    RT_RecordInternal other(M("O").f(5, "o").msg);
    other.hash = 5;
    other = rec;
    EXPECT_EQ(describe(rec), describe(other));
    // Assignment replaces the contents but keeps the target's hash, whereas copy construction
    // takes the source's.
    EXPECT_EQ(5u, other.hash);
    EXPECT_EQ(3u, rec.schema->ref_count());

    // Self-assignment must not release the block or the schema before reading from them.
    other = other;
    EXPECT_EQ(describe(rec), describe(other));

    RT_RecordInternal swapped(M("W").f(9, "w").msg);
    swapped.swap(copy);
    EXPECT_EQ("W|9=w|upds=1", describe(copy));
    EXPECT_EQ(describe(rec), describe(swapped));
    // Like assignment, swap() exchanges the contents and leaves the hash with its object.
    EXPECT_EQ(77u, copy.hash);
}

TEST(RT_RecordInternal, ExpansionKeepsSlackOfOldSlots)
{
    RT_RecordInternal rec(M("X").f(1, "123456").f(5, "e").msg);
    // Shortens FID 1 in place, so its slot stays at 7 bytes while the value needs only 2.
    rec.apply(M().f(1, "a").msg, true);
    const unsigned slot1 = rec.offsets[1] - rec.offsets[0];
    EXPECT_TRUE(rec.expand(M().f(3, "c").msg));
    // FID 3 lands between the existing fields, and the count stays at 2 because expand() alone
    // does not count as an update.
    EXPECT_EQ("X|1=a|3=c|5=e|upds=2", describe(rec));
    EXPECT_EQ(slot1, unsigned(rec.offsets[1] - rec.offsets[0]));
    // 1 byte of key, the old 7-byte slot and two slots of 2 bytes make 12. Packing the values anew
    // would lose the slack.
    EXPECT_EQ(rec.used, rec.key_size + slot1 + 2u + 2u);

    // The block grows by what the new layout adds (a new 21-byte slot and 3
    // more bytes for FID 5) and an eighth of that.
    const uint32_t cap = rec.cap, used = rec.used;
    EXPECT_TRUE(rec.expand(M().f(4, std::string(20, 'd')).f(5, "eeee").msg));
    EXPECT_EQ(used + 24, rec.used);
    // 21 + 3 = 24 bytes are added and 24 / 8 = 3 are kept spare, so the block grows by 27.
    EXPECT_EQ(cap + 24 + 3, rec.cap);
    EXPECT_EQ(slot1, unsigned(rec.offsets[1] - rec.offsets[0]));
    EXPECT_EQ("X|1=a|3=c|4=" + std::string(20, 'd') + "|5=eeee|upds=2", describe(rec));
}

TEST(RT_RecordInternal, ToMessageAppendsTheImage)
{
    struct Case {
        int perm_len;
        int want_len;
    };
    // The permission length is kept modulo 256: 200 stays, 300 becomes 44, and 256 becomes 0,
    // which counts as no permissions at all.
    for (const Case c : {Case{200, 200}, Case{300, 44}, Case{256, 0}}) {
        const std::string perms(static_cast<size_t>(c.perm_len), 'p');
        RT_RecordInternal rec(M("T").f(3, "c").f(1, "").error("gone").msg);
        rec.set_permissions(perms.data(), c.perm_len);
        RT_Message out;
        // to_message() adds to what the message already holds, so this field must still be there,
        // and first, afterwards.
        out.append(99, "kept");
        rec.to_message(&out);
        int len = -1;
        EXPECT_STREQ("T", out.get_key());
        if (c.want_len) {
            out.get_permissions(&len);
            EXPECT_EQ(c.want_len, len);
        }
        EXPECT_EQ(c.want_len > 0, out.is_permissioned());
        EXPECT_STREQ("gone", out.get_stale_reason());
        // The error text of the source message comes out as a stale reason. The error state itself
        // is not carried over.
        EXPECT_FALSE(out.is_error());
        // The permissions flag changes with the case and is tested above, so it is masked out
        // here, as is MSG_NON_AGGREGATABLE.
        EXPECT_EQ(RT_Message::MSG_COMPLETE | RT_Message::MSG_INITIAL | RT_Message::MSG_STALE,
                  out.flags & ~RT_Message::MSG_PERMISSIONS_SET & ~RT_Message::MSG_NON_AGGREGATABLE);
        ASSERT_EQ(3, out.count());
        EXPECT_EQ(99, out.get_by_idx(0).fid);
        // The image hands over its fields in FID order, although the message it was built from had
        // FID 3 before FID 1.
        EXPECT_EQ(1, out.get_by_idx(1).fid);
        // An empty value is still a present one, so the lookup must not return null.
        EXPECT_TRUE(out.get(1));
        EXPECT_EQ("c", value_of(out, 3));
    }
}

TEST(RT_RecordInternal, TextBlocksKeepTheirLengthModulo256)
{
    RT_RecordInternal rec(M("K").msg);
    const std::string text(300, 't');
    struct Case {
        bool stale;
        const char* text;
        int size;
        const char* want;  // "<none>" when unset
    };
    // A length of 300 is stored as 300 - 256 = 44. A null text or a negative size gives an empty
    // reason that still counts as stale, while a false flag drops the text and yields null.
    const Case cases[] = {
        {true, "abc", 3, "abc"}, {true, text.data(), 300, nullptr}, {true, nullptr, 5, ""},
        {true, "abc", -2, ""},   {false, "abc", 3, "<none>"},
    };
    for (const Case& c : cases) {
        rec.set_stale(c.stale, c.text, c.size);
        int len = -1;
        const char* got = rec.get_stale_reason(&len);
        // A null `want` stands for the 44-character case and has to be tested first, because the
        // next branch builds a string from it.
        if (!c.want)
            EXPECT_EQ(text.substr(0, 44), text_of(got, len));
        else if (std::string(c.want) == "<none>")
            EXPECT_EQ(nullptr, got);
        else
            EXPECT_EQ(c.want, text_of(got, len));
        EXPECT_EQ(c.stale, rec.is_stale());
    }
    rec.set_permissions("p", 1);
    // A null text removes the permissions set just before, whatever size comes with it.
    rec.set_permissions(nullptr, 4);
    EXPECT_FALSE(rec.is_permissioned());
}

TEST(RT_RecordInternal, LookupsOutsideTheImage)
{
    // 2055 and 7 share an index entry and are given in descending order, so the record has to sort
    // them and still tell them apart.
    RT_RecordInternal rec(M("K").f(2048 + 7, "b").f(7, "a").msg);
    int fid = -1, len = -1;
    // The record has two fields, so index 2 is the first one past the end.
    for (int idx : {-1, 2, 1000}) {
        EXPECT_EQ(nullptr, rec.get_by_idx(idx, &fid, &len));
        // A failed lookup sets the outputs to 0 instead of leaving the caller's old values.
        EXPECT_EQ(0, fid);
        EXPECT_EQ(0, len);
    }
    // 4103 shares the entry of 7 and 2055 but is not stored, so a lookup has to compare the FID
    // itself. -7 and 70000 lie outside the range of an unsigned 16-bit number.
    for (int absent : {8, 4096 + 7, -7, 70000}) {
        len = -1;
        EXPECT_EQ(nullptr, rec.get(absent, &len));
        EXPECT_EQ(0, len);
        EXPECT_FALSE(rec.exists(absent));
    }
    EXPECT_EQ("a", value_of(rec, 7));
    EXPECT_EQ("b", value_of(rec, 2055));
    // The output pointers are optional in each of the lookups.
    EXPECT_NE(nullptr, rec.get(7, nullptr));
    EXPECT_NE(nullptr, rec.get_by_idx(1, nullptr, nullptr));
    EXPECT_EQ('K', *rec.get_key(nullptr));
}

TEST(RT_RecordInternal, PrintsItsRecordText)
{
    RT_RecordInternal rec(M("IBM").f(22, "12.5").f(25, "").msg);
    // Taken from the record, so the expected text does not depend on how much headroom a block
    // gets.
    const std::string sizes = std::to_string(rec.used) + "/" + std::to_string(rec.cap);
    std::ostringstream plain;
    plain << rec;
    EXPECT_EQ("R: key(3): IBM upds: 1 num_fids: 2 schema:1/1 used: " + sizes +
                  "\n{NOMAP}[22] Val=12.5 Size=4\n{NOMAP}[25] Val= Size=0\n",
              plain.str());

    const std::string xml = "<Field name=\"BID\" id=\"22\" type=\"4\"/>";
    // The map is not passed to the stream operator, which finds it by itself. From here until
    // destroy(), printing uses its names instead of {NOMAP}.
    RT_FieldMap* map = RT_FieldMap::create(xml.data(), xml.size(), true);
    ASSERT_NE(nullptr, map);
    std::ostringstream named;
    named << rec;
    EXPECT_NE(std::string::npos, named.str().find("\nBID[22] Val=12.5 Size=4\n????[25] Val= Size=0\n"));
    RT_FieldMap::destroy(map);
}

TEST(RT_RecordInternal, FootprintCountsObjectOffsetsAndBlock)
{
    RT_RecordInternal rec(M("K").range(1, 10, "12345678").msg);
    // The 20 bytes are for the offsets, two for each of the ten fields.
    EXPECT_EQ(sizeof(RT_RecordInternal) + 20 + rec.used, rec.bytes_used());
    EXPECT_EQ(sizeof(RT_RecordInternal) + 20 + rec.cap, rec.bytes_allocated());
    // One byte of key, ten slots of 9 bytes, and an eighth of those 90 bytes, rounded down to 11:
    // 102 in all.
    EXPECT_EQ(1u + 90 + 90 / 8, rec.cap);

    // The headroom follows the message's whole value area, slack included:
    // a value shortened in place leaves its slot's size behind.
    M shrunk("K");
    shrunk.range(1, 10, "12345678");
    for (int fid = 1; fid <= 10; ++fid) ASSERT_EQ(RT_NO_ERROR, shrunk.msg.set(fid, "1", 1));
    RT_RecordInternal small(shrunk.msg);
    // The image itself packs the one-byte values into slots of 2 bytes, so `used` is 21 while the
    // block has the 102 bytes of the first record.
    EXPECT_EQ(1u + 10 * 2, small.used);
    EXPECT_EQ(1u + 90 + 90 / 8, small.cap);
}

TEST(RT_RecordInternal, ClosedSchemaStoreRefusesNewImages)
{
    RT_RecordInternal held(M("H").f(1, "a").msg);
    SchemaDB::close();
    EXPECT_THROW(RT_RecordInternal(M("N").f(1, "a").msg), std::runtime_error);
    // A new FID needs a new schema, which the closed store does not give out. The exception leaves
    // the record usable, with its old fields.
    EXPECT_THROW(held.apply(M().f(2, "b").msg, true), std::runtime_error);
    EXPECT_FALSE(held.exists(2));
    // Known FIDs need nothing from the store, so this works even with expansion allowed.
    EXPECT_EQ(RT_NO_ERROR, held.apply(M().f(1, "c").msg, true));
    RT_RecordInternal copy(held);  // a copy shares the schema it already has
    // The count is 3 because the apply() that threw had already counted its message.
    EXPECT_EQ("H|1=c|upds=3", describe(copy));
}

TEST(RT_RecordInternal, ImagesOnSeveralThreadsShareSchemasAndGiveEveryReferenceBack)
{
    // Each thread builds, copies, grows, prints and drops images whose
    // schemas the other threads share; one more prints the store's
    // statistics under zarn_global_lock_r, as the record cache's statistics
    // callback does, so the two locks are taken in their one order.
    const int threads = 4, rounds = 300;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t] {
            for (int r = 0; r < rounds; ++r) {
                // The third FID cycles through 3 to 6, so all threads keep asking for the same
                // four schemas at about the same time.
                RT_RecordInternal rec(M("K" + std::to_string(t)).f(1, "a").f(2, "b").f(3 + r % 4, "c").msg);
                RT_RecordInternal copy(rec);
                // Does both kinds of growth at once: a new FID moves the copy to another shared
                // schema, and "longer" does not fit the slot made for "a".
                EXPECT_EQ(RT_NO_ERROR, copy.apply(M().f(100 + r % 8, "new").f(1, "longer").msg, true));
                EXPECT_EQ("longer", value_of(copy, 1));
                // Drops the reference to the first schema and takes one to the grown schema, while
                // other threads do the same.
                rec = copy;
                std::ostringstream os;
                os << rec;
                // Position 0 means the text starts this way. The two updates are the construction
                // and the apply(), which the assignment carried over.
                EXPECT_EQ(0u, os.str().find("R: key(2): K" + std::to_string(t) + " upds: 2 num_fids: 4 schema:"));
            }
        });
    std::string stats;
    pool.emplace_back([&stats] {
        for (int r = 0; r < 200; ++r) {
            std::ostringstream os;
            // The registry lock is taken before print_stats() is called and held until the end of
            // the round.
            ScopedLock<sys_mutex_t> registry(zarn_global_lock_r);
            SchemaDB::print_stats(os);
            stats = os.str();
        }
    });
    // After the joins no thread writes `stats` any more, and all images built above are gone, so
    // the counts below are final.
    for (std::thread& th : pool) th.join();
    EXPECT_EQ(0u, stats.find("SchemaStats:\n"));

    std::ostringstream os;
    SchemaDB::print_stats(os);
    // Different starting values, so that the two numbers cannot be equal without having been read.
    unsigned items = 0, unreferenced = 1;
    const std::string text = os.str();
    ASSERT_EQ(1, std::sscanf(text.c_str() + text.find("NumSchemas = "), "NumSchemas = %u", &items)) << text;
    ASSERT_EQ(1, std::sscanf(text.c_str() + text.find("Unreferenced = "), "Unreferenced = %u", &unreferenced));
    // Without this, an empty store would pass the next check with 0 equal to 0.
    EXPECT_LT(0u, items);
    // Schemas stay in the store when their last image is gone. Any reference that was not given
    // back would make the second number smaller.
    EXPECT_EQ(items, unreferenced) << text;
}

}  // namespace
