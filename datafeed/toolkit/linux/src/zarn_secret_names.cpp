/*
 * Decides whether a setting or field holds a secret, a user text or plain data. A listed setting
 * takes its kind from the table; other names are judged by the words in them. The table has to
 * win: OTP_INDIV_KEY_PATH contains "key" yet is plain, while is_secret_name, which does not
 * consult the table, calls it secret.
 */
#include <zarn/private/secret_names.h>

#include <zarn/utils/string.h>

namespace WOX {
namespace secret_names {

namespace {

struct KnownSetting {
    const char* name;
    SettingKind kind;
};

// Every setting the library reads, by what it holds.
const KnownSetting kKnownSettings[] = {
    {"RT_CONNECTION", SettingKind::plain},
    {"RT_HOST", SettingKind::plain},
    {"RT_USER", SettingKind::user},
    {"RT_PASSWD", SettingKind::secret},
    {"OTP_INDIV_SERVICE_HOST", SettingKind::plain},
    {"OTP_INDIV_PASSCODE_PATH", SettingKind::plain},
    {"OTP_INDIV_KEY_PATH", SettingKind::plain},
    {"OTP_INDIV_AUTH_HOST", SettingKind::plain},
    {"OTP_INDIV_AUTH_PATH", SettingKind::plain},
    {"OTP_INDIV_TOKEN_HEADER", SettingKind::plain},
    {"OTP_MACHINE_AUTH_HOST", SettingKind::plain},
    {"OTP_MACHINE_AUTH_PATH", SettingKind::plain},
    {"OTP_MACHINE_TOKEN_HEADER", SettingKind::plain},
    {"DEFAULT_OTP_APP_ID", SettingKind::plain},
    {"DEFAULT_OTP_DEVICE_ID", SettingKind::plain},
    {"HTTPS_CA_FILE", SettingKind::plain},
    {"HTTPS_VERIFY_PEER", SettingKind::plain},
};

}  // namespace

bool is_secret_name(const std::string& name)
{
    // Matched anywhere in the lower-cased name, so "Authorization" counts through "auth".
    static const char* const kWords[] = {"pass", "key", "token", "secret", "session", "auth", "cookie"};
    const std::string lower = to_lower(name);
    if (lower == "otp") return true;
    for (const char* word : kWords) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

SettingKind setting_kind(const std::string& name)
{
    // The match is exact, case included: "rt_passwd" misses the table and is secret only through
    // "pass".
    for (const KnownSetting& known : kKnownSettings) {
        if (name == known.name) return known.kind;
    }
    return is_secret_name(name) ? SettingKind::secret : SettingKind::plain;
}

}  // namespace secret_names
}  // namespace WOX
