// Message wire bodies from arbitrary bytes: no read outside the input (it is
// copied to an exact-size heap block), and whatever decodes encodes back to
// the same bytes (the unread mark byte aside) and decodes to the same message.
#include <zarn/Logger.h>
#include <zarn/detail/RT_Message.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace WOX;

namespace {

bool same_message(const RT_Message& a, const RT_Message& b)
{
    if (a.tag != b.tag || a.error != b.error || a.flags != b.flags || a.count() != b.count()) return false;
    if (a.mb_rep->key != b.mb_rep->key || a.mb_rep->err_desc != b.mb_rep->err_desc ||
        a.mb_rep->stale_reason != b.mb_rep->stale_reason || a.mb_rep->perms != b.mb_rep->perms)
        return false;
    for (int i = 0; i < a.count(); ++i) {
        const RT_FidField fa = a.get_by_idx(i), fb = b.get_by_idx(i);
        if (fa.fid != fb.fid || fa.data.size != fb.data.size ||
            std::memcmp(fa.data.ptr, fb.data.ptr, static_cast<size_t>(fa.data.size)) != 0)
            return false;
        // Every field is found by its FID (maybe an earlier duplicate).
        if (!a.exists(fa.fid)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (Logger::log_level(ZARN_LOG_NONE), true);
    (void)quiet;
    std::vector<uint8_t> exact(data, data + size);
    RT_Message m;
    m.append(1, "previous", 8);
    if (m.deserialize(exact.data(), static_cast<unsigned int>(size)) != RT_NO_ERROR) return 0;

    std::vector<uint8_t> out(m.size());
    unsigned int written = 0;
    if (m.serialize(out.data(), &written) != RT_NO_ERROR || written != size) abort();
    exact[5] = 0x66;
    if (std::memcmp(out.data(), exact.data(), size) != 0) abort();

    RT_Message back;
    if (back.deserialize(out.data(), written) != RT_NO_ERROR || !same_message(m, back)) abort();
    RT_Message copy(back);
    if (!same_message(copy, m)) abort();
    return 0;
}
