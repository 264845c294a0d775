// A key-and-counter reply from a hostile passcode service, read the way the
// client reads it, and masked the way the client logs it.  A key read must
// hold no quote, and reading the logged form again must find no key but the
// mask; a counter read must be a decimal number.  The reply is an exact-size
// copy so AddressSanitizer sees any overrun.
#include <zarn/private/PasscodeService.h>
#include <zarn/private/secret_mask.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace WOX;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<char> reply(data, data + size);
    std::string key;
    std::string counter;
    const char* error = nullptr;
    const int rc = passcode_service::parse_key_and_counter(reply.data(), reply.size(), &key, &counter, &error);
    const std::string logged = secret_mask::printable_json(reply.data(), reply.size());
    if (rc != 0) return 0;
    if (key.find('"') != std::string::npos) std::abort();
    if (counter.empty() || counter.find_first_not_of("-0123456789") != std::string::npos) std::abort();
    std::string logged_key;
    std::string logged_counter;
    const int reread =
        passcode_service::parse_key_and_counter(logged.data(), logged.size(), &logged_key, &logged_counter, &error);
    if (reread == 0 && logged_key != "****") std::abort();
    return 0;
}
