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

#endif
