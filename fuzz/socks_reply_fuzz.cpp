// A SOCKS 5 CONNECT reply from a hostile proxy, read the way the client reads
// it: the head, then the bound address in the rounds its size function asks
// for.  The size asked for must always fit the client's fixed buffer, and a
// complete IPv4 or name address must always format.  Every round reads from an exact-size
// copy so AddressSanitizer sees any overrun.
#include <zarn/private/socks_wire.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace WOX;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < SOCKS5_REPLY_HEAD_SIZE) return 0;
    socks5_reply_error(data[1]);
    const unsigned atyp = data[3];
    const std::vector<unsigned char> rest(data + SOCKS5_REPLY_HEAD_SIZE, data + size);
    const size_t client_buffer = 1 + SOCKS5_MAX_FIELD + 2;

    size_t have = 0;
    int need = socks5_bound_addr_size(atyp, rest.data(), have);
    for (int round = 0; need >= 0 && have < static_cast<size_t>(need); ++round) {
        if (static_cast<size_t>(need) > client_buffer || round > 2) std::abort();
        if (static_cast<size_t>(need) > rest.size()) return 0;  // the proxy fell silent
        have = static_cast<size_t>(need);
        const std::vector<unsigned char> got(rest.begin(), rest.begin() + static_cast<long>(have));
        need = socks5_bound_addr_size(atyp, got.data(), have);
    }
    if (need < 0) return 0;
    const std::vector<unsigned char> got(rest.begin(), rest.begin() + static_cast<long>(have));
    std::string text;
    // Only an IPv6 address, read whole, has no text.
    if (!socks5_bound_addr_text(atyp, got.data(), have, &text) && atyp != SOCKS_ATYP_IPV6) std::abort();
    return 0;
}
