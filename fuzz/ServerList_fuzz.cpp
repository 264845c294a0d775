// Connection strings of arbitrary bytes: no crash, every entry taken has a
// host, and the list prints back.  Inputs with an entry naming a
// configuration source are skipped so that runs never depend on the files
// around.
#include <zarn/Logger.h>
#include <zarn/private/ServerList.h>
#include <zarn/utils/string.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (WOX::Logger::log_level(WOX::ZARN_LOG_NONE), true);
    (void)quiet;
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    for (size_t start = 0, bar = 0; bar != std::string::npos; start = bar + 1) {
        bar = text.find('|', start);
        std::string scheme;
        WOX::split_url(text.substr(start, bar - start).c_str(), &scheme, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr);
        if (scheme == "file" || scheme == "reg") return 0;
    }
    std::vector<WOX::ConnectionInfo> list;
    WOX::set_server_list(list, text.c_str());
    for (const WOX::ConnectionInfo& entry : list) {
        if (entry.host.empty()) std::abort();
    }
    WOX::server_list_text(list);
    return 0;
}
