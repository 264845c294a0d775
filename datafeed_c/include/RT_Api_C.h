#ifndef WOXRTC_RT_API_C_H
#define WOXRTC_RT_API_C_H

/* What every family of the C interface shares: the opaque handles, the
 * enumerations and the calling conventions.  Compiles as C99 and as C++.
 *
 * Conventions:
 *  - Functions on a handle return bool: false, with nothing written and
 *    nothing done, when the handle (or the object it wraps) or an argument
 *    the function requires is NULL; true means the operation ran.  Its
 *    result goes into out-parameters; an rt_errno_c result into err_out.
 *  - No C++ exception leaves the library.  When the operation itself fails
 *    that way (out of memory, mostly) the function logs the failure and
 *    returns false, err_out (where it has one) receives RT_E_RESOURCE, and
 *    the object keeps its previous value where the operation allows.
 *  - Creation functions return a new handle owned by the caller, or NULL
 *    when the object cannot be made; each family's delete function releases
 *    it and ignores NULL.
 *  - Texts handed out are pointers into the object, valid while it lives
 *    unchanged.  Field and FID/field handles hold views (pointer and
 *    length), never copies.
 *  - A handle is used by one thread at a time. */

#include "RT_Errno_C.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif
#include <stddef.h>
#include <stdint.h>

#define RT_C_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define RT_C_BEGIN extern "C" {
#define RT_C_END }
#else
#define RT_C_BEGIN
#define RT_C_END
#endif

typedef struct RTRequestHandle RTRequestHandle;
typedef struct RTMessageHandle RTMessageHandle;
typedef struct RTRecordHandle RTRecordHandle;
typedef struct RTFieldHandle RTFieldHandle;
typedef struct RTFidFieldHandle RTFidFieldHandle;
typedef struct KeyCounterHandle KeyCounterHandle;
typedef struct RTFieldMapHandle RTFieldMapHandle;
typedef struct MessageIteratorHandle MessageIteratorHandle;
typedef struct RecordIteratorHandle RecordIteratorHandle;

typedef struct RTConsumerHandle RTConsumerHandle;

typedef RTRequestHandle RTRequest;
typedef RTMessageHandle RTMessage;
typedef RTRecordHandle RTRecord;
typedef RTFieldHandle RTField;
typedef RTFidFieldHandle RTFidField;
typedef KeyCounterHandle KeyCounter;
typedef MessageIteratorHandle RTMessage_field_iterator;
typedef RecordIteratorHandle RTRecord_field_iterator;

typedef enum RTRequest_ReqType RT_C_ENUM_INT {
    REQUEST_TYPE_WATCH = 1,
    REQUEST_TYPE_SNAP = 2,
    REQUEST_TYPE_CANCEL = 3,
    REQUEST_TYPE_LOGIN = 4,
    REQUEST_TYPE_LOGOUT = 5
} RTRequest_ReqType;

typedef enum RTRequest_SymbolType RT_C_ENUM_INT {
    SYMBOL_TYPE_UNKNOWN = 0,
    SYMBOL_TYPE_NATIVE = 1,
    SYMBOL_TYPE_CUSIP = 2,
    SYMBOL_TYPE_ISIN = 3,
    SYMBOL_TYPE_SEDOL = 4
} RTRequest_SymbolType;

typedef enum FieldType RT_C_ENUM_INT {
    RT_FieldType_Null = 0,
    RT_FieldType_Char = 1,
    RT_FieldType_String = 2,
    RT_FieldType_Integer = 3,
    RT_FieldType_Price = 4,
    RT_FieldType_Decimal = 5,
    RT_FieldType_Reserved = 6,
    RT_FieldType_Enumeration = 7,
    RT_FieldType_Date = 8,
    RT_FieldType_Time = 9,
    RT_FieldType_Integer64 = 10
} FieldType;

typedef enum RT_LogLevel_C RT_C_ENUM_INT {
    RT_LOGLEVEL_ALL = 0,
    RT_LOGLEVEL_DEBUG = 1,
    RT_LOGLEVEL_INFO = 2,
    RT_LOGLEVEL_WARN = 3,
    RT_LOGLEVEL_ERROR = 4,
    RT_LOGLEVEL_PANIC = 5,
    RT_LOGLEVEL_NONE = 6
} RT_LogLevel_C;

/* Callbacks.  They run on the thread that dispatches, with the consumer's
 * lock held.  The message and record handles a callback receives, and every
 * text and iterator taken from them, are valid only during the call: keep a
 * message by copying it (RT_Message_new_copy). */
typedef void (*MesgCB_C)(int tag, RTMessage* msg, RTRecord* rec, void* closure);
typedef void (*CtrlCB_C)(bool connected, RTMessage* msg, void* closure);
typedef void (*NtfyFxn_C)(void* closure);

RT_C_BEGIN

/* Writes size bytes at msg into the shared log at that level, with that
 * source file and line; RT_LOGLEVEL_ALL writes the bytes alone, and only
 * while the log's level is RT_LOGLEVEL_ALL.  A NULL msg writes nothing. */
RT_C_API void rt_log_p_c(RT_LogLevel_C severity, const char* msg, size_t size, const char* file, int line);

/* The KZO_ family: the process-wide default consumer (made from
 * "etc/woxrt.cfg" on first use), the shared log and the process-wide
 * properties, without a handle.  Each returns its operation's result
 * directly.  A NULL pointer where the operation needs one gives RT_E_INVAL
 * (0, false or nothing where the result is not an rt_errno_c) and changes
 * nothing.  No C++ exception leaves a function: it is logged and gives
 * RT_E_RESOURCE (or 0, false, NULL, nothing).
 *
 * Threads: KZO_request, the cancels, KZO_update_cb and
 * KZO_set_connection_ctrl_cb keep the default consumer's closure records
 * and must not run at the same time on several threads. */

/* Opens the shared log file and writes the version lines: RT_E_ACCESS when
 * it cannot be opened. */
RT_C_API rt_errno_c KZO_log_open(const char* file, bool append);
RT_C_API void KZO_log_close(void);
RT_C_API void KZO_log(RT_LogLevel_C level, const char* msg, size_t size);
/* Each returns the value in force before. */
RT_C_API RT_LogLevel_C KZO_log_level(RT_LogLevel_C new_level);
RT_C_API size_t KZO_log_set_max(size_t new_max_limit);

/* Copies the property's value (or def_val, NULL: empty) into dest, which
 * holds 256 bytes, NUL-filled; returns the length copied. */
RT_C_API size_t KZO_get_property(const char* name, char* dest, const char* def_val);
/* Sets the property to value (NULL: the empty text); a NULL name does nothing. */
RT_C_API void KZO_set_property(const char* name, const char* value);
/* Reads a configuration file or http URL into the properties, replacing
 * them or (append) adding to them: RT_E_NOT_FOUND when it cannot be read. */
RT_C_API rt_errno_c KZO_load_property(const char* uri, bool append);

/* Control callback of the default consumer; old_closure (optional)
 * receives the closure set before. */
RT_C_API void KZO_set_connection_ctrl_cb(CtrlCB_C cb, void* closure, void** old_closure);
RT_C_API const char* KZO_get_connection_info(size_t* dest_sz);
RT_C_API rt_errno_c KZO_set_connection_info_str(const char* connection_string);
RT_C_API rt_errno_c KZO_set_connection_info_password(const char* host_port, const char* user, const char* passwd);
RT_C_API rt_errno_c KZO_set_connection_info_all_args(const char* host_port, const char* user, const char* device_id,
                                                     const char* key, const char* counter, const char* path,
                                                     bool force_input, bool machine_account);
RT_C_API rt_errno_c KZO_set_otp_app_id(const char* app_id);
RT_C_API rt_errno_c KZO_set_otp_device_id(const char* device_id);
RT_C_API rt_errno_c KZO_request_passcode(const char* user, const char* serial);
RT_C_API rt_errno_c KZO_get_key_and_counter(const char* user, const char* serial, const char* passcode,
                                            KeyCounter* key_counter_out);
RT_C_API rt_errno_c KZO_connect(void);
RT_C_API rt_errno_c KZO_connect_async(void);
RT_C_API rt_errno_c KZO_disconnect(void);
RT_C_API rt_errno_c KZO_disconnect_keep_registrations(void);
RT_C_API bool KZO_is_connected(void);
RT_C_API const char* KZO_get_connected_host(void);

RT_C_API rt_errno_c KZO_workstation_connect(void);
RT_C_API rt_errno_c KZO_workstation_connect_async(void);
RT_C_API rt_errno_c KZO_workstation_connect_username(const char* user);
RT_C_API rt_errno_c KZO_workstation_connect_with_password(const char* user, const char* password,
                                                          bool async_connect);
RT_C_API rt_errno_c KZO_workstation_connect_async_username(const char* user);

/* Subscribes with req; the client tag goes to *tag. */
RT_C_API rt_errno_c KZO_request(RTRequest* req, MesgCB_C cb, void* closure, int* tag);
RT_C_API rt_errno_c KZO_cancel(int tag);
/* closure (optional) receives the subscription's closure, NULL when none. */
RT_C_API rt_errno_c KZO_cancel_get_closure(int tag, void** closure);
RT_C_API rt_errno_c KZO_update_cb(int tag, MesgCB_C cb, void* closure, void** old_closure);
RT_C_API rt_errno_c KZO_dispatch(void);
RT_C_API rt_errno_c KZO_dispatch_with_timeout(int max_wait_time_in_ms);
RT_C_API rt_errno_c KZO_lock(void);
RT_C_API rt_errno_c KZO_unlock(void);
/* Copies the tag's record image into r. */
RT_C_API rt_errno_c KZO_get_record(int tag, RTRecord* r);
RT_C_API rt_errno_c KZO_get_record_and_closure(int tag, RTRecord* r, void** closure);
RT_C_API size_t KZO_get_services(RTMessage* msg);
/* The number of client subscriptions; that of server subscriptions goes to
 * *srv_tags. */
RT_C_API unsigned KZO_num_tags(unsigned* srv_tags);
RT_C_API int KZO_get_next_tag(int tag_after, unsigned* srv_tag);

RT_C_API NtfyFxn_C KZO_set_notify_function(NtfyFxn_C notify_fxn, void* closure);
RT_C_API NtfyFxn_C KZO_set_notify_functions(NtfyFxn_C notify_fxn, void* closure, NtfyFxn_C thread_create_fxn,
                                            NtfyFxn_C thread_destroy_fxn, void** old_closure);
RT_C_API rt_errno_c KZO_get_notify_socket(void* socket);
RT_C_API rt_errno_c KZO_create_mswin_dispatch_window(void);
RT_C_API rt_errno_c KZO_destroy_mswin_dispatch_window(void);

RT_C_API bool KZO_enable_Level2Feature(void);
RT_C_API bool KZO_disable_Level2Feature(void);
RT_C_API bool KZO_is_Level2Feature_active(void);

RT_C_API void KZO_set_send_unchanged_fields(bool enable);
RT_C_API bool KZO_get_send_unchanged_fields(void);
RT_C_API bool KZO_set_http_proxy(const char* proxy_host);
RT_C_API bool KZO_set_http_proxy_with_password(const char* proxy_host, const char* proxy_user,
                                               const char* proxy_password);
RT_C_API void KZO_set_high_water_mark(unsigned high_water_mark);
RT_C_API unsigned KZO_get_high_water_mark(void);
RT_C_API size_t KZO_message_queue_size(void);
RT_C_API void KZO_clear_queue(void);

RT_C_END

#endif
