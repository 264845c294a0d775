#ifndef ZARN_PRIVATE_LEVEL2BOOK_H
#define ZARN_PRIVATE_LEVEL2BOOK_H

#include <zarn/private/Level2CodeIndex.h>
#include <zarn/private/Level2Fields.h>
#include <zarn/private/Level2RankTree.h>
#include <zarn/private/Level2ShortText.h>
#include <zarn/private/Level2SortRules.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The sorted bid and ask books of one level 2 subscription, and the reading
// of a level 2 message into them.  Each entry is known by its order code
// (FID 520) within a side; its position is the number of entries before it.
// A message is annotated in place with the position at which its entry now
// stands or from which it was removed (FID 150 for bid, 250 for ask), which
// is all an application needs to keep its own depth display.
//
// Each side keeps its entries in one reused array, ordered by a counted
// tree (L2RankTree) and found by code through an open-addressing index
// (L2CodeIndex): finding a code, its position and an insertion point costs
// O(log depth) comparisons, and no entry moves when another comes or goes.
// An entry keeps its code and the number its order compares first; the
// other values its order compares only when the order has more columns; no
// copy of its message.  When that number alone decides, an entry also keeps
// the text it was read from (up to 15 bytes): an update that repeats it, as
// one that changes only the size does, is not read again; nor is the text
// of a new entry that one of the last new entries had (a side remembers a
// few, by hash).
//
// A book takes no lock: its filter uses it under the consumer's lock.
namespace WOX {
class RT_Message;
}

namespace wox {
namespace datafeed {

// A key is a level 2 key when its last three characters read ":L2" or ":TV"
// in any case.
bool is_level2_key(const char* key, size_t len);

// The market code a message key names: the text after its first '-' (when
// that is not the first character), cut before its last ':' (when that is
// not the first character of the rest).  "ABC-XLON:L2" gives "XLON",
// "ABC:L2" the whole key.
std::string market_code_of(const char* key, size_t len);

// The side an entry without a usable size belongs to: the first of bid size,
// ask size, bid date, bid time, ask date, ask time, bid price and ask price
// that is above 0 decides; bid when none is.
BidAsk determine_order_side(const L2Fields& fields);

// One side of a book, sorted by an order that is fixed for its lifetime.
class L2Side {
public:
    // Returned by remove for a code the side does not hold.
    static constexpr unsigned NOT_HELD = ~0u;

    explicit L2Side(sort_order_ptr order);
    // The tree calls back into its side: a side stays where it was made.
    L2Side(const L2Side&) = delete;
    L2Side& operator=(const L2Side&) = delete;

    // Places the entry for code (moving it when the side held it already)
    // before the first entry it does not sort after, so that among tied
    // entries the newest stands first.  Returns its position.
    // The sort values are read from fields.
    unsigned insert(const L2Code& code, const L2Fields& fields);
    unsigned insert(std::string_view code, const L2Fields& fields) { return insert(L2Code(code), fields); }
    // Removes the entry for code; its old position, or NOT_HELD.
    unsigned remove(const L2Code& code);
    unsigned remove(std::string_view code) { return remove(L2Code(code)); }
    void clear();

    size_t size() const { return m_tree.size(); }
    // The order codes in book order.
    std::vector<std::string> codes() const;

private:
    static int compare_tied(const void* side, uint32_t a, uint32_t b);
    // The lead value of the entry in fields, read and parsed.
    uint64_t read_lead(const L2Fields& fields) const;
    unsigned insert_by_lead(const L2CodeIndex::Spot& spot, std::string_view code, const L2Fields& fields);
    // The lead value of a new entry whose first column is text.
    uint64_t lead_of(const L2ShortText& text, const L2Fields& fields);
    unsigned insert_by_key(const L2CodeIndex::Spot& spot, std::string_view code, const L2Fields& fields);
    // A new slot for code, entered at spot, with room in the list by slot
    // the order uses; the entry is not placed yet.
    template <class BySlot> uint32_t new_entry(const L2CodeIndex::Spot& spot, std::string_view code, BySlot& list);

    sort_order_ptr m_order;
    bool m_lead_decides;
    int m_lead_fid;  // the first column's, else -1
    L2RankTree m_tree;
    L2CodeIndex m_codes;
    // By slot, while lead values decide the order alone: the text of each
    // entry's lead value.
    std::vector<L2ShortText> m_lead_texts;
    // By slot, while they do not.
    std::vector<L2SortKey> m_keys;
    // The lead values of the texts of the last new entries, by the text's
    // hash, while lead values decide: entries come at few price levels.
    struct RecentLead {
        L2ShortText text;
        uint64_t lead = 0;
    };
    static constexpr size_t kRecentLeads = 16;
    static size_t recent_place(const L2ShortText& text);
    RecentLead m_recent[kRecentLeads];
};

// The book of one level 2 subscription.
class L2Cache {
public:
    L2Cache(const sort_order_ptr& bid_order, const sort_order_ptr& ask_order);

    // Reads one level 2 update or delete into the book and writes the
    // positions into msg.  True when msg was changed and is to be applied to
    // the record again.
    //   action (FID 1) "D...":  removes the code from both sides; the old
    //       positions go into FID 150 and 250 for the sides that held it.
    //   other action, not "S...", whose side (determine_order_side) has a
    //       size of 0: removes the code from that side; when held, its old
    //       position is written and FID 1 becomes "D".  True either way.
    //   otherwise: inserted on each side whose size is above 0, bid first,
    //       with its new position written; false when neither size is.
    // Stale messages are the caller's (they empty the book: clear).
    bool apply(WOX::RT_Message& msg);
    // The entry's old position, or L2Side::NOT_HELD.
    unsigned remove_entry(BidAsk side, const L2Code& order_code);
    void clear();

    L2Side& side(BidAsk which) { return which == L2_BID ? m_bids : m_asks; }
    const L2Side& side(BidAsk which) const { return which == L2_BID ? m_bids : m_asks; }

private:
    L2Side m_bids;
    L2Side m_asks;
    L2KeptLayouts m_layouts;  // of the last messages' FID lists
};

// The books of one consumer's level 2 subscriptions, by server tag: what
// the level 2 filter does, apart from the consumer.  A book is made when a
// level 2 subscription's request is sent, emptied by a stale message and
// dropped when the subscription is cancelled; messages of tags without a
// book pass unchanged.
class Level2Books {
public:
    explicit Level2Books(Level2SortRules rules) : m_sorting(std::move(rules)) {}
    // The last book found points into the map.
    Level2Books(const Level2Books&) = delete;
    Level2Books& operator=(const Level2Books&) = delete;

    // A level 2 key gets a new book unless srv_tag has one; its orders are
    // those of the market the key names.  True for a level 2 key.
    bool on_request(int srv_tag, const std::string& key);
    // False (take it) for a level 2 key, and for a stale message with an
    // empty key whose tag has a book.
    bool filter_off(int srv_tag, const WOX::RT_Message& msg) const;
    // Tag without a book: false.  Stale: empties the book, true.  Otherwise
    // L2Cache::apply.
    bool on_message(int srv_tag, WOX::RT_Message& msg);
    void on_cancel(int srv_tag);

    // The book of srv_tag, or null.
    const L2Cache* book(int srv_tag) const;

private:
    // Hashed: each level 2 message finds its book here.
    std::unordered_map<int, L2Cache> m_cache;
    Level2SortRules m_sorting;
    // The book the last message went to, which the next one most likely
    // goes to as well: the map's look-up divides by its bucket count.
    // Null, or a book of the map (its nodes stay where they are).
    int m_last_tag = 0;
    L2Cache* m_last_book = nullptr;
};

}  // namespace datafeed
}  // namespace wox

#endif
