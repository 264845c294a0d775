#ifndef ZARN_PRIVATE_LEVEL2FIELDS_H
#define ZARN_PRIVATE_LEVEL2FIELDS_H

#include <zarn/detail/RT_Field.h>
#include <zarn/detail/RT_Message.h>
#include <zarn/detail/fids.h>
#include <zarn/private/Level2ShortText.h>

#include <cstdint>

// The fields of one level 2 message that its book reads (action, order
// code, and each side's price, date, time and size, and the maker), found
// through the layout of the message's FID list: where each of them stands,
// and which the list holds more than once.  A FID held more than once is
// left to RT_Message::get, which says which of its values counts.  get of
// a FID known where it is called compiles to a bit test and three loads.
//
// The layout comes from one walk over the FIDs.  Messages of one feed
// mostly repeat a few FID lists, so a book keeps the layouts of the last two
// lists it walked (L2KeptLayouts) and only compares the next message's list
// with them: the walk costs a few cycles a field, a comparison a few words.
//
// L2Fields is a view: valid while the message lives unmodified and, when
// it reads through a kept layout, while that layout is not refitted.  One
// thread.
namespace wox {
namespace datafeed {

class L2FieldLayout {
private:
    friend class L2Fields;
    friend class L2KeptLayouts;
    static constexpr int kFidsRead = 11;
    static constexpr int kScratch = kFidsRead;  // the walk's place for the rest
    static constexpr int kKeptFids = 16;         // a longer list is walked every time

    // The FID's place in the list read, or -1.
    static constexpr int place_of(int fid)
    {
        namespace FIDS = WOX::FIDS;
        switch (fid) {
        case FIDS::MSG_TYPE: return 0;
        case FIDS::ORDER_CODE: return 1;
        case FIDS::BID_1: return 2;
        case FIDS::BID_DATE_1: return 3;
        case FIDS::BID_TIME_1: return 4;
        case FIDS::BID_VOL_1: return 5;
        case FIDS::ASK_1: return 6;
        case FIDS::ASK_DATE_1: return 7;
        case FIDS::ASK_TIME_1: return 8;
        case FIDS::ASK_VOL_1: return 9;
        case FIDS::MARKET_MAKER_ID: return 10;
        default: return -1;
        }
    }
    // Compared as overlapping words: a kept list is at most 32 bytes.
    bool holds_list(const uint16_t* fids, int count) const
    {
        static_assert(2 * kKeptFids <= 32, "two compares of up to 16 bytes");
        if (count != m_count) return false;
        const char* a = reinterpret_cast<const char*>(fids);
        const char* b = reinterpret_cast<const char*>(m_fids);
        const size_t bytes = 2u * static_cast<size_t>(count);
        if (bytes <= 16) return same_short_bytes(a, b, bytes);
        return same_short_bytes(a, b, 16) && same_short_bytes(a + bytes - 16, b + bytes - 16, 16);
    }
    void refit(const uint16_t* fids, int count);
    void walk(const uint16_t* fids, int count);

    int m_count = -1;  // of the list kept, -1 for none
    uint16_t m_fids[kKeptFids];
    uint16_t m_once = 0;     // bit by place: the list holds the FID once
    uint16_t m_several = 0;  // bit by place: more than once
    uint8_t m_position[kFidsRead + 1];  // by place, where the bit in m_once is set
};

// The layouts of the last two FID lists seen: updates and deletes often
// come with lists of their own.
class L2KeptLayouts {
public:
    // The layout of the count FIDs at fids: a kept one, else the one used
    // less recently, refitted.
    const L2FieldLayout& fit(const uint16_t* fids, int count)
    {
        for (int i = 0; i < 2; ++i) {
            if (m_kept[i].holds_list(fids, count)) {
                m_older = 1 - i;
                return m_kept[i];
            }
        }
        L2FieldLayout& replaced = m_kept[m_older];
        replaced.refit(fids, count);
        m_older ^= 1;
        return replaced;
    }

private:
    L2FieldLayout m_kept[2];
    int m_older = 0;
};

class L2Fields {
public:
    // Reads through a layout of its own.
    explicit L2Fields(const WOX::RT_Message& msg) : L2Fields(msg, &m_own)
    {
        m_own.refit(msg.mb_rep->fids, msg.mb_rep->num_fids);
    }
    // Reads through the kept layout of msg's FID list.
    L2Fields(const WOX::RT_Message& msg, L2KeptLayouts& kept)
        : L2Fields(msg, &kept.fit(msg.mb_rep->fids, msg.mb_rep->num_fids))
    {
    }
    L2Fields(const L2Fields&) = delete;
    L2Fields& operator=(const L2Fields&) = delete;

    // What msg.get(fid) gives, for any FID.
    WOX::RT_Field get(int fid) const
    {
        const L2FieldLayout& layout = *m_layout;
        const int which = L2FieldLayout::place_of(fid);
        if (which < 0) return from_message(fid);
        if (!(layout.m_once >> which & 1u)) {
            if (layout.m_several >> which & 1u) return from_message(fid);
            return WOX::RT_Field();
        }
        // A value's slot: its length byte, then its bytes.
        const unsigned char* slot = m_values + m_offsets[layout.m_position[which]];
        return WOX::RT_Field(reinterpret_cast<const char*>(slot + 1), slot[0]);
    }

private:
    L2Fields(const WOX::RT_Message& msg, const L2FieldLayout* layout)
        : m_msg(msg), m_values(msg.mb_rep->data.data()), m_offsets(msg.mb_rep->offsets), m_layout(layout)
    {
    }
    WOX::RT_Field from_message(int fid) const;

    const WOX::RT_Message& m_msg;
    const unsigned char* m_values;
    const uint16_t* m_offsets;
    L2FieldLayout m_own;
    const L2FieldLayout* m_layout;
};

}  // namespace datafeed
}  // namespace wox

#endif
