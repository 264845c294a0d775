// ctest-labels: threads
#include <zarn/Logger.h>

#include "consumer_fixtures.h"
#include "thread_waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <type_traits>

using namespace WOX;
using namespace zarn_test;

namespace {

// The word a thread that waits for the consumer lock sleeps on.
const void* consumer_lock_word(const RT_Consumer& c)
{
    static_assert(std::is_standard_layout<Lock>::value, "the mutex is the lock's first member");
    return static_cast<const Lock*>(c.impl);
}

class Features : public ::testing::Test {
protected:
    void SetUp() override { filter_calls().clear(); }

    std::unique_ptr<RT_Consumer> c = make_consumer();
    RecordingFeature ftr;
};

TEST_F(Features, OneFilterPerFeatureSwitchedOffAndOnAgain)
{
    EXPECT_FALSE(c->is_active(ftr));
    EXPECT_TRUE(c->disable(ftr));  // never enabled: nothing to do
    EXPECT_TRUE(c->enable(ftr));
    RecordingFeature other;  // another object names the same feature
    EXPECT_TRUE(c->enable(other));
    ASSERT_EQ(1u, c->impl->m_filters.size());
    RT_FilterBase* filter = c->impl->m_filters[0];
    EXPECT_TRUE(c->is_active(ftr));

    EXPECT_TRUE(ftr.disable(*c));
    EXPECT_FALSE(ftr.is_active(*c));
    EXPECT_TRUE(c->disable(ftr));  // already off: stop is not called again
    EXPECT_TRUE(c->enable(ftr));
    EXPECT_TRUE(c->is_active(ftr));
    EXPECT_EQ(filter, c->impl->m_filters.at(0));
    EXPECT_EQ((std::vector<std::string>{"stop", "start"}), filter_calls());
}

TEST_F(Features, DestroyedConsumerAnswersFalse)
{
    RT_ConsumerImpl* body = c->impl;
    c->impl = nullptr;
    EXPECT_FALSE(c->enable(ftr));
    EXPECT_FALSE(ftr.enable(*c));
    EXPECT_FALSE(c->disable(ftr));
    EXPECT_FALSE(c->is_active(ftr));
    c->impl = body;
}

// filter_off first; on_message only for a message the filter takes; the
// record is brought up to date again when the filter changed the message,
// unless the message is stale or an error.
TEST_F(Features, FiltersSeeMessagesInOrder)
{
    c->enable(ftr);
    RecordingFilter& filter = recording_filter(*c);
    filter.write_fid = 22;
    RT_Message m;
    m.set_key("K");
    m.set(11, "one", 3);
    m.set_tag(5);
    RT_Record rec(m);
    filter_calls().clear();

    ScopedLock<RT_ConsumerImpl> guard(*c->impl);
    EXPECT_TRUE(c->impl->process_filters(m, rec));
    EXPECT_EQ((std::vector<std::string>{"off 5", "message 5"}), filter_calls());
    EXPECT_EQ(std::string("filtered"), std::string(rec.get(22).ptr, rec.get(22).size));

    RT_Record stale_rec(m);
    m.set(22, "again", 5);
    m.set_stale(true, "why");
    c->impl->process_filters(m, stale_rec);
    EXPECT_EQ(std::string("filtered"), std::string(stale_rec.get(22).ptr, stale_rec.get(22).size));

    filter.take_none = true;
    filter_calls().clear();
    c->impl->process_filters(m, rec);
    EXPECT_EQ(std::vector<std::string>{"off 5"}, filter_calls());

    c->disable(ftr);
    filter_calls().clear();
    c->impl->process_filters(m, rec);
    EXPECT_TRUE(filter_calls().empty());
}

TEST_F(Features, ProducedMessagesAreCopiesNamedByTheirFeature)
{
    c->enable(ftr);
    recording_filter(*c).produce = true;
    RT_Message m;
    m.set_key("K");
    m.set_tag(3);
    RT_Record rec(m);
    ScopedLock<RT_ConsumerImpl> guard(*c->impl);
    c->impl->process_filters(m, rec);
    ASSERT_EQ(1u, c->impl->m_produced_messages.size());
    RT_Message* copy = c->impl->m_produced_messages.front().get();
    EXPECT_NE(&m, copy);
    EXPECT_EQ(3, copy->get_tag());
    EXPECT_NE(std::string::npos, copy->mb_rep->rare().originator_id.find("RecordingFilter"));
}

// Switching a feature waits for the consumer lock, so it never runs in the
// middle of a dispatch that holds it.
TEST_F(Features, SwitchingWaitsForTheConsumerLock)
{
    const std::string unreadable = zarn_test::thread_calls_unreadable();
    if (!unreadable.empty()) GTEST_SKIP() << unreadable;
    c->lock();
    std::atomic<int> done{0};
    std::atomic<pid_t> switching{0};
    std::thread t([&] {
        switching = this_thread_id();
        c->enable(ftr);
        c->is_active(ftr);
        c->disable(ftr);
        done = 1;
    });
    // Switching from the other thread gets as far as the lock, and waits.
    EXPECT_TRUE(wait_until_waiting_on(switching, consumer_lock_word(*c)));
    EXPECT_EQ(0, done.load());
    EXPECT_TRUE(c->impl->m_filters.empty());
    c->unlock();
    t.join();
    EXPECT_EQ(1, done.load());
}

TEST_F(Features, FiltersAreStoppedAndFreedWithTheConsumer)
{
    c->enable(ftr);
    filter_calls().clear();
    c.reset();
    EXPECT_EQ(std::vector<std::string>{"stop"}, filter_calls());
}

}  // namespace
