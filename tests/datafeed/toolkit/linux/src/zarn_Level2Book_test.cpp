/*
 * Tests the order book kept for level-two keys, from single rules up to whole runs. An entry
 * message goes through L2Cache::apply, which decides from its action and sizes whether to insert,
 * remove or ignore, changes the bid or ask side, and writes the position into FID 150 or 250 of
 * that same message. Level2Books holds such a book per request tag: on_request makes it,
 * on_message feeds it and on_cancel drops it. The random run at the end compares L2Side with a
 * plain sorted list that serves as the reference.
 */
#include <zarn/SimpleXMLParser.h>
#include <zarn/detail/RT_Message.h>
#include <zarn/private/Level2Book.h>

#include "record_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace wox::datafeed;
using WOX::RT_Message;
using zarn_test::message;

namespace {

// Pairs of FID and text. In the tests below FID 1 is the action, 520 the code of the entry, 100
// and 104 the bid price and size, and 200 and 204 the ask price and size.
typedef std::vector<std::pair<int, std::string>> Fields;

TEST(Level2Book, Level2Keys)
{
    // The suffix counts in either letter case and may be the whole key. Several false rows hold
    // bytes that a loose case fold would take for it: clearing bit 0x20 turns '2' (0x32) into
    // 0x12, and 0xcc is 'L' (0x4c) with the top bit set.
    const std::pair<const char*, bool> cases[] = {
        {"abc-xnas:l2", true}, {"ABC:TV", true}, {":L2", true}, {"x:tv", true},    {"L2", false},
        {"ABC:L2X", false},    {"ABC", false},   {"", false},   {"ABC.L2", false}, {"ABC:T2", false},
        {"ABC:lV", false},     {"ABC:Tl", false}, {"ABC:l2", true}, {"ABC:tV", true}, {"ABC:,2", false},
        {"ABC;L2", false},     {"ABC:\x6c\x12", false}, {"ABC:\x4cR", false}, {"ABC:\xccR", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_level2_key(c.first, std::strlen(c.first)), c.second) << c.first;
}

TEST(Level2Book, MarketCodesOfKeys)
{
    // The code runs from after the first '-' to the last ':', so A-B-C:D:L2 gives B-C:D. A '-' at
    // the very start does not count, and a key without a usable '-' comes back whole, suffix
    // included. A ':' straight after the '-' does not end the code, so A-:L2 gives :L2.
    const std::pair<const char*, const char*> cases[] = {
        {"ABC-XLON:L2", "XLON"},
        {"ABC:L2", "ABC:L2"},
        {"-XLON:L2", "-XLON:L2"},
        {"A-B-C:D:L2", "B-C:D"},
        {"A-:L2", ":L2"},
        {"A-XLON", "XLON"},
        {"", ""},
        {"A-", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(market_code_of(c.first, std::strlen(c.first)), c.second) << c.first;
}

TEST(Level2Book, SideOfAnEntry)
{
    // A bid FID is weighed against the ask FID 100 above it. A value above zero decides, the bid
    // winning if both have one, and with none the entry is a bid. Sizes outrank 101 (third row),
    // and 201 outranks the price in 100 (sixth row). Zero, negative and unreadable values do not
    // count: 104 of -3 and 204 of 0 are passed over, and the 200 of 1 makes an ask.
    const std::pair<Fields, BidAsk> cases[] = {
        {{}, L2_BID},
        {{{204, "1"}, {104, "1"}}, L2_BID},
        {{{204, "1"}, {101, "1"}}, L2_ASK},
        {{{201, "1"}, {101, "1"}}, L2_BID},
        {{{202, "1"}, {102, "1"}}, L2_BID},
        {{{201, "1"}, {100, "5"}}, L2_ASK},
        {{{202, "3"}}, L2_ASK},
        {{{200, "2.5"}, {100, "0"}}, L2_ASK},
        {{{200, "2.5"}, {100, "0.5"}}, L2_BID},
        {{{104, "-3"}, {204, "0"}, {200, "1"}}, L2_ASK},
        {{{104, "x"}, {200, "-1"}}, L2_BID},
    };
    for (const auto& c : cases) EXPECT_EQ(determine_order_side(L2Fields(message("K", c.first))), c.second);
}

// "A B|X": the bid codes, then the ask codes, in book order; '' for the
// empty code.
std::string text_of(const L2Cache& book)
{
    std::string out;
    for (BidAsk side : {L2_BID, L2_ASK}) {
        std::string codes;
        for (const std::string& code : book.side(side).codes())
            codes += (codes.empty() ? "" : " ") + (code.empty() ? "''" : code);
        out += side == L2_BID ? codes + "|" : codes;
    }
    return out;
}

// Gives "-" for an absent field, which keeps it apart from a field that holds an empty text.
std::string field_text(const RT_Message& msg, int fid)
{
    const WOX::RT_Field f = msg.get(fid);
    return f ? std::string(f.ptr, f.size) : "-";
}

// An entry: its code and its fields.
RT_Message entry(const std::string& code, Fields fields)
{
    fields.insert(fields.begin(), {520, code});
    return message("X-XLON:L2", fields);
}

Fields bid(const char* price, const char* size = "100")
{
    return {{100, price}, {104, size}};
}
Fields ask(const char* price, const char* size = "100")
{
    return {{200, price}, {204, size}};
}

L2Cache default_book()
{
    // The rules are gone when this returns, so the book must keep its own hold on the two orders.
    Level2SortRules rules;
    return L2Cache(rules.m_bid_default_order, rules.m_ask_default_order);
}

// A book filled by its entries, one message more, and what follows: the
// result, the book after, and FIDs 1, 150 and 250 of the message.
TEST(Level2Book, BookAndMessageGiveBookAfterAndPositions)
{
    // Bids stand from the highest price down, so these give A B C at positions 0, 1 and 2.
    const std::vector<RT_Message> three_bids = {entry("A", bid("12")), entry("B", bid("10")),
                                                entry("C", bid("8"))};
    // Code B is held on both sides, at position 1 of each: behind A at 12 among the bids, and
    // behind X at 20 among the asks, which run from the lowest price up.
    const std::vector<RT_Message> both_sides = {entry("A", bid("12")), entry("B", bid("10")),
                                                entry("X", ask("20")), entry("B", ask("21"))};
    struct Case {
        const char* name;
        std::vector<RT_Message> before;
        RT_Message msg;
        // The result of apply. It is true as well for a size 0 whose code is not held, although
        // the book stays as it was, whereas an explicit delete of such a code gives false.
        bool changed;
        const char* after;
        // FID 1 as it reads after apply, which turns U or A into D when a size of 0 or an absent
        // size removed a held entry. If there was nothing to remove, the U stays.
        const char* action;
        // For an insert this is the new place, and for a removal the place the entry had before it
        // went. "-" means that the field was not written.
        const char* bid_position;
        const char* ask_position;
    };
    // An explicit delete goes by the code alone and acts on both sides. Otherwise a size above 0
    // inserts, replacing a held entry of the same code: B moved to 7 falls behind A at 12 and C at
    // 8, hence position 2. With U, a size of 0 or none removes. With S, or with no action, a
    // missing positive size leaves the book alone.
    const Case cases[] = {
        {"first bid", {}, entry("A", bid("10")), true, "A|", "-", "0", "-"},
        {"first ask", {}, entry("A", ask("10")), true, "|A", "-", "-", "0"},
        {"bid in the middle", three_bids, entry("D", bid("11")), true, "A D B C|", "-", "1", "-"},
        {"bid at the top", three_bids, entry("D", bid("13")), true, "D A B C|", "-", "0", "-"},
        {"bid at the end", three_bids, entry("D", bid("1")), true, "A B C D|", "-", "3", "-"},
        {"ties go before the first tied", three_bids, entry("D", bid("10")), true, "A D B C|", "-", "1", "-"},
        {"no price stands first", three_bids, entry("D", {{104, "5"}}), true, "D A B C|", "-", "0", "-"},
        {"a held code moves", three_bids, entry("B", bid("7")), true, "A C B|", "-", "2", "-"},
        {"a held code moves up", three_bids, entry("C", bid("20")), true, "C A B|", "-", "0", "-"},
        {"update action inserts", three_bids, entry("D", {{1, "U"}, {100, "9"}, {104, "5"}}), true,
         "A B D C|", "U", "2", "-"},
        {"both sizes insert on both sides, bid first", three_bids,
         entry("D", {{100, "9"}, {104, "1"}, {200, "9.5"}, {204, "1"}}), true, "A B D C|D", "-", "2", "0"},
        {"delete on the bid side", three_bids, entry("B", {{1, "D"}}), true, "A C|", "D", "1", "-"},
        {"delete on both sides", both_sides, entry("B", {{1, "DEL"}}), true, "A|X", "DEL", "1", "1"},
        {"delete of an unknown code", three_bids, entry("Q", {{1, "D"}}), false, "A B C|", "D", "-", "-"},
        {"size 0 deletes", three_bids, entry("C", {{1, "U"}, {100, "8"}, {104, "0"}}), true, "A B|", "D", "2",
         "-"},
        {"absent size deletes", three_bids, entry("A", {{1, "U"}, {100, "8"}}), true, "B C|", "D", "0", "-"},
        {"size 0 of an unknown code", three_bids, entry("Q", {{1, "U"}, {100, "8"}, {104, "0"}}), true,
         "A B C|", "U", "-", "-"},
        {"size 0 on the ask side", both_sides, entry("B", {{1, "A"}, {200, "21"}, {204, "0"}}), true, "A B|X",
         "D", "-", "1"},
        {"skip action with no sizes", three_bids, entry("A", {{1, "S"}, {100, "8"}, {104, "0"}}), false,
         "A B C|", "S", "-", "-"},
        {"skip action inserts", three_bids, entry("E", {{1, "S"}, {100, "9"}, {104, "2"}}), true, "A B E C|",
         "S", "2", "-"},
        {"negative size changes nothing", three_bids, entry("A", {{1, "U"}, {100, "8"}, {104, "-2"}}), false,
         "A B C|", "U", "-", "-"},
        {"no action, no size", three_bids, entry("E", {{100, "9"}}), false, "A B C|", "-", "-", "-"},
        {"no code is a code", three_bids, message("K", bid("9")), true, "A B '' C|", "-", "2", "-"},
    };
    for (const Case& c : cases) {
        L2Cache book = default_book();
        // apply writes positions into its message, so it gets a copy and the shared lists stay fit
        // for the later cases.
        for (RT_Message m : c.before) book.apply(m);
        RT_Message msg = c.msg;
        EXPECT_EQ(book.apply(msg), c.changed) << c.name;
        EXPECT_EQ(text_of(book), c.after) << c.name;
        EXPECT_EQ(field_text(msg, 1), c.action) << c.name;
        EXPECT_EQ(field_text(msg, 150), c.bid_position) << c.name;
        EXPECT_EQ(field_text(msg, 250), c.ask_position) << c.name;
    }
}

// A size counts as RT_Field::to_int reads it: above 0 inserts, 0 removes
// (the code is unknown here, so nothing is written), below 0 does nothing.
// Plain digits are read apart from to_int, so both kinds of text are here.
TEST(Level2Book, SizesCountAsToIntReadsThem)
{
    const char* sizes[] = {"1",  "0",  "000", "007", "900000000", "123456789", "1234567890", "4294967296",
                           "99999999999", " 5", "\t3", "+5", "-0", "-5", "5x", "x5", "x", "", "0x1", "2147483648"};
    for (const char* size : sizes) {
        // The expected value comes from to_int itself, so texts too large for an int, such as
        // 4294967296, need no fixed result here; the book merely has to agree with it.
        const int value = WOX::RT_Field(size, static_cast<int>(std::strlen(size))).to_int();
        L2Cache book = default_book();
        RT_Message first = entry("A", bid("8"));
        book.apply(first);
        // A price of 9 ranks above A's 8, so an accepted size puts B at position 0.
        RT_Message msg = entry("B", {{1, "U"}, {100, "9"}, {104, size}});
        EXPECT_EQ(book.apply(msg), value >= 0) << "[" << size << "]";
        EXPECT_EQ(text_of(book), value > 0 ? "B A|" : "A|") << "[" << size << "]";
        EXPECT_EQ(field_text(msg, 150), value > 0 ? "0" : "-") << "[" << size << "]";
    }
}

TEST(Level2Book, AMovedEntryReportsOnlyItsNewPosition)
{
    L2Cache book = default_book();
    for (const char* code : {"A", "B", "C", "D"}) {
        // B at 20 leads. The others tie at 10, and a newcomer goes before those it ties with, so
        // A, C and D arrive in that order and end up as D C A.
        RT_Message m = entry(code, bid(code[0] == 'B' ? "20" : "10"));
        book.apply(m);
    }
    EXPECT_EQ(text_of(book), "B D C A|");
    RT_Message moved = entry("B", bid("5"));
    EXPECT_TRUE(book.apply(moved));
    EXPECT_EQ(text_of(book), "D C A B|");
    EXPECT_EQ(field_text(moved, 150), "3");
    // Code, price, size and one position; a further field for the place that B left would make
    // five.
    EXPECT_EQ(moved.count(), 4);
}

// A kept text equals exactly its own bytes: for every length up to the
// longest kept and one more, a change of any one byte (also to a zero
// byte, also where a longer text would go on) makes it another text.
TEST(Level2Book, KeptTextsEqualOnlyTheirOwnBytes)
{
    for (size_t length = 0; length <= L2ShortText::MAX + 1; ++length) {
        // substr stops at the sixteen characters available, so MAX + 1 must not exceed 16, or text
        // would be shorter than the length passed with it.
        const std::string text = std::string("0123456789ABCDEF").substr(0, length);
        L2ShortText kept;
        // Before keep there is no text at all, which is not the same as an empty one: even length
        // 0 does not match.
        EXPECT_FALSE(kept.equals(text.data(), length)) << length;
        kept.keep(text.data(), length);
        const bool fits = length <= L2ShortText::MAX;
        // A text one byte beyond MAX is not kept, and equals then denies even that very text.
        EXPECT_EQ(kept.equals(text.data(), length), fits) << length;
        // A null pointer stays different from a kept empty text, although both have length 0.
        EXPECT_FALSE(kept.equals(nullptr, 0)) << length;
        const std::string longer = text + '\0';
        EXPECT_FALSE(kept.equals(longer.data(), longer.size())) << length;
        if (length > 0) {
            EXPECT_FALSE(kept.equals(text.data(), length - 1)) << length;
        }
        for (size_t at = 0; at < length; ++at) {
            for (const char other : {'\0', 'x'}) {
                std::string changed = text;
                changed[at] = other;
                EXPECT_FALSE(kept.equals(changed.data(), length)) << length << " " << at;
            }
        }
    }
}

// Prices of every length an entry may keep the text of, and of the longest
// a field holds, each repeated by an update of the size: the entry keeps
// its place and its position.
TEST(Level2Book, RepeatedPricesOfEveryLengthKeepTheirPlace)
{
    for (size_t length = 1; length <= 255; ++length) {
        const std::string price = "1" + std::string(length - 1, '0');
        // B's price lies between 1 and 1 followed by 254 zeros, so it stays above C at 0.5 and
        // below this one at any length, and its position is always 1.
        const std::string highest = "9" + std::string(254, '0');
        L2Cache book = default_book();
        for (RT_Message m : {entry("A", bid(highest.c_str())), entry("B", bid(price.c_str())), entry("C", bid("0.5"))})
            book.apply(m);
        RT_Message again = entry("B", bid(price.c_str(), "7"));
        EXPECT_TRUE(book.apply(again)) << length;
        EXPECT_EQ(text_of(book), "A B C|") << length;
        EXPECT_EQ(field_text(again, 150), "1") << length;
    }
}

TEST(Level2Book, ClearEmptiesBothSidesAndTheCodesComeAgain)
{
    L2Cache book = default_book();
    RT_Message both = entry("A", {{100, "1"}, {104, "1"}, {200, "2"}, {204, "1"}});
    book.apply(both);
    book.clear();
    EXPECT_EQ(text_of(book), "|");
    // The delete finds nothing, so a lookup entry for A that outlived clear would show up as a
    // change.
    RT_Message del = entry("A", {{1, "D"}});
    EXPECT_FALSE(book.apply(del));
    RT_Message again = entry("A", bid("1"));
    EXPECT_TRUE(book.apply(again));
    EXPECT_EQ(field_text(again, 150), "0");
}

Level2SortRules rules_of(const char* text)
{
    WOX::SimpleXMLParser parser;
    parser.open_string(text);
    Level2SortRules rules;
    read_sort_rules(parser, rules);
    return rules;
}

TEST(Level2Books, ABookLivesFromRequestToCancel)
{
    Level2Books books{Level2SortRules()};
    // on_request tells whether the key is a level-two one. For IBM.N it makes no book, so messages
    // on tag 1 later come back without a position.
    EXPECT_FALSE(books.on_request(1, "IBM.N"));
    EXPECT_EQ(books.book(1), nullptr);
    EXPECT_TRUE(books.on_request(2, "ABC-XLON:L2"));
    ASSERT_NE(books.book(2), nullptr);

    RT_Message first = entry("A", bid("10"));
    EXPECT_TRUE(books.on_message(2, first));
    EXPECT_TRUE(books.on_request(2, "ABC-XLON:L2"));  // a re-send keeps the book
    EXPECT_EQ(text_of(*books.book(2)), "A|");

    RT_Message other_tag = entry("B", bid("10"));
    EXPECT_FALSE(books.on_message(1, other_tag));
    EXPECT_FALSE(other_tag.exists(150));

    books.on_cancel(2);
    EXPECT_EQ(books.book(2), nullptr);
    RT_Message after_cancel = entry("B", bid("10"));
    EXPECT_FALSE(books.on_message(2, after_cancel));
    EXPECT_FALSE(after_cancel.exists(150));
}

// Messages of one tag follow each other; a cancel, of that tag or of
// another, and a new request in between must not leave them in a book that
// is gone or belongs to another tag.
TEST(Level2Books, MessagesFindTheirTagsBookAcrossCancelsAndRequests)
{
    Level2Books books{Level2SortRules()};
    books.on_request(1, "ABC-XLON:L2");
    books.on_request(2, "DEF-XLON:L2");
    RT_Message a = entry("A", bid("10"));
    EXPECT_TRUE(books.on_message(1, a));
    books.on_cancel(2);
    RT_Message b = entry("B", bid("11"));
    EXPECT_TRUE(books.on_message(1, b));
    EXPECT_EQ(text_of(*books.book(1)), "B A|");

    books.on_cancel(1);
    RT_Message gone = entry("C", bid("12"));
    EXPECT_FALSE(books.on_message(1, gone));
    books.on_request(1, "ABC-XLON:L2");
    // Tags 3 to 39 add 37 books after tag 1 was requested anew, so whatever link leads to its book
    // has to survive that growth.
    for (int tag = 3; tag < 40; ++tag) books.on_request(tag, "GHI-XLON:L2");  // the map grows
    RT_Message anew = entry("D", bid("9"));
    EXPECT_TRUE(books.on_message(1, anew));
    // D stands alone: B and A went with the cancelled book and do not return when the tag is used
    // again.
    EXPECT_EQ(text_of(*books.book(1)), "D|");
    RT_Message other = entry("E", bid("9"));
    EXPECT_TRUE(books.on_message(3, other));
    EXPECT_EQ(text_of(*books.book(3)), "E|");
    EXPECT_EQ(text_of(*books.book(1)), "D|");
}

TEST(Level2Books, AStaleMessageEmptiesItsBook)
{
    Level2Books books{Level2SortRules()};
    books.on_request(3, "ABC:TV");
    RT_Message m = entry("A", {{100, "1"}, {104, "1"}, {200, "2"}, {204, "1"}});
    books.on_message(3, m);
    RT_Message stale;
    stale.set_stale(true, "down");
    // A stale message without a key passes for tag 3, which has a book, and is filtered off for
    // tag 4, which has none.
    EXPECT_FALSE(books.filter_off(3, stale));
    EXPECT_TRUE(books.filter_off(4, stale));
    EXPECT_TRUE(books.on_message(3, stale));
    EXPECT_EQ(text_of(*books.book(3)), "|");
    // Emptying the sides counts as a change but writes no position into the message.
    EXPECT_EQ(stale.count(), 0);
}

TEST(Level2Books, LevelTwoKeysAreTaken)
{
    Level2Books books{Level2SortRules()};
    books.on_request(1, "A:L2");
    RT_Message stale_with_key = message("IBM.N", {});
    stale_with_key.set_stale(true, "down");
    RT_Message empty_key;
    // Having a book for tag 1 is not enough to pass. A stale message that names another key is
    // filtered off, and so is a keyless one that is not stale.
    const std::pair<RT_Message, bool> cases[] = {
        {message("abc-xnas:l2", {}), false},
        {message("IBM.N", {}), true},
        {stale_with_key, true},
        {empty_key, true},
    };
    for (const auto& c : cases) EXPECT_EQ(books.filter_off(1, c.first), c.second) << c.first.get_key();
}

TEST(Level2Books, TheRequestKeysMarketChoosesTheOrder)
{
    // XLON gets an order of its own, ascending by the text in FID 523, and the request finds it
    // although its key says xlon. XNAS has no rule here and falls back to the default order by
    // price.
    Level2Books books(
        rules_of("<Market><ISO>XLON</ISO><SortColumn direction=ascending>MPART</SortColumn></Market>"));
    books.on_request(1, "X-xlon:L2");
    books.on_request(2, "X-XNAS:L2");
    for (int tag : {1, 2}) {
        for (const char* code : {"B", "A"}) {
            RT_Message m = entry(code, {{100, "1"}, {104, "1"}, {523, code}});
            books.on_message(tag, m);
        }
    }
    EXPECT_EQ(text_of(*books.book(1)), "A B|");
    EXPECT_EQ(text_of(*books.book(2)), "A B|") << "ties: the newer entry first";
    // After A and B both books look alike, so C tells them apart: by FID 523 it goes last, while
    // under the default order it ties on price and goes first.
    RT_Message c = entry("C", {{100, "1"}, {104, "1"}, {523, "C"}});
    books.on_message(1, c);
    RT_Message c2 = entry("C", {{100, "1"}, {104, "1"}, {523, "C"}});
    books.on_message(2, c2);
    EXPECT_EQ(text_of(*books.book(1)), "A B C|");
    EXPECT_EQ(text_of(*books.book(2)), "C A B|");
}

// Positions in plain terms: a side is a list kept in order, an
// entry goes before the first entry it comes before.  The book must give the
// same positions over a long random run.
class ListBook {
public:
    explicit ListBook(sort_order_ptr order) : m_order(std::move(order)) {}

    // Returns the index the entry had before it was erased, or NOT_HELD, the value L2Side gives
    // for an unknown code.
    unsigned remove(const std::string& code)
    {
        for (size_t i = 0; i < m_list.size(); ++i) {
            if (m_list[i].first != code) continue;
            m_list.erase(m_list.begin() + static_cast<long>(i));
            return static_cast<unsigned>(i);
        }
        return L2Side::NOT_HELD;
    }
    unsigned insert(const std::string& code, const RT_Message& msg)
    {
        // The old entry has to go first, so that the new position is counted without it.
        remove(code);
        // The scan ends at the first entry the new one comes before, or at the end of the list.
        // comes_before must hold for ties too, since the book places a newer entry ahead of its
        // equals.
        size_t at = 0;
        while (at < m_list.size() && !comes_before(*m_order, msg, m_list[at].second)) ++at;
        m_list.insert(m_list.begin() + static_cast<long>(at), {code, msg});
        return static_cast<unsigned>(at);
    }
    std::vector<std::string> codes() const
    {
        std::vector<std::string> out;
        for (const auto& e : m_list) out.push_back(e.first);
        return out;
    }

private:
    sort_order_ptr m_order;
    std::vector<std::pair<std::string, RT_Message>> m_list;
};

TEST(Level2Book, PositionsMatchAPlainSortedListOverARandomRun)
{
    // FID 2 is not among the fields filled below, and the last order has no columns, so many
    // positions rest on ties and absent values alone.
    const sort_order_ptr orders[] = {
        std::make_shared<sort_order>(sort_order{{100, false}}),
        std::make_shared<sort_order>(sort_order{{100, false}, {523, true}, {102, false}}),
        std::make_shared<sort_order>(sort_order{{104, true}, {100, true}}),
        std::make_shared<sort_order>(sort_order{{523, false}, {100, false}}),
        std::make_shared<sort_order>(sort_order{{102, false}, {2, true}}),
        std::make_shared<sort_order>(sort_order{{2, true}, {104, false}}),
        std::make_shared<sort_order>(sort_order()),
    };
    // With a fixed seed, a failing step number comes up again when the same build is run again.
    std::mt19937 random(12345);
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (const sort_order_ptr& order : orders) {
        L2Side side(order);
        ListBook list(order);
        for (int step = 0; step < 3000; ++step) {
            const std::string code = "C" + std::to_string(pick(60));
            if (pick(4) == 0) {
                // Codes not held are drawn as well, and then both must answer NOT_HELD.
                ASSERT_EQ(side.remove(code), list.remove(code)) << step;
                continue;
            }
            // One value in several texts (with a leading zero, more fraction
            // digits, too long to be kept in place), and an empty price: a
            // held entry is not read again only when its text repeats.
            const std::string time = (pick(4) == 0 ? "0" : "") + std::to_string(pick(3));
            Fields fields = {{104, std::to_string(pick(5))}, {102, time}};
            if (pick(10) != 0) {
                const std::string whole = std::to_string(90 + pick(20));
                const std::string prices[] = {whole + ".5", whole + ".50", "0" + whole + ".5",
                                              whole + ".500000000000000", ""};
                // One time in three any of the five texts is drawn, otherwise the first, so the
                // same text for a code comes back often while the odd forms still occur.
                fields.push_back({100, prices[pick(pick(3) == 0 ? 5 : 1)]});
            }
            fields.push_back({523, std::string(1, "abAB"[pick(4)])});
            const RT_Message msg = message("K", fields);
            // The side reads the entry through L2Fields and the list compares whole messages, so
            // both ways of reading must order alike. A first mismatch ends the test, since later
            // positions would differ because of it.
            ASSERT_EQ(side.insert(code, L2Fields(msg)), list.insert(code, msg)) << step;
        }
        EXPECT_EQ(side.codes(), list.codes());
        // With 60 codes and three inserts to one remove, about 45 are held at a time. The bound
        // makes sure that the positions compared came from well-filled books.
        EXPECT_GT(side.size(), 20u);
    }
}

}  // namespace
