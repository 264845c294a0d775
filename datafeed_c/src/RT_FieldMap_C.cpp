/*
 * Lets C callers build a field map from a file or from memory, extend it, and look up names, ids
 * and types by id, name or index. Both creators go through new_map_handle, which joins a new map
 * to a new handle, and RT_FieldMap_destroy takes the two apart again. Lookups write through out
 * pointers, while the bool they return tells whether the checks and the guarded call went through.
 */
#include <RT_FieldMap_C.h>

#include <private/guard_c.h>
#include <private/handles_c.h>

using WOX::CApi::given;
using WOX::CApi::guarded;
using WOX::CApi::held;

namespace {

// The cast keeps the number, so the C and C++ enumerations must give the same value to the same
// type. A type added to one needs the same position in the other.
FieldType to_c(WOX::RT_FieldMap::FieldType t)
{
    return static_cast<FieldType>(t);
}

// The map is made before the handle, so a failed allocation of the handle
// must not leak it.
template <typename Create> RTFieldMapHandle* new_map_handle(const char* function, Create create)
{
    WOX::RT_FieldMap* map = nullptr;
    // If create throws, map is never assigned, so this exit has nothing to release.
    if (!guarded(function, [&] { map = create(); })) return nullptr;
    RTFieldMapHandle* h = WOX::CApi::guarded_new<RTFieldMapHandle>(function);
    if (!h) {
        // The map came from a create function of RT_FieldMap, so it goes back through destroy, as
        // in RT_FieldMap_destroy, and not through delete.
        WOX::RT_FieldMap::destroy(map);
        return nullptr;
    }
    h->ptr = map;
    return h;
}

} // namespace

extern "C" {

RTFieldMapHandle* RT_FieldMap_create(const char* filename)
{
    return new_map_handle(__func__,
                          [&] { return WOX::RT_FieldMap::create(filename ? filename : "", false); });
}

RTFieldMapHandle* RT_FieldMap_create_from_data(const char* map_data, size_t map_size)
{
    return new_map_handle(__func__, [&] {
        // A null map_data also discards map_size: a null pointer with size 64 becomes a call with
        // size 0, so no length is claimed for data that is not there.
        return map_data ? WOX::RT_FieldMap::create(map_data, map_size, false)
                        : WOX::RT_FieldMap::create("", 0, false);
    });
}

void RT_FieldMap_destroy(RTFieldMapHandle* h)
{
    // delete would accept null by itself, but h->ptr is read before it, so null has to leave here.
    if (!h) return;
    WOX::RT_FieldMap::destroy(h->ptr);
    delete h;
}

bool RT_FieldMap_append_file(RTFieldMapHandle* h, const char* filename, rt_errno_c* out)
{
    // Two results are reported: the return value says whether append ran, and *out carries the
    // error number append gave. A caller has to look at both.
    return held(h) && given(filename, out) &&
           guarded(
               __func__, [&] { *out = WOX::CApi::to_c_errno(h->ptr->append(filename)); }, out);
}

bool RT_FieldMap_append_data(RTFieldMapHandle* h, const char* map_data, size_t map_size, rt_errno_c* out)
{
    return held(h) && given(map_data, out) &&
           guarded(
               __func__, [&] { *out = WOX::CApi::to_c_errno(h->ptr->append(map_data, map_size)); }, out);
}

bool RT_FieldMap_get_name(RTFieldMapHandle* h, int fid, const char** out)
{
    // A fid without a name gives an empty string and a true result. Because __func__ expands in
    // the called function, failures are reported under the name RT_FieldMap_get_name_or_default.
    return RT_FieldMap_get_name_or_default(h, fid, "", out);
}

bool RT_FieldMap_get_name_or_default(RTFieldMapHandle* h, int fid, const char* default_if_not_found,
                                     const char** out)
{
    return held(h) && given(default_if_not_found, out) &&
           guarded(__func__, [&] { *out = h->ptr->get_name(fid, default_if_not_found); });
}

bool RT_FieldMap_get_id(RTFieldMapHandle* h, const char* name, int* out)
{
    return held(h) && given(name, out) && guarded(__func__, [&] { *out = h->ptr->get_id(name); });
}

bool RT_FieldMap_get_id_and_type(RTFieldMapHandle* h, const char* name, FieldType* type, int* out)
{
    return held(h) && given(name, type, out) && guarded(__func__, [&] {
               // The starting value gives *type something defined even if get_id leaves t alone.
               // Both outputs are written after get_id returns, so a throw from it changes
               // neither.
               WOX::RT_FieldMap::FieldType t = WOX::RT_FieldMap::RT_NullType;
               *out = h->ptr->get_id(name, &t);
               *type = to_c(t);
           });
}

bool RT_FieldMap_get_type(RTFieldMapHandle* h, int fid, FieldType* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = to_c(h->ptr->get_type(fid)); });
}

bool RT_FieldMap_count(RTFieldMapHandle* h, unsigned int* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = h->ptr->count(); });
}

// idx is passed on without a range check at this level; RT_FieldMap_count gives the number of
// entries.
bool RT_FieldMap_get_name_by_idx(RTFieldMapHandle* h, unsigned int idx, const char** out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = h->ptr->get_name_by_idx(idx); });
}

bool RT_FieldMap_get_id_by_idx(RTFieldMapHandle* h, unsigned int idx, int* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = h->ptr->get_id_by_idx(idx); });
}

bool RT_FieldMap_get_type_by_idx(RTFieldMapHandle* h, unsigned int idx, FieldType* out)
{
    return held(h) && given(out) && guarded(__func__, [&] { *out = to_c(h->ptr->get_type_by_idx(idx)); });
}

} // extern "C"
