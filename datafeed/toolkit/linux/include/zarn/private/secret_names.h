#ifndef ZARN_PRIVATE_SECRET_NAMES_H
#define ZARN_PRIVATE_SECRET_NAMES_H

#include <string>

// Which names carry a secret: a setting's, a header field's, a JSON
// member's.  One list, so that the log's last mask, the configuration
// reader and the printers never disagree on what a password is.  Pure
// function; any thread.
namespace WOX {
namespace secret_names {

// True, without regard to case, for "otp" and for every name holding
// "pass", "key", "token", "secret", "session", "auth" or "cookie"
// (RT_PASSWD, OTP_KEY, Authorization, Set-Cookie, "passcode").
bool is_secret_name(const std::string& name);

}  // namespace secret_names
}  // namespace WOX

#endif
