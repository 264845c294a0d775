#include <zarn/private/secret_registry.h>

#include <zarn/private/secret_mask.h>
#include <zarn/utils/string.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace WOX {
namespace secret_registry {

namespace detail {
std::atomic<bool> g_any{false};
}

namespace {

// Where a misread entry, a URL reading or a configuration expansion may cut
// a password.
const char kCuts[] = "|@/?#% ";

// What the sink searches for: every registered form, sorted, with a filter
// of the byte pairs they begin with, so that a line holding none of them
// costs one table look-up per byte.  Immutable once published.
class Snapshot {
public:
    explicit Snapshot(std::vector<std::string> forms) : m_forms(std::move(forms)), m_pairs(kPairWords, 0)
    {
        std::sort(m_forms.begin(), m_forms.end());
        m_forms.erase(std::unique(m_forms.begin(), m_forms.end()), m_forms.end());
        m_index.reserve(m_forms.size());
        for (size_t i = 0; i < m_forms.size(); ++i) {
            const unsigned pair = pair_at(reinterpret_cast<const unsigned char*>(m_forms[i].data()));
            m_pairs[pair >> 6] |= uint64_t{1} << (pair & 63);
            m_index.emplace_back(pair, static_cast<uint32_t>(i));
        }
        std::sort(m_index.begin(), m_index.end());
    }

    const std::vector<std::string>& forms() const { return m_forms; }

    // Sets marks[i] for every byte of every form found in data (marks is
    // sized on the first find); true when anything was found.
    bool mark(const unsigned char* data, size_t size, std::vector<char>& marks) const
    {
        bool found = false;
        for (size_t i = 0; i + kMinPiece <= size; ++i) {
            const unsigned pair = pair_at(data + i);
            if (((m_pairs[pair >> 6] >> (pair & 63)) & 1) == 0) continue;
            auto it = std::lower_bound(m_index.begin(), m_index.end(), std::make_pair(pair, uint32_t{0}));
            for (; it != m_index.end() && it->first == pair; ++it) {
                const std::string& form = m_forms[it->second];
                if (form.size() > size - i || std::memcmp(data + i, form.data(), form.size()) != 0) continue;
                if (!found) marks.assign(size, 0);
                found = true;
                std::fill(marks.begin() + static_cast<std::ptrdiff_t>(i),
                          marks.begin() + static_cast<std::ptrdiff_t>(i + form.size()), 1);
            }
        }
        return found;
    }

private:
    static const size_t kPairWords = 65536 / 64;
    static unsigned pair_at(const unsigned char* p) { return (unsigned{p[0]} << 8) | p[1]; }

    std::vector<std::string> m_forms;
    std::vector<uint64_t> m_pairs;
    std::vector<std::pair<unsigned, uint32_t>> m_index;  // (first pair, form) sorted
};

// Never destroyed: threads the process does not join may log during exit.
std::shared_ptr<const Snapshot>& published()
{
    static auto* snapshot = new std::shared_ptr<const Snapshot>();
    return *snapshot;
}

std::mutex g_registry_lock;  // serializes publishing
std::atomic<bool> g_ignoring{false};  // see detail::ignore_registrations
// Counts the snapshots published, so that a thread takes the shared
// pointer (a lock and a count) only when a new one is out.
std::atomic<uint64_t> g_generation{0};

// The newest snapshot, as this thread holds it.
const Snapshot* current_snapshot()
{
    thread_local std::shared_ptr<const Snapshot> held;
    thread_local uint64_t held_generation = 0;
    const uint64_t generation = g_generation.load(std::memory_order_acquire);
    if (generation != held_generation) {
        held = std::atomic_load(&published());
        held_generation = generation;
    }
    return held.get();
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decoded(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string percent_encoded(const std::string& text, const char* digits)
{
    std::string out;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += digits[u >> 4];
            out += digits[u & 15];
        }
    }
    return out;
}

void add_form(std::vector<std::string>& forms, const std::string& form)
{
    if (form.size() >= kMinPiece) forms.push_back(form);
}

void add_pieces(std::vector<std::string>& forms, const std::string& text)
{
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find_first_of(kCuts, begin);
        if (end == std::string::npos) end = text.size();
        if (begin != 0 || end != text.size()) add_form(forms, text.substr(begin, end - begin));
        begin = end + 1;
    }
}

// Every form of one password the library could write.
void add_forms_of(std::vector<std::string>& forms, const std::string& password)
{
    const std::string decoded = percent_decoded(password);
    for (const std::string* text : {&password, &decoded}) {
        add_form(forms, *text);
        add_pieces(forms, *text);
        add_form(forms, percent_encoded(*text, "0123456789ABCDEF"));
        add_form(forms, percent_encoded(*text, "0123456789abcdef"));
    }
}

// Publishes a snapshot holding forms as well, unless it has them all.
void publish(const std::vector<std::string>& forms)
{
    if (forms.empty() || g_ignoring.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> guard(g_registry_lock);
    const std::shared_ptr<const Snapshot> current = std::atomic_load(&published());
    std::vector<std::string> all = current ? current->forms() : std::vector<std::string>();
    const size_t had = all.size();
    for (const std::string& form : forms) {
        if (!std::binary_search(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(had), form)) all.push_back(form);
    }
    if (all.size() == had) return;
    std::atomic_store(&published(), std::shared_ptr<const Snapshot>(std::make_shared<Snapshot>(std::move(all))));
    g_generation.fetch_add(1, std::memory_order_release);
    detail::g_any.store(true, std::memory_order_release);
}

// The stretches of text that may be a password, read to fail closed (see
// add_user_info_of).
std::vector<std::string> user_info_passwords(const std::string& text)
{
    std::vector<std::string> found;
    enum class Open { none, head, entry };
    Open open = Open::none;
    std::string pending;  // the text of an open stretch
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find('|', begin);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(begin, end - begin);
        begin = end + 1;
        const size_t at = entry.rfind('@');
        const size_t colon = entry.find(':');
        const bool has_at = at != std::string::npos;
        const bool has_colon_before_at = colon != std::string::npos && (!has_at || colon < at);
        if (has_at && has_colon_before_at) {
            // Whichever ':' ends the user, the rest up to the '@' is the password.
            const std::string user_info = entry.substr(0, at);
            for (size_t c = user_info.find(':'); c != std::string::npos; c = user_info.find(':', c + 1))
                found.push_back(user_info.substr(c + 1));
            open = Open::entry;
            pending = entry.substr(colon + 1);
        } else if (has_at) {
            // A user without a password: the tail of one cut by a raw '|'?
            if (open != Open::none) found.push_back(pending + "|" + entry.substr(0, at));
            open = Open::none;
        } else if (colon != std::string::npos) {
            if (open == Open::head) {
                pending += "|" + entry;
            } else {
                open = Open::head;
                pending = entry.substr(colon + 1);
            }
        } else if (open == Open::head) {
            pending += "|" + entry;
        } else {
            open = Open::none;
        }
    }
    return found;
}

}  // namespace

void add_password(const std::string& password)
{
    if (password.empty()) return;
    std::vector<std::string> forms;
    add_forms_of(forms, password);
    publish(forms);
}

void add_password(const char* password)
{
    if (password != nullptr) add_password(std::string(password));
}

void add_user_info_of(const std::string& text)
{
    if (text.find('@') == std::string::npos) return;
    std::vector<std::string> forms;
    for (const std::string& password : user_info_passwords(text)) add_forms_of(forms, password);
    publish(forms);
}

void add_user_info_of(const char* text)
{
    if (text != nullptr) add_user_info_of(std::string(text));
}

void add_setting(const std::string& name, const std::string& value)
{
    const std::string upper = to_upper(name);
    if (upper.find("PASSW") != std::string::npos || upper.find("SECRET") != std::string::npos) add_password(value);
    add_user_info_of(value);
}

namespace {

bool masked_by(const Snapshot& snapshot, const char* data, size_t size, std::string* out)
{
    std::vector<char> marks;
    if (!snapshot.mark(reinterpret_cast<const unsigned char*>(data), size, marks)) return false;
    out->clear();
    out->reserve(size);
    for (size_t i = 0; i < size; ++i) {
        if (!marks[i])
            *out += data[i];
        else if (i == 0 || !marks[i - 1])
            *out += secret_mask::kMask;
    }
    return true;
}

}  // namespace

bool mask_text(const char* data, size_t size, std::string* out)
{
    if (empty() || data == nullptr || size < kMinPiece) return false;
    const Snapshot* snapshot = current_snapshot();
    return snapshot && masked_by(*snapshot, data, size, out);
}

std::string as_logged(const std::string& text)
{
    std::string masked;
    return mask_text(text.data(), text.size(), &masked) ? masked : text;
}

namespace detail {

std::vector<std::string> forms_of(const std::string& password)
{
    std::vector<std::string> forms;
    add_forms_of(forms, password);
    return forms;
}

bool mask_with(const std::vector<std::string>& forms, const char* data, size_t size, std::string* out)
{
    std::vector<std::string> usable;
    for (const std::string& form : forms) add_form(usable, form);
    if (usable.empty() || data == nullptr || size < kMinPiece) return false;
    return masked_by(Snapshot(std::move(usable)), data, size, out);
}

void ignore_registrations(bool ignore)
{
    g_ignoring.store(ignore, std::memory_order_relaxed);
}

void forget_all()
{
    std::lock_guard<std::mutex> guard(g_registry_lock);
    std::atomic_store(&published(), std::shared_ptr<const Snapshot>());
    g_generation.fetch_add(1, std::memory_order_release);
    g_any.store(false, std::memory_order_release);
}

}  // namespace detail

size_t mask_bytes(unsigned char* data, size_t size)
{
    if (empty() || data == nullptr || size < kMinPiece) return 0;
    const Snapshot* snapshot = current_snapshot();
    std::vector<char> marks;
    if (!snapshot || !snapshot->mark(data, size, marks)) return 0;
    size_t masked = 0;
    for (size_t i = 0; i < size; ++i) {
        if (!marks[i]) continue;
        data[i] = '*';
        ++masked;
    }
    return masked;
}

}  // namespace secret_registry
}  // namespace WOX
