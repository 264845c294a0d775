// Message wire bodies from arbitrary bytes: no read outside the input (it is
// copied to an exact-size heap block), and whatever decodes encodes back to
// the same bytes (the unread mark byte aside) and decodes to the same message,
// also through the receive path's decode into a new message, which then
// takes one more field past the room it was made with.
#include <zarn/Logger.h>
#include <zarn/detail/RT_Message.h>
#include <zarn/private/message_frames.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace WOX;

namespace {

bool same_message(const RT_Message& a, const RT_Message& b)
{
    if (a.tag != b.tag || a.error != b.error || a.flags != b.flags || a.count() != b.count()) return false;
    const RT_MessageRep::RareTexts& ta = a.mb_rep->rare();
    const RT_MessageRep::RareTexts& tb = b.mb_rep->rare();
    if (a.mb_rep->key != b.mb_rep->key || ta.err_desc != tb.err_desc || ta.stale_reason != tb.stale_reason ||
        ta.perms != tb.perms)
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
    rt_errno rc = RT_NO_ERROR;
    std::unique_ptr<RT_Message> made(decode_new_message(exact.data(), static_cast<unsigned int>(size), 0, &rc));
    if (m.deserialize(exact.data(), static_cast<unsigned int>(size), 0) != rc) abort();
    // The engine's thread queues what the check accepts and decodes it later.
    if (check_body(exact.data(), static_cast<unsigned int>(size)) != rc) abort();
    if (rc != RT_NO_ERROR) return 0;
    if (!made || !same_message(*made, m)) abort();
    if (made->count() < MAX_FIDS_PER_MSG && made->append(7, "grown", 5) != RT_NO_ERROR) abort();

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
