#ifndef ZARN_PRIVATE_PASSCODESERVICE_H
#define ZARN_PRIVATE_PASSCODESERVICE_H

#include <zarn/private/https_service.h>
#include <zarn/private/json_text.h>

#include <cstddef>
#include <string>

// Requests to the passcode service, which issues a user's passcode key and
// counter in two steps: request_passcode has a passcode sent to the user by
// the service's own means; get_key_and_counter trades that passcode for the
// key and the counter.  Each is one JSON POST over HTTPS (https_service.h),
// to the host and paths of the consumer configuration.
//
// Results are rt_errno values: 0; RT_E_INVAL for a null user, serial or
// passcode (nothing is sent); RT_E_NO_CONN when the exchange failed or the
// status was not 200; RT_E_NOT_FOUND when the reply lacks the key or a
// numeric counter.  Every failure writes one error line.  Passcodes and keys
// reach the log only as "****" (a reply is logged through the JSON masking
// of secret_mask.h, and by its length alone when it is not JSON), and a
// logged reply is cut to HTTPS_LOGGED_BODY_MAX bytes.
//
// Stateless: the caller passes the configuration, the HTTPS settings and the
// application identifier; the caller's locks guard those.  Each call blocks
// its thread for up to the settings' time limit and takes no lock.
namespace WOX {

class ConfigFile;
class KeyCounter;

namespace passcode_service {

// The device identifier every passcode service request sends (the one the
// application sets goes only into the passcode login).
const char SERVICE_DEVICE_ID[] = "00000000-0000-0000-0000-000000000000";

// id when it is not empty, else the first value of default_key in config
// (DEFAULT_OTP_APP_ID or DEFAULT_OTP_DEVICE_ID; empty when absent).
std::string id_or_default(const std::string& id, const ConfigFile& config, const char* default_key);

// {"appId":..,"username":..,"serial":..,"deviceId":SERVICE_DEVICE_ID}, and
// for the key request "passcode" last (masked in the log form).  A password
// written into the user after a ':' becomes known to the log's mask and is
// masked in the log form.  False with *missing naming the null argument.
bool passcode_request_body(const std::string& app_id, const char* user, const char* serial, json_text::Body* out,
                           const char** missing);
bool key_request_body(const std::string& app_id, const char* user, const char* serial, const char* passcode,
                      json_text::Body* out, const char** missing);

// The counter text read as strtoull reads a hexadecimal number (leading
// blanks, a sign, "0x", up to the first byte that is no hex digit), written
// in decimal as a signed 64-bit number.  False, *decimal untouched, without
// any digit or beyond 64 bits.
bool hex_counter_to_decimal(const std::string& text, std::string* decimal);

// Reads the key and the counter (in decimal) out of a key request's reply
// [p, p + n).  0, or RT_E_NOT_FOUND with *error the reason, outputs untouched.
int parse_key_and_counter(const char* p, size_t n, std::string* key, std::string* decimal_counter,
                          const char** error);

// One POST of payload to https://host + path.  0 with response_out = the
// whole body when the status is 200; else RT_E_NO_CONN after an error line,
// response_out untouched.
int make_https_post_request(const HttpsServiceSettings& settings, const std::string& host, const std::string& path,
                            const std::string& payload, std::string& response_out);

// Asks for a passcode for the user (OTP_INDIV_SERVICE_HOST +
// OTP_INDIV_PASSCODE_PATH).  The reply body is not used.
int request_passcode(const ConfigFile& config, const HttpsServiceSettings& settings, const std::string& app_id,
                     const char* user, const char* serial);

// Trades the passcode for the user's key and counter (OTP_INDIV_SERVICE_HOST
// + OTP_INDIV_KEY_PATH).  key_counter_out is replaced only on success.
int get_key_and_counter(const ConfigFile& config, const HttpsServiceSettings& settings, const std::string& app_id,
                        const char* user, const char* serial, const char* passcode, KeyCounter& key_counter_out);

}  // namespace passcode_service
}  // namespace WOX

#endif
