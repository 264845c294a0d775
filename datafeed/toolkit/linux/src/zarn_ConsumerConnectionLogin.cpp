#include <zarn/private/ConsumerConnection.h>
#include <zarn/private/conn_log.h>
#include <zarn/private/rand_utils.h>
#include <zarn/zarn_dll.h>

#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/err.h>

#include <ctime>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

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

int ConsumerConnection::build_login_request(const RT_Message& init_msg, RT_RequestRep* login_req)
{
    // The one place where the login schemes branch.  The token-service and
    // passcode logins join here; until then every entry logs in by key
    // agreement, which is also where a failed token login falls back to.
    return build_login_request_dh(init_msg, login_req);
}

namespace {

const char* const kBuildFailure = "Couldn't build login request";

std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> hex_number(const char* text, int len)
{
    BIGNUM* n = nullptr;
    BN_hex2bn(&n, std::string(text, static_cast<size_t>(len)).c_str());
    return std::unique_ptr<BIGNUM, void (*)(BIGNUM*)>(n, BN_free);
}

std::string last_openssl_error()
{
    ERR_load_crypto_strings();
    const unsigned long e = ERR_get_error();
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    ERR_free_strings();
    return std::to_string(e) + " desc: " + text;
}

}  // namespace

int ConsumerConnection::build_login_request_dh(const RT_Message& init_msg, RT_RequestRep* login_req)
{
    int g_len = 0, salt_len = 0, p_len = 0, pub_len = 0;
    const char* g = init_msg.get(9008, &g_len);
    const char* salt = init_msg.get(9009, &salt_len);
    const char* prime = init_msg.get_permissions(&p_len);
    const char* server_pub_text = init_msg.get_key(&pub_len);
    if (!g || !salt || !prime || p_len == 0 || salt_len != 32) {
        std::ostringstream os;
        os << "Invalid params in init_msg ->" << init_msg << "\n";
        ZARN_CONN_LOG(ZARN_LOG_ERROR, os.str());
        login_req->key = kBuildFailure;
        return RT_E_UNKNOWN;
    }
    DH_free(dh);
    dh = DH_new();
    delete cipher;
    cipher = nullptr;
    // Every way out from here frees the key-agreement state.
    struct FreeDh {
        DH*& dh;
        ~FreeDh()
        {
            DH_free(dh);
            dh = nullptr;
        }
    } free_dh{dh};

    auto p = hex_number(prime, p_len);
    auto gen = hex_number(g, g_len);
    if (!p || !gen || DH_set0_pqg(dh, p.get(), nullptr, gen.get()) != 1) {
        login_req->key = kBuildFailure;
        return RT_E_UNKNOWN;
    }
    p.release();  // the key-agreement state owns them now
    gen.release();

    unsigned char salt_bytes[32];
    std::memcpy(salt_bytes, salt, sizeof salt_bytes);
    std::memcpy(ivec, salt_bytes + (salt_bytes[0] & 0x0F), sizeof ivec);
    if (seed_PRNG(salt_bytes, sizeof salt_bytes) != 0) {
        std::ostringstream os;
        os << "Seed PRNG failure; rand_bytes: " << hex_dump(salt_bytes, sizeof salt_bytes, 0, 4294967295u) << "\n";
        ZARN_CONN_LOG(ZARN_LOG_ERROR, os.str());
        login_req->key = kBuildFailure;
        return RT_E_UNKNOWN;
    }

    const auto server_pub = hex_number(server_pub_text, pub_len);
    std::vector<unsigned char> secret(static_cast<size_t>(DH_size(dh)));
    const int secret_len = DH_generate_key(dh) == 1 && server_pub
                               ? DH_compute_key(secret.data(), server_pub.get(), dh)
                               : -1;
    const int key_bits = DH_size(dh);  // modulus bytes as key bits: 1024-bit prime, AES-128
    if (secret_len < key_bits / 8) {
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "Couldn't compute DH shared key e:" + last_openssl_error() + "\n");
        login_req->key = kBuildFailure;
        return RT_E_UNKNOWN;
    }
    try {
        cipher = new AES(key_bits, secret.data(), ivec);
    } catch (const std::invalid_argument&) {
        ZARN_CONN_LOG(ZARN_LOG_ERROR, "Couldn't compute DH shared key e:unsupported key size " +
                                          std::to_string(key_bits) + "\n");
        login_req->key = kBuildFailure;
        return RT_E_UNKNOWN;
    }

    // user[-serial]:password\0, the time (32 bits, big-endian), then 1 to 16
    // padding bytes from the vector.
    std::string token = current_connection.user;
    if (!current_connection.serial.empty()) token += "-" + current_connection.serial;
    token += ":" + current_connection.passwd;
    token.push_back('\0');
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    for (int shift = 24; shift >= 0; shift -= 8) token.push_back(static_cast<char>(now >> shift));
    const size_t block = cipher->block_size();
    token.append(reinterpret_cast<const char*>(ivec), block - token.size() % block);
    std::string encrypted(token.size(), '\0');
    cipher->encrypt(token.data(), &encrypted[0], token.size());
    std::fill(token.begin(), token.end(), '\0');  // the password leaves no copy behind

    const BIGNUM* own_pub = nullptr;
    DH_get0_key(dh, &own_pub, nullptr);
    char* own_pub_hex = BN_bn2hex(own_pub);
    login_req->tag = 2;
    login_req->type = RT_Request::REQUEST_TYPE_LOGIN;
    login_req->service = "LOGIN";
    login_req->options = woxrt_label;
    login_req->key = own_pub_hex ? own_pub_hex : "";
    login_req->auth_token = encrypted;
    OPENSSL_free(own_pub_hex);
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
