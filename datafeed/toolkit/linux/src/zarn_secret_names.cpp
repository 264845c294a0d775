#include <zarn/private/secret_names.h>

#include <zarn/utils/string.h>

namespace WOX {
namespace secret_names {

bool is_secret_name(const std::string& name)
{
    static const char* const kWords[] = {"pass", "key", "token", "secret", "session", "auth", "cookie"};
    const std::string lower = to_lower(name);
    if (lower == "otp") return true;
    for (const char* word : kWords) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace secret_names
}  // namespace WOX
