// Extended request bodies (the checks are in request_fuzz.h).
#include "request_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return request_fuzz::run(data, size, request_fuzz::Layout::extended);
}
