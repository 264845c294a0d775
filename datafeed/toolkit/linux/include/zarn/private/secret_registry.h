#ifndef ZARN_PRIVATE_SECRET_REGISTRY_H
#define ZARN_PRIVATE_SECRET_REGISTRY_H

#include <zarn/private/secret_forms.h>

#include <atomic>
#include <cstddef>
#include <string>

// The process-wide list of every password the library has been handed, and
// the last mask every log line passes through before it is written.  Each
// site masks what it knows it writes; this catches what nobody knew would
// be written: a transfer library's error, a configuration reader's line, a
// misread entry's pieces.
//
// Every way a password comes in registers it before anything that read it
// can log, in each form the library could write it (secret_forms.h).
// Passwords, keys and tokens stay registered for the life of the process;
// a single-use passcode only while a HeldSecret holds it.
//
// Any thread may register or mask, at any point of the process's life,
// exit handlers and static destructors included: the registry is never
// destroyed and no thread keeps state of its own.  Registrations are
// serialized by the registry's own mutex, whose holder takes no other lock;
// registering a text registered before costs a look-up, a new one about
// the cost of its own forms, whatever the forms held.  Masking takes no
// lock while no passcode is held (SecretIndex), and the held passcodes' own
// mutex while one is.  A line masked while the registry is empty costs two
// relaxed atomic loads.  Otherwise a byte-pair filter passes over a clean
// line at one bit test a byte, and where a pair some form begins with
// stands, the line is followed down the forms' tree as far as it follows
// one: never more with more forms, nor with forms that begin alike.
// Thousands of numeric secrets saturate the filter (they share the
// hundred digit pairs), so every digit of a line costs a look-up or more;
// at worst every byte of a line starts a walk as long as the longest form.
// (A 60-byte line, on a host busy with other jobs: 5 ns with nothing
// registered, about 170 ns with 10 000 passwords, 300 ns with 10 000
// six-digit numbers, and 210 ns holding the first bytes of 10 000
// passwords of one pattern.)
namespace WOX {
namespace secret_registry {

using secret_forms::kMinPiece;

// --- registration (each ignores null and empty texts)
// A password, token or key, whole.
void add_password(const char* password);
void add_password(const std::string& password);
// The passwords a text may carry in user information, read to fail closed
// (secret_forms::user_info_forms).
void add_user_info_of(const char* text);
void add_user_info_of(const std::string& text);
// A user text (a user, perhaps followed by "-" and a serial), wherever a
// user is taken: no user holds a raw ':', so all after one is a password
// written into the user, kept whole and as the pieces a '-' cuts it into
// (user and serial travel apart).  Log lines show such a user as
// secret_mask::printable_user does.
void add_user(const char* user_text);
void add_user(const std::string& user_text);
// A named setting (a property, a configuration value) by what it holds
// (secret_names::setting_kind): whole when a secret, by the rule of users
// for a user, and by user information in every case.
void add_setting(const std::string& name, const std::string& value);

// A single-use secret (a passcode), masked from construction to
// destruction: once spent it is a number like any other, and masking it
// would hide prices and sequence numbers that happen to match.
class HeldSecret {
public:
    explicit HeldSecret(const char* secret);
    ~HeldSecret();
    HeldSecret(const HeldSecret&) = delete;
    HeldSecret& operator=(const HeldSecret&) = delete;

private:
    std::string m_secret;
};

// --- the sink
namespace detail {
extern std::atomic<bool> g_any;       // a long-lived secret is registered
extern std::atomic<size_t> g_held;  // HeldSecrets alive
}  // namespace detail
inline bool empty()
{
    return !detail::g_any.load(std::memory_order_relaxed) && detail::g_held.load(std::memory_order_relaxed) == 0;
}
// The size bytes of a log text with every registered form in them replaced
// by "****" (a run of overlapping forms by one mask).  True, with the
// masked text in *out, when anything was found; false leaves *out alone.
bool mask_text(const char* data, size_t size, std::string* out);
// A text as the log writes it: masked as above, else as it is.
std::string as_logged(const std::string& text);
// Writes '*' over every byte of a registered form in data (a dump, whose
// layout must keep its length); returns how many bytes were masked.
size_t mask_bytes(unsigned char* data, size_t size);

}  // namespace secret_registry
}  // namespace WOX

#endif
