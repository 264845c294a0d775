/*
 * Holds a market-data request and converts it between fields, symbol lists and log text.
 * RT_Request is a handle that owns one heap-allocated RT_RequestRep; its setters write into that
 * rep and return the request so calls can be chained, while sizing, wire conversion and key
 * handling are forwarded to the rep. Setter order matters, because a key may carry a service
 * prefix that replaces a service set earlier. Splitting goes back through the public setters, so
 * each resulting request follows the same rules as one built by hand.
 */
#include <zarn/Logger.h>
#include <zarn/detail/RT_Request.h>
#include <zarn/private/secret_registry.h>
#include <zarn/utils/string.h>

#include <cctype>
#include <cstring>

namespace WOX {

namespace {

// The pointer refers to the string's own buffer, so it is good only until that field changes or
// the request is destroyed. Texts may hold zero bytes; callers that care must take the length
// through len, which may be null.
const char* text_of(const std::string& s, int* len)
{
    if (len) *len = static_cast<int>(s.size());
    return s.c_str();
}

void warn(const char* file, int line, const char* text)
{
    Logger::log_p(ZARN_LOG_WARN, file, line, text, std::strlen(text));
}

bool is_space(char c)
{
    // The cast matters: std::isspace is undefined for negative values other than EOF, which a
    // plain char above 127 can become.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

RT_Request::RT_Request() : rep(new RT_RequestRep()) {}

RT_Request::RT_Request(const char* service, const char* key, bool snapshot_only, SymbolType symbol_type,
                       const char* options, const char* auth_token)
    : RT_Request()
{
    // The service goes in before the key, so a "service::" prefix in the key wins over the service
    // argument.
    set_service(service).set_snapshot(snapshot_only).set_symbol_type(symbol_type).set_key(key);
    set_options(options).set_auth(auth_token);
}

RT_Request::RT_Request(ReqType type, const char* service, const char* key, const char* options,
                       const char* auth_token)
    : RT_Request()
{
    set_type(type).set_service(service).set_key(key).set_options(options).set_auth(auth_token);
}

// A refused body leaves a usable request with its initial values, since deserialize changes
// nothing until it has accepted the input. With a null error the caller gets no sign of the
// failure.
RT_Request::RT_Request(const void* src, unsigned int src_len, rt_errno* error) : RT_Request()
{
    const rt_errno result = deserialize(src, src_len);
    if (error) *error = result;
}

// Copies the rep itself, not the pointer: each request deletes its own rep, so two must never
// share one.
RT_Request::RT_Request(const RT_Request& other) : rep(new RT_RequestRep(*other.rep)) {}

RT_Request& RT_Request::operator=(const RT_Request& other)
{
    if (this != &other) *rep = *other.rep;
    return *this;
}

RT_Request::~RT_Request()
{
    delete rep;
}

RT_Request& RT_Request::set_type(ReqType t)
{
    rep->type = t;
    return *this;
}

RT_Request& RT_Request::set_symbol_type(SymbolType t)
{
    rep->symbol_type = t;
    return *this;
}

// Overwrites the type whatever it was: passing false to a login request turns it into a watch
// request.
RT_Request& RT_Request::set_snapshot(bool snapshot)
{
    return set_type(snapshot ? REQUEST_TYPE_SNAP : REQUEST_TYPE_WATCH);
}

RT_Request& RT_Request::set_service(const char* service, int len)
{
    assign_text(&rep->service, service, len);
    return *this;
}

RT_Request& RT_Request::set_service(const char* service)
{
    return set_service(service, text_len(service));
}

// Splits at the first "::" only. "SVC::IBM" has length 8 and its separator at 3, so the service
// gets 3 characters and the key 8 - 3 - 2 = 3. "SVC::A::B" gives the key "A::B". Without a
// separator the service is left alone.
RT_Request& RT_Request::set_key(const char* key, int len)
{
    const char* sep = nullptr;
    // Testing i + 1 against len keeps the two-character look inside the given length, and a null
    // key skips the scan.
    for (int i = 0; key && i + 1 < len && !sep; ++i)
        if (key[i] == ':' && key[i + 1] == ':') sep = key + i;
    if (!sep) {
        assign_text(&rep->key, key, len);
        return *this;
    }
    const int service_len = static_cast<int>(sep - key);
    assign_text(&rep->service, key, service_len);
    assign_text(&rep->key, sep + 2, len - service_len - 2);
    return *this;
}

RT_Request& RT_Request::set_key(const char* key)
{
    return set_key(key, text_len(key));
}

RT_Request& RT_Request::set_options(const char* options, int len)
{
    assign_text(&rep->options, options, len);
    return *this;
}

RT_Request& RT_Request::set_options(const char* options)
{
    return set_options(options, text_len(options));
}

RT_Request& RT_Request::set_auth(const char* auth, int len)
{
    assign_text(&rep->auth_token, auth, len);
    // A credential: from now on the log's mask hides it wherever it goes.
    secret_registry::add_password(rep->auth_token);
    return *this;
}

RT_Request& RT_Request::set_auth(const char* auth_token)
{
    return set_auth(auth_token, text_len(auth_token));
}

RT_Request& RT_Request::bypass_filters(bool b)
{
    rep->m_bypass_filters = b;
    return *this;
}

bool RT_Request::bypass_filters() const
{
    return rep->m_bypass_filters;
}

// Set by split and by deserialize; deserialize_ext fills only the tag list and leaves this value
// as it was.
int RT_Request::get_tag() const
{
    return rep->tag;
}
RT_Request::ReqType RT_Request::get_type() const
{
    return rep->type;
}
RT_Request::SymbolType RT_Request::get_symbol_type() const
{
    return rep->symbol_type;
}
const char* RT_Request::get_service(int* len) const
{
    return text_of(rep->service, len);
}
const char* RT_Request::get_key(int* len) const
{
    return text_of(rep->key, len);
}
const char* RT_Request::get_options(int* len) const
{
    return text_of(rep->options, len);
}
const char* RT_Request::get_auth(int* len) const
{
    return text_of(rep->auth_token, len);
}
// Gives write access to the rep's own list even on a const request. split hands these tags out by
// position, and the extended layout writes them all.
std::vector<int>& RT_Request::tags() const
{
    return rep->tags;
}
bool RT_Request::is_snapshot() const
{
    return rep->type == REQUEST_TYPE_SNAP;
}
bool RT_Request::is_extended_req() const
{
    return rep->is_extended_req();
}

// The plain layout takes 14 bytes plus the texts, the extended one 16 plus 4 per tag plus the
// texts. With service "SVC" and key "IBM" that is 20 bytes plain, or 30 extended with two tags.
unsigned int RT_Request::size() const
{
    return rep->size();
}

// dest must have room for size() bytes; bytes_written may be null.
rt_errno RT_Request::serialize(void* dest, unsigned int* bytes_written) const
{
    return rep->serialize(dest, bytes_written);
}

// Null input gives RT_E_INVAL and a malformed body RT_E_PROTOCOL, both leaving the request
// unchanged. On success the tag list becomes the single tag read, and a text the body lacks keeps
// its earlier value.
rt_errno RT_Request::deserialize(const void* src, unsigned int src_len)
{
    return rep->deserialize(src, src_len);
}

rt_errno RT_Request::deserialize_ext(const void* src, unsigned int src_len, int ext_version)
{
    return rep->deserialize_ext(src, src_len, ext_version);
}

rt_errno RT_Request::decode_key(std::vector<std::string>& symbols) const
{
    return rep->decode_key(symbols);
}

rt_errno RT_Request::encode_key(const std::vector<std::string>& symbols)
{
    return rep->encode_key(symbols);
}

rt_errno RT_Request::split(const std::vector<std::string>& req_keys, std::vector<RT_Request>& reqs) const
{
    return rep->split(req_keys, reqs);
}

rt_errno RT_RequestRep::decode_key(std::vector<std::string>& symbols) const
{
    symbols.clear();
    if (key.empty()) {
        warn(__FILE__, __LINE__, "RT_Request. Trying to decode empty key\n");
        return RT_E_PROTOCOL;
    }
    size_t start = 0;
    // Using <= lets the pass after a trailing comma run on an empty field; the last field sets
    // start to size + 1, which ends the loop.
    while (start <= key.size()) {
        size_t end = key.find(',', start);
        if (end == std::string::npos) end = key.size();
        size_t first = start, last = end;
        while (first < last && is_space(key[first])) ++first;
        while (last > first && is_space(key[last - 1])) --last;
        // Blank fields are dropped: "A, B,,C" yields A, B and C, and a key of just "," succeeds
        // with no symbols.
        if (first < last) symbols.emplace_back(key, first, last - first);
        start = end + 1;
    }
    return RT_NO_ERROR;
}

rt_errno RT_RequestRep::encode_key(const std::vector<std::string>& symbols)
{
    // Cleared before the check, so a refused empty list still leaves the key empty.
    key.clear();
    if (symbols.empty()) {
        warn(__FILE__, __LINE__, "RT_Request. Trying to encode empty vector\n");
        return RT_E_PROTOCOL;
    }
    join(&key, symbols, ',');
    return RT_NO_ERROR;
}

// reqs must not contain the request being split, because clearing it would destroy the source. An
// empty key list counts as success with no requests.
rt_errno RT_RequestRep::split(const std::vector<std::string>& req_keys, std::vector<RT_Request>& reqs) const
{
    reqs.clear();
    if (req_keys.empty()) {
        warn(__FILE__, __LINE__, "No valid symbols to create requests.\n");
        return RT_NO_ERROR;
    }
    reqs.reserve(req_keys.size());
    for (size_t i = 0; i < req_keys.size(); ++i) {
        // The texts go by length: they may hold zero bytes.
        reqs.emplace_back();
        RT_Request& r = reqs.back();
        // Since set_key follows set_service, a key such as "SVC::IBM" moves just that one request
        // to another service.
        r.set_type(type)
            .set_service(service.data(), static_cast<int>(service.size()))
            .set_key(req_keys[i].data(), static_cast<int>(req_keys[i].size()))
            .set_options(options.data(), static_cast<int>(options.size()))
            .set_auth(auth_token.data(), static_cast<int>(auth_token.size()));
        // The consumer passes one tag per symbol; a shorter list numbers
        // only the first requests.
        if (i < tags.size()) r.rep->tag = tags[i];
    }
    return RT_NO_ERROR;
}

size_t RT_RequestRep::rep_freelist_total_size(bool)
{
    warn(__FILE__, __LINE__, "RT_RequestRep free list is not maintained on this platform\n");
    return 0;
}

namespace {

// The authentication text never reaches a log: only its length does.
// Numbers are decimal whatever the stream's flags.
struct Opaque {
    const std::string& auth;
};

std::ostream& operator<<(std::ostream& os, const Opaque& o)
{
    return os << "{OPAQUE sz=" << std::to_string(o.auth.size()) << '}';
}

// Service, key, the masked authentication text and options.
std::ostream& session_fields(std::ostream& os, const RT_RequestRep& r, const char* auth_label)
{
    // The c_str() texts print up to their first zero byte, while the masked size counts the whole
    // token.
    return os << r.service.c_str() << ',' << r.key.c_str() << ',' << auth_label << Opaque{r.auth_token} << ','
              << r.options.c_str();
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const RT_Request& req)
{
    const RT_RequestRep& r = *req.rep;
    switch (r.type) {
    case RT_Request::REQUEST_TYPE_WATCH:
    case RT_Request::REQUEST_TYPE_SNAP:
        // With default stream flags this reads, for example, REQ(T:7 K:IBM S:SVC snap:0); options
        // and the masked token follow only when they are not empty.
        os << "REQ(T:" << std::to_string(r.tag) << " K:" << r.key.c_str() << " S:" << r.service.c_str()
           << " snap:" << req.is_snapshot();
        if (!r.options.empty()) os << " o:" << r.options.c_str();
        if (!r.auth_token.empty()) os << " a:" << Opaque{r.auth_token};
        return os << ')';
    case RT_Request::REQUEST_TYPE_CANCEL:
        return os << "CXL(" << std::to_string(r.tag) << ')';
    case RT_Request::REQUEST_TYPE_LOGIN:
        return session_fields(os << "LOGIN(", r, "AUTH:") << ')';
    case RT_Request::REQUEST_TYPE_LOGOUT:
        return session_fields(os << "LOGOUT(", r, "") << ')';
    }
    // Reachable because parsing casts the raw type byte to the enum, so a received request can
    // hold a value outside the named ones.
    return session_fields(os << "UNKNOWN(", r, "") << ')';
}

}  // namespace WOX
