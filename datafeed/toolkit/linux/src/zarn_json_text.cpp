#include <zarn/private/json_text.h>

#include <cstdio>
#include <string_view>

namespace WOX {
namespace json_text {

namespace {

const char kMasked[] = "****";

std::string marker_of(const std::string& name) { return name + "\":\""; }

// The value after the first marker at or after `from`: false when there is
// no marker or no closing quote.
bool find_value_from(std::string_view text, const std::string& marker, size_t from, size_t* at, size_t* len)
{
    const size_t found = text.find(marker, from);
    if (found == std::string_view::npos) return false;
    const size_t begin = found + marker.size();
    const size_t end = text.find('"', begin);
    if (end == std::string_view::npos) return false;
    *at = begin;
    *len = end - begin;
    return true;
}

}  // namespace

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
        const std::string head = std::string(i == 0 ? "" : ",") + "\"" + m.name + "\":\"";
        body.text += head;
        body.loggable += head;
        std::string value;
        append_escaped(value, m.value);
        body.text += value;
        body.loggable += m.secret ? kMasked : value;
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
    return find_value_from(std::string_view(p, n), marker_of(name), 0, value_at, value_len);
}

std::string mask_text_values(const std::string& text, const std::vector<std::string>& names)
{
    // A value without its closing quote is masked to the end of the text:
    // a cut reply must not show what it cut.
    std::string masked = text;
    for (const std::string& name : names) {
        const std::string marker = marker_of(name);
        for (size_t found = masked.find(marker); found != std::string::npos; found = masked.find(marker, found + 1)) {
            const size_t at = found + marker.size();
            const size_t end = masked.find('"', at);
            masked.replace(at, (end == std::string::npos ? masked.size() : end) - at, kMasked);
        }
    }
    return masked;
}

}  // namespace json_text
}  // namespace WOX
