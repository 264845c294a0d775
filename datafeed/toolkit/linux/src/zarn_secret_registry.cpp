/*
 * Collects secret texts and masks their forms wherever they occur in data about to be shown.
 * Lasting registrations are added under a lock and searched without one; those of HeldSecret
 * objects last as long as the object, and both changes and searches take held_lock. A search
 * merges the hits of both indexes into one set of marks, from which the text or byte buffer is
 * masked.
 */
#include <zarn/private/secret_registry.h>

#include <zarn/private/secret_index.h>
#include <zarn/private/secret_names.h>
#include <zarn/private/secret_registry_seam.h>

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace WOX {
namespace secret_registry {

namespace detail {
std::atomic<bool> g_any{false};
// Lets a search skip held_lock while no HeldSecret with a text is alive.
std::atomic<size_t> g_held{0};
}  // namespace detail

namespace {

struct Registry {
    std::mutex lock;  // serializes writers of seen and forms
    // Every text registered, by kind: a known one costs this look-up.
    std::unordered_set<std::string> seen;
    SecretIndex forms;  // searched without a lock
    bool ignoring = false;

    std::mutex held_lock;  // guards held and held_forms, searches included
    // Duplicates are kept: two holders of one text make two entries, so the text stays masked
    // until both are gone.
    std::vector<std::string> held;  // one per HeldSecret alive
    SecretIndex held_forms{4};       // a passcode or two
};

// Never destroyed: exit handlers and static destructors log.
Registry& registry()
{
    static Registry* const r = new Registry;
    return *r;
}

void add_forms(char kind, const std::string& text, std::vector<std::string> (*forms_of)(const std::string&))
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // The kind is part of the key because one text yields different forms as a password and as
    // user information. While ignoring, the text is not put in seen, so it can still be registered
    // later.
    if (r.ignoring || !r.seen.insert(kind + text).second) return;
    for (const std::string& form : forms_of(text)) r.forms.add(form);
    // Raised after the forms are in. Texts too short for the index add nothing, so the flag can
    // stay down after a registration.
    if (!r.forms.empty()) detail::g_any.store(true, std::memory_order_release);
}

std::vector<std::string> password_forms(const std::string& password)
{
    return secret_forms::forms_of(password);
}

// Marks every registered form in data; true when anything was found.
bool mark(const unsigned char* data, size_t size, std::vector<char>& marks)
{
    Registry& r = registry();
    bool found = r.forms.mark(data, size, marks);
    if (detail::g_held.load(std::memory_order_acquire) != 0) {
        std::lock_guard<std::mutex> guard(r.held_lock);
        // The search stands left of || so that it runs even when the first index already found
        // something.
        found = r.held_forms.mark(data, size, marks) || found;
    }
    return found;
}

}  // namespace

void add_password(const std::string& password)
{
    if (!password.empty()) add_forms('p', password, password_forms);
}

void add_password(const char* password)
{
    if (password != nullptr) add_password(std::string(password));
}

void add_user_info_of(const std::string& text)
{
    // Without an '@' there is no user information to take out.
    if (text.find('@') != std::string::npos) add_forms('u', text, secret_forms::user_info_forms);
}

void add_user_info_of(const char* text)
{
    if (text != nullptr) add_user_info_of(std::string(text));
}

// Registers what follows the first colon, whole and as the two parts around its first dash:
// "u:ab-cd-ef" gives "ab-cd-ef", "ab" and "cd-ef". Without a colon there is no password and
// nothing is added.
void add_user(const std::string& user_text)
{
    const size_t colon = user_text.find(':');
    if (colon == std::string::npos) return;
    const std::string password = user_text.substr(colon + 1);
    add_password(password);
    const size_t dash = password.find('-');
    if (dash == std::string::npos) return;
    add_password(password.substr(0, dash));
    add_password(password.substr(dash + 1));
}

void add_user(const char* user_text)
{
    if (user_text != nullptr) add_user(std::string(user_text));
}

void add_setting(const std::string& name, const std::string& value)
{
    switch (secret_names::setting_kind(name)) {
    case secret_names::SettingKind::secret:
        add_password(value);
        break;
    case secret_names::SettingKind::user:
        add_user(value);
        break;
    case secret_names::SettingKind::plain:
        break;
    }
    // Done for every kind, since a plain value such as a connection string may carry a password
    // before an '@'.
    add_user_info_of(value);
}

// A null or empty secret registers nothing, and the destructor skips it by the same test.
HeldSecret::HeldSecret(const char* secret) : m_secret(secret ? secret : "")
{
    if (m_secret.empty()) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.held_lock);
    r.held.push_back(m_secret);
    for (const std::string& form : secret_forms::forms_of(m_secret)) r.held_forms.add(form);
    detail::g_held.store(r.held.size(), std::memory_order_release);
}

HeldSecret::~HeldSecret()
{
    if (m_secret.empty()) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.held_lock);
    // Removes one equal entry, not all, so another holder of the same text keeps its own.
    r.held.erase(std::find(r.held.begin(), r.held.end(), m_secret));
    // Searches take held_lock, so the forms can be rebuilt from those left.
    r.held_forms.clear();
    for (const std::string& secret : r.held) {
        for (const std::string& form : secret_forms::forms_of(secret)) r.held_forms.add(form);
    }
    detail::g_held.store(r.held.size(), std::memory_order_release);
}

bool mask_text(const char* data, size_t size, std::string* out)
{
    if (empty() || data == nullptr || size < kMinPiece) return false;
    std::vector<char> marks;
    // Marks are allocated at the first hit, so they may be read only after a true result.
    if (!mark(reinterpret_cast<const unsigned char*>(data), size, marks)) return false;
    *out = with_marks_masked(data, size, marks);
    return true;
}

std::string as_logged(const std::string& text)
{
    std::string masked;
    return mask_text(text.data(), text.size(), &masked) ? masked : text;
}

// Masks in place with one '*' per byte, so the size stays the same, unlike mask_text, which puts
// one mask for a whole run. Returns the bytes hidden: an 8-byte secret in 20 bytes gives 8.
size_t mask_bytes(unsigned char* data, size_t size)
{
    if (empty() || data == nullptr || size < kMinPiece) return 0;
    std::vector<char> marks;
    if (!mark(data, size, marks)) return 0;
    size_t masked = 0;
    for (size_t i = 0; i < size; ++i) {
        if (!marks[i]) continue;
        data[i] = '*';
        ++masked;
    }
    return masked;
}

namespace seam {

// Drops lasting registrations only; held ones stay. seen must go with forms, or a text registered
// again would be taken for known and left unmasked.
void forget_all()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    detail::g_any.store(false, std::memory_order_release);
    r.seen.clear();
    r.forms.clear();
}

void ignore_registrations(bool ignore)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    r.ignoring = ignore;
}

}  // namespace seam

}  // namespace secret_registry
}  // namespace WOX
