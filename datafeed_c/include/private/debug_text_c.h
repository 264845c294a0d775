#ifndef WOXRTC_PRIVATE_DEBUG_TEXT_C_H
#define WOXRTC_PRIVATE_DEBUG_TEXT_C_H

// The to-string functions of the message, record and request families share
// this.  Internal to the library.

#include <private/guard_c.h>

#include <cstring>
#include <sstream>
#include <string>

namespace WOX {
namespace CApi {

// The object's debug text (its operator<<) copied into a new NUL-terminated
// array of n + 1 characters, released with RT_Message_delete_string; len_out
// receives n + 1.  A null object writes -1 into len_out; a null out-pointer
// is refused before anything is written.
template <typename Object>
bool debug_text(const char* function, const Object* object, char** text_out, int* len_out) noexcept
{
    if (!given(len_out)) return false;
    if (!object) {
        *len_out = -1;
        return false;
    }
    if (!given(text_out)) return false;
    return guarded(function, [&] {
        std::ostringstream os;
        // A stream swallows a failure into its state; a cut text must not
        // pass for the whole one.
        os.exceptions(std::ios::badbit | std::ios::failbit);
        os << *object;
        const std::string text = os.str();
        char* copy = new char[text.size() + 1];
        std::memcpy(copy, text.c_str(), text.size() + 1);
        *text_out = copy;
        *len_out = static_cast<int>(text.size() + 1);
    });
}

} // namespace CApi
} // namespace WOX

#endif
