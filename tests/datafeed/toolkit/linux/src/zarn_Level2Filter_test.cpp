#include <Level2Feature.h>
#include <zarn/Logger.h>
#include <zarn/detail/fids.h>

#include "consumer_fixtures.h"
#include "feed_wire.h"
#include "level2_fixtures.h"

#include <gtest/gtest.h>

// The level 2 filter, and the filter interface's defaults, inside a real
// consumer: messages go through dispatch as the engine would queue them.
using namespace WOX;
using namespace zarn_test;

namespace {

const char* const L2_KEY = "ABC-XLON:L2";

class FilteredConsumer : public ::testing::Test {
protected:
    void SetUp() override
    {
        Logger::log_level(ZARN_LOG_PANIC);
        c->impl->available_services.insert("SVC");
        c->impl->is_opened = true;
        c->impl->is_connected = true;
    }
    int subscribe(const std::string& key)
    {
        int tag = -1;
        EXPECT_EQ(RT_NO_ERROR, c->request(watch("SVC", key.c_str()), &Level2Log::record, &log, &tag));
        return tag;
    }
    // Queued as the engine queues them, then one dispatch.
    void deliver(const std::vector<RT_Message>& msgs)
    {
        QueuedMsgs_t q;
        for (const RT_Message& m : msgs) q.emplace_back(new RT_Message(m), mono_clock_type::now());
        ConsumerConnectionTestAccess::push_messages(c->impl->connection, q);
        EXPECT_EQ(RT_NO_ERROR, c->dispatch(0));
    }
    void line_lost_and_back()
    {
        RT_Message up = control("CONNECTED");
        up.append(FIDS::SERVICE_NAME, "SVC");
        deliver({control("DISCONNECTED"), up});
        c->impl->is_connected = true;
    }

    std::unique_ptr<RT_Consumer> c = make_consumer();
    Level2Log log;
};

// A filter that overrides only what it must: the base takes no message,
// answers requests with true and switches on and off.
class BareFilter : public RT_FilterBase {
public:
    explicit BareFilter(RT_ConsumerImpl& c) : RT_FilterBase(c) {}
    bool on_message(int, RT_Message&, RT_Record&) override
    {
        ++messages;
        return true;
    }
    void on_cancel(int srv_tag) override { cancels.push_back(srv_tag); }
    const std::type_info& feature_type() const override { return typeid(BareFilter); }

    int messages = 0;
    std::vector<int> cancels;
};

template <typename Filter> class FeatureOf : public RT_Feature {
    struct Impl : RT_FeatureImpl {
        filter_ptr_type create_filter(RT_ConsumerImpl& c) override { return filter_ptr_type(new Filter(c)); }
        const std::type_info& feature_type() const override { return typeid(Filter); }
        bool enable(RT_ConsumerImpl& c) override
        {
            FeatureOf f;
            return consumer_enable(c, f);
        }
        bool disable(RT_ConsumerImpl& c) override
        {
            FeatureOf f;
            return consumer_disable(c, f);
        }
        bool is_active(const RT_ConsumerImpl& c) const override
        {
            FeatureOf f;
            return consumer_is_active(c, f);
        }
    };

public:
    FeatureOf() : RT_Feature(new Impl) {}
};

TEST_F(FilteredConsumer, TheBaseFilterTakesNoMessage)
{
    FeatureOf<BareFilter> ftr;
    ASSERT_TRUE(c->enable(ftr));
    auto& filter = static_cast<BareFilter&>(*c->impl->m_filters.at(0));
    const int tag = subscribe("ABC");
    deliver({image_part(1, "ABC", bid("B1", "10", "5"), true), entry_message(1, "", bid("B1", "11", "5"))});
    EXPECT_EQ(2u, log.of(tag).size());
    EXPECT_EQ(0, filter.messages);
    RT_RequestRep req;
    EXPECT_TRUE(filter.on_request(1, req));
    RT_Message m;
    filter.on_control(true, m);  // nothing to see, nothing to break
    EXPECT_TRUE(filter.stop());
    EXPECT_FALSE(filter.is_active());
    EXPECT_FALSE(ftr.is_active(*c));
    EXPECT_TRUE(filter.start());
    EXPECT_TRUE(ftr.is_active(*c));
    EXPECT_EQ(RT_NO_ERROR, c->cancel(tag, nullptr));
    EXPECT_EQ(std::vector<int>{1}, filter.cancels);
}

// A filter that hands the consumer a copy of each message carrying FID 30,
// without it (so that the copy is not copied again).
class EchoFilter : public BareFilter {
public:
    using BareFilter::BareFilter;
    bool filter_off(int, const RT_Message&) override { return false; }
    bool on_message(int, RT_Message& msg, RT_Record&) override
    {
        if (!msg.exists(30)) return false;
        RT_Message copy(msg);
        copy.erase(30);
        copy.set(520, "echo");
        produce_msg(copy);
        originator = copy.mb_rep->rare().originator_id;
        return false;
    }
    const std::type_info& feature_type() const override { return typeid(EchoFilter); }

    std::string originator;
};

TEST_F(FilteredConsumer, AProducedMessageComesBeforeTheRestOfItsBatch)
{
    FeatureOf<EchoFilter> ftr;
    c->enable(ftr);
    const int tag = subscribe("ABC");
    RT_Message first = image_part(1, "ABC", bid("B1", "10", "5"), true);
    first.set(30, "x");
    deliver({first, entry_message(1, "", bid("B2", "9", "5"))});
    EXPECT_EQ((std::vector<std::string>{"B1", "echo", "B2"}), log.of(tag));
    EXPECT_NE(std::string::npos,
              static_cast<EchoFilter&>(*c->impl->m_filters.at(0)).originator.find("EchoFilter"));
    EXPECT_TRUE(c->impl->m_produced_messages.empty());
}

// Positions reach the callback and the record image, through the partial
// answers before the first image, the image and the updates; only level 2
// keys are touched.
TEST_F(FilteredConsumer, Level2MessagesCarryTheirPositions)
{
    Level2Feature ftr;
    ASSERT_TRUE(c->enable(ftr));
    const int depth = subscribe(L2_KEY);
    const int plain = subscribe("ABC");
    const int tv = subscribe("abc:tv");
    deliver({
        image_part(1, L2_KEY, bid("B1", "10.5", "300"), false),
        image_part(1, L2_KEY, bid("B2", "10.6", "100"), false),
        image_part(1, L2_KEY, ask("A1", "10.8", "200"), true),
        image_part(2, "ABC", bid("P1", "10.5", "300"), true),
        image_part(3, "abc:tv", ask("T1", "1", "1"), true),
        entry_message(1, "", ask("A2", "10.7", "50")),
        entry_message(1, "", bid("B1", "10.7", "300")),          // moves to the top
        entry_message(1, "", bid("B2", "10.6", "0")),            // no action, no size: nothing
        entry_message(1, "", as_update(bid("B2", "10.6", "0"))),  // size 0: a removal
        entry_message(1, "", removal("A1")),
        entry_message(1, "", removal("GONE")),
    });
    EXPECT_EQ((std::vector<std::string>{"B1 b0", "B2 b0", "A1 a0", "A2 a0", "B1 b0", "B2", "B2 D b1",
                                        "A1 D a1", "GONE D"}),
              log.of(depth));
    EXPECT_EQ(std::vector<std::string>{"P1"}, log.of(plain));
    EXPECT_EQ(std::vector<std::string>{"T1 a0"}, log.of(tv));
    EXPECT_TRUE(log.record_mismatches.empty()) << log.record_mismatches.front();

    c->disable(ftr);
    deliver({entry_message(1, "", bid("B3", "11", "1"))});
    EXPECT_EQ("B3", log.of(depth).back());
}

// A stale message empties the book: after the line comes back, the new
// image stands alone.
TEST_F(FilteredConsumer, ALostLineEmptiesTheBook)
{
    Level2Feature ftr;
    c->enable(ftr);
    const int depth = subscribe(L2_KEY);
    deliver({image_part(1, L2_KEY, bid("B1", "10.5", "3"), false),
             image_part(1, L2_KEY, bid("B2", "10.6", "1"), true)});
    line_lost_and_back();
    ASSERT_EQ(1, c->impl->client_subs.at(depth)->srv_tag);
    deliver({image_part(1, L2_KEY, bid("B3", "10.4", "1"), true)});
    EXPECT_EQ((std::vector<std::string>{"B1 b0", "B2 b0", "stale", "B3 b0"}), log.of(depth));
}

// Entries of an image cut short by a lost line must not haunt the image
// that the re-request brings.
TEST_F(FilteredConsumer, ALineLostInTheMiddleOfAnImageLeavesNoEntryBehind)
{
    Level2Feature ftr;
    c->enable(ftr);
    const int depth = subscribe(L2_KEY);
    deliver({image_part(1, L2_KEY, bid("B1", "10.5", "3"), false)});
    line_lost_and_back();
    deliver({image_part(1, L2_KEY, bid("B2", "10.4", "1"), true)});
    EXPECT_EQ((std::vector<std::string>{"B1 b0", "stale", "B2 b0"}), log.of(depth));
}

// Two clients of one level 2 record: the second one's image ends by moving
// it onto the first one's subscription, whose book places that last entry.
TEST_F(FilteredConsumer, TheDuplicateOfALevel2RecordIsPlacedByTheBookThatServesIt)
{
    Level2Feature ftr;
    c->enable(ftr);
    const int first = subscribe(L2_KEY);
    const int second = subscribe(L2_KEY);
    const std::vector<Entry> image = {bid("B1", "10.5", "3"), bid("B2", "10.6", "1")};
    for (int srv : {1, 2})
        deliver({image_part(srv, L2_KEY, image[0], false), image_part(srv, L2_KEY, image[1], true)});
    ASSERT_EQ(1, c->impl->client_subs.at(second)->srv_tag);
    deliver({entry_message(1, "", bid("B3", "10.55", "2"))});
    EXPECT_EQ((std::vector<std::string>{"B1 b0", "B2 b0", "B3 b1"}), log.of(first));
    EXPECT_EQ((std::vector<std::string>{"B1 b0", "B2 b0", "B3 b1"}), log.of(second));
}

// After the line comes back, the client that leaves a shared subscription
// gets a server tag of its own, and a book of its own with it.
TEST_F(FilteredConsumer, ANewServerTagAfterALostLineGetsABook)
{
    Level2Feature ftr;
    c->enable(ftr);
    const int first = subscribe(L2_KEY);
    const int second = subscribe(L2_KEY);
    for (int srv : {1, 2}) deliver({image_part(srv, L2_KEY, bid("B1", "10.5", "3"), true)});
    line_lost_and_back();
    ASSERT_EQ(3, c->impl->client_subs.at(first)->srv_tag);
    ASSERT_EQ(1, c->impl->client_subs.at(second)->srv_tag);
    log.seen.clear();
    deliver({image_part(3, L2_KEY, bid("B2", "10.4", "1"), false),
             image_part(3, L2_KEY, bid("B1", "10.5", "3"), true),
             image_part(1, L2_KEY, bid("B2", "10.4", "1"), false),
             image_part(1, L2_KEY, bid("B1", "10.5", "3"), true),
             entry_message(3, "", ask("A1", "11", "1"))});
    EXPECT_EQ((std::vector<std::string>{"B2 b0", "B1 b0", "A1 a0"}), log.of(first));
    EXPECT_EQ((std::vector<std::string>{"B2 b0", "B1 b0", "A1 a0"}), log.of(second));
}

}  // namespace
