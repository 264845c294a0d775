#ifndef ZARN_PRIVATE_JSON_TEXT_H
#define ZARN_PRIVATE_JSON_TEXT_H

#include <cstddef>
#include <string>
#include <vector>

// The little JSON the connection's HTTPS services speak: request bodies of
// one flat object of text members, replies searched as text for a member's
// value (the services' replies are read that way, not parsed), and bodies
// checked as JSON and masked for the log.
// Pure functions over texts; nothing here logs or keeps state.
namespace WOX {
namespace json_text {

// One member of a request body.  A secret value (passcode, password, key,
// token) is written to the body in full and to its log form as "****"; a
// value that may hold a secret in part (a user) gives its log form in
// `shown`.
struct Member {
    const char* name;   // written as given: a name of our own, never escaped
    const char* value;  // NUL-terminated; null refuses the body
    bool secret;
    const char* shown = nullptr;  // escaped like a value; null shows the value
};

struct Body {
    std::string text;      // what is sent
    std::string loggable;  // the same with every secret value masked
};

// {"name":"value",...} on one line, without blanks, members in their order,
// every value escaped.  False, with *missing = the name of the first member
// whose value is null and *out untouched, when a value is missing.
bool build_object(const std::vector<Member>& members, Body* out, const char** missing);

// Appends text as the inside of a JSON string: '"' and '\' behind a '\',
// control bytes as \n, \r, \t, \b, \f or \u00XX; other bytes as they are.
void append_escaped(std::string& out, const char* text);

// The value of the first member whose text name ends in `name`: the bytes
// after the first name + "\"", blanks, ':', blanks and '"' in [p, p + n) up
// to the next '"'.  False when no such marker or no closing quote is there.
// The search is plain text: "otpkey" matches "key".
bool find_text_value(const char* p, size_t n, const std::string& name, size_t* value_at, size_t* value_len);

// Reads [p, p + n) as one JSON text (RFC 8259, nested at most
// JSON_MAX_DEPTH deep) and writes it to *out with the value of every member
// whose name (escapes decoded) is_secret accepts replaced by "****": inside
// its quotes for a string, whole for any other value.  False, *out
// untouched, when the bytes are not JSON.
const int JSON_MAX_DEPTH = 64;
bool mask_members(const char* p, size_t n, bool (*is_secret)(const std::string& name), std::string* out);

}  // namespace json_text
}  // namespace WOX

#endif
