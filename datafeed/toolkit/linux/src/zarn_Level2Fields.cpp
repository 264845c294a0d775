#include <zarn/detail/RT_Message.h>
#include <zarn/private/Level2Fields.h>

#include <array>

namespace wox {
namespace datafeed {

namespace {

constexpr int kFidLimit = WOX::FIDS::MARKET_MAKER_ID + 1;  // above every FID read
constexpr uint8_t kNotRead = 0xFF;

// place_of as a table, for the walk: one load a FID instead of a search.
template <class PlaceOf> std::array<uint8_t, kFidLimit> make_places(PlaceOf place_of)
{
    std::array<uint8_t, kFidLimit> places;
    for (int fid = 0; fid < kFidLimit; ++fid) {
        const int place = place_of(fid);
        places[fid] = place < 0 ? kNotRead : static_cast<uint8_t>(place);
    }
    return places;
}

}  // namespace

L2Fields::L2Fields(const WOX::RT_Message& msg) : m_msg(msg), m_values(msg.mb_rep->data.data())
{
    static const std::array<uint8_t, kFidLimit> kPlaces = make_places(&L2Fields::place_of);
    static_assert(kFidsRead <= 16, "a bit per FID read");
    const WOX::RT_MessageRep& rep = *msg.mb_rep;
    unsigned present = 0, several = 0;
    for (int i = 0; i < rep.num_fids; ++i) {
        const unsigned fid = rep.fids[i];
        const unsigned which = fid < kFidLimit ? kPlaces[fid] : kNotRead;
        if (which == kNotRead) continue;
        const unsigned bit = 1u << which;
        several |= present & bit;
        present |= bit;
        m_offset[which] = rep.offsets[i];
    }
    m_present = static_cast<uint16_t>(present);
    m_several = static_cast<uint16_t>(several);
}

WOX::RT_Field L2Fields::from_message(int fid) const
{
    return m_msg.get(fid);
}

}  // namespace datafeed
}  // namespace wox
