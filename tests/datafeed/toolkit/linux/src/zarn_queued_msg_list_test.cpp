#include <zarn/private/message_frames.h>
#include <zarn/private/queued_msg_list.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace WOX;

namespace {

const unsigned kSeg = QueuedMsgList::SEGMENT_ENTRIES;

// Messages tagged first, first + 1, ... queued at time = tag.
QueuedMsgList tagged(int first, int n)
{
    QueuedMsgList out;
    for (int i = 0; i < n; ++i) {
        RT_Message* m = new RT_Message();
        m->set_tag(first + i);
        out.emplace_back(m, mono_clock_type{first + i});
    }
    return out;
}

std::vector<int> tags(const QueuedMsgList& l)
{
    std::vector<int> out;
    for (const QueuedMsg& q : l) {
        out.push_back(q.get()->get_tag());
        EXPECT_EQ(q.get()->get_tag(), q.enqueue_time().value);
    }
    return out;
}

std::vector<int> range(int first, int n)
{
    std::vector<int> out;
    for (int i = 0; i < n; ++i) out.push_back(first + i);
    return out;
}

}  // namespace

TEST(QueuedMsgList, KeepsOrderAndCountAcrossSegments)
{
    QueuedMsgList l = tagged(0, 2 * kSeg + 5);
    EXPECT_EQ(2 * kSeg + 5, l.size());
    EXPECT_EQ(range(0, 2 * kSeg + 5), tags(l));
    for (unsigned i = 0; i < kSeg + 1; ++i) l.pop_front();
    EXPECT_EQ(static_cast<int>(kSeg + 1), l.front().get()->get_tag());
    EXPECT_EQ(kSeg + 4, l.size());
    EXPECT_EQ(range(kSeg + 1, kSeg + 4), tags(l));

    RT_Message* last = new RT_Message();
    last->set_tag(1000);
    QueuedMsg q(last, mono_clock_type{1000});
    l.push_back(std::move(q));
    EXPECT_FALSE(q);
    std::vector<int> want = range(kSeg + 1, kSeg + 4);
    want.push_back(1000);
    EXPECT_EQ(want, tags(l));

    while (!l.empty()) l.pop_front();
    EXPECT_TRUE(l.begin() == l.end());
    l.emplace_back(new RT_Message(), mono_clock_type{0});
    EXPECT_EQ(1u, l.size());
}

// Splicing at the front, inside a segment, at a segment's start and at the
// end, of short and long lists, gives what a plain sequence would.
TEST(QueuedMsgList, SpliceAnywhereKeepsOrder)
{
    const int n = 2 * kSeg + 3;
    const struct {
        int popped;  // taken from the front before the splice
        int at;      // position in what is left
        int other;
    } cases[] = {
        {0, 0, 5},    {3, 0, 5},   {0, 10, 5},        {0, kSeg, 5},       {0, kSeg + 7, kSeg + 2},
        {0, n, 1},    {0, n, 50},  {0, n, kSeg + 2}, {n, 0, 5},          {5, n - 5, kSeg},
        {0, n - 1, 1}, {kSeg, 0, 2 * kSeg},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.popped) + " " + std::to_string(c.at) + " " + std::to_string(c.other));
        QueuedMsgList l = tagged(0, n);
        for (int i = 0; i < c.popped; ++i) l.pop_front();
        QueuedMsgList o = tagged(10000, c.other);
        QueuedMsgList::iterator pos = l.begin();
        for (int i = 0; i < c.at; ++i) ++pos;
        l.splice(pos, o);

        std::vector<int> want = range(c.popped, n - c.popped);
        const std::vector<int> added = range(10000, c.other);
        want.insert(want.begin() + c.at, added.begin(), added.end());
        EXPECT_EQ(want, tags(l));
        EXPECT_EQ(want.size(), l.size());
        EXPECT_TRUE(o.empty());
        EXPECT_TRUE(o.begin() == o.end());
        // Both stay usable: the list grows at its end, the emptied one anew.
        l.emplace_back(new RT_Message(), mono_clock_type{0});
        EXPECT_EQ(0, tags(l).back());
        o.emplace_back(new RT_Message(), mono_clock_type{0});
        EXPECT_EQ(1u, o.size());
    }
}

// Moves hand the messages over; clear and the destructor delete the rest
// (AddressSanitizer's leak check sees any left behind).
TEST(QueuedMsgList, MovesHandOverAndTheRestIsDeleted)
{
    QueuedMsgList a = tagged(0, kSeg + 1);
    QueuedMsgList b(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(range(0, kSeg + 1), tags(b));
    a = tagged(100, 3);
    a = std::move(b);
    EXPECT_EQ(range(0, kSeg + 1), tags(a));
    a.swap(b);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(kSeg + 1, b.size());
    b.clear();
    EXPECT_TRUE(b.empty());
    EXPECT_TRUE(b.begin() == b.end());
    QueuedMsgList left = tagged(0, 2 * kSeg);
    left.pop_front();
}

// A received body queued as it came decodes, when first asked for, to what
// the decoder makes of it, stamped with its receipt time; one dropped
// undecoded gives its block back (a leak shows under the sanitizers).
TEST(QueuedMsg, AQueuedBodyDecodesWhenFirstAskedFor)
{
    RT_Message m;
    m.tag = 9;
    m.set_key("K");
    m.append(22, "1.25");
    m.append(25, "");
    std::vector<unsigned char> body(m.size());
    unsigned int n = 0;
    m.serialize(body.data(), &n);
    body.resize(n);
    ASSERT_EQ(RT_NO_ERROR, check_body(body.data(), n));

    QueuedMsgList l;
    l.emplace_back(body.data(), n, 77, mono_clock_type{5});
    l.emplace_back(body.data(), n, 78, mono_clock_type{6});
    body.assign(body.size(), 0);  // the queue holds its own copy
    const RT_Message* got = l.front().get();
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(got, l.front().get());  // decoded once
    EXPECT_EQ(9, got->get_tag());
    EXPECT_STREQ("K", got->get_key());
    EXPECT_EQ(2, got->count());
    EXPECT_EQ(std::string("1.25"), std::string(got->get(22).ptr, 4));
    EXPECT_TRUE(got->exists(25));
    EXPECT_EQ(77u, got->get_msg_time());
    EXPECT_EQ(5, l.front().enqueue_time().value);

    QueuedMsg moved(std::move(l.front()));
    l.pop_front();
    RT_Message* kept = moved.release();
    EXPECT_EQ(got, kept);
    delete kept;
    l.clear();  // the second, never decoded
    EXPECT_TRUE(l.empty());
}

namespace {

// A body as the engine queues it: tag, then key.
std::vector<unsigned char> body_of(int tag, const char* key)
{
    RT_Message m;
    m.tag = tag;
    m.set_key(key);
    std::vector<unsigned char> body(m.size());
    unsigned int n = 0;
    m.serialize(body.data(), &n);
    body.resize(n);
    return body;
}

}  // namespace

// keep_control leaves the control messages (tag 0), queued bodies and made
// messages alike, in order and in place, wherever they stand among the
// segments, and destroys the rest; an allocation it never makes cannot lose
// one.  Each entry is tagged by its place; those at the places listed are
// made control messages (the body of one, every third, is kept undecoded).
TEST(QueuedMsgList, KeepControlLeavesTheControlMessagesInOrder)
{
    const int n = 2 * kSeg + 7;
    const struct {
        const char* name;
        int popped;  // taken from the front first
        std::vector<int> control;
    } cases[] = {
        {"none", 0, {}},
        {"all of one segment", 0, range(0, kSeg)},
        {"all", 3, range(3, n - 3)},
        {"first and last", 0, {0, n - 1}},
        {"across segment ends", 5, {kSeg - 1, kSeg, 2 * kSeg - 1, 2 * kSeg + 6}},
        {"behind a popped front", kSeg - 2, {kSeg - 2, kSeg + 3}},
        {"the first segment's room", 0, {1, 2, 3, kSeg + 1}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        QueuedMsgList l;
        std::vector<std::string> want;
        size_t want_bytes = 0;
        for (int i = 0; i < n; ++i) {
            const bool control = std::find(k.control.begin(), k.control.end(), i) != k.control.end();
            const std::string key = "K" + std::to_string(i);
            if (i % 3 == 0) {
                const std::vector<unsigned char> b = body_of(control ? 0 : i + 1, key.c_str());
                l.emplace_back(b.data(), static_cast<unsigned>(b.size()), 0, mono_clock_type{i});
                if (control && i >= k.popped) want_bytes += QueuedMsg::footprint(static_cast<unsigned>(b.size()));
            } else {
                RT_Message* m = new RT_Message();
                m->set_tag(control ? 0 : i + 1);
                m->set_key(key.c_str());
                if (control && i >= k.popped) want_bytes += QueuedMsg::footprint(*m);
                l.emplace_back(m, mono_clock_type{i});
            }
            if (control && i >= k.popped) want.push_back(key);
        }
        for (int i = 0; i < k.popped; ++i) l.pop_front();
        EXPECT_EQ(want_bytes, l.keep_control());
        EXPECT_EQ(want.size(), l.size());
        std::vector<std::string> got;
        for (const QueuedMsg& q : l) {
            EXPECT_TRUE(q.is_control());
            got.push_back(q.get()->get_key());
            EXPECT_EQ(got.back(), "K" + std::to_string(q.enqueue_time().value));
        }
        EXPECT_EQ(want, got);
        // Still a list: it takes more and splices.
        l.emplace_back(new RT_Message(), mono_clock_type{0});
        QueuedMsgList more = tagged(1, kSeg + 1);
        l.splice(l.end(), more);
        EXPECT_EQ(want.size() + kSeg + 2, l.size());
    }
}
