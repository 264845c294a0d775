/*
 * Encrypts and decrypts with AES through OpenSSL, choosing CBC for lengths that are whole blocks
 * and CFB for others. An AES object carries its chaining state from call to call and stays in CFB
 * once it has entered it. The static overloads build a key schedule per call and choose the mode
 * afresh each time, with the chaining state in the caller's ivec. Both sides of an exchange must
 * reach the same mode at the same byte, so the lengths of the calls matter.
 */
#include <zarn/utils/encryption.h>

#include <zarn/Logger.h>

#include <openssl/crypto.h>

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

namespace WOX {

namespace {

bool whole_blocks(size_t len)
{
    // The mask works because the block size is a power of two: 32 & 15 is 0, 20 & 15 is 4. Length
    // 0 counts as whole.
    return (len & (AES::BLOCK_SIZE - 1)) == 0;
}

bool supported_key_bits(int key_bits)
{
    return key_bits == 128 || key_bits == 192 || key_bits == 256;
}

// A schedule on the stack that is wiped however the caller leaves.
struct LocalKey {
    AES_KEY key;
    ~LocalKey() { OPENSSL_cleanse(&key, sizeof(key)); }
};

// Logs a refusal instead of throwing, unlike the constructor. The message says whether the key and
// ivec are present, never what they contain.
bool one_shot_arguments_usable(const char* what, int key_bits, const void* key, const void* ivec)
{
    if (supported_key_bits(key_bits) && key != nullptr && ivec != nullptr) return true;
    std::ostringstream os;
    os << "AES::" << what << " refused: key_bits " << key_bits << (key ? "" : ", no key")
       << (ivec ? "" : ", no ivec") << "; output left untouched\n";
    const std::string text = os.str();
    Logger::log_p(ZARN_LOG_ERROR, __FILE__, __LINE__, text.data(), text.size());
    return false;
}

void cfb128(const void* in, void* out, size_t len, const AES_KEY& key, void* ivec, int* ivec_ctx, int direction)
{
    // Without a caller's counter the call starts at the beginning of a block, and the position
    // reached is lost on return.
    int local_ctx = 0;
    AES_cfb128_encrypt(static_cast<const unsigned char*>(in), static_cast<unsigned char*>(out), len, &key,
                       static_cast<unsigned char*>(ivec), ivec_ctx ? ivec_ctx : &local_ctx, direction);
}

void cbc(const void* in, void* out, size_t len, const AES_KEY& key, void* ivec, int direction)
{
    AES_cbc_encrypt(static_cast<const unsigned char*>(in), static_cast<unsigned char*>(out), len, &key,
                    static_cast<unsigned char*>(ivec), direction);
}

}  // namespace

AES::AES(int key_bits, const void* key, const void* _ivec) : stream_mode(false), ivec_ctx(0)
{
    if (!supported_key_bits(key_bits) || key == nullptr || _ivec == nullptr)
        throw std::invalid_argument("AES needs a 128, 192 or 256 bit key and a 16 byte ivec");
    const unsigned char* k = static_cast<const unsigned char*>(key);
    // Both schedules are prepared because the mode and direction are known only when transform
    // runs.
    AES_set_encrypt_key(k, key_bits, &aes_enc_key);
    AES_set_decrypt_key(k, key_bits, &aes_dec_key);
    std::memcpy(ivec, _ivec, BLOCK_SIZE);
}

// OPENSSL_cleanse is used because the compiler may drop a plain memset on memory that is about to
// die.
AES::~AES()
{
    OPENSSL_cleanse(&aes_enc_key, sizeof(aes_enc_key));
    OPENSSL_cleanse(&aes_dec_key, sizeof(aes_dec_key));
    OPENSSL_cleanse(ivec, sizeof(ivec));
    OPENSSL_cleanse(&ivec_ctx, sizeof(ivec_ctx));
}

void AES::transform(const void* in, void* out, size_t len, int direction)
{
    if (stream_mode || !whole_blocks(len)) {
        // The switch is permanent: after 20 bytes ivec_ctx is 4, a position inside a block that
        // CBC could not continue from.
        stream_mode = true;
        cfb128(in, out, len, aes_enc_key, ivec, &ivec_ctx, direction);  // CFB decrypts with the encryption schedule
    } else {
        cbc(in, out, len, direction == AES_ENCRYPT ? aes_enc_key : aes_dec_key, ivec, direction);
    }
}

void AES::encrypt(const void* in, void* out, size_t len)
{
    transform(in, out, len, AES_ENCRYPT);
}

void AES::decrypt(const void* in, void* out, size_t len)
{
    transform(in, out, len, AES_DECRYPT);
}

void AES::encrypt(const void* in, void* out, size_t len, int key_bits, const void* key, void* ivec, int* ivec_ctx)
{
    if (!one_shot_arguments_usable("encrypt", key_bits, key, ivec)) return;
    LocalKey schedule;
    AES_set_encrypt_key(static_cast<const unsigned char*>(key), key_bits, &schedule.key);
    if (whole_blocks(len)) {
        cbc(in, out, len, schedule.key, ivec, AES_ENCRYPT);
    } else {
        cfb128(in, out, len, schedule.key, ivec, ivec_ctx, AES_ENCRYPT);
    }
}

void AES::decrypt(const void* in, void* out, size_t len, int key_bits, const void* key, void* ivec, int* ivec_ctx)
{
    if (!one_shot_arguments_usable("decrypt", key_bits, key, ivec)) return;
    LocalKey schedule;
    // The schedule follows the mode: CBC decryption needs the decryption schedule, while CFB runs
    // the cipher forwards in both directions.
    if (whole_blocks(len)) {
        AES_set_decrypt_key(static_cast<const unsigned char*>(key), key_bits, &schedule.key);
        cbc(in, out, len, schedule.key, ivec, AES_DECRYPT);
    } else {
        AES_set_encrypt_key(static_cast<const unsigned char*>(key), key_bits, &schedule.key);
        cfb128(in, out, len, schedule.key, ivec, ivec_ctx, AES_DECRYPT);
    }
}

}  // namespace WOX
