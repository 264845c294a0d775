/*
 * Keeps one connection's one-time-passcode state on disk and turns the key and a counter into
 * passcodes. The state is two small text files: the counter file holds the key and the counter,
 * the session file a token, a session id and an expiry text, one per line. generate_otp works from
 * the key member and hands back the next counter without storing it, so the caller carries it to
 * write_counter_file. Secrets read from either file are registered with the log's mask before the
 * read method returns, and the printable_ methods give forms of the user and host meant for log
 * texts.
 */
#include <zarn/private/ConnectionInfo.h>

#include <zarn/private/logger_internal.h>
#include <zarn/private/secret_mask.h>
#include <zarn/private/secret_registry.h>
#include <zarn/private/small_files.h>
#include <zarn/sys/networking.h>
#include <zarn/utils/string.h>

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/hmac.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

#include <algorithm>
#include <limits>

namespace WOX {

namespace {

// Counter and session files hold a few hundred bytes; anything far larger
// is not one of ours and is not read into memory.
const size_t MAX_STATE_FILE_SIZE = 64 * 1024;
// Length of the HMAC key that generate_otp builds: a shorter decoded key is filled up to it, a
// longer one is cut to it.
const size_t OTP_KEY_BYTES = 64;

void log_error(int line, const std::string& text) { log_error_text(__FILE__, line, text + "\n"); }

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string trimmed(const std::string& text)
{
    const auto first = std::find_if_not(text.begin(), text.end(), is_white);
    // For a text of only blanks, first ends up at end() and last at begin(), so the comparison
    // below gives an empty string. " 42\n" gives "42".
    const auto last = std::find_if_not(text.rbegin(), text.rend(), is_white).base();
    return first < last ? std::string(first, last) : std::string();
}

// Overwrites a copy of secret material before its memory is given back.
void wipe(std::string& text)
{
    // The fill has to come before clear(), which only drops the length and would leave the old
    // characters in the buffer.
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

}  // namespace

int ConnectionInfo::resolve(uint32_t* ip, uint16_t* port) const
{
    return sys_parse_ip_port(host.c_str(), ip, port, FEED_DEFAULT_PORT);
}

std::string ConnectionInfo::printable_user() const
{
    return user_misread ? std::string(secret_mask::kMask) : secret_mask::printable_user(user);
}

std::string ConnectionInfo::printable_host() const
{
    return secret_mask::printable_host(host, host_misread);
}

std::string ConnectionInfo::printable_address(uint32_t ip, uint16_t port) const
{
    // A misread host leaves the numeric address out as well.
    if (host_misread) return printable_host();
    return printable_host() + "[" + sys_ip_port_to_string(ip, port) + "]";
}

bool ConnectionInfo::write_counter_file(const char* key_text, const char* counter_cstr) const
{
    // Stays an error when either pointer is null, so that case is logged and returns false with
    // the file untouched.
    int rc = SYS_ERROR_EINVAL;
    if (key_text != nullptr && counter_cstr != nullptr) {
        std::string content = std::string(key_text) + "\n" + counter_cstr;
        rc = replace_file(counter_file, content);
        wipe(content);
    }
    if (rc != 0) log_error(__LINE__, "Unable to write OTP counter file " + counter_file);
    return rc == 0;
}

bool ConnectionInfo::write_counter_file(const char* key_text, int64_t counter_value) const
{
    // The temporary string lives until the call returns, so its c_str() stays valid throughout.
    return write_counter_file(key_text, std::to_string(counter_value).c_str());
}

bool ConnectionInfo::read_counter_file(std::string& key_out, std::string& counter_str) const
{
    key_out.clear();
    counter_str.clear();
    std::string content;
    if (read_small_file(counter_file, MAX_STATE_FILE_SIZE, &content) != 0) {
        log_error(__LINE__, "Unable to read OTP counter file " + counter_file);
        return false;
    }
    const size_t lf = content.find('\n');
    // Both a missing line feed and one that is the last byte mean there is no counter: "AB12" and
    // "AB12\n" are refused, "AB12\n7" is read.
    if (lf == std::string::npos || lf + 1 == content.size()) {
        wipe(content);
        log_error(__LINE__, "Malformed OTP counter file " + counter_file);
        return false;
    }
    key_out.assign(content, 0, lf);
    // Accepts a file with CR LF line ends; trimmed() takes the same character off the counter.
    if (!key_out.empty() && key_out.back() == '\r') key_out.pop_back();
    // A key read here was never handed to the library: the log learns it
    // now, before anything can print the entry that holds it.
    secret_registry::add_password(key_out);
    counter_str = trimmed(content.substr(lf + 1));
    wipe(content);
    return !key_out.empty() && !counter_str.empty();
}

bool ConnectionInfo::read_counter_file(std::string& key_out, int64_t& counter_value) const
{
    std::string counter_str;
    if (!read_counter_file(key_out, counter_str)) return false;
    counter_value = from_string<int64_t>(counter_str);
    return true;
}

bool ConnectionInfo::write_session_file(const std::string& otp_auth_token, const std::string& otp_woxsession_id,
                                        const std::string& otp_expire_datetime) const
{
    // None of the values may hold a line feed, because read_session_file splits the text there.
    std::string content = otp_auth_token + "\n" + otp_woxsession_id + "\n" + otp_expire_datetime;
    const int rc = replace_file(session_file, content);
    wipe(content);
    if (rc != 0) log_error(__LINE__, "Unable to write to " + file_name + "-Session.data");
    return rc == 0;
}

bool ConnectionInfo::read_session_file(std::string& otp_auth_token, std::string& otp_woxsession_id,
                                       std::string& otp_expire_datetime) const
{
    std::string content;
    if (read_small_file(session_file, MAX_STATE_FILE_SIZE, &content) != 0) {
        log_error(__LINE__, "Unable to read " + file_name + "-Session.data");
        return false;
    }
    std::string* const lines[] = {&otp_auth_token, &otp_woxsession_id, &otp_expire_datetime};
    size_t pos = 0;
    for (std::string* line : lines) {
        // Clearing before the length test empties the outputs a short file does not reach. With
        // "tok\nid" the second search finds no line feed and stops at 6, pos becomes 7, and the
        // third text stays empty.
        line->clear();
        if (pos >= content.size()) continue;
        const size_t lf = std::min(content.find('\n', pos), content.size());
        line->assign(content, pos, lf - pos);
        pos = lf + 1;
    }
    wipe(content);
    // The token and the session id were written by an earlier run: the log
    // learns them now, before anything can print them.
    secret_registry::add_password(otp_auth_token);
    secret_registry::add_password(otp_woxsession_id);
    if (otp_auth_token.empty() || otp_woxsession_id.empty() || otp_expire_datetime.empty()) {
        log_error(__LINE__, "Value in " + file_name + "-Session.data is empty");
        return false;
    }
    return true;
}

std::string ConnectionInfo::generate_otp(int64_t cur_counter, int64_t& new_counter) const
{
    // Adding 1 to the largest int64_t would be signed overflow, so the counter is handed back
    // unchanged with an empty passcode.
    if (cur_counter == std::numeric_limits<int64_t>::max()) {
        log_error(__LINE__, "OTP counter " + std::to_string(cur_counter) + " cannot advance; no passcode made");
        new_counter = cur_counter;
        return std::string();
    }
    CryptoPP::byte message[8];
    const uint64_t bits = static_cast<uint64_t>(cur_counter);
    // Most significant byte first, whatever the machine's byte order: counter 258 gives six zero
    // bytes, then 1 and 2.
    for (int i = 0; i < 8; ++i) message[i] = static_cast<CryptoPP::byte>(bits >> (56 - 8 * i));

    std::string decoded;
    // The source owns the decoder and sink passed with new and deletes them; true makes it process
    // the whole key at once.
    CryptoPP::StringSource(key, true, new CryptoPP::HexDecoder(new CryptoPP::StringSink(decoded)));
    if (decoded.size() < OTP_KEY_BYTES) {
        const std::string text = "OTP key holds " + std::to_string(decoded.size()) + " bytes, fewer than " +
                                 std::to_string(OTP_KEY_BYTES) + "; zero bytes fill the rest\n";
        Logger::log_p(ZARN_LOG_WARN, __FILE__, __LINE__, text.data(), text.size());
    }
    CryptoPP::SecByteBlock hmac_key;
    hmac_key.CleanNew(OTP_KEY_BYTES);  // zero bytes make up a short key
    // Only the first 64 bytes of a longer key count. A key of 40 hex digits decodes to 20 bytes
    // and keeps 44 zero bytes behind them.
    std::copy_n(decoded.begin(), std::min(decoded.size(), OTP_KEY_BYTES), hmac_key.begin());
    wipe(decoded);

    CryptoPP::byte digest[CryptoPP::SHA512::DIGESTSIZE];
    CryptoPP::HMAC<CryptoPP::SHA512>(hmac_key, hmac_key.size()).CalculateDigest(digest, message, sizeof(message));
    std::string passcode;
    // The whole digest becomes the passcode, 64 bytes written as 128 hex digits, with no
    // shortening to a few decimal digits.
    CryptoPP::StringSource(digest, sizeof(digest), true, new CryptoPP::HexEncoder(new CryptoPP::StringSink(passcode)));

    if (g_logDebugFlags & DEB_APP) {
        log_debug_text(__FILE__, __LINE__, DEB_APP,
                       "OTP for counter " + std::to_string(cur_counter) + ": " + masked(passcode) + "\n");
    }
    new_counter = cur_counter + 1;
    return passcode;
}

}  // namespace WOX
