// Configuration text on arbitrary bytes: reading, expansion (cycles, deep
// chains, growing values) and the listing never crash and stay bounded.
#include <zarn/ConfigFile.h>
#include <zarn/Logger.h>
#include <zarn/private/secret_registry_seam.h>

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WOX::Logger::log_level(WOX::ZARN_LOG_NONE);
    // The values each input registers with the log's mask are its own.
    WOX::secret_registry::seam::forget_all();
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    WOX::ConfigFile cf;
    cf.read_stream(in, "fuzz", false);
    cf.expand_variables();
    std::ostringstream listing;
    listing << cf;
    return 0;
}
