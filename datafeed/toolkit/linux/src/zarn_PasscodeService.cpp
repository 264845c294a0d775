/*
 * Talks to a web service in two steps: request_passcode asks it to issue a passcode, and
 * get_key_and_counter later trades that passcode for an OTP key and counter. Both build a JSON
 * body, post it through make_https_post_request and take host and paths from the configuration.
 * Bodies exist in two forms, the text that is sent and a loggable one, and just the latter goes to
 * the log. Passwords are entered in secret_registry as soon as they are known, so the logger can
 * mask them in later lines.
 */
#include <zarn/private/PasscodeService.h>

#include <zarn/ConfigFile.h>
#include <zarn/HttpRequest2.h>
#include <zarn/HttpResponse2.h>
#include <zarn/KeyCounter.h>
#include <zarn/detail/rt_errno.h>
#include <zarn/private/logger_internal.h>
#include <zarn/private/secret_mask.h>
#include <zarn/private/secret_registry.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace WOX {
namespace passcode_service {

namespace {

// The line number comes from the caller, since __LINE__ in here would name this helper for every
// message.
void log_error(int line, const std::string& text) { log_error_text(__FILE__, line, text + "\n"); }

void log_info(int line, const std::string& text) { log_info_text(__FILE__, line, text + "\n"); }

// `shown_user` is what the log shows of the user, and must outlive the
// members.
std::vector<json_text::Member> identity_members(const std::string& app_id, const char* user,
                                                const std::string& shown_user, const char* serial)
{
    // The members are given pointers into app_id and shown_user, so both strings must live until
    // the body has been built.
    return {{"appId", app_id.c_str(), false},
            {"username", user, false, shown_user.c_str()},
            {"serial", serial, false},
            {"deviceId", SERVICE_DEVICE_ID, false}};
}

// The user as the log shows it, its password (if one was written into it)
// known to the log's mask from now on.
std::string taken_user(const char* user)
{
    // Registration comes first, before any text containing the user can be logged. A null user
    // gives an empty string, as a std::string cannot be made from a null pointer.
    secret_registry::add_user(user);
    return user != nullptr ? secret_mask::printable_user(user) : std::string();
}

// Logs why a body could not be built; the result for the caller.
int refuse_missing(int line, const char* request, const char* missing)
{
    // Runs before anything is sent, so RT_E_INVAL tells the caller that the service was not
    // contacted.
    log_error(line, std::string(request) + " refused: no " + missing + " given");
    return RT_E_INVAL;
}

}  // namespace

// The configuration is consulted only when the caller gave no id.
std::string id_or_default(const std::string& id, const ConfigFile& config, const char* default_key)
{
    return id.empty() ? config.get<std::string>(default_key) : id;
}

bool passcode_request_body(const std::string& app_id, const char* user, const char* serial, json_text::Body* out,
                           const char** missing)
{
    // Kept in a named local so that it outlives the members, which refer to it while build_object
    // runs.
    const std::string shown_user = taken_user(user);
    return json_text::build_object(identity_members(app_id, user, shown_user, serial), out, missing);
}

bool key_request_body(const std::string& app_id, const char* user, const char* serial, const char* passcode,
                      json_text::Body* out, const char** missing)
{
    const std::string shown_user = taken_user(user);
    std::vector<json_text::Member> members = identity_members(app_id, user, shown_user, serial);
    // The passcode follows the four identity members and is the only one whose flag is true.
    members.push_back({"passcode", passcode, true});
    return json_text::build_object(members, out, missing);
}

// Reads the counter as an unsigned 64-bit number and writes it as a signed one: "1F" becomes "31",
// and "FFFFFFFFFFFFFFFF" becomes "-1". On failure *decimal is left as it was.
bool hex_counter_to_decimal(const std::string& text, std::string* decimal)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would make a good counter look too large.
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 16);
    // An end that has not moved means no digits were found; ERANGE means the number needs more
    // than 64 bits.
    if (end == begin || errno == ERANGE) return false;
    *decimal = std::to_string(static_cast<int64_t>(value));
    return true;
}

// Works on positions inside the response, which need not end in a zero byte. On failure *error
// points to a string literal, which the caller must not free.
int parse_key_and_counter(const char* p, size_t n, std::string* key, std::string* decimal_counter,
                          const char** error)
{
    size_t key_at = 0;
    size_t key_len = 0;
    if (!json_text::find_text_value(p, n, "key", &key_at, &key_len)) {
        *error = "No otp key returned in response JSON";
        return RT_E_NOT_FOUND;
    }
    size_t counter_at = 0;
    size_t counter_len = 0;
    if (!json_text::find_text_value(p, n, "counter", &counter_at, &counter_len)) {
        *error = "No otp counter returned in response JSON";
        return RT_E_NOT_FOUND;
    }
    std::string decimal;
    if (!hex_counter_to_decimal(std::string(p + counter_at, counter_len), &decimal)) {
        *error = "Otp counter in response JSON is not a 64-bit hexadecimal number";
        return RT_E_NOT_FOUND;
    }
    // The outputs are written only after both values have been found and the counter converted, so
    // a failure never leaves a new key beside an old counter.
    key->assign(p + key_at, key_len);
    *decimal_counter = decimal;
    return 0;
}

// A failed exchange and any status other than HTTPSTATUS_OK both return RT_E_NO_CONN; the log line
// tells them apart. response_out is changed only on success.
int make_https_post_request(const HttpsServiceSettings& settings, const std::string& host, const std::string& path,
                            const std::string& payload, std::string& response_out)
{
    // A service host written with user information ("user:password@host")
    // puts a password into the URL.
    secret_registry::add_user_info_of(host);
    const HttpRequest2 request = json_post_request(host, path, payload);
    HttpResponse2 response;
    const int rc = https_exchange(settings, request, response);
    // Spelt out rather than the URL's text, which drops an empty host.
    const std::string failure =
        "Error receiving response from " + secret_mask::without_user_info("https://" + host + request.url().path()) +
        ": ";
    if (rc != 0) {
        log_error(__LINE__, failure + "err " + std::to_string(rc));
        return RT_E_NO_CONN;
    }
    if (response.status() != HTTPSTATUS_OK) {
        // The reason phrase is text chosen by the server, so it is stripped of user information
        // before it joins the log line.
        log_error(__LINE__, failure + body_for_log(secret_mask::free_text_without_user_info(response.reason())) +
                                "(" + std::to_string(static_cast<int>(response.status())) + ")");
        return RT_E_NO_CONN;
    }
    // Copied by length, so a zero byte inside the content does not cut it short.
    response_out.assign(static_cast<const char*>(response.content()), response.content_size());
    return 0;
}

int request_passcode(const ConfigFile& config, const HttpsServiceSettings& settings, const std::string& app_id,
                     const char* user, const char* serial)
{
    json_text::Body body;
    const char* missing = nullptr;
    if (!passcode_request_body(app_id, user, serial, &body, &missing)) {
        return refuse_missing(__LINE__, "Request_passcode", missing);
    }
    log_info(__LINE__, "Request_passcode: " + body.loggable);
    // The reply is dropped: the caller learns only whether the request was accepted.
    std::string reply;
    return make_https_post_request(settings, config.get<std::string>("OTP_INDIV_SERVICE_HOST"),
                                   config.get<std::string>("OTP_INDIV_PASSCODE_PATH"), body.text, reply);
}

int get_key_and_counter(const ConfigFile& config, const HttpsServiceSettings& settings, const std::string& app_id,
                        const char* user, const char* serial, const char* passcode, KeyCounter& key_counter_out)
{
    // Single use: once traded, the passcode is a number like any other.
    const secret_registry::HeldSecret held(passcode);
    json_text::Body body;
    const char* missing = nullptr;
    if (!key_request_body(app_id, user, serial, passcode, &body, &missing)) {
        return refuse_missing(__LINE__, "Request key and counter", missing);
    }
    log_info(__LINE__, "Request key and counter: " + body.loggable);
    std::string reply;
    const int err = make_https_post_request(settings, config.get<std::string>("OTP_INDIV_SERVICE_HOST"),
                                            config.get<std::string>("OTP_INDIV_KEY_PATH"), body.text, reply);
    // Logged before the error test, so a failed request shows an empty response here. The key is
    // not registered yet at this point, so the registry cannot mask it and the line relies on
    // printable_json.
    log_info(__LINE__, "Key and counter response: " + body_for_log(secret_mask::printable_json(reply.data(), reply.size())));
    if (err != 0) return err;

    std::string key;
    std::string counter;
    const char* error = nullptr;
    const int parsed = parse_key_and_counter(reply.data(), reply.size(), &key, &counter, &error);
    if (parsed != 0) {
        log_error(__LINE__, error);
        return parsed;
    }
    // The key the service hands out is a password from now on.
    secret_registry::add_password(key);
    // The caller's counter is replaced only here, after each earlier step has succeeded; on an
    // error return it keeps its old value.
    key_counter_out = KeyCounter(key.c_str(), counter.c_str());
    return 0;
}

}  // namespace passcode_service
}  // namespace WOX
