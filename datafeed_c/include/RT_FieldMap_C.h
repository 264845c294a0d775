#ifndef WOXRTC_RT_FIELDMAP_C_H
#define WOXRTC_RT_FIELDMAP_C_H

/* The field dictionary (FID, name, type) read from XML whose "Field"
 * elements carry name, id and type.  A map made here never becomes the
 * process-wide default.  Look-ups may run on several threads at once;
 * appending must not run alongside any other use of the same map.
 * Conventions as in RT_Api_C.h; every function but the two creation
 * functions requires h and its map. */

#include "RT_Api_C.h"

RT_C_BEGIN

/* A handle whose map is missing when the file or text cannot be read; such
 * a handle is fit only for RT_FieldMap_destroy.  NULL is taken as "". */
RT_C_API RTFieldMapHandle* RT_FieldMap_create(const char* filename);
RT_C_API RTFieldMapHandle* RT_FieldMap_create_from_data(const char* map_data, size_t map_size);
/* Destroys the map and the handle; NULL is ignored. */
RT_C_API void RT_FieldMap_destroy(RTFieldMapHandle* h);

/* out: RT_NO_ERROR, RT_E_NOT_FOUND for a file that cannot be opened,
 * RT_E_RESOURCE for a text that cannot be read. */
RT_C_API bool RT_FieldMap_append_file(RTFieldMapHandle* h, const char* filename, rt_errno_c* out);
RT_C_API bool RT_FieldMap_append_data(RTFieldMapHandle* h, const char* map_data, size_t map_size,
                                      rt_errno_c* out);

/* Names are owned by the map, valid until it is appended to or destroyed.
 * A FID without entry gives "" (or default_if_not_found). */
RT_C_API bool RT_FieldMap_get_name(RTFieldMapHandle* h, int fid, const char** out);
RT_C_API bool RT_FieldMap_get_name_or_default(RTFieldMapHandle* h, int fid, const char* default_if_not_found,
                                              const char** out);
/* A name starting with a digit is read as a number; an unknown name gives 0. */
RT_C_API bool RT_FieldMap_get_id(RTFieldMapHandle* h, const char* name, int* out);
RT_C_API bool RT_FieldMap_get_id_and_type(RTFieldMapHandle* h, const char* name, FieldType* type, int* out);
RT_C_API bool RT_FieldMap_get_type(RTFieldMapHandle* h, int fid, FieldType* out);
/* Entries in load order, duplicates included; out of range gives NULL, 0
 * and RT_FieldType_Null. */
RT_C_API bool RT_FieldMap_count(RTFieldMapHandle* h, unsigned int* out);
RT_C_API bool RT_FieldMap_get_name_by_idx(RTFieldMapHandle* h, unsigned int idx, const char** out);
RT_C_API bool RT_FieldMap_get_id_by_idx(RTFieldMapHandle* h, unsigned int idx, int* out);
RT_C_API bool RT_FieldMap_get_type_by_idx(RTFieldMapHandle* h, unsigned int idx, FieldType* out);

RT_C_END

#endif
