#ifndef ZARN_DETAIL_RT_REQUEST_H
#define ZARN_DETAIL_RT_REQUEST_H

#include <zarn/detail/export.h>
#include <zarn/detail/rt_errno.h>

#include <ostream>
#include <string>
#include <vector>

// A request of the application to the feed server: watch, snapshot, cancel,
// log in or log out, for a service and a key, with free-form options and an
// authentication text, numbered by a tag.  A key may list several symbols
// joined by ","; such a request is "extended", carries one tag per symbol
// and travels in its own wire layout:
//
//   plain:    tag (4) | type (1) | symbol type (1) | S (2) service | K (2) key
//             | O (2) options | A (2) auth token
//   extended: T (4) | T tags (4 each) | type (1) | symbol type (1)
//             | S (2) service | K (4) key | O (2) options | A (2) auth token
//
// All numbers are big-endian; 16-bit lengths travel modulo 65536.
//
// RT_Request is a value class owning one RT_RequestRep, copied deeply.  Not
// thread-safe: a request belongs to the application until it is handed to
// the consumer; the connection engine then keeps copies of the body and
// reads them on its own thread.  Text pointers returned by the getters point
// into the body and stay valid until it changes.
namespace WOX {

// The body of a request.  The connection engine keeps copies of it (shared
// between its queue entries) and encodes them; it may also stand alone.
class RT_RequestRep;

class ZARN_API RT_Request {
public:
    // Travels as one byte; set_type applies no range check, and a body may
    // carry any byte, so every int is a valid value.
    enum ReqType : int {
        REQUEST_TYPE_WATCH = 1,
        REQUEST_TYPE_SNAP = 2,
        REQUEST_TYPE_CANCEL = 3,
        REQUEST_TYPE_LOGIN = 4,
        REQUEST_TYPE_LOGOUT = 5,
    };
    // Travels as one byte, like ReqType.
    enum SymbolType : int {
        SYMBOL_TYPE_UNKNOWN = 0,
        SYMBOL_TYPE_NATIVE = 1,
        SYMBOL_TYPE_CUSIP = 2,
        SYMBOL_TYPE_ISIN = 3,
        SYMBOL_TYPE_SEDOL = 4,
    };

    // Every constructor starts from the defaults: tag -1, no tags, WATCH,
    // SYMBOL_TYPE_UNKNOWN, empty texts, filters not bypassed.  A null text
    // is taken as an empty one.  Keys go through set_key, so "SVC::KEY" also
    // names the service.
    RT_Request();
    // SNAP when snapshot_only, else WATCH.
    RT_Request(const char* service, const char* key, bool snapshot_only, SymbolType symbol_type,
               const char* options, const char* auth_token);
    RT_Request(ReqType type, const char* service, const char* key, const char* options,
               const char* auth_token);
    // A plain body; its result goes to *error when error is not null.
    RT_Request(const void* src, unsigned int src_len, rt_errno* error);
    RT_Request(const RT_Request& other);
    RT_Request& operator=(const RT_Request& other);
    ~RT_Request();

    // Setters return the request.  Texts given with a length need no
    // terminator; a negative length or a null text stores an empty text.
    RT_Request& set_type(ReqType t);
    RT_Request& set_symbol_type(SymbolType t);
    // SNAP or WATCH, whatever the type was.
    RT_Request& set_snapshot(bool snapshot);
    RT_Request& set_service(const char* service);
    RT_Request& set_service(const char* service, int len);
    // Text before the first "::" becomes the service and text after it the
    // key; without "::" the whole text is the key and the service stays.
    RT_Request& set_key(const char* key);
    RT_Request& set_key(const char* key, int len);
    RT_Request& set_options(const char* options);
    RT_Request& set_options(const char* options, int len);
    // The authentication text is a credential: from here on no log line or
    // dump shows it (a socket dump shows its bytes as '*').
    RT_Request& set_auth(const char* auth_token);
    RT_Request& set_auth(const char* auth, int len);
    // Read by the consumer's filter chain: true keeps the filters out of it.
    RT_Request& bypass_filters(bool b);
    bool bypass_filters() const;

    int get_tag() const;
    ReqType get_type() const;
    SymbolType get_symbol_type() const;
    // NUL-terminated texts, never null; their length (which may cover zero
    // bytes inside) goes to len when given.
    const char* get_service(int* len = nullptr) const;
    const char* get_key(int* len = nullptr) const;
    const char* get_options(int* len = nullptr) const;
    const char* get_auth(int* len = nullptr) const;
    // One tag per symbol of an extended request; writable also through a
    // read-only request, since the consumer numbers requests it was given.
    std::vector<int>& tags() const;
    bool is_snapshot() const;
    // The key lists several symbols (it holds a ",").
    bool is_extended_req() const;

    // The body's operations of the same names (see RT_RequestRep).
    unsigned int size() const;
    rt_errno serialize(void* dest, unsigned int* bytes_written) const;
    rt_errno deserialize(const void* src, unsigned int src_len);
    rt_errno deserialize_ext(const void* src, unsigned int src_len, int ext_version);
    rt_errno decode_key(std::vector<std::string>& symbols) const;
    rt_errno encode_key(const std::vector<std::string>& symbols);
    rt_errno split(const std::vector<std::string>& req_keys, std::vector<RT_Request>& reqs) const;

    RT_RequestRep* rep;  // owned, never null
};

// "REQ(T:5 K:IBM S:EQ snap:0)", "CXL(5)", "LOGIN(svc,user,AUTH:{OPAQUE sz=12},opts)",
// "LOGOUT(...)" or "UNKNOWN(...)" by type.  Texts print up to their first
// zero byte; an authentication text only ever prints as its length.
ZARN_API std::ostream& operator<<(std::ostream& os, const RT_Request& req);

class ZARN_API RT_RequestRep {
public:
    RT_RequestRep() = default;

    // The wire body's length: the extended layout when the key holds ",",
    // else the plain one.  Full text lengths are counted, so it is what
    // serialize writes, or an upper bound for texts of 65536 bytes or more.
    unsigned int size() const;
    // Writes the body into dest (room for size() bytes) and its length to
    // *bytes_written when given; always 0.  The extended layout carries
    // `tags` and not `tag`.
    rt_errno serialize(void* dest, unsigned int* bytes_written) const;
    // Plain layout.  A body may end after any complete text: the texts it
    // does not hold keep their values.  RT_E_INVAL for a null src;
    // RT_E_PROTOCOL for a body shorter than 14 bytes or one whose texts do
    // not end exactly at src_len, logged with a dump of the input that stops
    // before the authentication text (or after the first 14 bytes when the
    // texts were not reached).  A refused body leaves the request as it was.
    // On success `tags` holds the one tag.
    rt_errno deserialize(const void* src, unsigned int src_len);
    // Extended layout, as deserialize; also RT_E_PROTOCOL for a tag count
    // that is not positive or whose tags do not fit the body.  `tag` keeps
    // its value.  ext_version is not used.
    rt_errno deserialize_ext(const void* src, unsigned int src_len, int ext_version);

    bool is_extended_req() const { return key.find(',') != std::string::npos; }
    // The symbols of the key, cut at ",", trimmed of white space, empty ones
    // dropped.  RT_E_PROTOCOL, with a warning, for an empty key.
    rt_errno decode_key(std::vector<std::string>& symbols) const;
    // key := the symbols joined by ",", as they are.  RT_E_PROTOCOL, with a
    // warning and the key left empty, for no symbols.
    rt_errno encode_key(const std::vector<std::string>& symbols);
    // One new request per symbol, with this body's type, service, options
    // and authentication text; the symbol goes through set_key.  Request i
    // gets tags[i] as its tag while the list has one.  No symbols: a warning
    // and no requests.  Always 0.
    rt_errno split(const std::vector<std::string>& req_keys, std::vector<RT_Request>& reqs) const;

    // This build keeps no pool of bodies: a warning saying so, and 0.
    static size_t rep_freelist_total_size(bool);

    int tag = -1;
    std::vector<int> tags;
    RT_Request::ReqType type = RT_Request::REQUEST_TYPE_WATCH;
    RT_Request::SymbolType symbol_type = RT_Request::SYMBOL_TYPE_UNKNOWN;
    std::string service;
    std::string key;                // one symbol, or several joined by ","
    std::string options;            // passed to the server unchanged
    std::string auth_token;         // any bytes; never logged
    RT_RequestRep* next = nullptr;  // the connection engine's queue link; not owned
    bool m_bypass_filters = false;
};

}  // namespace WOX

#endif
