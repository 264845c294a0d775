// The token-service login: one HTTPS exchange with the token service that
// the server's init message names, whose reply body is the login token.
// Communication thread (or the opening thread), connection's lock held but
// for the exchange itself.
#include <zarn/private/ConsumerConnection.h>

#include <zarn/HttpRequest2.h>
#include <zarn/HttpResponse2.h>
#include <zarn/private/conn_log.h>
#include <zarn/private/https_service.h>
#include <zarn/private/secret_mask.h>
#include <zarn/private/secret_registry.h>

#include <string>

namespace WOX {

namespace {

// Init message fields naming the token service without and with a session.
const int FID_TOKEN_HOST = 8998;
const int FID_SESSION_TOKEN_HOST = 8999;

}  // namespace

int ConsumerConnection::build_login_request_orvo(const RT_Message& init_msg, RT_RequestRep* login_req,
                                                 bool has_otp_session)
{
    int len = 0;
    const char* host = init_msg.get(has_otp_session ? FID_SESSION_TOKEN_HOST : FID_TOKEN_HOST, &len);
    if (!host || len <= 0) {
        ZARN_CONN_LOG(ZARN_LOG_ERROR, has_otp_session ? "Server sent invalid init msg, cannot find OTP host\n"
                                                      : "Server sent invalid init msg, cannot find auth host\n");
        login_req->key = "Server sent invalid init msg";
        return RT_E_PROTOCOL;
    }
    HttpRequest2 request;
    request.method(HTTPMETHOD_GET).version(HTTPVERSION_11);
    request.url().protocol("https").host(std::string(host, static_cast<size_t>(len)).c_str());
    if (has_otp_session) {
        request.url().path("XMLTokenAuth");
        request.header().append_helper("Accept-Encoding", "deflate");
        request.header().append_helper("X-Wox-WoxSessionId", otp_woxsession_id);
        request.header().append_helper("X-Wox-Auth-Token", otp_auth_token);
    } else {
        request.url().path("DataFeedTokenAuth/getToken");
        request.header().append_helper("X-Wox-Username", current_connection.user);
        request.header().append_helper("X-Wox-Serial", current_connection.serial);
        request.header().append_helper("X-Wox-Password", current_connection.passwd);
    }

    HttpResponse2 response;
    const int rc = login_exchange(request, response);
    if (rc != 0) {
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "Error receiving response from auth server: " + std::to_string(rc) + "\n");
        login_req->key = "Error receiving response from auth server";
        return RT_E_NO_CONN;
    }
    const int status = static_cast<int>(response.status());
    // The reason phrase is the peer's text: cut like a logged body.
    const std::string reason = body_for_log(secret_mask::free_text_without_user_info(response.reason()));
    if (status == HTTPSTATUS_OK) {
        const std::string token(static_cast<const char*>(response.content()), response.content_size());
        // Known to the log's mask as it arrives, not only where a login frame is dumped.
        secret_registry::add_password(token);
        fill_login_request(login_req, 3, token, "");
        return 0;
    }
    if (status == HTTPSTATUS_UNAUTHORIZED) {
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "Error authenticating: " + reason + "\n");
        login_req->key = reason;
        return RT_E_ACCESS;
    }
    ZARN_CONN_LOG(ZARN_LOG_ERROR,
                  "Error receiving response from auth server: " + reason + "(" + std::to_string(status) + ")\n");
    login_req->key = "Error receiving response from auth server";
    return RT_E_NO_CONN;
}

}  // namespace WOX
