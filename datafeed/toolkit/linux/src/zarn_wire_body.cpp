/*
 * Builds one log entry from a caption, a hex dump of the given bytes and, when some were withheld,
 * their count, then logs it in a single call.
 */
#include <zarn/private/wire_body.h>
#include <zarn/utils/ostream.h>

#include <sstream>

namespace WOX {

void log_refused_body(LogLevel level, const char* file, int line, const std::string& what, const void* src,
                      size_t len, size_t withheld)
{
    std::ostringstream os;
    os << what << hex_dump(src, len, 0, 4294967295u);
    if (withheld > 0) os << '(' << std::to_string(withheld) << " bytes not shown)";
    os << '\n';
    const std::string text = os.str();
    Logger::log_p(level, file, line, text.data(), text.size());
}

}  // namespace WOX
