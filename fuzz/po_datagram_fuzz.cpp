// Post office datagrams arrive from any process on the host: every byte
// sequence must decode or be refused without reading outside the buffer, and
// whatever decodes must encode back to the very same bytes.
#include <zarn/Logger.h>
#include <zarn/private/po_datagram.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (WOX::Logger::log_level(WOX::ZARN_LOG_NONE), true);
    (void)quiet;
    WOX::po::Message m;
    if (size > 65536 || m.decode(data, static_cast<int>(size)) != 0) return 0;
    unsigned char out[WOX::po::Message::MAX_SIZE];
    int n = 0;
    if (m.encode(out, sizeof(out), &n) != 0 || static_cast<size_t>(n) != size || std::memcmp(out, data, size) != 0)
        std::abort();
    WOX::po::normalize_received(m);
    WOX::po::is_addressed_to(m, 1234, "tool");
    WOX::po::make_reply(m, true, m.body);
    return 0;
}
