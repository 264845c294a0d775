/*
 * Plays the server's side of a Diffie-Hellman or token login for one connection. The constructor
 * draws a private exponent and a salt and builds the init message around them; judge later uses
 * the same values, so a key-agreement request must go to the object whose init message the client
 * answered. judge picks a scheme by the request's tag, and the key-agreement path derives an AES
 * key, decrypts the token, splits it into account, password and time, and ends in check_account.
 * Refusals pass through refused, and login_answer turns the finished verdict into the reply.
 */
#include "login_exchange.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zarn/utils/byteorder.h>

#include <cstring>
#include <stdexcept>

namespace feedsim {

namespace {

const int FID_DH_GENERATOR = 9008;
const int FID_DH_SALT = 9009;
const int FID_TOKEN_HOST = 8998;
const int FID_SESSION_TOKEN_HOST = 8999;
const size_t SALT_SIZE = 32;
const size_t AES_BLOCK = 16;
// The tags the client gives its login requests, one per scheme.
const int TAG_KEY_AGREEMENT = 2;
const int TAG_TOKEN = 3;

// Wipes the number before freeing it, since the private exponent and the shared secret are held
// this way.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

std::string hex_of(const BIGNUM* b)
{
    char* h = BN_bn2hex(b);
    std::string s(h ? h : "");
    OPENSSL_free(h);
    return s;
}

// Null means that no AES key has this size: the 768-bit prime is 96 bytes long, asks for 96 key
// bits and so ends in a refusal.
const EVP_CIPHER* aes_cbc_for(size_t key_bits)
{
    switch (key_bits) {
    case 128:
        return EVP_aes_128_cbc();
    case 192:
        return EVP_aes_192_cbc();
    case 256:
        return EVP_aes_256_cbc();
    default:
        return nullptr;
    }
}

// Library padding is off because the token pads with bytes of the vector, which the caller checks
// itself. The key must hold as many bytes as the cipher reads, and `out` is emptied when a cipher
// step fails.
bool aes_cbc_decrypt(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv,
                     const std::string& in, std::string& out)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    out.assign(in.size() + AES_BLOCK, '\0');
    int n = 0, tail = 0;
    const bool ok = EVP_DecryptInit_ex(ctx, cipher, nullptr, key, iv) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &n,
                                      reinterpret_cast<const unsigned char*>(in.data()),
                                      static_cast<int>(in.size())) == 1 &&
                    EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[0]) + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(ok ? size_t(n + tail) : 0);
    return ok;
}

}  // namespace

struct LoginExchange::Group {
    Bn p, g, priv, pub;
};

WOX::RT_Message login_answer(const LoginVerdict& v, const std::vector<std::string>& services,
                             const std::string& default_service, const std::string& refusal_key)
{
    WOX::RT_Message m;
    m.set_tag(0);
    if (!v.accepted) {
        m.set_key(refusal_key.c_str(), int(refusal_key.size()));
        m.set_error(v.code, v.text.c_str());
        return m;
    }
    m.set_key("CONNECTED");
    for (const std::string& s : services) m.append(WOX::FIDS::SERVICE_NAME, s.c_str(), int(s.size()));
    if (!default_service.empty())
        m.append(WOX::FIDS::DEFAULT_SERVICE, default_service.c_str(), int(default_service.size()));
    return m;
}

LoginExchange::LoginExchange(const LoginConfig& config) : m_config(config), m_group(new Group)
{
    // The 768-bit defect wins over dh_bits, and a size other than 2048 or 1536 falls back to 1024.
    BIGNUM* (*prime)(BIGNUM*) = config.init_defect == InitDefect::PRIME_768 ? BN_get_rfc2409_prime_768
                                : config.dh_bits == 2048                   ? BN_get_rfc3526_prime_2048
                                : config.dh_bits == 1536                   ? BN_get_rfc3526_prime_1536
                                                                           : BN_get_rfc2409_prime_1024;
    Group& g = *m_group;
    g.p.reset(prime(nullptr));
    g.g.reset(BN_new());
    g.priv.reset(BN_new());
    g.pub.reset(BN_new());
    BN_CTX* ctx = BN_CTX_new();
    m_salt.assign(SALT_SIZE, '\0');
    // The chain checks the allocations before their first use, then computes pub = 2^priv mod p
    // from a 256-bit exponent.
    const bool ok = g.p && g.g && g.priv && g.pub && ctx && BN_set_word(g.g.get(), 2) &&
                    BN_rand(g.priv.get(), 256, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) &&
                    BN_mod_exp(g.pub.get(), g.g.get(), g.priv.get(), g.p.get(), ctx) &&
                    RAND_bytes(reinterpret_cast<unsigned char*>(&m_salt[0]), int(SALT_SIZE)) == 1;
    BN_CTX_free(ctx);
    if (!ok) throw std::runtime_error("feed simulator: cannot make the key-agreement values");

    m_init.set_tag(0);
    const std::string pub = hex_of(g.pub.get()), p = hex_of(g.p.get()), gen = hex_of(g.g.get());
    m_init.set_key(pub.c_str(), int(pub.size()));
    m_init.set_permissions(p.c_str(), int(p.size()));
    if (config.init_defect != InitDefect::NO_GENERATOR)
        m_init.append(FID_DH_GENERATOR, gen.c_str(), int(gen.size()));
    const size_t salt_sent = config.init_defect == InitDefect::SHORT_SALT ? SALT_SIZE - 1 : SALT_SIZE;
    m_init.append(FID_DH_SALT, m_salt.data(), int(salt_sent));
    if (!config.token_host.empty())
        m_init.append(FID_TOKEN_HOST, config.token_host.c_str(), int(config.token_host.size()));
    if (!config.session_token_host.empty())
        m_init.append(FID_SESSION_TOKEN_HOST, config.session_token_host.c_str(),
                      int(config.session_token_host.size()));
}

// Defaulted here, where Group is complete, as unique_ptr needs the full type to delete it.
LoginExchange::~LoginExchange() = default;

LoginVerdict LoginExchange::judge(const WOX::RT_RequestRep& req) const
{
    LoginVerdict v;
    if (req.type != WOX::RT_Request::REQUEST_TYPE_LOGIN) {
        v.scheme = "unknown";
        return refused(v, "Not a login request");
    }
    if (req.tag == TAG_KEY_AGREEMENT)
        v = judge_key_agreement(req);
    else if (req.tag == TAG_TOKEN)
        v = judge_token(req);
    else {
        v.scheme = "unknown";
        v = refused(v, "Unknown login scheme");
    }
    // Applied after the scheme has run, so the verdict still names the scheme and any user read,
    // and a login that already failed keeps its own text.
    return v.accepted && m_config.refuse_all ? refused(v, m_config.refusal_text) : v;
}

LoginVerdict LoginExchange::judge_token(const WOX::RT_RequestRep& req) const
{
    LoginVerdict v;
    v.scheme = "token";
    if (m_config.tokens.count(req.auth_token) == 0) return refused(v, "Invalid token");
    v.accepted = true;
    return v;
}

// The token is AES-CBC over "user[-serial]:password\0", 4 bytes of time and
// 1 to 16 padding bytes taken from the start of the vector; the key is the
// leading bytes of the shared secret, as many as the prime has bytes / 8.
LoginVerdict LoginExchange::judge_key_agreement(const WOX::RT_RequestRep& req) const
{
    LoginVerdict v;
    v.scheme = "key agreement";
    const Group& g = *m_group;
    BIGNUM* raw = nullptr;
    // BN_hex2bn stops at the first character that is not hexadecimal and returns the count it
    // read, so "12G4" gives 2 against a size of 4 and is refused.
    const int digits = req.key.empty() ? 0 : BN_hex2bn(&raw, req.key.c_str());
    Bn client_pub(raw);
    if (digits <= 0 || size_t(digits) != req.key.size()) return refused(v, "Bad public value");
    // The value must lie strictly between 1 and p - 1: 0, 1 and p - 1 would confine the secret to
    // 0, 1 or p - 1 whatever the private exponent is.
    Bn p_minus_1(BN_dup(g.p.get()));
    if (!p_minus_1 || !BN_sub_word(p_minus_1.get(), 1) || BN_cmp(client_pub.get(), BN_value_one()) <= 0 ||
        BN_cmp(client_pub.get(), p_minus_1.get()) >= 0)
        return refused(v, "Bad public value");

    Bn secret(BN_new());
    BN_CTX* ctx = BN_CTX_new();
    const bool ok = secret && ctx && BN_mod_exp(secret.get(), client_pub.get(), g.priv.get(), g.p.get(), ctx);
    BN_CTX_free(ctx);
    if (!ok) return refused(v, "Bad public value");
    std::string secret_bytes(size_t(BN_num_bytes(secret.get())), '\0');
    BN_bn2bin(secret.get(), reinterpret_cast<unsigned char*>(&secret_bytes[0]));

    // The prime's byte count is taken as the key's bit count: 1536 bits are 192 bytes, hence
    // AES-192 and 24 key bytes. The size test below keeps the cipher from reading past a short
    // secret.
    const size_t key_bits = size_t(BN_num_bytes(g.p.get()));
    const EVP_CIPHER* cipher = aes_cbc_for(key_bits);
    if (!cipher || secret_bytes.size() < key_bits / 8) return refused(v, "Bad key-agreement group");
    // The low four bits of the first salt byte place the vector: 0x5A puts it at bytes 10 to 25.
    // At the largest offset, 15, it ends at byte 30, still inside the salt.
    const size_t iv_at = static_cast<unsigned char>(m_salt[0]) & 0x0F;
    const unsigned char* iv = reinterpret_cast<const unsigned char*>(m_salt.data()) + iv_at;

    const std::string& token = req.auth_token;
    std::string plain;
    if (token.empty() || token.size() % AES_BLOCK != 0 ||
        !aes_cbc_decrypt(cipher, reinterpret_cast<const unsigned char*>(secret_bytes.data()), iv, token,
                         plain))
        return refused(v, "Bad login token");

    const size_t colon = plain.find(':');
    const size_t nul = colon == std::string::npos ? colon : plain.find('\0', colon + 1);
    if (nul == std::string::npos) return refused(v, "Bad login token");
    // For "al-7:pw" the NUL is at 7, so 12 bytes come before the padding and 4 bytes of it fill
    // the block; a multiple of 16 gets a full 16. The size test must precede the comparison, as it
    // proves that the time and padding bytes exist.
    const size_t before_padding = nul + 1 + 4;
    const size_t padding = AES_BLOCK - before_padding % AES_BLOCK;
    if (before_padding + padding != plain.size() ||
        std::memcmp(plain.data() + before_padding, iv, padding) != 0)
        return refused(v, "Bad login token");

    const std::string account = plain.substr(0, colon);
    // Splits at the first dash: "al-7" is user "al" with serial "7", and without a dash the whole
    // account is the user.
    const size_t dash = account.find('-');
    v.user = account.substr(0, dash);
    v.serial = dash == std::string::npos ? "" : account.substr(dash + 1);
    v.token_time = WOX::get_be32(reinterpret_cast<const unsigned char*>(plain.data()) + nul + 1);
    return check_account(v, plain.substr(colon + 1, nul - colon - 1));
}

LoginVerdict LoginExchange::refused(LoginVerdict v, const std::string& text) const
{
    v.accepted = false;
    v.code = m_config.refusal_code;
    v.text = text;
    return v;
}

// An empty configured user skips the password check as well; the serial is checked on its own.
LoginVerdict LoginExchange::check_account(LoginVerdict v, const std::string& password) const
{
    const LoginConfig& c = m_config;
    if (!c.user.empty() && (v.user != c.user || password != c.password)) return refused(v, c.refusal_text);
    if (!c.serial.empty() && v.serial != c.serial) return refused(v, c.refusal_text);
    v.accepted = true;
    return v;
}

}  // namespace feedsim
