/*
 * Plays the client's half of a login against LoginExchange, in memory and without a socket. A test
 * takes the prime, generator, server public value and salt out of init_message(), derives a shared
 * secret and an IV from them, encrypts "account:password" into a token and passes the request to
 * judge(). The verdict's outcome, code, user, serial and time are then compared with what the
 * configuration should give. Requests are built from the init message of the same exchange that
 * judges them, because the secret depends on that exchange's public value. The last test covers
 * login_answer(), which turns a verdict into the reply message.
 */
#include "login_exchange.h"

#include <zarn/utils/encryption.h>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/dh.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace feedsim;
using WOX::RT_Message;
using WOX::RT_Request;
using WOX::RT_RequestRep;

namespace {

// Deleter that lets a unique_ptr own a BIGNUM, so the numbers are freed on every way out of a
// test.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// The caller owns the result. BN_hex2bn allocates the number because b starts as null, and returns
// how many characters it used; comparing that with the whole length catches a string that is hex
// only at its start.
Bn from_hex(const std::string& hex)
{
    BIGNUM* b = nullptr;
    EXPECT_EQ(int(hex.size()), BN_hex2bn(&b, hex.c_str()));
    return Bn(b);
}

// A missing field and an empty one both come back as an empty string. The copy goes by size, not
// to a terminator, because the salt is binary and may hold zero bytes.
std::string field(const RT_Message& m, int fid)
{
    const WOX::RT_Field f = m.get(fid);
    return f ? std::string(f.ptr, f.size) : std::string();
}

// "account:password\0", a fixed time and the padding from the vector.
std::string token_plaintext(const std::string& account, const std::string& password, const std::string& iv)
{
    // The literal needs its length of 4, since it contains zero bytes at which a plain C string
    // would end. The time is in big-endian order: 5F 00 00 01 is the 0x5F000001 expected in the
    // verdicts.
    std::string plain = account + ":" + password + std::string(1, '\0') + std::string("\x5F\x00\x00\x01", 4);
    // Fills up to a multiple of 16 with 1 to 16 bytes from the start of the IV; a text that
    // already fits gets a whole extra block. "ann:pw" with its zero byte and time is 11 bytes and
    // takes 5 more. A one-letter user with a 27-letter password is 34 bytes and takes 14, giving
    // 48.
    return plain + iv.substr(0, 16 - plain.size() % 16);
}

// Wraps a public value and an encrypted token as a login with tag 2, the tag judged as "key
// agreement".
RT_RequestRep key_agreement_request(const BIGNUM* client_pub, const std::string& token)
{
    RT_RequestRep r;
    r.tag = 2;
    r.type = RT_Request::REQUEST_TYPE_LOGIN;
    r.service = "LOGIN";
    // OpenSSL allocates this string, so it goes back through OPENSSL_free, after r.key has been
    // set from it.
    char* hex = BN_bn2hex(client_pub);
    r.key = hex;
    OPENSSL_free(hex);
    r.auth_token = token;
    return r;
}

// The client's half of the key agreement, computed here with OpenSSL's big
// numbers and ciphers: what a login request must carry.
struct KeyAgreementClient {
    std::string plaintext_account;  // "user[-serial]"
    std::string password;
    // When set, request() damages the finished token, so the numbers and the encryption before it
    // stay correct.
    bool corrupt_padding = false;

    // Computes pub = g^priv mod p to send, and secret = server_pub^priv mod p as the key material.
    // The server reaches the same secret from pub and its own private number, so the secret itself
    // is not sent.
    RT_RequestRep request(const RT_Message& init) const
    {
        // The prime travels as hex digits in the permissions, with its length given separately.
        int prime_len = 0;
        const char* prime = init.get_permissions(&prime_len);
        Bn p = from_hex(std::string(prime, prime_len));
        Bn g = from_hex(field(init, 9008));
        Bn server_pub = from_hex(init.get_key());
        const std::string salt = field(init, 9009);

        Bn priv(BN_new()), pub(BN_new()), secret(BN_new());
        BN_CTX* ctx = BN_CTX_new();
        // BN_RAND_TOP_ONE sets the highest bit, so the private number is exactly 256 bits long.
        EXPECT_TRUE(BN_rand(priv.get(), 256, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY));
        EXPECT_TRUE(BN_mod_exp(pub.get(), g.get(), priv.get(), p.get(), ctx));
        EXPECT_TRUE(BN_mod_exp(secret.get(), server_pub.get(), priv.get(), p.get(), ctx));
        BN_CTX_free(ctx);
        // Sized by the number's own bytes, so leading zero bytes are not part of the secret.
        // BN_bn2bin writes the highest byte first, and the AES key is read from that end.
        std::string secret_bytes(size_t(BN_num_bytes(secret.get())), '\0');
        BN_bn2bin(secret.get(), reinterpret_cast<unsigned char*>(&secret_bytes[0]));

        // The low four bits of the salt's first byte choose where the 16-byte IV starts. A first
        // byte of 0x3A gives offset 10 and so bytes 10 to 25; the largest offset, 15, ends at byte
        // 30 and still fits in the 32-byte salt.
        const std::string iv = salt.substr(size_t(uint8_t(salt[0]) & 0x0F), 16);
        const std::string plain = token_plaintext(plaintext_account, password, iv);

        // The prime's length in bytes is used as the AES key length in bits: 1024 bits are 128
        // bytes and choose AES-128, 1536 choose AES-192 and 2048 choose AES-256.
        const int key_bits = BN_num_bytes(p.get());
        const EVP_CIPHER* cipher = key_bits == 128   ? EVP_aes_128_cbc()
                                   : key_bits == 192 ? EVP_aes_192_cbc()
                                                     : EVP_aes_256_cbc();
        std::string token(plain.size(), '\0');
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        int n = 0;
        EXPECT_EQ(1, EVP_EncryptInit_ex(c, cipher, nullptr,
                                        reinterpret_cast<const unsigned char*>(secret_bytes.data()),
                                        reinterpret_cast<const unsigned char*>(iv.data())));
        // token_plaintext() has already filled the last block. With OpenSSL's padding off and
        // whole blocks going in, EncryptUpdate gives out everything, so no final call is needed
        // and the token is exactly as long as the text.
        EVP_CIPHER_CTX_set_padding(c, 0);
        EXPECT_EQ(1,
                  EVP_EncryptUpdate(c, reinterpret_cast<unsigned char*>(&token[0]), &n,
                                    reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size())));
        EVP_CIPHER_CTX_free(c);
        // For "ann" and "pw" the token is a single block, so the flipped bit scrambles all of it.
        // That is why the bad padding case expects no user and a zero time.
        if (corrupt_padding) token.back() = char(token.back() ^ 0x01);  // the last block decrypts to noise

        return key_agreement_request(pub.get(), token);
    }
};

TEST(LoginExchange, InitMessageCarriesTheGroupSaltAndHosts)
{
    LoginConfig config;
    config.token_host = "127.0.0.1:4443";
    config.session_token_host = "127.0.0.1:4444";
    config.dh_bits = 2048;
    LoginExchange ex(config);
    const RT_Message& init = ex.init_message();
    int prime_len = 0;
    init.get_permissions(&prime_len);
    // 2048 bits written as hex are 2048 / 4 = 512 digits.
    EXPECT_EQ(512, prime_len);
    EXPECT_EQ("02", field(init, 9008));
    EXPECT_EQ(32u, field(init, 9009).size());
    EXPECT_EQ("127.0.0.1:4443", field(init, 8998));
    EXPECT_EQ("127.0.0.1:4444", field(init, 8999));
    EXPECT_EQ(0, init.get_tag());
}

TEST(LoginExchange, InitDefectsSpoilOneValueEach)
{
    LoginConfig config;
    config.init_defect = InitDefect::SHORT_SALT;
    // The temporary exchange lives until the end of the statement, long enough for field() to copy
    // the salt out.
    EXPECT_EQ(31u, field(LoginExchange(config).init_message(), 9009).size());
    config.init_defect = InitDefect::NO_GENERATOR;
    EXPECT_FALSE(LoginExchange(config).init_message().exists(9008));
    config.init_defect = InitDefect::PRIME_768;
    int prime_len = 0;
    // Only the length is kept: the exchange is gone after this statement, so a pointer into its
    // message should not be used later.
    LoginExchange(config).init_message().get_permissions(&prime_len);
    // 768 / 4 = 192 hex digits.
    EXPECT_EQ(192, prime_len);
}

TEST(LoginExchange, KeyAgreementLoginsAreCheckedAgainstTheAccount)
{
    // Holds what the server is configured with, what the client sends, and the verdict expected
    // from the two.
    struct Case {
        const char* name;
        int dh_bits;
        std::string config_user, config_password, config_serial;
        KeyAgreementClient client;
        bool accepted;
        std::string user, serial;
    };
    // An empty configured user and password let any account in, and "bob-1" is split into user
    // "bob" and serial "1". The cases with a wrong password, user or serial still expect the sent
    // name back, because their token decrypts.
    const Case cases[] = {
        {"right password", 1024, "ann", "pw", "", {"ann", "pw"}, true, "ann", ""},
        {"1536-bit group", 1536, "ann", "pw", "", {"ann", "pw"}, true, "ann", ""},
        {"2048-bit group", 2048, "ann", "pw", "", {"ann", "pw"}, true, "ann", ""},
        {"one-letter names: 16 bytes in all", 1024, "a", "b", "", {"a", "b"}, true, "a", ""},
        {"serial", 1024, "ann", "pw", "77", {"ann-77", "pw"}, true, "ann", "77"},
        {"any account", 1024, "", "", "", {"bob-1", "secret"}, true, "bob", "1"},
        {"password of 27 letters: 48 bytes",
         1024,
         "u",
         std::string(27, 'p'),
         "",
         {"u", std::string(27, 'p')},
         true,
         "u",
         ""},
        {"wrong password", 1024, "ann", "pw", "", {"ann", "px"}, false, "ann", ""},
        {"wrong user", 1024, "ann", "pw", "", {"bob", "pw"}, false, "bob", ""},
        {"wrong serial", 1024, "ann", "pw", "77", {"ann-78", "pw"}, false, "ann", "78"},
        {"bad padding", 1024, "ann", "pw", "", {"ann", "pw", true}, false, "", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LoginConfig config;
        config.user = k.config_user;
        config.password = k.config_password;
        config.serial = k.config_serial;
        config.dh_bits = k.dh_bits;
        LoginExchange ex(config);
        const LoginVerdict v = ex.judge(k.client.request(ex.init_message()));
        EXPECT_EQ(k.accepted, v.accepted) << v.text;
        EXPECT_EQ("key agreement", v.scheme);
        EXPECT_EQ(k.user, v.user);
        EXPECT_EQ(k.serial, v.serial);
        EXPECT_EQ(k.user.empty() ? 0u : 0x5F000001u, v.token_time);  // known once the token decrypts
        // Refusals share the code -64 whatever their cause.
        EXPECT_EQ(k.accepted ? 0 : -64, v.code);
    }
}

// The login as the client builds it: OpenSSL's DH calls (whose secret has
// no leading zero bytes) and the library's own AES class.
TEST(LoginExchange, AcceptsALoginBuiltWithTheLibrarysCipher)
{
    for (int bits : {1024, 1536, 2048}) {
        SCOPED_TRACE(bits);
        LoginConfig config;
        config.user = "ann";
        config.password = "pw";
        config.dh_bits = bits;
        LoginExchange ex(config);
        const RT_Message& init = ex.init_message();
        int prime_len = 0;
        const char* prime = init.get_permissions(&prime_len);
        Bn p = from_hex(std::string(prime, prime_len)), g = from_hex(field(init, 9008));
        Bn server_pub = from_hex(init.get_key());
        DH* dh = DH_new();
        // On success the DH object takes over p and g, hence release(); otherwise they would be
        // freed twice.
        ASSERT_EQ(1, DH_set0_pqg(dh, p.release(), nullptr, g.release()));
        ASSERT_EQ(1, DH_generate_key(dh));
        // DH_size is the prime's length in bytes, the most that DH_compute_key can write.
        std::vector<unsigned char> secret(size_t(DH_size(dh)));
        // The call returns the secret's length, or -1 on failure, so this comparison catches a
        // failure as well.
        ASSERT_GT(DH_compute_key(secret.data(), server_pub.get(), dh), 16);

        const std::string salt = field(init, 9009);
        unsigned char ivec[16];
        std::memcpy(ivec, salt.data() + (uint8_t(salt[0]) & 0x0F), sizeof ivec);
        const std::string plain =
            token_plaintext("ann", "pw", std::string(reinterpret_cast<char*>(ivec), 16));
        std::string token(plain.size(), '\0');
        // DH_size passes 128, 192 or 256 here as the key length in bits, the same rule by which
        // KeyAgreementClient picks its cipher.
        WOX::AES(DH_size(dh), secret.data(), ivec).encrypt(plain.data(), &token[0], plain.size());
        // The public value still belongs to dh, so the request has to be built before DH_free.
        const RT_RequestRep r = key_agreement_request(DH_get0_pub_key(dh), token);
        DH_free(dh);
        const LoginVerdict v = ex.judge(r);
        EXPECT_TRUE(v.accepted) << v.text;
        EXPECT_EQ("ann", v.user);
    }
}

TEST(LoginExchange, MalformedLoginRequestsAreRefused)
{
    LoginExchange ex{LoginConfig()};
    const RT_RequestRep good = KeyAgreementClient{"ann", "pw"}.request(ex.init_message());
    // Shows that the unspoiled request passes, so a refusal below comes from the one change made
    // to it.
    ASSERT_TRUE(ex.judge(good).accepted);
    struct Case {
        const char* name;
        void (*spoil)(RT_RequestRep&);
        const char* text;
    };
    // A public value of 1 would make the secret 1 whatever the private number is. The cut token is
    // no longer a whole number of 16-byte blocks.
    const Case cases[] = {
        {"public value not hex", [](RT_RequestRep& r) { r.key = "XYZ"; }, "Bad public value"},
        {"public value 1", [](RT_RequestRep& r) { r.key = "1"; }, "Bad public value"},
        {"empty token", [](RT_RequestRep& r) { r.auth_token.clear(); }, "Bad login token"},
        {"token cut", [](RT_RequestRep& r) { r.auth_token.resize(r.auth_token.size() - 1); },
         "Bad login token"},
        {"no login", [](RT_RequestRep& r) { r.type = RT_Request::REQUEST_TYPE_WATCH; },
         "Not a login request"},
        {"unknown scheme", [](RT_RequestRep& r) { r.tag = 9; }, "Unknown login scheme"},
        {"token scheme, no tokens", [](RT_RequestRep& r) { r.tag = 3; }, "Invalid token"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Starts again from the good request, so the changes do not add up from case to case.
        RT_RequestRep r = good;
        k.spoil(r);
        const LoginVerdict v = ex.judge(r);
        EXPECT_FALSE(v.accepted);
        EXPECT_EQ(k.text, v.text);
    }
}

TEST(LoginExchange, AnswersNameTheServicesOrTheRefusal)
{
    LoginVerdict ok;
    ok.accepted = true;
    // Two services give three fields: the service names under 9000, and the default service under
    // 9010.
    const RT_Message yes = login_answer(ok, {"A", "B"}, "A");
    EXPECT_STREQ("CONNECTED", yes.get_key());
    EXPECT_EQ(0, yes.flags);
    ASSERT_EQ(3, yes.count());
    EXPECT_EQ(9000, yes.get_by_idx(1).fid);
    EXPECT_EQ("A", field(yes, 9010));

    LoginVerdict no;
    no.code = -64;
    no.text = "Invalid user or password";
    const RT_Message refusal = login_answer(no, {"A"}, "A");
    EXPECT_EQ(-64, refusal.get_error());
    EXPECT_STREQ("Invalid user or password", refusal.get_error_description());
    EXPECT_EQ(0, refusal.count());
    EXPECT_STREQ("DISCONNECTED", refusal.get_key());
    // The optional last argument replaces the key of a refusal, which is "DISCONNECTED" without
    // it.
    EXPECT_STREQ("CONNECTED", login_answer(no, {"A"}, "A", "CONNECTED").get_key());
}

}  // namespace
