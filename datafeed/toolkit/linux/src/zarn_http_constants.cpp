#include <zarn/detail/http_constants.h>

namespace WOX {

const char* const method_names[9] = {"", "GET", "POST", "HEAD", "CONNECT", "DELETE", "OPTIONS", "PUT", "TRACE"};
const size_t method_names_len[9] = {0, 3, 4, 4, 7, 6, 7, 3, 5};
const char* const version_names[3] = {"", "HTTP/1.0", "HTTP/1.1"};

const char* method_text(int method)
{
    return method > HTTPMETHOD_UNDEFINED && method <= HTTPMETHOD_TRACE ? method_names[method] : "NO METHOD";
}

const char* version_text(int version)
{
    return version == HTTPVERSION_10 || version == HTTPVERSION_11 ? version_names[version] : "NO VERSION";
}

}  // namespace WOX
