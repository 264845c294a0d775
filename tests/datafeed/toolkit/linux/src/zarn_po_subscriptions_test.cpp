/*
 * Covers the table of subscriptions and the answers built from it. Entries are kept in the order
 * they were added, whatever ids they received, and a freed id is handed out again before a new one
 * is made. internal_answer reads the table for a help request, answers a heartbeat with fixed
 * text, and reports other subjects through its flag.
 */
#include <zarn/private/po_subscriptions.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace WOX;
using po::Message;
using po::SubscriptionTable;

namespace {

// Fills the callback parameter; these tests inspect entries and answers and deliver no message.
void ignore(unsigned int, const std::string&, const std::string&, const std::string&, void*) {}

unsigned int add(SubscriptionTable& t, const std::string& subj)
{
    return t.add(subj, "help of " + subj, ignore, nullptr, true, false);
}

std::vector<unsigned int> ids_in_order(const SubscriptionTable& t)
{
    std::vector<unsigned int> out;
    for (const po::SubEntry& e : t.entries()) out.push_back(e.sid);
    return out;
}

TEST(PoSubscriptions, IdsAreDenseAndReusedLastFreedFirst)
{
    SubscriptionTable t;
    EXPECT_EQ(add(t, "A"), 0u);
    EXPECT_EQ(add(t, "B"), 1u);
    EXPECT_EQ(add(t, "C"), 2u);
    // Freeing 1 and then 0 makes 0 the next id, then 1; F finds none free and gets 3. Iteration
    // still follows insertion, giving 2, 0, 1, 3.
    EXPECT_TRUE(t.remove(1));
    EXPECT_TRUE(t.remove(0));
    EXPECT_EQ(add(t, "D"), 0u);
    EXPECT_EQ(add(t, "E"), 1u);
    EXPECT_EQ(add(t, "F"), 3u);
    EXPECT_EQ(ids_in_order(t), (std::vector<unsigned int>{2, 0, 1, 3}));
}

TEST(PoSubscriptions, RemovingAFreeOrUnknownIdFails)
{
    SubscriptionTable t;
    EXPECT_FALSE(t.remove(0));
    const unsigned int id = add(t, "A");
    EXPECT_FALSE(t.remove(id + 1));
    EXPECT_FALSE(t.remove(PostOffice::INVALID_SUBSCRIPTION_ID));
    EXPECT_TRUE(t.remove(id));
    // A second removal must fail: freeing the same id twice could hand it to two later
    // subscriptions.
    EXPECT_FALSE(t.remove(id));
    EXPECT_TRUE(t.empty());
}

TEST(PoSubscriptions, PatternIsStoredUpperCased)
{
    SubscriptionTable t;
    // Its address serves as a recognisable closure pointer, which the entry must hold unchanged.
    int closure = 0;
    t.add("logger.*", "h", ignore, &closure, false, true);
    const po::SubEntry& e = t.entries().front();
    EXPECT_EQ(e.subject, "LOGGER.*");
    EXPECT_EQ(e.help, "h");
    EXPECT_EQ(e.closure, &closure);
    EXPECT_FALSE(e.sends_reply);
    EXPECT_TRUE(e.mtsafe);
}

Message internal(const std::string& subject, const std::string& body = "")
{
    Message m;
    m.subject = subject;
    m.body = body;
    m.src_pid = "77";
    m.src_app = "tool";
    return m;
}

TEST(PoSubscriptions, HelpOfAProcessWithoutSubscriptionsIsOneLine)
{
    SubscriptionTable t;
    // Starts as true so that the false below proves the call wrote it.
    bool unknown = true;
    EXPECT_EQ(po::internal_answer(internal("_HELP"), "app", 42, t, &unknown),
              "Application [app] with pid [42] subscribed to subjects: \n");
    EXPECT_FALSE(unknown);
}

TEST(PoSubscriptions, HelpListsEverySubscriptionInColumns)
{
    SubscriptionTable t;
    // The pattern is padded to 20 columns and followed by a space; a longer one is printed whole
    // and pushes the flags right. Help text keeps its own line breaks and gains a final newline,
    // so empty help leaves a blank line.
    t.add("logger.*", "line one\nline two", ignore, nullptr, true, true);
    t.add("a.very.long.subject.pattern", "", ignore, nullptr, false, false);
    bool unknown = true;
    EXPECT_EQ(po::internal_answer(internal("_HELP"), "app", 42, t, &unknown),
              "Application [app] with pid [42] subscribed to subjects: \n"
              "LOGGER.*             <reply: true mt: true>\n"
              "line one\nline two\n"
              "A.VERY.LONG.SUBJECT.PATTERN <reply: false mt: false>\n"
              "\n");
    EXPECT_EQ(po::help_log_line(t.entries().front()), "PO:LOGGER.*        <reply: true mt: true>\n");
}

TEST(PoSubscriptions, HeartbeatAndUnknownInternalSubjects)
{
    SubscriptionTable t;
    bool unknown = true;
    EXPECT_EQ(po::internal_answer(internal("_HEARTBEAT"), "app", 1, t, &unknown), "I am alive\n");
    EXPECT_FALSE(unknown);
    // The comma always follows the subject and the body comes right after it, so an empty body
    // leaves "_PING, from" and a body of "b" gives "_X,b from".
    EXPECT_EQ(po::internal_answer(internal("_PING"), "app", 1, t, &unknown),
              "PO: Unknown internal message: _PING, from 77:tool\n");
    EXPECT_TRUE(unknown);
    EXPECT_EQ(po::internal_answer(internal("_X", "b"), "app", 1, t, &unknown),
              "PO: Unknown internal message: _X,b from 77:tool\n");
}

}  // namespace
