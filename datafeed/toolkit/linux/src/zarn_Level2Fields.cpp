#include <zarn/detail/RT_Message.h>
#include <zarn/private/Level2Fields.h>
#include <zarn/private/short_copy.h>

#include <array>

namespace wox {
namespace datafeed {

namespace {

constexpr int kFidLimit = WOX::FIDS::MARKET_MAKER_ID + 1;  // above every FID read

// place_of as a table, for the walk: one load a FID instead of a search.
// FIDs not read, kFidLimit standing for those above, have the scratch
// place.
template <class PlaceOf> std::array<uint8_t, kFidLimit + 1> make_places(PlaceOf place_of, int scratch)
{
    std::array<uint8_t, kFidLimit + 1> places;
    for (int fid = 0; fid <= kFidLimit; ++fid) {
        const int place = fid < kFidLimit ? place_of(fid) : -1;
        places[fid] = static_cast<uint8_t>(place < 0 ? scratch : place);
    }
    return places;
}

}  // namespace

void L2FieldLayout::refit(const uint16_t* fids, int count)
{
    walk(fids, count);
    if (count > kKeptFids) {
        m_count = -1;
        return;
    }
    if (count) WOX::copy_short(reinterpret_cast<unsigned char*>(m_fids), reinterpret_cast<const unsigned char*>(fids),
                               2u * static_cast<uint32_t>(count));
    m_count = count;
}

// Without a branch a field: the fields passed over land in the scratch
// place, whose bit is dropped at the end.
void L2FieldLayout::walk(const uint16_t* fids, int count)
{
    static const std::array<uint8_t, kFidLimit + 1> kPlaces = make_places(&L2FieldLayout::place_of, kScratch);
    static_assert(kScratch < 16, "a bit per place");
    static_assert(WOX::MAX_FIDS_PER_MSG <= 256, "a position in a byte");
    unsigned present = 0, several = 0;
    for (int i = 0; i < count; ++i) {
        const unsigned fid = fids[i];
        const unsigned which = kPlaces[fid < kFidLimit ? fid : kFidLimit];
        const unsigned bit = 1u << which;
        several |= present & bit;
        present |= bit;
        m_position[which] = static_cast<uint8_t>(i);
    }
    const unsigned read = (1u << kFidsRead) - 1;
    m_once = static_cast<uint16_t>(present & ~several & read);
    m_several = static_cast<uint16_t>(several & read);
}

WOX::RT_Field L2Fields::from_message(int fid) const
{
    return m_msg.get(fid);
}

}  // namespace datafeed
}  // namespace wox
