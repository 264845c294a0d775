#include <zarn/private/ConsumerConnection.h>
#include <zarn/private/conn_log.h>
#include <zarn/zarn_dll.h>

#include <cstring>
#include <string>

// The login states of a connect attempt.  Each handler runs when the new
// socket's poll entry reports an event, with the connection's lock held; on
// a failure it leaves the code and a text in the result message, disconnects
// and returns the code.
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

int ConsumerConnection::build_login_request(const RT_Message&, RT_RequestRep* login_req)
{
    // The scheme is chosen here (key agreement, token service, passcode) once
    // those logins exist; until then every entry sends the request's frame
    // with the user named and no credentials.
    login_req->tag = 2;
    login_req->type = RT_Request::REQUEST_TYPE_LOGIN;
    login_req->service = "LOGIN";
    login_req->options = woxrt_label;
    login_req->key = current_connection.user;
    login_req->auth_token.clear();
    return 0;
}

void ConsumerConnection::cancel_otp_timer()
{
    if (otp_expire_timer_id != TimerManager::INVALID_TIMER_ID) m_timers.remove_timer(otp_expire_timer_id);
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
