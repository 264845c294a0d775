/*
 * Holds the HTTP names; method lengths share the names' indexes, and index 0 is empty.
 */
#include <zarn/detail/http_constants.h>

namespace WOX {

const char* const method_names[9] = {"", "GET", "POST", "HEAD", "CONNECT", "DELETE", "OPTIONS", "PUT", "TRACE"};
const size_t method_names_len[9] = {0, 3, 4, 4, 7, 6, 7, 3, 5};
const char* const version_names[3] = {"", "HTTP/1.0", "HTTP/1.1"};

}  // namespace WOX
