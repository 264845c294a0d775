#ifndef ZARN_PRIVATE_CONNECTIONINFO_H
#define ZARN_PRIVATE_CONNECTIONINFO_H

#include <cstdint>
#include <string>

namespace WOX {

// Default TCP port of a feed server whose host text names none.
const uint16_t FEED_DEFAULT_PORT = 6681;

// One server entry of a connection's server list: where a feed server is and
// how to log in to it.  A plain value: the communication thread works on its
// own copy (ConsumerConnection::current_connection), so changing the list
// while a login runs never changes the entry that login reads.
//
// An entry whose key is non-empty is a one-time-passcode account; its counter
// and session files are named by counter_file and session_file.
struct ConnectionInfo {
    std::string user;          // login user, without the serial
    std::string serial;        // what followed the first "-" of the user text
    std::string passwd;        // password; empty for passcode accounts
    std::string host;          // "host[:port|:service]", or a reserved text below
    std::string key;           // passcode key, hexadecimal text
    std::string file_name;     // base name of the counter and session files
    std::string counter;       // passcode counter, decimal text
    std::string counter_file;  // [path "/"] file_name ".data"
    std::string session_file;  // [path "/"] file_name "-Session.data"
    bool machine_account = false;
    // The entry it came from was misread (entry_reading.h), or came from a
    // property cut to its limit: host then may hold a piece of a password.
    bool host_misread = false;
    // The user may be the tail of a password cut at a raw '|' (an entry
    // after a misread one).
    bool user_misread = false;

    // Host texts that select a login scheme instead of naming a server.
    static constexpr const char* WORKSTATION_HOST = "&workstation&";
    static constexpr const char* ATTACH_SOCKET_HOST = "&attach_socket&";

    // The host text as an IPv4 address and port in host byte order (port
    // FEED_DEFAULT_PORT when the text names none); 0 or the look-up's error.
    int resolve(uint32_t* ip, uint16_t* port) const;
    bool is_workstation_connection() const { return host == WORKSTATION_HOST; }
    bool is_passcode_account() const { return !key.empty(); }

    // The user as log lines show it: kMask when user_misread, else as
    // secret_mask::printable_user shows it.
    std::string printable_user() const;
    // The host, and the host with the address it resolved to
    // ("host[a.b.c.d:port]"), as log lines show them: masked whole for a
    // misread entry, whose port may be the password's head
    // (secret_mask::printable_host).
    std::string printable_host() const;
    std::string printable_address(uint32_t ip, uint16_t port) const;

    // Counter file: the key text, a line feed, the counter as decimal text,
    // no final line feed.  Session file: token, session id and expiry, one
    // per line, no final line feed.  Both are replaced whole (a temporary
    // file in the same folder renamed over the old one) and get mode 0600.
    // Every operation returns false after logging why (a key or counter
    // text that is merely empty gives false silently); none changes the
    // entry and none takes a lock: callers run them under the connection's
    // lock or on its communication thread.  A null text counts as a write
    // failure.
    bool write_counter_file(const char* key, const char* counter_cstr) const;
    bool write_counter_file(const char* key, int64_t counter) const;
    // The key is the text before the first line feed (one CR at its end
    // dropped), the counter text what follows, trimmed of white space.  The
    // key is registered with the log's last mask (secret_registry.h).
    bool read_counter_file(std::string& key, std::string& counter_str) const;
    // The counter text read as a decimal number (0 when it does not begin
    // with one, the nearest limit beyond the 64-bit range); counter is left
    // alone when the file cannot be read.
    bool read_counter_file(std::string& key, int64_t& counter) const;
    bool write_session_file(const std::string& otp_auth_token,
                            const std::string& otp_woxsession_id,
                            const std::string& otp_expire_datetime) const;
    // Outputs untouched when the file cannot be read; otherwise its first
    // three lines (missing ones empty), false when any of them is empty.
    // The token and the session id read become known to the log's mask.
    bool read_session_file(std::string& otp_auth_token, std::string& otp_woxsession_id,
                           std::string& otp_expire_datetime) const;

    // The passcode for cur_counter: HMAC-SHA-512 of its 8-byte big-endian
    // form under the first 64 bytes the hexadecimal key decodes to (zero
    // bytes fill a shorter key), as 128 upper-case hexadecimal digits.
    // new_counter gets cur_counter + 1.  A counter that cannot advance
    // (INT64_MAX) gives an empty text and new_counter == cur_counter, after
    // an error line.  Touches no file: storing the advanced counter is the
    // caller's decision.
    std::string generate_otp(int64_t cur_counter, int64_t& new_counter) const;
};

}  // namespace WOX

#endif
