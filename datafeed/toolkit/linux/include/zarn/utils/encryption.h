#ifndef ZARN_UTILS_ENCRYPTION_H
#define ZARN_UTILS_ENCRYPTION_H

#include <zarn/detail/export.h>

#include <openssl/aes.h>

#include <cstddef>

namespace WOX {

// A block cipher that works in place on byte ranges and keeps its chaining
// state from call to call.  `in` and `out` may be the same buffer; `out`
// holds `len` bytes.
class ZARN_API SymmetricCipher {
public:
    virtual size_t block_size() const = 0;
    virtual void encrypt(const void* in, void* out, size_t len) = 0;
    virtual void decrypt(const void* in, void* out, size_t len) = 0;
    virtual ~SymmetricCipher() = default;
};

// AES over OpenSSL's key schedules.  An object chains in CBC mode while every
// length it is given is a whole number of blocks, and switches for good to
// CFB-128 at the first length that is not.  The vector and the CFB position
// carry over between calls, so a message may be split across calls.  One
// object serves one direction: a stream is either encrypted or decrypted.
//
// Keys are 128, 192 or 256 bits.  The key schedules and the vector are wiped
// when the object is destroyed.  One thread at a time uses an object.
class ZARN_API AES : public SymmetricCipher {
public:
    static const size_t BLOCK_SIZE = 16;

    // Throws std::invalid_argument for any other key size or a null key or
    // vector, so no object ever encrypts with an unset schedule.
    AES(int key_bits, const void* key, const void* _ivec);
    ~AES() override;
    AES(const AES&) = delete;
    AES& operator=(const AES&) = delete;

    size_t block_size() const override { return BLOCK_SIZE; }
    void encrypt(const void* in, void* out, size_t len) override;
    void decrypt(const void* in, void* out, size_t len) override;

    // One-shot forms: the mode is chosen for this call alone (CBC for whole
    // blocks, else CFB-128 from *ivec_ctx, or from 0 when it is null).  The
    // 16-byte `ivec` and *ivec_ctx are updated for a following call.  An
    // unsupported key size or a null key or vector is logged and leaves
    // `out`, `ivec` and *ivec_ctx untouched.
    static void encrypt(const void* in, void* out, size_t len, int key_bits, const void* key, void* ivec,
                        int* ivec_ctx);
    static void decrypt(const void* in, void* out, size_t len, int key_bits, const void* key, void* ivec,
                        int* ivec_ctx);

private:
    void transform(const void* in, void* out, size_t len, int direction);

    AES_KEY aes_enc_key;  // CBC encryption, and CFB in both directions
    AES_KEY aes_dec_key;  // CBC decryption only
    bool stream_mode;
    unsigned char ivec[BLOCK_SIZE];
    int ivec_ctx;  // position inside the CFB feedback block
};

}  // namespace WOX

#endif
