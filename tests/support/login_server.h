#ifndef ZARN_TESTS_LOGIN_SERVER_H
#define ZARN_TESTS_LOGIN_SERVER_H

// The feed server's side of the login for tests: the standard MODP groups,
// an init message with a real prime, generator, public value and salt, and
// the check of a key-agreement login token.  Written with OpenSSL's big
// numbers and EVP cipher directly, not the library's key-agreement code.

#include <zarn/detail/RT_Message.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarn_test {

// Prime of the 1024-bit MODP group (generator 2).
inline const char* modp_1024()
{
    return "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
           "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
           "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";
}
// Prime of the 1536-bit MODP group (generator 2).
inline const char* modp_1536()
{
    return "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
           "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
           "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
           "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA237327FFFFFFFFFFFFFFFF";
}
// Prime of the 2048-bit MODP group (generator 2).
inline const char* modp_2048()
{
    return "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
           "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
           "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
           "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
           "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
           "15728E5A8AACAA68FFFFFFFFFFFFFFFF";
}

// The server of one key agreement: a fixed private exponent, so a test can
// recompute everything.
class KeyAgreementServer {
public:
    explicit KeyAgreementServer(const std::string& prime_hex, const std::string& private_hex = "1234567890ABCDEF13579BDF")
        : m_prime(prime_hex), m_private(private_hex)
    {
        m_salt.resize(32);
        for (size_t i = 0; i < m_salt.size(); ++i) m_salt[i] = static_cast<char>(0x30 + i);
        m_public = hex(mod_exp("2", m_private));
    }

    const std::string& prime() const { return m_prime; }
    const std::string& public_hex() const { return m_public; }
    const std::string& private_hex() const { return m_private; }
    std::string& salt() { return m_salt; }

    // The init message: key, prime in the permissions, generator (9008),
    // salt (9009), and the token service hosts when given.
    WOX::RT_Message init_message(const std::string& token_host = "", const std::string& session_host = "") const
    {
        WOX::RT_Message m;
        m.set_tag(0);
        m.set_key(m_public.c_str());
        m.set_permissions(m_prime.c_str());
        m.set(9008, "02");
        m.set(9009, m_salt.data(), static_cast<int>(m_salt.size()));
        if (!token_host.empty()) m.set(8998, token_host.c_str());
        if (!session_host.empty()) m.set(8999, session_host.c_str());
        return m;
    }

    // The token's plaintext as the server reads it from the client's public
    // value and the ciphertext; "" when it does not decrypt.
    std::string decrypt(const std::string& client_public_hex, const std::string& token) const
    {
        Bn secret = mod_exp(client_public_hex, m_private);
        std::vector<unsigned char> s(static_cast<size_t>(BN_num_bytes(secret.get())));
        BN_bn2bin(secret.get(), s.data());
        const size_t key_bytes = m_prime.size() / 2 / 8;  // bits = modulus bytes
        const EVP_CIPHER* type = key_bytes == 16 ? EVP_aes_128_cbc() : key_bytes == 24 ? EVP_aes_192_cbc()
                                                                                        : EVP_aes_256_cbc();
        const unsigned char* salt = reinterpret_cast<const unsigned char*>(m_salt.data());
        const unsigned char* iv = salt + (salt[0] & 0x0F);
        std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        std::string plain(token.size() + 32, '\0');
        int n = 0, m = 0;
        if (EVP_DecryptInit_ex(ctx.get(), type, nullptr, s.data(), iv) != 1) return "";
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
        if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&plain[0]), &n,
                              reinterpret_cast<const unsigned char*>(token.data()), static_cast<int>(token.size())) != 1)
            return "";
        if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&plain[0]) + n, &m) != 1) return "";
        plain.resize(static_cast<size_t>(n + m));
        return plain;
    }

    // "user[-serial]:password" when the plaintext is well formed, else "".
    static std::string credentials_of(const std::string& plain)
    {
        const size_t nul = plain.find('\0');
        return nul == std::string::npos ? "" : plain.substr(0, nul);
    }

private:
    struct BnFree {
        void operator()(BIGNUM* b) const { BN_free(b); }
    };
    typedef std::unique_ptr<BIGNUM, BnFree> Bn;

    static Bn from_hex(const std::string& text)
    {
        BIGNUM* b = nullptr;
        if (BN_hex2bn(&b, text.c_str()) == 0) throw std::runtime_error("bad hex " + text);
        return Bn(b);
    }
    Bn mod_exp(const std::string& base, const std::string& exponent) const
    {
        Bn r(BN_new());
        std::unique_ptr<BN_CTX, void (*)(BN_CTX*)> ctx(BN_CTX_new(), BN_CTX_free);
        BN_mod_exp(r.get(), from_hex(base).get(), from_hex(exponent).get(), from_hex(m_prime).get(), ctx.get());
        return r;
    }
    static std::string hex(const Bn& b)
    {
        char* h = BN_bn2hex(b.get());
        std::string out(h);
        OPENSSL_free(h);
        return out;
    }

    std::string m_prime;
    std::string m_private;
    std::string m_salt;
    std::string m_public;
};

}  // namespace zarn_test

#endif
