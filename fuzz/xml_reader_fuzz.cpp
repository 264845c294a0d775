// The flat XML reader on arbitrary bytes: no crash, no read outside the
// input, and every call after the end keeps returning false.
#include <zarn/SimpleXMLParser.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> exact(data, data + size);
    WOX::SimpleXMLParser parser;
    if (parser.open_c_str(exact.data(), size) != 0) std::abort();
    WOX::SimpleXMLElement elem;
    std::ostringstream sink;
    size_t elements = 0;
    while (parser.get_next_element(elem)) {
        sink << elem;
        elem.find_attribute("id");
        // Each element consumes at least its '<'.
        if (++elements > size) std::abort();
    }
    if (parser.get_next_element(elem)) std::abort();
    return 0;
}
