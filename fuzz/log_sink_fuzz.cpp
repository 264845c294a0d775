// The log's last mask.  The bytes make a password (any bytes but '*', which
// a mask cannot be told from) and a line built around one of its forms: as
// given, percent-decoded, percent-encoded, or a piece a misreading cuts out
// of it.  Masked by the forms the password registers (and by those of a
// second password, which may overlap it), the line never shows a part of
// four bytes or more of the password, nor of the form, that the text around
// the form does not hold.  A form or piece shorter than four bytes is not
// registered: it holds no such part.  The same holds for the line's bytes as
// a dump masks them, and for the process-wide registry and the dump itself
// on the first runs (registrations are kept for good, so not on every run).
//
// The same bytes also make a free text (a transfer library's error, a
// server's message) holding "user:password@host", perhaps behind a scheme
// and in quotes: the free-text masker leaves no such part of the password
// in it.  The password there holds no line feed, no quote or opening
// bracket and no "://", and does not begin with "//": the masker reads those
// as the start of a text.
#include <zarn/Logger.h>
#include <zarn/private/secret_mask.h>
#include <zarn/private/secret_forms.h>
#include <zarn/private/secret_index.h>
#include <zarn/private/secret_registry.h>
#include <zarn/private/secret_registry_seam.h>
#include <zarn/utils/ostream.h>

#include "log_pieces.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

using namespace WOX;

namespace {

using zarn_fuzz::check_hidden;
using zarn_fuzz::Texts;
using zarn_fuzz::without;

// Flags, three lengths, then prefix, password, second password and suffix.
void check_sink(const std::vector<unsigned char>& bytes)
{
    if (bytes.size() < 4) return;
    const std::string rest(bytes.begin() + 4, bytes.end());
    const size_t prefix_size = std::min<size_t>(bytes[1] % 32, rest.size());
    const size_t password_size = std::min<size_t>(bytes[2] % 64, rest.size() - prefix_size);
    const size_t second_size = std::min<size_t>(bytes[3] % 16, rest.size() - prefix_size - password_size);
    const std::string prefix = rest.substr(0, prefix_size);
    const std::string password = without(rest.substr(prefix_size, password_size), "*");
    const std::string second = without(rest.substr(prefix_size + password_size, second_size), "*");
    const std::string suffix = rest.substr(prefix_size + password_size + second_size);
    if (password.empty()) return;

    Texts forms = secret_forms::forms_of(password);
    // Decoding may make a '*' of "%2A": such forms are left out of the check.
    forms.erase(std::remove_if(forms.begin(), forms.end(),
                               [](const std::string& f) { return f.find('*') != std::string::npos; }),
                forms.end());
    if (forms.empty()) return;
    const std::string& form = forms[bytes[0] % forms.size()];
    Texts registered = forms;
    for (const std::string& f : secret_forms::forms_of(second)) registered.push_back(f);

    const std::string line = prefix + form + suffix;
    SecretIndex index(6);
    for (const std::string& f : registered) index.add(f);
    std::vector<char> marks;
    const std::string masked =
        index.mark(reinterpret_cast<const unsigned char*>(line.data()), line.size(), marks)
            ? with_marks_masked(line.data(), line.size(), marks)
            : line;
    const Texts context = {prefix, suffix};
    check_hidden(password, {masked}, context);
    check_hidden(form, {masked}, context);

    // The process-wide registry, and a dump, on the first runs only.
    static unsigned registered_runs = 0;
    if (registered_runs >= 2000) return;
    ++registered_runs;
    secret_registry::add_password(password);
    secret_registry::add_password(second);
    std::string shown;
    if (!secret_registry::mask_text(line.data(), line.size(), &shown)) shown = line;
    check_hidden(form, {shown}, context);
    std::ostringstream dump;
    dump << hex_dump(line.data(), line.size(), 0, 4294967295u);
    check_hidden(form, {zarn_test::dumped_bytes(dump.str())}, context);
}

// Flags, two lengths, then user, password and host; the rest is around.
void check_free_text(const std::vector<unsigned char>& bytes)
{
    if (bytes.size() < 3) return;
    static const char* const kSchemes[] = {"", "http://", "ftp://", "socks5h://"};
    static const char* const kAround[][2] = {{"", ""}, {"'", "'"}, {"Unsupported proxy scheme for '", "' x"},
                                             {"<", ">"}, {"(", ")"}, {"error: ", "\nnext: a@b"},
                                             {"\"", "\": done"}, {"x:y ", " z"}};
    const std::string rest(bytes.begin() + 3, bytes.end());
    const size_t user_size = std::min<size_t>(bytes[1] % 16, rest.size());
    const size_t password_size = std::min<size_t>(bytes[2] % 48, rest.size() - user_size);
    const std::string user = without(rest.substr(0, user_size), ":@/\n\"'`<([{*");
    std::string password = without(rest.substr(user_size, password_size), "\n\"'`<([{*");
    for (size_t at = password.find("://"); at != std::string::npos; at = password.find("://")) password.erase(at, 3);
    // Nor a "//" after the user's ':', which reads as a scheme's.
    while (password.compare(0, 2, "//") == 0) password.erase(0, 1);
    const std::string host = without(rest.substr(user_size + password_size), "@\n");
    const char* const* around = kAround[bytes[0] & 7];
    const std::string before = std::string(around[0]) + kSchemes[(bytes[0] >> 3) & 3];
    const std::string text = before + user + ":" + password + "@" + host + around[1];
    const std::string masked = secret_mask::free_text_without_user_info(text);
    check_hidden(password, {masked}, {before + user + ":", "@" + host + around[1], secret_mask::kMask});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (Logger::log_level(ZARN_LOG_NONE), true);
    (void)quiet;
    // The passwords each input registers are its own.
    secret_registry::seam::forget_all();
    // An exact-size copy, so AddressSanitizer sees any read past the end.
    const std::vector<unsigned char> bytes(data, data + size);
    check_sink(bytes);
    check_free_text(bytes);
    return 0;
}
