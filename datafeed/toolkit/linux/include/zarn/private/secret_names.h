#ifndef ZARN_PRIVATE_SECRET_NAMES_H
#define ZARN_PRIVATE_SECRET_NAMES_H

#include <string>

// Which names carry a secret: a setting's, a header field's, a JSON
// member's.  One list, so that the log's last mask, the configuration
// reader and the printers never disagree on what a password is.  Pure
// functions; any thread.
namespace WOX {
namespace secret_names {

// True, without regard to case, for "otp" and for every name holding
// "pass", "key", "token", "secret", "session", "auth" or "cookie"
// (RT_PASSWD, OTP_KEY, Authorization, Set-Cookie, "passcode").
bool is_secret_name(const std::string& name);

// What a setting's value holds.  The library's own settings (named exactly
// as it reads them) are judged by what each holds: a host, a path, a
// header's name or an identifier is plain, whatever words its name holds
// (OTP_INDIV_AUTH_HOST, OTP_INDIV_KEY_PATH); a password is a secret; RT_USER
// is a user.  Any other name is a secret's by is_secret_name, else plain.
enum class SettingKind { plain, secret, user };
SettingKind setting_kind(const std::string& name);

}  // namespace secret_names
}  // namespace WOX

#endif
