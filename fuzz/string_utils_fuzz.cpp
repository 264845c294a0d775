// Subject matching and the fast number reads on arbitrary bytes: no crash and
// no read outside the input (the input is copied to an exact-size heap block
// so AddressSanitizer sees any overrun).
#include <zarn/utils/string.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> exact(data, data + size);
    const char* text = exact.data();
    WOX::fast_atoui32(text, size);
    WOX::fast_atoui64(text, size);
    WOX::fast_atof(text, size);

    // Split at the first NUL into subject and pattern list.
    std::string all(text, size);
    std::string subject = all.substr(0, all.find('\0'));
    std::string patterns = all.find('\0') == std::string::npos ? std::string() : all.substr(all.find('\0') + 1);
    patterns = patterns.substr(0, patterns.find('\0'));
    WOX::subjcmp(subject.c_str(), patterns.c_str());
    WOX::multisubjcmp(subject.c_str(), patterns.c_str());
    return 0;
}
