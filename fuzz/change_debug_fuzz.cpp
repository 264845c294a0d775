// Debug command texts arrive from other processes over the post office bus:
// any bytes must give a reply without a crash, and the filters they store
// must then be usable by the subject test.
#include <zarn/Logger.h>
#include <zarn/private/logger_internal.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (WOX::Logger::log_level(WOX::ZARN_LOG_NONE), true);
    (void)quiet;
    const std::string body(reinterpret_cast<const char*>(data), size);
    WOX::change_debug(body);
    WOX::Logger::is_debug(WOX::DEB_MAIN, body);
    WOX::Logger::is_debug(WOX::DEB_SOCKET_IN, "12");
    WOX::change_debug("PRINT");
    if (size % 7 == 0) WOX::change_debug("CLEAR");
    return 0;
}
