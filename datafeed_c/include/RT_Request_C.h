#ifndef WOXRTC_RT_REQUEST_C_H
#define WOXRTC_RT_REQUEST_C_H

/* One request to the feed server: type, symbol type, service, key, options
 * and authentication text.  The handle owns its request.  Conventions as in
 * RT_Api_C.h; req is always required. */

#include "RT_Api_C.h"

RT_C_BEGIN

/* A watch request with empty texts. */
RT_C_API RTRequest* RT_Request_default_new(void);
/* A copy of other's request; a NULL other gives what RT_Request_default_new
 * gives. */
RT_C_API RTRequest* RT_Request_new_copy(const RTRequest* other);
/* A watch request; a NULL service or key is taken as "".  A key
 * "SVC::KEY" also names the service. */
RT_C_API RTRequest* RT_Request_new(const char* service, const char* key);
RT_C_API RTRequest* RT_Request_new_args(const char* service, const char* key, bool snapshot_only,
                                        RTRequest_SymbolType symbol_type, const char* options,
                                        const char* auth_token);
RT_C_API void RT_Request_delete(RTRequest* req);

RT_C_API bool RT_Request_set_service(RTRequest* req, const char* service);
RT_C_API bool RT_Request_set_key(RTRequest* req, const char* key);
RT_C_API bool RT_Request_set_options(RTRequest* req, const char* options);
RT_C_API bool RT_Request_set_auth(RTRequest* req, const char* auth);
/* A snapshot or a watch request, whatever the type was. */
RT_C_API bool RT_Request_set_snapshot(RTRequest* req, bool snapshot_only);
RT_C_API bool RT_Request_set_type(RTRequest* req, RTRequest_ReqType type);
RT_C_API bool RT_Request_set_symbol_type(RTRequest* req, RTRequest_SymbolType type);

/* NUL-terminated texts and their lengths. */
RT_C_API bool RT_Request_get_service(RTRequest* req, const char** service, int* len);
RT_C_API bool RT_Request_get_key(RTRequest* req, const char** key, int* len);
RT_C_API bool RT_Request_get_options(RTRequest* req, const char** options, int* len);
RT_C_API bool RT_Request_get_auth(RTRequest* req, const char** auth, int* len);
RT_C_API bool RT_Request_is_snapshot(RTRequest* req, bool* out);
/* The key lists several symbols joined by ",". */
RT_C_API bool RT_Request_is_extended_req(RTRequest* req, bool* out);
RT_C_API bool RT_Request_get_type(RTRequest* req, RTRequest_ReqType* type);
RT_C_API bool RT_Request_get_symbol_type(RTRequest* req, RTRequest_SymbolType* type);

/* As RT_Message_to_string (the authentication text shows only its length);
 * release the text with RT_Message_delete_string. */
RT_C_API bool RT_Request_to_string(RTRequest* req, char** str_out, int* val_len_out);

RT_C_END

#endif
