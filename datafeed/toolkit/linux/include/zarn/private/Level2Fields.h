#ifndef ZARN_PRIVATE_LEVEL2FIELDS_H
#define ZARN_PRIVATE_LEVEL2FIELDS_H

#include <zarn/detail/RT_Field.h>
#include <zarn/detail/fids.h>

#include <cstdint>

// The fields of one level 2 message that its book reads (action, order
// code, and each side's price, date, time and size, and the maker), found
// in one walk over the message's FIDs: a message is read by several of
// them, and one look-up each would scan its FIDs once per field.  The walk
// keeps each field's value offset and marks in two bit sets which FIDs are
// there and which more than once, so it stores without reading back; a FID
// the message holds more than once is left to RT_Message::get, which says
// which of its values counts.  get of a FID known where it is called
// compiles to a bit test and one load.
//
// A view: valid while the message lives unmodified.  One thread.
namespace WOX {
class RT_Message;
}

namespace wox {
namespace datafeed {

class L2Fields {
public:
    explicit L2Fields(const WOX::RT_Message& msg);

    // What msg.get(fid) gives, for any FID.
    WOX::RT_Field get(int fid) const
    {
        const int which = place_of(fid);
        if (which < 0 || (m_several >> which & 1u)) return from_message(fid);
        if (!(m_present >> which & 1u)) return WOX::RT_Field();
        // A value's slot: its length byte, then its bytes.
        const unsigned char* slot = m_values + m_offset[which];
        return WOX::RT_Field(reinterpret_cast<const char*>(slot + 1), slot[0]);
    }

private:
    static constexpr int kFidsRead = 11;
    static constexpr int kScratch = kFidsRead;  // the walk's place for the rest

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
    WOX::RT_Field from_message(int fid) const;

    const WOX::RT_Message& m_msg;
    const unsigned char* m_values;
    uint16_t m_present = 0;  // bit by place: the message holds the FID
    uint16_t m_several = 0;  // bit by place: more than once
    uint16_t m_offset[kFidsRead + 1];  // by place, where the bit in m_present is set
};

}  // namespace datafeed
}  // namespace wox

#endif
