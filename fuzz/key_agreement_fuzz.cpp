// A hostile server's init message, read as the key-agreement login reads it:
// its offer taken out and, when it holds together, agreed on and used to
// encrypt a token.  Nothing may crash, leak or encrypt under an unset key.
#include <zarn/private/key_agreement.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WOX::RT_Message init;
    if (init.deserialize(data, static_cast<unsigned>(size)) != 0) return 0;
    WOX::key_agreement::Login login;
    WOX::key_agreement::agree_and_encrypt(WOX::key_agreement::offer_from_init(init), {"user", "1", "password"}, 0,
                                          &login);
    if (login.failure == WOX::key_agreement::NONE && (!login.cipher || login.token.size() % 16 != 0)) __builtin_trap();
    return 0;
}
