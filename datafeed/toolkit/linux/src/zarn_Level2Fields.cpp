#include <zarn/detail/RT_Message.h>
#include <zarn/detail/fids.h>
#include <zarn/private/Level2Fields.h>

#include <array>

namespace wox {
namespace datafeed {

namespace FIDS = WOX::FIDS;

namespace {

const int kRead[] = {
    FIDS::MSG_TYPE,   FIDS::ORDER_CODE, FIDS::BID_1,      FIDS::BID_DATE_1, FIDS::BID_TIME_1,      FIDS::BID_VOL_1,
    FIDS::ASK_1,      FIDS::ASK_DATE_1, FIDS::ASK_TIME_1, FIDS::ASK_VOL_1,  FIDS::MARKET_MAKER_ID,
};
constexpr int kNotRead = 0xFF;
constexpr int kFidLimit = FIDS::MARKET_MAKER_ID + 1;  // above every FID read

// The index in kRead of each FID below kFidLimit, or kNotRead.
std::array<uint8_t, kFidLimit> make_index()
{
    std::array<uint8_t, kFidLimit> index;
    index.fill(kNotRead);
    for (size_t i = 0; i < sizeof kRead / sizeof kRead[0]; ++i) index[kRead[i]] = static_cast<uint8_t>(i);
    return index;
}
const std::array<uint8_t, kFidLimit> kIndex = make_index();

int index_of(int fid)
{
    return fid >= 0 && fid < kFidLimit ? kIndex[fid] : kNotRead;
}

}  // namespace

L2Fields::L2Fields(const WOX::RT_Message& msg) : m_msg(msg), m_at()
{
    static_assert(sizeof kRead / sizeof kRead[0] == kFidsRead, "one place per FID read");
    const WOX::RT_MessageRep& rep = *msg.mb_rep;
    for (int i = 0; i < rep.num_fids; ++i) {
        const int which = index_of(rep.fids[i]);
        if (which == kNotRead) continue;
        m_at[which] = static_cast<uint8_t>(m_at[which] == ABSENT ? i + 1 : int(SEVERAL));
    }
}

WOX::RT_Field L2Fields::get(int fid) const
{
    const int which = index_of(fid);
    if (which == kNotRead || m_at[which] == SEVERAL) return m_msg.get(fid);
    if (m_at[which] == ABSENT) return WOX::RT_Field();
    // Field i's slot: its length byte, then its value.
    const WOX::RT_MessageRep& rep = *m_msg.mb_rep;
    const unsigned char* slot = rep.data.data() + rep.offsets[m_at[which] - 1];
    return WOX::RT_Field(reinterpret_cast<const char*>(slot + 1), slot[0]);
}

}  // namespace datafeed
}  // namespace wox
