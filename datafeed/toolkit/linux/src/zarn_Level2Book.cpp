#include <zarn/detail/RT_Message.h>
#include <zarn/detail/fids.h>
#include <zarn/private/Level2Book.h>
#include <zarn/private/message_short_set.h>
#include <zarn/utils/string.h>

#include <tuple>

namespace wox {
namespace datafeed {

using WOX::RT_Field;
using WOX::RT_Message;
namespace FIDS = WOX::FIDS;

namespace {

const int kSizeFid[2] = {FIDS::BID_VOL_1, FIDS::ASK_VOL_1};         // by BidAsk
const int kPositionFid[2] = {FIDS::BID_INDEX_1, FIDS::ASK_INDEX_1};  // by BidAsk

// Writes each side's position that is not NOT_HELD; true when one was.
// Positions are below 2^31: a side never holds more entries than memory.
bool write_positions(RT_Message& msg, const unsigned (&positions)[2])
{
    bool written = false;
    for (BidAsk which : {L2_BID, L2_ASK}) {
        if (positions[which] == L2Side::NOT_HELD) continue;
        char text[11];
        const size_t len = WOX::itoa(text, static_cast<uint32_t>(positions[which]));
        WOX::set_short_field(msg, kPositionFid[which], text, static_cast<int>(len));
        written = true;
    }
    return written;
}

// The sign of a size as RT_Field::to_int reads it.  Sizes come as a few
// plain digits, which are read here without a call: to_int reads up to nine
// exactly, so they are above 0 unless all are '0'.
int sign_of_size(const RT_Field& size)
{
    if (!size) return 0;
    const size_t n = static_cast<size_t>(size.size);
    if (n - 1 < 9) {
        unsigned not_digit = 0, any = 0;
        for (size_t i = 0; i < n; ++i) {
            const unsigned digit = static_cast<unsigned char>(size.ptr[i]) - unsigned('0');
            not_digit |= digit > 9;
            any |= digit;
        }
        if (!not_digit) return any != 0;
    }
    const int value = size.to_int();
    return (value > 0) - (value < 0);
}

}  // namespace

// Asked of every message a consumer with level 2 books receives: the last
// three bytes, letters compared in lower case (only 'L' and 'l' give 'l'
// with the case bit set, and so on).
bool is_level2_key(const char* key, size_t len)
{
    if (len < 3 || key[len - 3] != ':') return false;
    const char letter = static_cast<char>(key[len - 2] | 0x20);
    const char last = key[len - 1];
    return (letter == 'l' && last == '2') || (letter == 't' && (last | 0x20) == 'v');
}

std::string market_code_of(const char* key, size_t len)
{
    std::string code(key, len);
    const size_t dash = code.find('-');
    if (dash == std::string::npos || dash == 0) return code;
    code.erase(0, dash + 1);
    const size_t colon = code.rfind(':');
    if (colon != std::string::npos && colon != 0) code.resize(colon);
    return code;
}

BidAsk determine_order_side(const L2Fields& fields)
{
    static const struct {
        int fid;
        BidAsk side;
    } kIntTests[] = {
        {FIDS::BID_VOL_1, L2_BID},  {FIDS::ASK_VOL_1, L2_ASK},  {FIDS::BID_DATE_1, L2_BID},
        {FIDS::BID_TIME_1, L2_BID}, {FIDS::ASK_DATE_1, L2_ASK}, {FIDS::ASK_TIME_1, L2_ASK},
    };
    for (const auto& test : kIntTests) {
        if (fields.get(test.fid).to_int() > 0) return test.side;
    }
    if (fields.get(FIDS::BID_1).to_double() > 0) return L2_BID;
    if (fields.get(FIDS::ASK_1).to_double() > 0) return L2_ASK;
    return L2_BID;
}

L2Side::L2Side(sort_order_ptr order)
    : m_order(std::move(order)),
      m_lead_decides(lead_decides(*m_order)),
      m_lead_fid(m_order->empty() ? -1 : m_order->front().first),
      m_tree(m_lead_decides ? nullptr : &L2Side::compare_tied, this)
{
}

int L2Side::compare_tied(const void* side, uint32_t a, uint32_t b)
{
    const L2Side& self = *static_cast<const L2Side*>(side);
    return compare_entries(*self.m_order, self.m_keys[a], self.m_keys[b]);
}

unsigned L2Side::insert(const L2Code& code, const L2Fields& fields)
{
    const L2CodeIndex::Spot spot = m_codes.locate(code);
    return m_lead_decides ? insert_by_lead(spot, code.text, fields) : insert_by_key(spot, code.text, fields);
}

// Whatever may throw comes before the entry is placed; the list by slot
// grows with the side.
template <class BySlot>
uint32_t L2Side::new_entry(const L2CodeIndex::Spot& spot, std::string_view code, BySlot& list)
{
    const uint32_t slot = m_tree.new_slot();
    try {
        if (list.size() <= slot) list.resize(static_cast<size_t>(slot) + 1);
        m_codes.add_at(spot, code, slot);
    } catch (...) {
        m_tree.free_slot(slot);
        throw;
    }
    return slot;
}

uint64_t L2Side::read_lead(const L2Fields& fields) const { return lead_value(*m_order, sort_key(fields, *m_order)); }

// The text the lead value was read from decides whether it is read again.
unsigned L2Side::insert_by_lead(const L2CodeIndex::Spot& spot, std::string_view code, const L2Fields& fields)
{
    const RT_Field field = fields.get(m_lead_fid);
    const L2ShortText text = L2ShortText::of(field.ptr, static_cast<size_t>(field.size));
    uint32_t slot = spot.slot();
    if (slot != L2CodeIndex::NO_SLOT) {
        L2ShortText& kept = m_lead_texts[slot];
        if (kept.same(text)) return m_tree.move(slot, m_tree.lead(slot));
        // A held entry moving to another price: the recent leads, looked
        // up in vain, cost more than they save where prices wander.
        const uint64_t lead = read_lead(fields);
        kept = text;
        return m_tree.move(slot, lead);
    }
    const uint64_t lead = lead_of(text, fields);
    slot = new_entry(spot, code, m_lead_texts);
    m_lead_texts[slot] = text;
    return m_tree.place(slot, lead);
}

// Where a side remembers the lead of a text: its two words mixed by one
// multiply, the top bits, which every byte of the text reaches.
size_t L2Side::recent_place(const L2ShortText& text)
{
    static_assert(kRecentLeads == 16, "four bits");
    return static_cast<size_t>((text.folded() * 0x9E3779B97F4A7C15ull) >> 60);
}

// A lead value depends on its text alone, so a remembered one holds for as
// long as the side.
uint64_t L2Side::lead_of(const L2ShortText& text, const L2Fields& fields)
{
    if (text.none()) return read_lead(fields);
    RecentLead& recent = m_recent[recent_place(text)];
    if (recent.text.same(text)) return recent.lead;
    const uint64_t lead = read_lead(fields);
    recent.lead = lead;
    recent.text = text;
    return lead;
}

unsigned L2Side::insert_by_key(const L2CodeIndex::Spot& spot, std::string_view code, const L2Fields& fields)
{
    L2SortKey key = sort_key(fields, *m_order);
    const uint64_t lead = lead_value(*m_order, key);
    uint32_t slot = spot.slot();
    if (slot == L2CodeIndex::NO_SLOT) {
        slot = new_entry(spot, code, m_keys);
        m_keys[slot] = std::move(key);
        return m_tree.place(slot, lead);
    }
    m_keys[slot] = std::move(key);
    return m_tree.move(slot, lead);
}

unsigned L2Side::remove(const L2Code& code)
{
    const uint32_t slot = m_codes.take(code);
    if (slot == L2CodeIndex::NO_SLOT) return NOT_HELD;
    const unsigned position = m_tree.take_out(slot);
    m_tree.free_slot(slot);
    return position;
}

void L2Side::clear()
{
    m_tree.clear();
    m_codes.clear();
    m_lead_texts.clear();
    m_keys.clear();
}

std::vector<std::string> L2Side::codes() const
{
    std::vector<std::string> out;
    out.reserve(m_tree.size());
    m_tree.for_each([&](uint32_t slot) { out.emplace_back(m_codes.code(slot)); });
    return out;
}

L2Cache::L2Cache(const sort_order_ptr& bid_order, const sort_order_ptr& ask_order)
    : m_bids(bid_order), m_asks(ask_order)
{
}

unsigned L2Cache::remove_entry(BidAsk which, const L2Code& order_code)
{
    return side(which).remove(order_code);
}

void L2Cache::clear()
{
    m_bids.clear();
    m_asks.clear();
}

// The code is a view into msg: every position is written only once the
// sides are done with it.
bool L2Cache::apply(RT_Message& msg)
{
    const L2Fields fields(msg, m_layouts);
    const RT_Field code_field = fields.get(FIDS::ORDER_CODE);
    const L2Code code(std::string_view(code_field.ptr, static_cast<size_t>(code_field.size)));
    const RT_Field action = fields.get(FIDS::MSG_TYPE);
    const bool has_action = action && action.size > 0;
    unsigned positions[2] = {L2Side::NOT_HELD, L2Side::NOT_HELD};

    if (has_action && action.ptr[0] == 'D') {
        for (BidAsk which : {L2_BID, L2_ASK}) positions[which] = remove_entry(which, code);
        return write_positions(msg, positions);
    }
    const int size_signs[2] = {sign_of_size(fields.get(kSizeFid[L2_BID])), sign_of_size(fields.get(kSizeFid[L2_ASK]))};
    // A size above 0 decides the side before any other field is read.
    if (has_action && action.ptr[0] != 'S' && size_signs[L2_BID] <= 0 && size_signs[L2_ASK] <= 0) {
        const BidAsk which = determine_order_side(fields);
        if (size_signs[which] == 0) {
            positions[which] = remove_entry(which, code);
            if (write_positions(msg, positions)) msg.set(FIDS::MSG_TYPE, "D");
            return true;
        }
    }
    for (BidAsk which : {L2_BID, L2_ASK}) {
        if (size_signs[which] > 0) positions[which] = side(which).insert(code, fields);
    }
    return write_positions(msg, positions);
}

// The book's orders come from the subscription's own key, which every data
// message of the subscription carries.
bool Level2Books::on_request(int srv_tag, const std::string& key)
{
    if (!is_level2_key(key.data(), key.size())) return false;
    if (m_cache.count(srv_tag) == 0) {
        const std::string market = market_code_of(key.data(), key.size());
        m_cache.emplace(
            std::piecewise_construct, std::forward_as_tuple(srv_tag),
            std::forward_as_tuple(m_sorting.order_for(L2_BID, market), m_sorting.order_for(L2_ASK, market)));
    }
    return true;
}

bool Level2Books::filter_off(int srv_tag, const RT_Message& msg) const
{
    int key_len = 0;
    const char* key = msg.get_key(&key_len);
    if (key_len == 0 && msg.is_stale() && m_cache.count(srv_tag) != 0) return false;
    return !is_level2_key(key, static_cast<size_t>(key_len));
}

bool Level2Books::on_message(int srv_tag, RT_Message& msg)
{
    if (!m_last_book || m_last_tag != srv_tag) {
        const auto found = m_cache.find(srv_tag);
        if (found == m_cache.end()) return false;
        m_last_tag = srv_tag;
        m_last_book = &found->second;
    }
    if (msg.is_stale()) {
        m_last_book->clear();
        return true;
    }
    return m_last_book->apply(msg);
}

void Level2Books::on_cancel(int srv_tag)
{
    if (m_cache.erase(srv_tag) && srv_tag == m_last_tag) m_last_book = nullptr;
}

const L2Cache* Level2Books::book(int srv_tag) const
{
    const auto found = m_cache.find(srv_tag);
    return found == m_cache.end() ? nullptr : &found->second;
}

}  // namespace datafeed
}  // namespace wox
