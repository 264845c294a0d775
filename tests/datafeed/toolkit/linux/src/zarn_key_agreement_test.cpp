/*
 * Checks the login key agreement: from the server's prime, generator, public value and salt the
 * library computes its own public value and an AES-CBC token holding the credentials and the time.
 * The building blocks (vector, plaintext, key size) are tested first with fixed bytes. The whole
 * token is then opened by two other parties, a Python script that uses the openssl command and the
 * feed simulator. Refused offers must leave a reason and no token.
 */
#include <zarn/private/key_agreement.h>

#include "bytes.h"
#include "login_exchange.h"
#include "peer_process.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cstring>
#include <string>

using namespace WOX;
using namespace WOX::key_agreement;
using namespace zarn_test;

namespace {

// The server's half done with Python integers and the openssl command:
// "pub" prints g^x mod p; "open" prints the plaintext of the token, with
// the key taken from the leading bytes of the shared secret (no leading
// zero bytes) and the vector from the salt.
const char* const INDEPENDENT = R"PY(
import subprocess, sys
mode, p, x = sys.argv[1], int(sys.argv[2], 16), int(sys.argv[3], 16)
if mode == "pub":
    print("PUB %X" % pow(2, x, p))
    sys.exit(0)
client, token, salt = int(sys.argv[4], 16), bytes.fromhex(sys.argv[5]), bytes.fromhex(sys.argv[6])
s = pow(client, x, p)
secret = s.to_bytes((s.bit_length() + 7) // 8, "big")
bits = (p.bit_length() + 7) // 8
key = secret[:bits // 8]
iv = salt[salt[0] & 0x0F:][:16]
out = subprocess.run(["openssl", "enc", "-d", "-aes-%d-cbc" % bits, "-nopad", "-K", key.hex(), "-iv", iv.hex()],
                     input=token, capture_output=True, check=True).stdout
print("PLAIN " + out.hex())
)PY";

// Reading the bytes as unsigned matters: a negative char would give a negative index into the
// digits for bytes from 0x80 up.
std::string to_hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    }
    return out;
}

// Runs the script above with args as its sys.argv[1] onwards and returns what follows marker on
// its line. Without the marker it returns an empty string, which callers must notice themselves.
std::string python(const std::vector<std::string>& args, const std::string& marker)
{
    std::vector<std::string> argv{"python3", "-c", INDEPENDENT};
    argv.insert(argv.end(), args.begin(), args.end());
    PeerProcess peer(argv);
    EXPECT_EQ(0, peer.finish()) << peer.output();
    const std::string& out = peer.output();
    const size_t at = out.find(marker);
    if (at == std::string::npos) return "";
    // For "PUB 1F\n" the marker is at 0 and the line end at 6, so 6 - 0 - 4 leaves the two digits.
    return out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());
}

// Takes the digits in pairs; a single digit left at the end is dropped.
std::string from_hex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Every byte after the first equals its own index, so a slice of the salt shows the offset it was
// taken from. The first byte is free because its low four bits choose that offset.
std::string salt_bytes(unsigned char first)
{
    std::string salt(SALT_SIZE, '\0');
    for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<char>(i);
    salt[0] = static_cast<char>(first);
    return salt;
}

// The standard MODP groups' primes in hexadecimal.
std::string prime_hex(BIGNUM* (*group)(BIGNUM*))
{
    // Given a null pointer, the group function allocates the number and the caller owns it. The
    // hex text is a second allocation, copied into the string before OPENSSL_free releases it.
    BIGNUM* p = group(nullptr);
    char* hex = BN_bn2hex(p);
    const std::string out(hex);
    OPENSSL_free(hex);
    BN_free(p);
    return out;
}

// The generator is fixed at 2, the same base the Python script uses.
ServerOffer offer_for(const std::string& prime, const std::string& server_public, const std::string& salt)
{
    return ServerOffer{prime, "02", server_public, salt};
}

}  // namespace

// Only the low four bits of the first byte count: 0x1F starts at 15 and 0x35 at 5. The largest
// start, 15, plus 16 vector bytes ends at 31, still inside a 32-byte salt.
TEST(KeyAgreementToken, VectorComesFromTheSaltAtItsFirstNibble)
{
    const struct {
        unsigned char first;
        size_t offset;
    } cases[] = {{0x00, 0}, {0x1F, 15}, {0x35, 5}};
    for (const auto& c : cases) {
        const std::string salt = salt_bytes(c.first);
        unsigned char ivec[IVEC_SIZE];
        ivec_from_salt(reinterpret_cast<const unsigned char*>(salt.data()), ivec);
        EXPECT_EQ(0, std::memcmp(ivec, salt.data() + c.offset, IVEC_SIZE)) << int(c.first);
    }
}

// The credentials end with a NUL, the time follows with its high byte first, and the leading bytes
// of the vector fill the last block. In the first case 4 + 4 bytes need 8 of padding, in the
// second 6 + 4 need 6. A text that already fills its blocks gets 16 more.
TEST(KeyAgreementToken, PlaintextIsCredentialsTimeAndVectorPadding)
{
    unsigned char ivec[IVEC_SIZE];
    // Sixteen different bytes, so the padding shows which part of the vector was used and in what
    // order.
    for (size_t i = 0; i < IVEC_SIZE; ++i) ivec[i] = static_cast<unsigned char>(0xA0 + i);
    const std::string time_be("\x12\x34\x56\x78", 4);
    const std::string pad(reinterpret_cast<const char*>(ivec), IVEC_SIZE);
    const struct {
        Credentials who;
        std::string expected;
    } cases[] = {
        {{"u", "", "p"}, std::string("u:p\0", 4) + time_be + pad.substr(0, 8)},
        {{"u", "s", "p"}, std::string("u-s:p\0", 6) + time_be + pad.substr(0, 6)},
        // 32 bytes before padding: a whole block of padding follows.
        {{"abcdefghij", "", std::string(16, 'w')}, "abcdefghij:" + std::string(16, 'w') + std::string(1, '\0') +
                                                        time_be + pad},
    };
    for (const auto& c : cases) {
        const std::string plain = token_plaintext(c.who, 0x12345678u, ivec);
        EXPECT_EQ(c.expected, plain) << c.who.user;
        EXPECT_EQ(0u, plain.size() % 16);
    }
}

// The size of the modulus in bytes is read as the key length in bits: a 1024-bit prime has 128
// bytes and gives AES-128, a 2048-bit one gives AES-256. Sizes that match no AES key length give
// 0.
TEST(KeyAgreementToken, OnlyThreeModulusSizesGiveAnAesKey)
{
    EXPECT_EQ(128, aes_key_bits(128));
    EXPECT_EQ(192, aes_key_bits(192));
    EXPECT_EQ(256, aes_key_bits(256));
    EXPECT_EQ(0, aes_key_bits(96));
    EXPECT_EQ(0, aes_key_bits(512));
}

TEST(KeyAgreement, RefusesOffersItCannotUse)
{
    const std::string p1024 = prime_hex(BN_get_rfc2409_prime_1024);
    const std::string p768 = prime_hex(BN_get_rfc2409_prime_768);
    const std::string salt = salt_bytes(3);
    // A valid hexadecimal number, so rows using it are refused for the fault they name and not for
    // the public value.
    const std::string pub = "0ABCDEF";
    // Each row spoils one part of an otherwise usable offer. A public value of 1 reads as a number
    // but gives the shared secret 1 for any exponent, so it fails later, in the computation.
    const struct {
        const char* what;
        ServerOffer offer;
        Failure failure;
    } cases[] = {
        {"salt of 31", offer_for(p1024, pub, salt.substr(1)), BAD_OFFER},
        {"empty prime", offer_for("", pub, salt), BAD_OFFER},
        {"no generator", ServerOffer{p1024, "", pub, salt}, BAD_OFFER},
        {"prime not hex", offer_for(p1024 + "G", pub, salt), BAD_NUMBER},
        {"public not hex", offer_for(p1024, "xyz", salt), BAD_NUMBER},
        {"768-bit prime", offer_for(p768, "05", salt), PRIME_SIZE},
        {"public value 1", offer_for(p1024, "1", salt), COMPUTE},
    };
    for (const auto& c : cases) {
        Login login;
        agree_and_encrypt(c.offer, {"u", "", "p"}, 1, &login);
        EXPECT_EQ(c.failure, login.failure) << c.what;
        EXPECT_FALSE(login.reason.empty()) << c.what;
        EXPECT_FALSE(login.cipher) << c.what;
        EXPECT_TRUE(login.token.empty()) << c.what;
    }
}

// Every group the server may offer, checked against Python's integers and
// the openssl command: the token opens to the credentials and the time.
TEST(KeyAgreement, TokenOpensWithAnIndependentlyComputedSecret)
{
    // The three groups have moduli of 128, 192 and 256 bytes and so cover the three AES key sizes.
    for (auto group : {BN_get_rfc2409_prime_1024, BN_get_rfc3526_prime_1536, BN_get_rfc3526_prime_2048}) {
        const std::string prime = prime_hex(group);
        // The server's private exponent. The same value must go into both script runs: the first
        // turns it into the public value, the second uses it to compute the shared secret.
        const std::string x = "6B8B4567327B23C6643C986966334873";
        const std::string server_public = python({"pub", prime, x}, "PUB ");
        ASSERT_FALSE(server_public.empty());
        // 0x2C has the low bits 12, so the vector is salt bytes 12 to 27. The text and time take
        // 19 bytes, which leaves 32 - 19 = 13 bytes of padding, the salt.substr(12, 13) expected
        // below.
        const std::string salt = salt_bytes(0x2C);
        Login login;
        agree_and_encrypt(offer_for(prime, server_public, salt), {"jdoe", "42", "secret"}, 0x01020304u, &login);
        ASSERT_EQ(NONE, login.failure) << login.reason;
        EXPECT_EQ(login.public_hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        const std::string plain =
            from_hex(python({"open", prime, x, login.public_hex, to_hex(login.token), to_hex(salt)}, "PLAIN "));
        EXPECT_EQ(std::string("jdoe-42:secret\0\x01\x02\x03\x04", 19) + salt.substr(12, 13), plain)
            << prime.size() * 4 << " bits";
        // The script decrypts with -nopad, so the padding is still in the plaintext and both
        // lengths must agree.
        EXPECT_EQ(plain.size(), login.token.size());
    }
}

// The feed simulator, the server side the library meets in tests, reads it
// the same way.
TEST(KeyAgreement, TheSimulatorAcceptsTheToken)
{
    feedsim::LoginConfig config;
    config.user = "u";
    config.password = "pw";
    config.dh_bits = 2048;
    const feedsim::LoginExchange server(config);
    const ServerOffer offer = offer_from_init(server.init_message());
    // Four bits per hexadecimal digit: 2048 / 4 = 512, so leading digits were not lost on the way.
    EXPECT_EQ(512u, offer.prime_hex.size());
    EXPECT_EQ("02", offer.generator_hex);
    EXPECT_EQ(SALT_SIZE, offer.salt.size());
    Login login;
    agree_and_encrypt(offer, {"u", "", "pw"}, 7, &login);
    ASSERT_EQ(NONE, login.failure);
    RT_RequestRep req;
    req.tag = 2;
    req.type = RT_Request::REQUEST_TYPE_LOGIN;
    // The server needs both parts: the public value to compute the shared secret, and the token to
    // open with it.
    req.key = login.public_hex;
    req.auth_token = login.token;
    EXPECT_TRUE(server.judge(req).accepted);
}
