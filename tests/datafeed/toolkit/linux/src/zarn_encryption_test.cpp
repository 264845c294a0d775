/*
 * Checks the AES class against published vectors, both as an object that carries its stream state
 * from call to call and as static calls where the caller holds that state. The length of a piece
 * selects the mode: multiples of 16 bytes chain as CBC, any other length uses CFB-128. An object
 * that has once switched to CFB stays there, while a static call decides afresh each time. The
 * remaining tests cover refused arguments, in-place use and wiping of key material.
 */
#include <zarn/utils/encryption.h>

#include <gtest/gtest.h>

#include <log_capture.h>

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

using WOX::AES;
using WOX::SymmetricCipher;

namespace {

using Bytes = std::vector<unsigned char>;

// Turns each pair of hex digits into one byte, so "2b7e" gives 0x2b, 0x7e. A single digit left at
// the end is ignored, and a pair that does not start with a hex digit makes std::stoi throw.
Bytes hex(const std::string& text)
{
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// Does no bounds check: from + len must not exceed b.size().
Bytes slice(const Bytes& b, size_t from, size_t len)
{
    return Bytes(b.begin() + from, b.begin() + from + len);
}

// NIST SP 800-38A, appendix F: the four-block plaintext and vector shared by
// every example, and the CBC and CFB-128 ciphertexts for each key size.
const Bytes kPlain = hex("6bc1bee22e409f96e93d7e117393172a"
                         "ae2d8a571e03ac9c9eb76fac45af8e51"
                         "30c81c46a35ce411e5fbc1191a0a52ef"
                         "f69f2445df4f9b17ad2b417be66c3710");
// Kept const, so tests of the static calls work on a copy, because those calls update the vector
// they are given.
const Bytes kIvec = hex("000102030405060708090a0b0c0d0e0f");

// All values are hex text. Key lengths follow bits, for example 32 digits for 128, and each
// ciphertext is 128 digits for the 64 bytes of kPlain.
struct NistCase {
    int bits;
    const char* key;
    const char* cbc;
    const char* cfb;
};

// Tests pick entries by index, [0] for the 128-bit key and [2] for the 256-bit key, so new cases
// belong at the end.
const NistCase kNist[] = {
    {128, "2b7e151628aed2a6abf7158809cf4f3c",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7",
     "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
     "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
    {192, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd",
     "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a"
     "2e1e8a1dd59b88b1c8e60fed1efac4c9c05f9f9ca9834fa042ae8fba584b09ff"},
    {256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b",
     "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
     "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471"},
};

// Feeds `input` to one direction of `cipher` in pieces of the given lengths.
Bytes run(AES& cipher, bool encrypt, const Bytes& input, const std::vector<size_t>& pieces)
{
    Bytes out(input.size(), 0);
    size_t at = 0;
    for (size_t len : pieces) {
        if (encrypt) {
            cipher.encrypt(input.data() + at, out.data() + at, len);
        } else {
            cipher.decrypt(input.data() + at, out.data() + at, len);
        }
        at += len;
    }
    // The lengths in pieces must add up to input.size(). This check comes after the pieces have
    // been processed, so it does not bound the loop.
    EXPECT_EQ(at, input.size());
    return out;
}

TEST(AesObject, MatchesNistVectorsInBothModesAndDirections)
{
    // Whole blocks chain as CBC; a first piece of odd length selects CFB-128
    // for the rest of the stream, and the pieces join seamlessly.
    const std::vector<std::vector<size_t>> cbc_splits = {{64}, {32, 16, 16}, {0, 48, 16}};
    // Later whole-block pieces must not return to CBC. In {1, 15, 16, 32} the first byte selects
    // CFB, 15 more finish the block and the rest are full blocks; in {20, 32, 12} the 32-byte
    // piece starts 4 bytes into a block.
    const std::vector<std::vector<size_t>> cfb_splits = {{5, 59}, {1, 15, 16, 32}, {63, 1}, {20, 32, 12}};
    for (const NistCase& c : kNist) {
        SCOPED_TRACE(c.bits);
        const Bytes key = hex(c.key);
        for (const auto& split : cbc_splits) {
            // Every split needs new objects, since an object keeps its vector and its mode from
            // one call to the next.
            AES enc(c.bits, key.data(), kIvec.data());
            EXPECT_EQ(run(enc, true, kPlain, split), hex(c.cbc));
            AES dec(c.bits, key.data(), kIvec.data());
            EXPECT_EQ(run(dec, false, hex(c.cbc), split), kPlain);
        }
        for (const auto& split : cfb_splits) {
            AES enc(c.bits, key.data(), kIvec.data());
            EXPECT_EQ(run(enc, true, kPlain, split), hex(c.cfb));
            AES dec(c.bits, key.data(), kIvec.data());
            EXPECT_EQ(run(dec, false, hex(c.cfb), split), kPlain);
        }
    }
}

TEST(AesObject, SwitchesFromCbcToCfbForGood)
{
    const Bytes key = hex(kNist[0].key);
    // CBC over the first two blocks leaves their last ciphertext block as the
    // vector; CFB-128 carries on from it (reference computed independently
    // with the openssl command line tool).
    const Bytes after_switch = hex("71016fe31a6390caf77e366c70384fde35976e563bf84a1aea9d5d37226a3b72");
    // Bytes 0 to 31 are the CBC ciphertext of the first two blocks, and the other 32 bytes come
    // from CFB.
    Bytes expected = slice(hex(kNist[0].cbc), 0, 32);
    expected.insert(expected.end(), after_switch.begin(), after_switch.end());

    AES enc(128, key.data(), kIvec.data());
    EXPECT_EQ(run(enc, true, kPlain, {32, 20, 12}), expected);  // the 12-byte piece stays CFB
    AES dec(128, key.data(), kIvec.data());
    // Decryption may be cut differently from encryption as long as it leaves CBC at the same byte:
    // 16 + 16 = 32, then the 3-byte piece switches.
    EXPECT_EQ(run(dec, false, expected, {16, 16, 3, 29}), kPlain);
}

TEST(AesObject, EncryptsInPlace)
{
    const Bytes key = hex(kNist[2].key);
    AES cipher(256, key.data(), kIvec.data());
    Bytes buffer = kPlain;
    cipher.encrypt(buffer.data(), buffer.data(), buffer.size());
    EXPECT_EQ(buffer, hex(kNist[2].cbc));
}

TEST(AesObject, BlockSizeIsSixteenAndDeletesThroughTheInterface)
{
    for (const NistCase& c : kNist) {
        const Bytes key = hex(c.key);
        // Held through the base type, so the unique_ptr deletes an AES by way of SymmetricCipher's
        // destructor.
        std::unique_ptr<SymmetricCipher> cipher(new AES(c.bits, key.data(), kIvec.data()));
        EXPECT_EQ(cipher->block_size(), 16u);
    }
}

TEST(AesObject, RefusesUnsupportedKeys)
{
    const Bytes key(64, 0x11);
    // The size has to be exactly 128, 192 or 256. 160 and 224 are multiples of 32 but still
    // refused, and the 64-byte key buffer is long enough even for 512 bits.
    for (int bits : {0, -128, 64, 127, 129, 160, 224, 512}) {
        SCOPED_TRACE(bits);
        EXPECT_THROW(AES(bits, key.data(), kIvec.data()), std::invalid_argument);
    }
    EXPECT_THROW(AES(128, nullptr, kIvec.data()), std::invalid_argument);
    EXPECT_THROW(AES(128, key.data(), nullptr), std::invalid_argument);
}

TEST(AesObject, WipesKeySchedulesOnDestruction)
{
    // The object is built in this buffer so that its bytes can still be inspected after the
    // destructor has run.
    alignas(AES) unsigned char storage[sizeof(AES)];
    // Zeroed first, so that non-zero bytes counted later were written by the constructor.
    std::memset(storage, 0, sizeof(storage));
    const Bytes key = hex(kNist[0].key);
    AES* cipher = new (storage) AES(128, key.data(), kIvec.data());
    // While alive the object holds the schedules beyond its vtable pointer.
    size_t live = 0;
    for (size_t i = sizeof(void*); i < sizeof(storage); ++i) live += storage[i] != 0;
    // More than 32 non-zero bytes cannot be just a 16-byte key and a 16-byte vector, so expanded
    // key data must be present.
    EXPECT_GT(live, 2 * 16u);
    // Placement new needs an explicit destructor call, and the storage itself stays alive.
    cipher->~AES();
    for (size_t i = sizeof(void*); i < sizeof(storage); ++i) ASSERT_EQ(storage[i], 0) << "byte " << i;
}

TEST(AesOneShot, MatchesNistVectors)
{
    for (const NistCase& c : kNist) {
        SCOPED_TRACE(c.bits);
        const Bytes key = hex(c.key);
        Bytes out(64), ivec = kIvec;
        AES::encrypt(kPlain.data(), out.data(), 64, c.bits, key.data(), ivec.data(), nullptr);
        EXPECT_EQ(out, hex(c.cbc));
        EXPECT_EQ(ivec, slice(hex(c.cbc), 48, 16));  // CBC leaves the last cipher block

        // The call above changed ivec, so each new stream has to start from a new copy.
        ivec = kIvec;
        AES::decrypt(hex(c.cbc).data(), out.data(), 64, c.bits, key.data(), ivec.data(), nullptr);
        EXPECT_EQ(out, kPlain);

        // Odd lengths use CFB-128; with a position the pieces chain.
        int pos = 0;
        ivec = kIvec;
        // pos is the offset inside the current block. After 7 bytes it is 7, and the next call
        // uses up the remaining 9 bytes of that block before starting another.
        AES::encrypt(kPlain.data(), out.data(), 7, c.bits, key.data(), ivec.data(), &pos);
        EXPECT_EQ(pos, 7);
        AES::encrypt(kPlain.data() + 7, out.data() + 7, 57, c.bits, key.data(), ivec.data(), &pos);
        EXPECT_EQ(out, hex(c.cfb));

        pos = 0;
        ivec = kIvec;
        const Bytes cfb = hex(c.cfb);
        // The cut at 33 leaves pos at 1, two full blocks plus one byte, so the second call resumes
        // inside the third block.
        AES::decrypt(cfb.data(), out.data(), 33, c.bits, key.data(), ivec.data(), &pos);
        AES::decrypt(cfb.data() + 33, out.data() + 33, 31, c.bits, key.data(), ivec.data(), &pos);
        EXPECT_EQ(out, kPlain);
    }
}

TEST(AesOneShot, NullPositionStartsAtZeroEachCall)
{
    const Bytes key = hex(kNist[0].key);
    Bytes out(20), ivec = kIvec;
    AES::encrypt(kPlain.data(), out.data(), 20, 128, key.data(), ivec.data(), nullptr);
    EXPECT_EQ(out, slice(hex(kNist[0].cfb), 0, 20));
    // Each call decides its own mode: 16 bytes now chain as CBC from the
    // vector the CFB call left behind.
    Bytes block(16), reference(16);
    // Copied before the call, which overwrites ivec; the reference must start from the same
    // vector.
    Bytes ivec_copy = ivec;
    AES::encrypt(kPlain.data(), block.data(), 16, 128, key.data(), ivec.data(), nullptr);
    int outl = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_NE(ctx, nullptr);
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), ivec_copy.data());
    // With padding off, the 16 bytes from EncryptUpdate are the complete result and no final call
    // is needed.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, reference.data(), &outl, kPlain.data(), 16);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(block, reference);
}

TEST(AesOneShot, RefusedArgumentsLeaveEverythingUntouched)
{
    const Bytes key(32, 0x5C);
    struct Case {
        int bits;
        const void* key;
        bool with_ivec;
    };
    // Each row has one bad argument and is otherwise valid, so a refusal can be traced to that
    // argument.
    const Case cases[] = {{0, key.data(), true},   {100, key.data(), true}, {512, key.data(), true},
                          {-1, key.data(), true},  {128, nullptr, true},    {128, key.data(), false}};
    for (bool encrypt : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.bits) + (encrypt ? " encrypt" : " decrypt"));
            zarn_test::StderrCapture log;
            // 32 bytes would select CBC and 20 bytes CFB, so the refusal is checked for both
            // modes.
            for (size_t len : {size_t(32), size_t(20)}) {
                // The 0xEE fill and pos = 5 are markers: a refused call must leave output, vector
                // and position as they were.
                Bytes out(len, 0xEE), ivec = kIvec;
                int pos = 5;
                void* iv = c.with_ivec ? ivec.data() : nullptr;
                if (encrypt) {
                    AES::encrypt(kPlain.data(), out.data(), len, c.bits, c.key, iv, &pos);
                } else {
                    AES::decrypt(kPlain.data(), out.data(), len, c.bits, c.key, iv, &pos);
                }
                EXPECT_EQ(out, Bytes(len, 0xEE));
                EXPECT_EQ(ivec, kIvec);
                EXPECT_EQ(pos, 5);
            }
            const std::string text = log.text();
            EXPECT_NE(text.find(encrypt ? "AES::encrypt refused: key_bits " : "AES::decrypt refused: key_bits "),
                      std::string::npos)
                << text;
            EXPECT_EQ(text.find("ERROR"), 0u) << text;
        }
    }
}

}  // namespace
