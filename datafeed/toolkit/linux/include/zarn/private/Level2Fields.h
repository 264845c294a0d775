#ifndef ZARN_PRIVATE_LEVEL2FIELDS_H
#define ZARN_PRIVATE_LEVEL2FIELDS_H

#include <zarn/detail/RT_Field.h>

#include <cstdint>

// The fields of one level 2 message that its book reads (action, order
// code, and each side's price, date, time and size, and the maker), found
// in one walk over the message's FIDs: a message is read by several of
// them, and one look-up each would scan its FIDs once per field.  A FID the
// message holds more than once is left to RT_Message::get, which says which
// of its values counts.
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
    WOX::RT_Field get(int fid) const;

private:
    enum : uint8_t { ABSENT = 0, SEVERAL = 0xFF };  // else the position + 1
    static constexpr int kFidsRead = 11;

    const WOX::RT_Message& m_msg;
    uint8_t m_at[kFidsRead];  // by the FID's place in the list read
};

}  // namespace datafeed
}  // namespace wox

#endif
