/*
 * Builds flat JSON objects of string members, looks up a string value by name, and masks secret
 * values in JSON text. Building writes two texts in step, one complete and one for logs with
 * secrets starred out. Masking runs a recursive reader over the whole text: its methods share one
 * position, it notes the span of every secret value as it passes, and the stars go in only after
 * the read has succeeded. The lookup is a plain text search and does not check that its input is
 * JSON.
 */
#include <zarn/private/json_text.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace WOX {
namespace json_text {

namespace {

// The same four stars replace a value of any length, so the masked text does not give the length
// away.
const char kMasked[] = "****";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value after the first marker name + '"' at or after `from` that is
// followed by blanks, ':', blanks and '"': false when there is none, or when
// that value has no closing quote.
bool find_value_from(std::string_view text, const std::string& name, size_t from, size_t* at, size_t* len)
{
    const std::string marker = name + '"';
    // In {"key" : "ab"} with name key, the marker is found at 2, the colon at 7 and the opening
    // quote at 9, giving *at = 10 and *len = 2. A match not followed by a colon, such as a value
    // that reads key, is passed over and the search resumes one byte later.
    for (size_t found = text.find(marker, from); found != std::string_view::npos;
         found = text.find(marker, found + 1)) {
        size_t i = found + marker.size();
        while (i < text.size() && is_blank(text[i])) ++i;
        if (i >= text.size() || text[i] != ':') continue;
        ++i;
        while (i < text.size() && is_blank(text[i])) ++i;
        if (i >= text.size() || text[i] != '"') continue;
        const size_t end = text.find('"', i + 1);
        // No quote is left in the text, so no later marker, which itself ends in a quote, could
        // match either.
        if (end == std::string_view::npos) return false;
        *at = i + 1;
        *len = end - i - 1;
        return true;
    }
    return false;
}

// The cast matters: isxdigit is undefined for the negative values a plain char may hold.
bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A strict reader of one JSON text that notes where the values of secret
// members lie.  Every step checks the position against the end first.
class MemberMasker {
public:
    MemberMasker(const char* p, size_t n, bool (*is_secret)(const std::string&))
        : m_p(p), m_n(n), m_is_secret(is_secret)
    {
    }

    // Must succeed before masked() is called. The position starts at 0 and is not reset, so one
    // object reads one text once; bytes left over after the value and its trailing blanks make it
    // fail.
    bool read()
    {
        blanks();
        if (!value(0)) return false;
        blanks();
        return m_i == m_n;
    }

    // The text with the noted values masked; an inner secret inside an
    // outer one is already covered by it.
    std::string masked()
    {
        // Noted as each value ended, so an inner one comes before its outer.
        std::sort(m_secrets.begin(), m_secrets.end(),
                  [](const Span& a, const Span& b) { return a.begin < b.begin; });
        std::string out;
        out.reserve(m_n);
        size_t from = 0;
        for (const Span& s : m_secrets) {
            // With both members secret in {"a":{"b":"x"}}, the sorted spans are 5 to 14 and 11 to
            // 12. The outer one moves from to 14, the inner one starts before that and is skipped,
            // and the result is {"a":****}.
            if (s.begin < from) continue;
            out.append(m_p + from, s.begin - from);
            out += kMasked;
            from = s.end;
        }
        out.append(m_p + from, m_n - from);
        return out;
    }

private:
    // Byte offsets into the text; end is one past the last masked byte.
    struct Span {
        size_t begin, end;
    };

    bool at(char c) const { return m_i < m_n && m_p[m_i] == c; }
    // Moves on only when the byte matches, so a failed try leaves the position for the next
    // alternative.
    bool take(char c)
    {
        if (!at(c)) return false;
        ++m_i;
        return true;
    }
    void blanks()
    {
        while (m_i < m_n && is_blank(m_p[m_i])) ++m_i;
    }
    bool digits()
    {
        const size_t first = m_i;
        while (m_i < m_n && is_digit(m_p[m_i])) ++m_i;
        return m_i > first;
    }
    bool word(const char* w)
    {
        const size_t len = std::strlen(w);
        // The length is compared first so that memcmp stays inside the text. What follows the word
        // is not looked at: in truex the x is refused by the caller, which expects a comma, a
        // closing byte or the end.
        if (m_n - m_i < len || std::memcmp(m_p + m_i, w, len) != 0) return false;
        m_i += len;
        return true;
    }

    // The depth counts the objects and lists already open around this value. Testing it before
    // each descent bounds the recursion, so deeply nested input fails instead of exhausting the
    // stack. Callers skip the blanks first.
    bool value(int depth)
    {
        if (m_i >= m_n) return false;
        switch (m_p[m_i]) {
        case '{': return depth < JSON_MAX_DEPTH && object(depth + 1);
        case '[': return depth < JSON_MAX_DEPTH && array(depth + 1);
        case '"': return string(nullptr);
        case 't': return word("true");
        case 'f': return word("false");
        case 'n': return word("null");
        default: return number();
        }
    }

    bool number()
    {
        take('-');
        // A leading zero stands alone: for 012 the number ends after the 0, and the caller then
        // refuses the 1.
        if (!take('0') && !digits()) return false;
        if (take('.') && !digits()) return false;
        if (at('e') || at('E')) {
            ++m_i;
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }

    // A string; its text, escapes decoded (a code above 0x7F as '?'), into
    // *decoded when not null.
    bool string(std::string* decoded)
    {
        if (!take('"')) return false;
        while (m_i < m_n) {
            const char c = m_p[m_i++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                if (decoded) *decoded += c;
                continue;
            }
            if (m_i >= m_n) return false;
            const char e = m_p[m_i++];
            static const char kEscapes[] = "\"\\/bfnrt";
            static const char kMeanings[] = "\"\\/\b\f\n\r\t";
            const char* known = std::strchr(kEscapes, e);
            // strchr also finds the terminator of kEscapes, so a zero byte after the backslash has
            // to be ruled out separately.
            if (e != '\0' && known != nullptr) {
                if (decoded) *decoded += kMeanings[known - kEscapes];
            } else if (e == 'u') {
                if (m_n - m_i < 4 || !is_hex(m_p[m_i]) || !is_hex(m_p[m_i + 1]) || !is_hex(m_p[m_i + 2]) ||
                    !is_hex(m_p[m_i + 3]))
                    return false;
                // Copies exactly four digits, because strtoul on the text itself would run on into
                // any hex digits that follow.
                const unsigned long code = std::strtoul(std::string(m_p + m_i, 4).c_str(), nullptr, 16);
                if (decoded) *decoded += code < 0x80 ? static_cast<char>(code) : '?';
                m_i += 4;
            } else {
                return false;
            }
        }
        return false;
    }

    bool member(int depth)
    {
        std::string name;
        if (!string(&name)) return false;
        blanks();
        if (!take(':')) return false;
        blanks();
        const size_t begin = m_i;
        // Noted before value() moves the position past the opening quote.
        const bool quoted = at('"');
        if (!value(depth)) return false;
        if (m_is_secret(name)) {
            // A quoted value keeps its quotes: in {"pin":"42"} the value starts at 7 and reading
            // stops at 11, so the span is 8 to 10 and the result is {"pin":"****"}. An unquoted 42
            // is replaced whole, as are objects and lists.
            m_secrets.push_back(quoted ? Span{begin + 1, m_i - 1} : Span{begin, m_i});
        }
        return true;
    }

    // The elements of an object or a list, after its opening byte, up to
    // and with its closing byte.
    template <typename Element>
    bool sequence(char close, Element element)
    {
        // Steps over the opening byte that value() has already seen.
        ++m_i;
        blanks();
        if (take(close)) return true;
        for (;;) {
            if (!element()) return false;
            blanks();
            if (take(close)) return true;
            // After a comma another element is required, so [1,] fails when the element reader
            // meets the bracket.
            if (!take(',')) return false;
            blanks();
        }
    }
    bool object(int depth)
    {
        return sequence('}', [this, depth] { return member(depth); });
    }
    bool array(int depth)
    {
        return sequence(']', [this, depth] { return value(depth); });
    }

    // Borrowed, not copied: the text must outlive this object.
    const char* m_p;
    size_t m_n;
    // Never passes m_n, which keeps the subtraction m_n - m_i from wrapping.
    size_t m_i = 0;
    bool (*m_is_secret)(const std::string&);
    std::vector<Span> m_secrets;
};

}  // namespace

// The text must not be null. Bytes of 0x20 and above, UTF-8 sequences included, are copied
// unchanged apart from the quote and backslash.
void append_escaped(std::string& out, const char* text)
{
    for (const char* p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                char code[7];
                std::snprintf(code, sizeof code, "\\u%04x", c);
                out += code;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

bool build_object(const std::vector<Member>& members, Body* out, const char** missing)
{
    // All values are checked before anything is built, so on failure *out is untouched and
    // *missing names the first member without a value.
    for (const Member& m : members) {
        if (m.value == nullptr) {
            *missing = m.name;
            return false;
        }
    }
    Body body;
    body.text = "{";
    body.loggable = "{";
    for (size_t i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        // Names go in unescaped, so they must not hold quotes, backslashes or control characters.
        const std::string head = std::string(i == 0 ? "" : ",") + "\"" + m.name + "\":\"";
        body.text += head;
        body.loggable += head;
        std::string value;
        append_escaped(value, m.value);
        body.text += value;
        // The secret flag wins over a display text: shown is used only for a member that is not
        // secret, and the real value only when neither applies.
        if (m.secret) {
            body.loggable += kMasked;
        } else if (m.shown != nullptr) {
            append_escaped(body.loggable, m.shown);
        } else {
            body.loggable += value;
        }
        body.text += '"';
        body.loggable += '"';
    }
    body.text += "}";
    body.loggable += "}";
    *out = std::move(body);
    return true;
}

bool find_text_value(const char* p, size_t n, const std::string& name, size_t* value_at, size_t* value_len)
{
    // The offset returned counts from p, and the view means the text needs no terminator.
    return find_value_from(std::string_view(p, n), name, 0, value_at, value_len);
}

bool mask_members(const char* p, size_t n, bool (*is_secret)(const std::string& name), std::string* out)
{
    MemberMasker masker(p, n, is_secret);
    // Text that is not strict JSON is refused whole and *out stays as it was, so the caller has to
    // decide what to do with it.
    if (!masker.read()) return false;
    *out = masker.masked();
    return true;
}

}  // namespace json_text
}  // namespace WOX
