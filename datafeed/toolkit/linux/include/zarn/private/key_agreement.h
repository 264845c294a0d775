#ifndef ZARN_PRIVATE_KEY_AGREEMENT_H
#define ZARN_PRIVATE_KEY_AGREEMENT_H

#include <zarn/detail/RT_Message.h>
#include <zarn/utils/encryption.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The key-agreement login: a Diffie-Hellman agreement over the prime,
// generator and public value that the server's init message carries, whose
// shared secret keys an AES cipher that encrypts the login token (user,
// serial, password and time).  Functions over texts and bytes: the caller
// reads the init message, supplies the clock and logs the failure reasons.
//
// The AES key size in bits is the modulus size in bytes: a 1024-bit prime
// gives AES-128, 1536 bits AES-192, 2048 bits AES-256.  Any other prime is
// refused before a key is made, so nothing is ever encrypted under a key the
// cipher could not set up.  Thread-safe: no state of its own (OpenSSL's
// random generator is the one shared thing, and it locks itself).
namespace WOX {
namespace key_agreement {

const size_t SALT_SIZE = 32;
const size_t IVEC_SIZE = 16;
const int FID_GENERATOR = 9008;
const int FID_SALT = 9009;

// What the server's init message offers (texts as received; an absent
// field reads as empty).
struct ServerOffer {
    std::string prime_hex;      // permissions text
    std::string generator_hex;  // FID 9008
    std::string public_hex;     // key
    std::string salt;           // FID 9009, SALT_SIZE bytes
};

// The offer read from the init message: key, permissions, FIDs 9008, 9009.
ServerOffer offer_from_init(const RT_Message& init_msg);

struct Credentials {
    std::string user;
    std::string serial;  // empty: none
    std::string password;
};

enum Failure {
    NONE = 0,
    BAD_OFFER,       // salt size, missing generator or prime
    BAD_NUMBER,      // a text that is not a whole hexadecimal number
    PRIME_SIZE,      // no AES key size for this modulus
    SEED,            // the random generator could not be seeded
    COMPUTE,         // key pair or shared secret refused (bad public value)
};

struct Login {
    std::string public_hex;  // our public value, upper-case hexadecimal
    std::string token;       // the encrypted login token
    unsigned char ivec[IVEC_SIZE] = {};
    std::unique_ptr<AES> cipher;  // the cipher that encrypted it
    Failure failure = NONE;
    std::string reason;  // for the log line of a failure
};

// The 16 salt bytes from offset (salt[0] & 0x0F).  salt holds SALT_SIZE.
void ivec_from_salt(const unsigned char* salt, unsigned char ivec[IVEC_SIZE]);

// The plaintext of the login token: user ["-" serial] ":" password NUL,
// `now` as 4 big-endian bytes, then 16 - (length mod 16) bytes from the
// start of ivec.
std::string token_plaintext(const Credentials& who, uint32_t now, const unsigned char ivec[IVEC_SIZE]);

// AES key bits for a modulus of this many bytes; 0 when there is none.
int aes_key_bits(size_t modulus_bytes);

// Agrees a key on the server's offer and encrypts the token.  On failure
// out->failure and out->reason say why; nothing else is meaningful.
void agree_and_encrypt(const ServerOffer& offer, const Credentials& who, uint32_t now, Login* out);

}  // namespace key_agreement
}  // namespace WOX

#endif
