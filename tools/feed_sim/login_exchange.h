#ifndef FEEDSIM_LOGIN_EXCHANGE_H
#define FEEDSIM_LOGIN_EXCHANGE_H

// The server's half of the feed login, for one connection: the init message
// it sends first (the key-agreement group and public value, a salt and the
// token services' hosts) and the judgement of the login request that
// follows, answered by the login answer.
//
// Every scheme is judged in LoginExchange::judge and nowhere else: the key
// agreement (the request's key is the client's public value, its
// authentication text the AES-encrypted "user[-serial]:password\0" token),
// the token login (the authentication text is a token some token service
// issued), and the refusals a test sets up.  A new scheme or check is a new
// branch there.  Used by one thread at a time.

#include <zarn/detail/RT_Message.h>
#include <zarn/detail/RT_Request.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace feedsim {

// A fault of the init message, for the client's refusals: a salt one byte
// short, no generator, or a 768-bit group (a prime no AES key size fits).
enum class InitDefect { NONE, SHORT_SALT, NO_GENERATOR, PRIME_768 };

struct LoginConfig {
    // The account a key-agreement login must name; an empty user accepts any.
    std::string user;
    std::string password;
    std::string serial;  // checked only when not empty
    // Tokens a token login may present (what the test's token service hands
    // out); empty refuses every token login.
    std::set<std::string> tokens;
    // Refuse every login with this code and text, whatever it carries.
    bool refuse_all = false;
    // Code and text of every refusal (a wrong password, a bad token...).
    int refusal_code = -64;  // RT_E_ACCESS
    std::string refusal_text = "Invalid user or password";
    // Key of a refusal's answer: a server may refuse under any key.
    std::string refusal_key = "DISCONNECTED";
    // Key of an acceptance's answer (a hostile server's may be any).
    std::string accept_key = "CONNECTED";
    // Key-agreement group: 1024, 1536 or 2048 bits, generator 2.
    int dh_bits = 1024;
    InitDefect init_defect = InitDefect::NONE;
    // FID 8998 and 8999 of the init message; empty leaves the field out.
    std::string token_host;
    std::string session_token_host;
};

struct LoginVerdict {
    bool accepted = false;
    int code = 0;        // 0 when accepted, else the answer's error code
    std::string text;    // the refusal's text
    std::string scheme;  // "key agreement", "token" or "unknown"
    std::string user;    // as the request named it, when it could be read
    std::string serial;
    uint32_t token_time = 0;  // the key-agreement token's time, seconds since 1970 (low 32 bits)
};

// The key, fields and flags of the answers; tag 0, since the client hands the
// answer to the application as a control message.  A refusal's key is
// refusal_key.
WOX::RT_Message login_answer(const LoginVerdict& v, const std::vector<std::string>& services,
                             const std::string& default_service, const std::string& refusal_key = "DISCONNECTED");

class LoginExchange {
public:
    explicit LoginExchange(const LoginConfig& config);
    ~LoginExchange();
    LoginExchange(const LoginExchange&) = delete;
    LoginExchange& operator=(const LoginExchange&) = delete;

    // Key: the server's public value in hexadecimal; permissions: the prime
    // in hexadecimal; FID 9008 the generator, FID 9009 the 32-byte salt;
    // FIDs 8998 and 8999 the token hosts when configured.
    const WOX::RT_Message& init_message() const { return m_init; }
    LoginVerdict judge(const WOX::RT_RequestRep& req) const;
    const std::string& refusal_key() const { return m_config.refusal_key; }
    const std::string& accept_key() const { return m_config.accept_key; }

private:
    struct Group;
    LoginVerdict judge_key_agreement(const WOX::RT_RequestRep& req) const;
    LoginVerdict judge_token(const WOX::RT_RequestRep& req) const;
    LoginVerdict check_account(LoginVerdict v, const std::string& password) const;
    LoginVerdict refused(LoginVerdict v, const std::string& text) const;

    LoginConfig m_config;
    std::unique_ptr<Group> m_group;
    std::string m_salt;
    WOX::RT_Message m_init;
};

}  // namespace feedsim

#endif
