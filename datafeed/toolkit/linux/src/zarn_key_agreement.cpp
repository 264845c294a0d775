/*
 * Carries out the client side of a Diffie-Hellman login. The server's offer is read from its init
 * message, a shared secret is computed from it, and the credentials are encrypted with an AES key
 * taken from that secret. The salt supplies the initialisation vector, whose bytes also pad the
 * plaintext. Each failing step records a kind and a reason in the Login and stops; NONE is set
 * only after the last step, so the other results count only then.
 */
#include <zarn/private/key_agreement.h>

#include <zarn/private/rand_utils.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/dh.h>
#include <openssl/err.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace WOX {
namespace key_agreement {

namespace {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct DhFree {
    void operator()(DH* d) const { DH_free(d); }
};
// Strings made by BN_bn2hex come from OpenSSL's allocator and must go back to it.
struct OpensslFree {
    void operator()(char* p) const { OPENSSL_free(p); }
};
typedef std::unique_ptr<BIGNUM, BnFree> Bn;
// Secret bytes wiped on every way out of their scope, a failed allocation
// or an early failure included.
struct WipedOnExit {
    // Not owned: the buffer must neither move nor be freed before this object goes, so declare it
    // after the buffer.
    void* data;
    size_t size;
    ~WipedOnExit() { OPENSSL_cleanse(data, size); }
};

// The whole text as a hexadecimal number; null when any of it is not.
Bn parse_hex(const std::string& text)
{
    BIGNUM* b = nullptr;
    if (text.empty() || text.size() > 4096) return Bn();
    const int used = BN_hex2bn(&b, text.c_str());
    // Takes ownership before the checks, so a number built from a partly valid text is freed too.
    Bn owned(b);
    // BN_hex2bn stops at the first character that is no hex digit and returns how many it used:
    // 12G4 gives 2, not 4, and is refused.
    if (used <= 0 || static_cast<size_t>(used) != text.size()) return Bn();
    return owned;
}

void fail(Login* out, Failure failure, const std::string& reason)
{
    out->failure = failure;
    out->reason = reason;
}

// The oldest queued OpenSSL error as "e:<code> desc: <text>".
std::string openssl_error()
{
    const unsigned long e = ERR_get_error();
    char text[256] = {};
    ERR_error_string_n(e, text, sizeof text);
    // Drops the remaining queued errors so that they do not turn up in the report of a later
    // failure.
    ERR_clear_error();
    return "e:" + std::to_string(e) + " desc: " + text;
}

// A field's text; a null one reads as empty.
std::string field_text(const char* text, int len)
{
    return text && len > 0 ? std::string(text, static_cast<size_t>(len)) : std::string();
}

}  // namespace

ServerOffer offer_from_init(const RT_Message& init_msg)
{
    ServerOffer offer;
    int len = 0;
    // The prime travels in the message's permissions field and the server's public value in its
    // key field; only the generator and salt have fields of their own.
    const char* text = init_msg.get_permissions(&len);
    offer.prime_hex = field_text(text, len);
    text = init_msg.get(FID_GENERATOR, &len);
    offer.generator_hex = field_text(text, len);
    text = init_msg.get(FID_SALT, &len);
    offer.salt = field_text(text, len);
    text = init_msg.get_key(&len);
    offer.public_hex = field_text(text, len);
    return offer;
}

void ivec_from_salt(const unsigned char* salt, unsigned char ivec[IVEC_SIZE])
{
    // The low four bits of the first salt byte choose where the vector starts: 0x37 gives offset
    // 7. The offset can reach 15, so the salt must hold at least 15 + IVEC_SIZE bytes.
    std::memcpy(ivec, salt + (salt[0] & 0x0F), IVEC_SIZE);
}

std::string token_plaintext(const Credentials& who, uint32_t now, const unsigned char ivec[IVEC_SIZE])
{
    std::string text = who.user;
    if (!who.serial.empty()) text += "-" + who.serial;
    text += ":";
    text += who.password;
    text += '\0';
    // Most significant byte first, whatever the host's byte order.
    const char time_bytes[4] = {static_cast<char>(now >> 24), static_cast<char>(now >> 16),
                                static_cast<char>(now >> 8), static_cast<char>(now)};
    text.append(time_bytes, sizeof time_bytes);
    // The padding is never empty: user ann with password pw gives 3 + 1 + 2 + 1 + 4 = 11 bytes, so
    // 5 are added to fill a 16-byte block, and a text that already ends on a block boundary gets a
    // whole extra block.
    const size_t pad = AES::BLOCK_SIZE - text.size() % AES::BLOCK_SIZE;
    text.append(reinterpret_cast<const char*>(ivec), pad);
    return text;
}

int aes_key_bits(size_t modulus_bytes)
{
    // The same number serves in two units: a prime of 128 bytes, which is 1024 bits, selects a
    // 128-bit key. Any other size gives 0, which the caller treats as a failure.
    return modulus_bytes == 128 || modulus_bytes == 192 || modulus_bytes == 256 ? static_cast<int>(modulus_bytes)
                                                                                : 0;
}

void agree_and_encrypt(const ServerOffer& offer, const Credentials& who, uint32_t now, Login* out)
{
    // The exact salt size is checked here because the copy further down reads SALT_SIZE bytes
    // without looking again.
    if (offer.salt.size() != SALT_SIZE || offer.generator_hex.empty() || offer.prime_hex.empty())
        return fail(out, BAD_OFFER, "salt of " + std::to_string(offer.salt.size()) + " bytes, generator or prime missing");
    Bn p = parse_hex(offer.prime_hex);
    Bn g = parse_hex(offer.generator_hex);
    Bn server_public = parse_hex(offer.public_hex);
    if (!p || !g || !server_public) return fail(out, BAD_NUMBER, "prime, generator or public value is no hexadecimal number");

    const int key_bits = aes_key_bits(static_cast<size_t>(BN_num_bytes(p.get())));
    if (key_bits == 0)
        return fail(out, PRIME_SIZE, "a prime of " + std::to_string(BN_num_bits(p.get())) +
                                         " bits gives no AES key size");

    std::unique_ptr<DH, DhFree> dh(DH_new());
    // DH_set0_pqg takes over both numbers only when it succeeds, so they are released after it:
    // releasing earlier would leak them on failure, and not at all would free them twice.
    if (!dh || DH_set0_pqg(dh.get(), p.get(), nullptr, g.get()) != 1) return fail(out, COMPUTE, openssl_error());
    p.release();  // owned by dh from here on
    g.release();

    unsigned char salt[SALT_SIZE];
    std::memcpy(salt, offer.salt.data(), SALT_SIZE);
    ivec_from_salt(salt, out->ivec);
    // Has to come before DH_generate_key, which draws the private key from the random generator.
    if (seed_PRNG(salt, SALT_SIZE) != 0) return fail(out, SEED, "random generator not seeded");

    if (DH_generate_key(dh.get()) != 1) return fail(out, COMPUTE, openssl_error());
    // DH_size is the modulus length in bytes, the most that DH_compute_key writes.
    std::vector<unsigned char> secret(static_cast<size_t>(DH_size(dh.get())));
    const WipedOnExit wipe_secret{secret.data(), secret.size()};
    const int secret_len = DH_compute_key(secret.data(), server_public.get(), dh.get());
    if (secret_len < 0) return fail(out, COMPUTE, openssl_error());
    // The secret comes without its leading zero bytes: a rare short one
    // cannot fill the key.
    if (secret_len * 8 < key_bits) return fail(out, COMPUTE, "shared secret shorter than the AES key");

    out->cipher.reset(new AES(key_bits, secret.data(), out->ivec));
    std::string plain = token_plaintext(who, now, out->ivec);
    // Points into the string's own buffer, so plain must not be changed in length after this.
    const WipedOnExit wipe_plain{&plain[0], plain.size()};
    out->token.resize(plain.size());
    out->cipher->encrypt(plain.data(), &out->token[0], plain.size());

    const BIGNUM* our_public = nullptr;
    // The public value still belongs to dh and must not be freed here.
    DH_get0_key(dh.get(), &our_public, nullptr);
    // Freed also when the copy fails for want of memory.
    const std::unique_ptr<char, OpensslFree> hex(BN_bn2hex(our_public));
    out->public_hex = hex ? hex.get() : "";
    out->failure = NONE;
}

}  // namespace key_agreement
}  // namespace WOX
