#ifndef ZARN_PRIVATE_CONN_LOG_H
#define ZARN_PRIVATE_CONN_LOG_H

#include <zarn/Logger.h>
#include <zarn/utils/ostream.h>

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <string>

// Log lines of the connection engine: each text is built whole (ending in
// the engine's own "\n") and written with the caller's file and line.
namespace WOX {
namespace conn_log {

inline void write(LogLevel level, const char* file, int line, const std::string& text)
{
    if (level == ZARN_LOG_INFO)
        Logger::log_info_p(file, line, text.data(), text.size());
    else
        Logger::log_p(level, file, line, text.data(), text.size());
}

inline void debug(const char* file, int line, DebugCategory cat, const std::string& filter, const std::string& text)
{
    Logger::log_debg_p(file, line, text.data(), text.size(), cat, filter);
}

// Dump of at most the first 1000 bytes of a wire body, as error lines show it.
inline hex_dump body_dump(const void* body, size_t len)
{
    return hex_dump(body, std::min<size_t>(len, 1000), 0, 4294967295u);
}

// what + an object in its printed form (a message as the data model prints
// it) + the line's "\n".
template <typename Printable>
std::string printed(const std::string& what, const Printable& object)
{
    std::ostringstream os;
    os << what << object << "\n";
    return os.str();
}

}  // namespace conn_log
}  // namespace WOX

#define ZARN_CONN_LOG(level, text) ::WOX::conn_log::write((level), __FILE__, __LINE__, (text))
#define ZARN_CONN_DEBUG(cat, filter, text) ::WOX::conn_log::debug(__FILE__, __LINE__, (cat), (filter), (text))

#endif
