// The passcode login: one authentication exchange with the passcode
// authentication service (the next passcode of the counter file, posted as
// JSON; a token header and a session cookie back), its bounded retry, the
// session cookie's values, and the renewal of the session on a timer of the
// connection when it expires.
//
// Communication thread (or the opening thread during a synchronous open),
// connection's lock held but for the exchange itself.  The session members
// and the timer have no lock of their own: only that thread and
// disconnect() (after the thread is joined) touch them.
#include <zarn/private/ConsumerConnection.h>

#include <zarn/HttpRequest2.h>
#include <zarn/HttpResponse2.h>
#include <zarn/private/conn_log.h>
#include <zarn/private/https_service.h>
#include <zarn/private/json_text.h>
#include <zarn/private/secret_mask.h>
#include <zarn/private/secret_registry.h>

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>

namespace WOX {

namespace {

const unsigned OTP_SESSION_DURATION_SEC = 43199;
const int OTP_ATTEMPTS = 5;

struct ServiceKeys {
    const char* host;
    const char* path;
    const char* token_header;
};
const ServiceKeys INDIVIDUAL_KEYS = {"OTP_INDIV_AUTH_HOST", "OTP_INDIV_AUTH_PATH", "OTP_INDIV_TOKEN_HEADER"};
const ServiceKeys MACHINE_KEYS = {"OTP_MACHINE_AUTH_HOST", "OTP_MACHINE_AUTH_PATH", "OTP_MACHINE_TOKEN_HEADER"};

std::string expiry_text(time_t when)
{
    struct tm utc;
    gmtime_r(&when, &utc);
    char text[32] = {};
    std::strftime(text, sizeof text, "%a, %d-%b-%Y %H:%M:%S GMT", &utc);
    return text;
}

}  // namespace

void find_session_value(std::string& des, std::string& src, char* key, char* delimiter, char* end_mark)
{
    des.clear();
    const size_t name_at = src.find(key);
    if (name_at == std::string::npos) return;
    const size_t eq = src.find_first_of(delimiter, name_at);
    if (eq == std::string::npos) return;
    const size_t end = src.find_first_of(end_mark, eq + 1);
    des = src.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
}

int ConsumerConnection::build_otp_request(std::string& result)
{
    const ConfigFile& config = config_or_empty(m_config);
    const ServiceKeys& keys = current_connection.machine_account ? MACHINE_KEYS : INDIVIDUAL_KEYS;
    const std::string host = config.get<std::string>(keys.host);
    const std::string path = config.get<std::string>(keys.path);
    const std::string token_header = config.get<std::string>(keys.token_header);

    std::string key;
    int64_t cur_counter = 0;
    if (!current_connection.read_counter_file(key, cur_counter)) {
        result = "Failed to read counter file";
        return RT_E_NO_CONN;
    }
    current_connection.key = key;
    int64_t new_counter = cur_counter;
    const std::string passcode = current_connection.generate_otp(cur_counter, new_counter);
    // Nothing goes out for a counter that cannot give a passcode.
    if (passcode.empty()) {
        result = "No passcode for OTP authentication";
        ZARN_CONN_LOG(ZARN_LOG_ERROR, result + "\n");
        return RT_E_INVAL;
    }

    const std::string shown_user = secret_mask::printable_user(current_connection.user);
    std::vector<json_text::Member> members = {
        {"username", current_connection.user.c_str(), false, shown_user.c_str()},
        {"serial", current_connection.serial.c_str(), false},
        {"otp", passcode.c_str(), true}};
    const std::string app_id = get_otp_app_id();
    const std::string device_id = get_otp_device_id();
    if (current_connection.machine_account) {
        members.push_back({"keyId", current_connection.file_name.c_str(), false});
    } else {
        members.push_back({"appId", app_id.c_str(), false});
        members.push_back({"deviceId", device_id.c_str(), false});
    }
    json_text::Body body;
    const char* missing = nullptr;
    json_text::build_object(members, &body, &missing);  // every value is a string's text
    if (g_logDebugFlags.load(std::memory_order_relaxed) & DEB_APP)
        ZARN_CONN_DEBUG(DEB_APP, std::string(), "Body para is " + body.loggable + "\n");

    HttpResponse2 response;
    const int rc = login_exchange(json_post_request(host, path, body.text), response);
    if (rc != 0) {
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "Error receiving response from OTP auth server, err:" + std::to_string(rc) + "\n");
        result = "Error receiving response from OTP auth server";
        return RT_E_NO_CONN;
    }
    const int status = static_cast<int>(response.status());
    if (status == HTTPSTATUS_INTERNAL_SERVER_ERROR) {
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "OTP auth server internal error\n");
        result = "OTP auth server internal error";
        return RT_E_NO_CONN;
    }
    // The service has seen this passcode: it is used up whatever follows.
    current_connection.write_counter_file(key.c_str(), new_counter);
    current_connection.counter = std::to_string(new_counter);

    if (status == HTTPSTATUS_UNAUTHORIZED) {
        std::string request_key;
        response.header().get_helper("X-Vantrel-Request-Key", request_key);
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "OTP Authentication failed, orvo request key: " + body_for_log(request_key) +
                                          ", status:" + std::to_string(status) + "\n");
        result = "OTP authentication failed";
        return RT_E_ACCESS;
    }
    if (status != HTTPSTATUS_OK) {
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "Unknown status: " + std::to_string(status) + "\n");
        return RT_E_ACCESS;
    }
    const bool has_token = response.header().get_helper(token_header, otp_auth_token);
    // The session's token and id are secrets of this process from now on: a
    // line the library did not write (a transfer library's error) is masked too.
    secret_registry::add_password(otp_auth_token);
    if (!has_token || !response.header().get_helper("Set-Cookie", otp_cookie)) {
        ZARN_CONN_LOG(ZARN_LOG_ERROR,
                      "OTP Authentication failed, No cookie or auth token found, status:" + std::to_string(status) + "\n");
        result = "OTP Authentication failed";
        return RT_E_ACCESS;
    }
    ZARN_CONN_LOG(ZARN_LOG_INFO, "OTP Authentication successfully\n");
    char expires_name[] = "Expires";
    char session_name[] = "WoxSessionId";
    char delimiter[] = "=";
    char end_mark[] = ";";
    find_session_value(otp_expire_datetime, otp_cookie, expires_name, delimiter, end_mark);
    if (otp_expire_datetime.empty())
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "No expire time found in the OTP cookie, use default value: " +
                                          std::to_string(OTP_SESSION_DURATION_SEC) + " seconds\n");
    else
        ZARN_CONN_LOG(ZARN_LOG_INFO, "Current OTP session expires at " + body_for_log(otp_expire_datetime) + "\n");
    if (setup_otp_session_renew() == EXPIRED) {
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "OTP auth service returned cookie that was already expired\n");
        result = "OTP Authentication failed";
        return RT_E_ACCESS;
    }
    find_session_value(otp_woxsession_id, otp_cookie, session_name, delimiter, end_mark);
    secret_registry::add_password(otp_woxsession_id);
    if (otp_woxsession_id.empty()) {
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "No WoxSessionId found in the OTP cookie\n");
        // A session that never came to be must not be renewed later.
        cancel_otp_timer();
        result = "OTP Authentication failed";
        return RT_E_ACCESS;
    }
    current_connection.write_session_file(otp_auth_token, otp_woxsession_id, otp_expire_datetime);
    return 0;
}

int ConsumerConnection::build_login_request_otp(RT_RequestRep* login_req)
{
    int err = 0;
    for (int attempt = 1; attempt <= OTP_ATTEMPTS; ++attempt) {
        err = build_otp_request(login_req->key);
        if (err == 0) return 0;
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "Attempt #" + std::to_string(attempt) +
                                          " to perform OTP authentication failed, err: " + login_req->key + "\n");
        // A counter that cannot advance: trying again would be refused again;
        // cancelled: every try would be, while the cancel is raised.
        if (err == RT_E_INVAL || cancelled()) return err;
    }
    ZARN_CONN_LOG(ZARN_LOG_ERROR, "OTP authentication failed for " + std::to_string(OTP_ATTEMPTS) +
                                      " times, pls check your credential or re-sync the OTP key and counter\n");
    return err;
}

int ConsumerConnection::setup_otp_session_renew()
{
    const time_t expire = curl_getdate(otp_expire_datetime.c_str(), nullptr);
    const time_t now = std::time(nullptr);
    time_t delay_s;
    SetTimerResult result;
    if (expire >= 0) {
        if (expire <= now) return EXPIRED;
        delay_s = expire - now;
        result = GOOD;
    } else {
        otp_expire_datetime = expiry_text(now + OTP_SESSION_DURATION_SEC);
        delay_s = OTP_SESSION_DURATION_SEC;
        result = DEFAULT;
    }
    // A delay beyond the timer's 32-bit range renews early rather than
    // wrapping round to a time that has nothing to do with the expiry.
    const uint64_t delay_ms = std::min<uint64_t>(static_cast<uint64_t>(delay_s) * ms_per_second(), UINT_MAX);
    const int rc = m_timers.add_timer(static_cast<unsigned>(delay_ms), on_otp_session_expire, this, &otp_expire_timer_id);
    if (rc != 0) ZARN_CONN_LOG(ZARN_LOG_ERROR, "Add OTP timer failed, err:" + std::to_string(rc) + "\n");
    return result;
}

void on_otp_session_expire(unsigned int tid, void* closure, sys_time_t, int)
{
    static_cast<ConsumerConnection*>(closure)->renew_otp_session(tid);
}

void ConsumerConnection::renew_otp_session(unsigned int tid)
{
    if (otp_expire_timer_id == TimerManager::INVALID_TIMER_ID) {
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "Session contains invalid timer id\n");
        disconnect();
        return;
    }
    if (tid != otp_expire_timer_id) {
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "Wrong timer call, passed timer id(" + std::to_string(tid) +
                                          ") does not match session's timer id(" +
                                          std::to_string(otp_expire_timer_id) + ")\n");
        return;
    }
    ZARN_CONN_LOG(ZARN_LOG_INFO, "Current OTP session expires! Trying to renew.\n");
    clear_otp_session();
    RT_RequestRep error_text;
    if (build_login_request_otp(&error_text) != 0) {
        if (cancelled()) return;  // close() ended the exchange; it drops the line itself
        // The main loop sees the line gone and posts "DISCONNECTED".
        disconnect();
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "Renewing OTP session failed, disconnect the connection to server\n");
        return;
    }
    ZARN_CONN_LOG(ZARN_LOG_INFO, "OTP session is renewed, it will expire at " + otp_expire_datetime + "\n");
}

void ConsumerConnection::cancel_otp_timer()
{
    if (otp_expire_timer_id != TimerManager::INVALID_TIMER_ID) {
        const int err = m_timers.remove_timer(otp_expire_timer_id);
        if (err != 0) ZARN_CONN_LOG(ZARN_LOG_ERROR, "Remove OTP timer failed, err:" + std::to_string(err) + "\n");
    }
    otp_expire_timer_id = TimerManager::INVALID_TIMER_ID;
}

void ConsumerConnection::clear_otp_session()
{
    otp_cookie.clear();
    otp_auth_token.clear();
    otp_woxsession_id.clear();
    otp_expire_datetime.clear();
    cancel_otp_timer();
}

}  // namespace WOX
