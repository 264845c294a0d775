#include <zarn/detail/RT_Message.h>
#include <zarn/detail/fids.h>
#include <zarn/private/Level2Book.h>
#include <zarn/utils/string.h>

#include <cctype>
#include <cstring>
#include <tuple>

namespace wox {
namespace datafeed {

using WOX::RT_Field;
using WOX::RT_Message;
namespace FIDS = WOX::FIDS;

namespace {

const int kSizeFid[2] = {FIDS::BID_VOL_1, FIDS::ASK_VOL_1};         // by BidAsk
const int kPositionFid[2] = {FIDS::BID_INDEX_1, FIDS::ASK_INDEX_1};  // by BidAsk

bool ends_with_nocase(const char* text, size_t len, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    if (len < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::toupper(static_cast<unsigned char>(text[len - n + i])) != suffix[i]) return false;
    }
    return true;
}

std::string text_of(const RT_Message& msg, int fid)
{
    const RT_Field field = msg.get(fid);
    return field ? std::string(field.ptr, static_cast<size_t>(field.size)) : std::string();
}

// Positions are below 2^31: a side never holds more entries than memory.
void write_position(RT_Message& msg, BidAsk side, unsigned position)
{
    char text[11];
    const size_t len = WOX::itoa(text, static_cast<uint32_t>(position));
    msg.set(kPositionFid[side], text, static_cast<int>(len));
}

}  // namespace

bool is_level2_key(const char* key, size_t len)
{
    return ends_with_nocase(key, len, ":L2") || ends_with_nocase(key, len, ":TV");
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

BidAsk determine_order_side(const RT_Message& msg)
{
    static const struct {
        int fid;
        BidAsk side;
    } kIntTests[] = {
        {FIDS::BID_VOL_1, L2_BID},  {FIDS::ASK_VOL_1, L2_ASK},  {FIDS::BID_DATE_1, L2_BID},
        {FIDS::BID_TIME_1, L2_BID}, {FIDS::ASK_DATE_1, L2_ASK}, {FIDS::ASK_TIME_1, L2_ASK},
    };
    for (const auto& test : kIntTests) {
        if (msg.get(test.fid).to_int() > 0) return test.side;
    }
    if (msg.get(FIDS::BID_1).to_double() > 0) return L2_BID;
    if (msg.get(FIDS::ASK_1).to_double() > 0) return L2_ASK;
    return L2_BID;
}

bool L2Side::EntryBefore::operator()(const Entry& a, const Entry& b) const
{
    const int order_result = compare_entries(*order, a.key, b.key);
    if (order_result != 0) return order_result < 0;
    return a.seq > b.seq;
}

L2Side::L2Side(sort_order_ptr order) : m_order(std::move(order)), m_entries(EntryBefore{m_order.get()}) {}

unsigned L2Side::insert(const std::string& code, const RT_Message& msg)
{
    auto held = m_positions.find(code);
    if (held != m_positions.end()) {
        m_entries.erase(held->second);
    } else {
        held = m_positions.emplace(code, Entries::point_iterator()).first;
    }
    try {
        held->second = m_entries.insert(Entry{sort_key(msg, *m_order), m_next_seq++, &held->first}).first;
    } catch (...) {
        m_positions.erase(held);
        throw;
    }
    return static_cast<unsigned>(m_entries.order_of_key(*held->second));
}

unsigned L2Side::remove(const std::string& code)
{
    const auto held = m_positions.find(code);
    if (held == m_positions.end()) return NOT_HELD;
    const unsigned position = static_cast<unsigned>(m_entries.order_of_key(*held->second));
    m_entries.erase(held->second);
    m_positions.erase(held);
    return position;
}

void L2Side::clear()
{
    m_entries.clear();
    m_positions.clear();
}

std::vector<std::string> L2Side::codes() const
{
    std::vector<std::string> out;
    out.reserve(m_entries.size());
    for (const Entry& entry : m_entries) out.push_back(*entry.code);
    return out;
}

L2Cache::L2Cache(const sort_order_ptr& bid_order, const sort_order_ptr& ask_order)
    : m_bids(bid_order), m_asks(ask_order)
{
}

unsigned L2Cache::remove_entry(BidAsk which, const std::string& order_code)
{
    return side(which).remove(order_code);
}

void L2Cache::clear()
{
    m_bids.clear();
    m_asks.clear();
}

bool L2Cache::apply(RT_Message& msg)
{
    const std::string code = text_of(msg, FIDS::ORDER_CODE);
    const RT_Field action = msg.get(FIDS::MSG_TYPE);
    const bool has_action = action && action.size > 0;
    const int sizes[2] = {msg.get(kSizeFid[L2_BID]).to_int(), msg.get(kSizeFid[L2_ASK]).to_int()};

    if (has_action && action.ptr[0] == 'D') {
        bool held = false;
        for (BidAsk which : {L2_BID, L2_ASK}) {
            const unsigned old = remove_entry(which, code);
            if (old == L2Side::NOT_HELD) continue;
            write_position(msg, which, old);
            held = true;
        }
        return held;
    }
    if (has_action && action.ptr[0] != 'S') {
        const BidAsk which = determine_order_side(msg);
        if (sizes[which] == 0) {
            const unsigned old = remove_entry(which, code);
            if (old != L2Side::NOT_HELD) {
                write_position(msg, which, old);
                msg.set(FIDS::MSG_TYPE, "D");
            }
            return true;
        }
    }
    for (BidAsk which : {L2_BID, L2_ASK}) {
        if (sizes[which] > 0) write_position(msg, which, side(which).insert(code, msg));
    }
    return sizes[L2_BID] > 0 || sizes[L2_ASK] > 0;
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
    const auto found = m_cache.find(srv_tag);
    if (found == m_cache.end()) return false;
    if (msg.is_stale()) {
        found->second.clear();
        return true;
    }
    return found->second.apply(msg);
}

const L2Cache* Level2Books::book(int srv_tag) const
{
    const auto found = m_cache.find(srv_tag);
    return found == m_cache.end() ? nullptr : &found->second;
}

}  // namespace datafeed
}  // namespace wox
