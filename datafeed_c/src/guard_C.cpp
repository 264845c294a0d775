#include <private/guard_c.h>

#include <zarn/private/logger_internal.h>

#include <exception>
#include <string>

namespace WOX {
namespace CApi {

void log_caught(const char* function) noexcept
{
    try {
        std::string text = std::string(function) + ": ";
        try {
            throw;
        } catch (const std::exception& e) {
            text += e.what();
        } catch (...) {
            text += "unknown exception";
        }
        text += "\n";
        log_error_text(__FILE__, __LINE__, text);
    } catch (...) {
        // Out of memory while reporting: the caller's false says enough.
    }
}

} // namespace CApi
} // namespace WOX
