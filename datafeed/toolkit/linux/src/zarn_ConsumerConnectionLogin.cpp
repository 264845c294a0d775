#include <zarn/private/ConsumerConnection.h>
#include <zarn/private/conn_log.h>
#include <zarn/private/https_service.h>
#include <zarn/private/key_agreement.h>
#include <zarn/zarn_dll.h>

#include <cstring>
#include <ctime>
#include <sstream>
#include <string>

// The login states of a connect attempt.  Each handler runs when the new
// socket's poll entry reports an event, with the connection's lock held
// (released only for the length of an HTTPS exchange); on a failure it
// leaves the code and a text in the result message, disconnects and returns
// the code.
namespace WOX {

namespace {

const int16_t POLL_READ = 1;
const int16_t POLL_WRITE = 4;

// Logs a failed step and leaves its code and text in the result message.
void report_failure(RT_Message* login_msg, int code, const std::string& log_line, const char* text)
{
    ZARN_CONN_LOG(ZARN_LOG_ERROR, log_line);
    login_msg->set_error(code, text, static_cast<int>(std::strlen(text)));
}

}  // namespace

int ConsumerConnection::handle_state_read_init_msg(RT_Message& init_msg, bool, const std::string& connect_string,
                                                   RT_Message* login_msg, ConnectionState& state,
                                                   sys_poll_sock_t* poll_socks)
{
    bool complete = false;
    const int r = read_single_message(&init_msg, &complete);
    if (r != 0) {
        report_failure(login_msg, r, "Reading init msg " + connect_string + " e:" + std::to_string(r) + "\n",
             "Reading init message");
        disconnect();
        return r;
    }
    if (complete) {
        state = SEND_LOGIN_REQ;
        poll_socks[1].events = POLL_WRITE;
    }
    return 0;
}

int ConsumerConnection::handle_state_send_login_req(bool& login_req_built, const RT_Message& init_msg,
                                                    RT_RequestRep& login_req, RT_Message* login_msg,
                                                    const std::string& connect_string, ConnectionState& state,
                                                    sys_poll_sock_t* poll_socks)
{
    int r;
    if (login_req_built) {
        r = flush_socket();
    } else {
        r = build_login_request(init_msg, &login_req);
        if (r != 0) {
            login_msg->set_error(r, login_req.key.c_str(), static_cast<int>(login_req.key.size()));
            disconnect();
            return r;
        }
        login_req_built = true;
        r = write_request(login_req);
    }
    if (r != 0) {
        report_failure(login_msg, r, "Writing login req " + connect_string + " e:" + std::to_string(r) + "\n",
             "Writing login req");
        disconnect();
        return r;
    }
    if (write_buff.empty() && sock_out_buff.empty()) {
        state = READ_LOGIN_MSG;
        poll_socks[1].events = POLL_READ;
    }
    return 0;
}

int ConsumerConnection::handle_state_read_login_msg(RT_Message* login_msg, bool* login_msg_complete,
                                                    const std::string& connect_string)
{
    const int r = read_single_message(login_msg, login_msg_complete);
    if (r != 0) {
        report_failure(login_msg, r, "Reading login msg " + connect_string + " e:" + std::to_string(r) + "\n",
             "Reading login message");
        disconnect();
    }
    return r;
}

int ConsumerConnection::build_login_request(const RT_Message& init_msg, RT_RequestRep* login_req)
{
    if (!current_connection.is_workstation_connection()) {
        if (current_connection.is_passcode_account()) return build_login_request_passcode(init_msg, login_req);
        const int r = build_login_request_orvo(init_msg, login_req, false);
        if (r == 0) return 0;
        // A close() or a cancel ended the exchange: no fallback login goes out.
        if (cancelled()) return r;
        ZARN_CONN_LOG(ZARN_LOG_WARN, "Error authenticating with Orvo: " + std::to_string(r) + ". Trying old auth scheme\n");
    }
    return build_login_request_dh(init_msg, login_req);
}

int ConsumerConnection::build_login_request_passcode(const RT_Message& init_msg, RT_RequestRep* login_req)
{
    if (current_connection.read_session_file(otp_auth_token, otp_woxsession_id, otp_expire_datetime)) {
        const int renewal = setup_otp_session_renew();
        if (renewal != EXPIRED) {
            const int r = build_login_request_orvo(init_msg, login_req, true);
            if (r == 0) {
                if (renewal == DEFAULT)
                    current_connection.write_session_file(otp_auth_token, otp_woxsession_id, otp_expire_datetime);
                return 0;
            }
            // Cancelled: a fresh passcode would be too, and the stored
            // session may still be good for the next connect.
            if (cancelled()) return r;
        }
        // The stored session is of no use: a fresh passcode replaces it.
        clear_otp_session();
    }
    const int r = build_login_request_otp(login_req);
    return r != 0 ? r : build_login_request_orvo(init_msg, login_req, true);
}

int ConsumerConnection::login_exchange(const HttpRequest2& request, HttpResponse2& response)
{
    // Copied under the lock: a proxy or a configuration set meanwhile counts
    // from the next exchange.
    const HttpsServiceSettings settings = login_https_settings();
    int rc;
    {
        // The caller's guard finds the lock held again whatever way the
        // exchange ends, an exception (an allocation) included.
        const ScopedUnlock<ConsumerConnection> unlocked(*this);
        rc = https_exchange(settings, request, response);
    }
    // The connection is being closed: whatever came back is of no use.
    return cancelled() ? HTTPS_EXCHANGE_CANCELLED : rc;
}

void ConsumerConnection::fill_login_request(RT_RequestRep* login_req, int tag, const std::string& auth_token,
                                            const std::string& key)
{
    login_req->tag = tag;
    login_req->type = RT_Request::REQUEST_TYPE_LOGIN;
    login_req->service = "LOGIN";
    login_req->options = woxrt_label;
    // Written in every case: a failed step before this one may have left
    // its error text here, and that must never reach the server.
    login_req->key = key;
    login_req->auth_token = auth_token;
}

int ConsumerConnection::build_login_request_dh(const RT_Message& init_msg, RT_RequestRep* login_req)
{
    const key_agreement::ServerOffer offer = key_agreement::offer_from_init(init_msg);

    key_agreement::Login login;
    const key_agreement::Credentials who{current_connection.user, current_connection.serial,
                                         current_connection.passwd};
    // A new agreement replaces the last one's cipher, even when it fails.
    delete cipher;
    cipher = nullptr;
    key_agreement::agree_and_encrypt(offer, who, static_cast<uint32_t>(std::time(nullptr)), &login);
    if (login.failure != key_agreement::NONE) {
        std::ostringstream os;
        switch (login.failure) {
        case key_agreement::BAD_OFFER: os << "Invalid params in init_msg ->" << init_msg << "\n"; break;
        case key_agreement::SEED:
            os << "Seed PRNG failure; rand_bytes: "
               << hex_dump(offer.salt.data(), offer.salt.size(), 0, 4294967295u) << "\n";
            break;
        case key_agreement::COMPUTE: os << "Couldn't compute DH shared key " << login.reason << "\n"; break;
        default: os << "Invalid DH params in init_msg: " << login.reason << "\n"; break;
        }
        ZARN_CONN_LOG(ZARN_LOG_ERROR, os.str());
        login_req->key = "Couldn't build login request";
        return RT_E_UNKNOWN;
    }
    std::memcpy(ivec, login.ivec, sizeof ivec);
    cipher = login.cipher.release();
    fill_login_request(login_req, 2, login.token, login.public_hex);
    return 0;
}

}  // namespace WOX
