#ifndef ZARN_PRIVATE_SECRET_REGISTRY_H
#define ZARN_PRIVATE_SECRET_REGISTRY_H

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

// The process-wide list of every password the library has been handed, and
// the last mask every log line passes through before it is written.  Each
// site masks what it knows it writes; this catches what nobody knew would
// be written: a transfer library's error, a configuration reader's line, a
// misread entry's pieces.
//
// Every way a password comes in registers it before anything that read it
// can log.  A password is kept in each form the library could write it: as
// given, percent-decoded, percent-encoded, and the pieces a '|', '@', '/',
// '?', '#', '%' or blank cuts it into when an entry is misread.  A form or
// piece shorter than kMinPiece bytes is not kept: it cannot hold a
// four-byte piece of the password, and masking every two-letter word would
// wreck the log.  Passwords stay registered for the life of the process.
//
// Any thread may register or mask.  Registrations are serialized by the
// registry's own mutex, whose holder takes no other lock; readers take no
// lock of the registry's: each thread holds the newest immutable snapshot
// of the forms and takes a new one only after a registration.  A line
// masked while the registry is empty costs one relaxed atomic load.
namespace WOX {
namespace secret_registry {

// The shortest form or piece of a password that is registered and masked.
const size_t kMinPiece = 4;

// --- registration (each ignores null and empty texts)
// A password, token or key, whole.
void add_password(const char* password);
void add_password(const std::string& password);
// The passwords a text may carry in user information: a URL
// ("scheme://user:password@host"), a server entry or a list of them
// ("user:password@host|..."), a proxy or service host, any setting's value.
// Read to fail closed: every stretch after a ':' up to an entry's last '@',
// and the stretches a raw '|' may have cut out of one password (an entry
// with ':' and no '@' up to the next entry with an '@'; an entry with a
// password followed by one with a user and no password).  A text without
// an '@' registers nothing.
void add_user_info_of(const char* text);
void add_user_info_of(const std::string& text);
// A named setting (a property, a configuration value): whole when its name
// reads as a password's (it holds "PASSW", "SECRET" or "TOKEN", without
// regard to case), and by user information in every case.
void add_setting(const std::string& name, const std::string& value);

// --- the sink
namespace detail {
extern std::atomic<bool> g_any;  // something is registered
// The forms one password registers, and a mask over a text by a given list
// of forms, as the registry makes them: for tests that need no process-wide
// state.
std::vector<std::string> forms_of(const std::string& password);
bool mask_with(const std::vector<std::string>& forms, const char* data, size_t size, std::string* out);
// Empties the registry: for a fuzzer that runs many unrelated inputs in one
// process, whose passwords would otherwise pile up for its whole run.
void forget_all();
// While set, registrations are dropped: for a fuzzer that checks what the
// site masks alone let through, as the last mask would hide its findings.
void ignore_registrations(bool ignore);
}  // namespace detail
inline bool empty()
{
    return !detail::g_any.load(std::memory_order_relaxed);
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
