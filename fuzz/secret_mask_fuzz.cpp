// Texts from a hostile peer on their way to a log: a response body, a header
// block and a URI, masked the way the printers mask them.  The masked forms
// keep the line structure of a header block and never grow a URI.
#include <zarn/private/secret_mask.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace WOX;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so AddressSanitizer sees any read past the end.
    const std::vector<unsigned char> bytes(data, data + size);
    secret_mask::printable_body(bytes.data(), bytes.size());

    const std::string block = secret_mask::printable_header_block(bytes.data(), bytes.size());
    const std::string input(bytes.begin(), bytes.end());
    if (std::count(block.begin(), block.end(), '\n') != std::count(input.begin(), input.end(), '\n')) std::abort();

    if (secret_mask::without_user_info(input).size() > input.size()) std::abort();
    return 0;
}
