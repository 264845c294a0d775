/*
 * Exercises a small value type that owns a key text and a counter text: its printed form, its
 * handling of null, and what copies, moves and self-assignment leave behind. A moved-from object
 * must still read as two empty strings and accept a new value, so readers need no check before
 * calling the getters.
 */
#include <zarn/KeyCounter.h>

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

using WOX::KeyCounter;

namespace {

std::string printed(const KeyCounter& kc)
{
    std::ostringstream os;
    os << kc;
    return os.str();
}

TEST(KeyCounter, DefaultIsEmpty)
{
    KeyCounter kc;
    EXPECT_STREQ(kc.get_key(), "");
    EXPECT_STREQ(kc.get_counter(), "");
    EXPECT_EQ(printed(kc), "Key: \nCounter: \n");
}

TEST(KeyCounter, KeepsCopiesOfTheTexts)
{
    char key[] = "ABC";
    char counter[] = "17";
    KeyCounter kc(key, counter);
    key[0] = 'X';
    counter[0] = '9';
    EXPECT_STREQ(kc.get_key(), "ABC");
    EXPECT_STREQ(kc.get_counter(), "17");
    EXPECT_EQ(printed(kc), "Key: ABC\nCounter: 17\n");
}

TEST(KeyCounter, NullTextThrowsLogicError)
{
    for (auto args : {std::make_pair<const char*, const char*>(nullptr, "1"),
                      std::make_pair<const char*, const char*>("AB", nullptr)}) {
        try {
            KeyCounter kc(args.first, args.second);
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error& e) {
            // This is libstdc++'s own wording, so the test is tied to that library and to a
            // std::string being built straight from the pointer.
            EXPECT_STREQ(e.what(), "basic_string::_M_construct null not valid");
        }
    }
}

TEST(KeyCounter, CopiesAreIndependent)
{
    KeyCounter a("AA", "1");
    KeyCounter b(a);
    KeyCounter c;
    c = a;
    // Changed after both copies were made, so a body shared between them would show the new texts
    // in b or c.
    a = KeyCounter("BB", "2");
    EXPECT_STREQ(b.get_key(), "AA");
    EXPECT_STREQ(c.get_counter(), "1");
    EXPECT_STREQ(a.get_key(), "BB");
}

TEST(KeyCounter, MoveTakesTheBody)
{
    KeyCounter a("AA", "1");
    const char* key = a.get_key();
    KeyCounter b(std::move(a));
    // Two characters fit inside a std::string object, so the address stays the same just when the
    // object around the string is handed over whole.
    EXPECT_EQ(b.get_key(), key);  // the same storage, not a copy

    KeyCounter c("CC", "3");
    c = std::move(b);
    EXPECT_STREQ(c.get_key(), "AA");
    EXPECT_STREQ(c.get_counter(), "1");
    // Moved-from objects read as empty and accept assignment again.
    EXPECT_STREQ(b.get_key(), "");
    EXPECT_EQ(printed(b), "Key: \nCounter: \n");
    b = c;
    EXPECT_STREQ(b.get_key(), "AA");
    a = std::move(c);
    EXPECT_STREQ(a.get_counter(), "1");
}

TEST(KeyCounter, SelfAssignmentKeepsTheTexts)
{
    KeyCounter kc("K", "5");
    KeyCounter& alias = kc;
    kc = alias;
    EXPECT_STREQ(kc.get_key(), "K");
    // Source and target are one object, so emptying either of them during the move would lose both
    // texts.
    kc = std::move(alias);
    EXPECT_STREQ(kc.get_key(), "K");
    EXPECT_STREQ(kc.get_counter(), "5");
}

}  // namespace
