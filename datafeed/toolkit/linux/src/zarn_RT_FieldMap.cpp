#include <zarn/HashMap.h>
#include <zarn/SimpleXMLParser.h>
#include <zarn/detail/RT_FieldMap.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace WOX {

namespace {

// Written only by the map operations below; read by the printers on any
// thread (see the header for the rules callers follow).
std::atomic<RT_FieldMap*> g_default_field_map{nullptr};

// One dictionary entry.  The name lives in a block of its own, so that the
// name map's keys stay put while the entry list grows.
struct FieldInfo {
    FieldInfo(int id, const char* name, RT_FieldMap::FieldType t)
        : fid(id), fld_name(new char[std::strlen(name) + 1]), type(t)
    {
        std::strcpy(fld_name.get(), name);
    }

    int fid;
    std::unique_ptr<char[]> fld_name;
    RT_FieldMap::FieldType type;
};

// h := h * 5 + c over the name's bytes taken as signed.
struct NameHash {
    size_t operator()(const char* name) const
    {
        size_t h = 0;
        for (; *name; ++name) h = h * 5 + static_cast<size_t>(static_cast<signed char>(*name));
        return h;
    }
};

struct FieldNameCompare {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) == 0; }
};

// Positions in the entry list, by name and by FID.
typedef HashMap<const char*, uint32_t, NameHash, FieldNameCompare> NameMap;
typedef HashMap<int, uint32_t> IdMap;

// Base-10 number at the start of text: white space and a sign accepted,
// reading stops at the first non-digit, no digits give 0.
int read_int(const char* text)
{
    return static_cast<int>(std::strtol(text, nullptr, 10));
}

RT_FieldMap* finish_create(RT_FieldMap* map, rt_errno loaded, bool mk_default)
{
    if (loaded != RT_NO_ERROR) {
        delete map;
        return nullptr;
    }
    if (mk_default) delete RT_FieldMap::set_default(map);
    return map;
}

}  // namespace

class RT_FieldMapImpl {
public:
    rt_errno load(SimpleXMLParser& parser);
    const FieldInfo* by_id(int fid) const;
    const FieldInfo* by_name(const char* name) const;
    const FieldInfo* by_idx(unsigned int idx) const { return idx < m_fields.size() ? &m_fields[idx] : nullptr; }
    unsigned int count() const { return static_cast<unsigned int>(m_fields.size()); }

private:
    void rebuild_maps();

    // Both maps hold positions in m_fields and the name keys point at the
    // entries' names; both are rebuilt after every load.
    NameMap m_name_map;
    IdMap m_id_map;
    std::vector<FieldInfo> m_fields;
};

rt_errno RT_FieldMapImpl::load(SimpleXMLParser& parser)
{
    SimpleXMLElement elem;
    while (parser.get_next_element(elem)) {
        if (elem.name != "Field") continue;
        const std::string* name = elem.find_attribute("name");
        const std::string* id = elem.find_attribute("id");
        const std::string* type = elem.find_attribute("type");
        if (!name || !id || !type) continue;
        m_fields.emplace_back(read_int(id->c_str()), name->c_str(),
                              static_cast<RT_FieldMap::FieldType>(read_int(type->c_str())));
    }
    rebuild_maps();
    return RT_NO_ERROR;
}

// Built aside and swapped in, so that an allocation failure leaves the maps
// of the previous load in place.
void RT_FieldMapImpl::rebuild_maps()
{
    NameMap names;
    IdMap ids;
    for (uint32_t i = 0; i < m_fields.size(); ++i) {
        names.emplace(m_fields[i].fld_name.get(), i);  // the first entry keeps a name
        ids[m_fields[i].fid] = i;                      // the last entry wins a FID
    }
    m_name_map.swap(names);
    m_id_map.swap(ids);
}

const FieldInfo* RT_FieldMapImpl::by_id(int fid) const
{
    auto it = m_id_map.find(fid);
    return it == m_id_map.end() ? nullptr : &m_fields[it->second];
}

const FieldInfo* RT_FieldMapImpl::by_name(const char* name) const
{
    auto it = m_name_map.find(name);
    return it == m_name_map.end() ? nullptr : &m_fields[it->second];
}

RT_FieldMap* RT_FieldMap::create(const char* filename, bool mk_default)
{
    RT_FieldMap* map = new RT_FieldMap;
    return finish_create(map, map->append(filename), mk_default);
}

RT_FieldMap* RT_FieldMap::create(const char* data, size_t size, bool mk_default)
{
    RT_FieldMap* map = new RT_FieldMap;
    return finish_create(map, map->append(data, size), mk_default);
}

void RT_FieldMap::destroy(RT_FieldMap* map)
{
    delete map;
}

RT_FieldMap* RT_FieldMap::set_default(RT_FieldMap* map)
{
    return g_default_field_map.exchange(map);
}

RT_FieldMap* RT_FieldMap::get_default()
{
    return g_default_field_map.load();
}

RT_FieldMap::RT_FieldMap() : m_impl(new RT_FieldMapImpl) {}

RT_FieldMap::~RT_FieldMap()
{
    RT_FieldMap* self = this;
    g_default_field_map.compare_exchange_strong(self, nullptr);
    delete m_impl;
}

rt_errno RT_FieldMap::append(const char* filename)
{
    SimpleXMLParser parser;
    if (parser.open(filename) != 0) return RT_E_NOT_FOUND;
    return m_impl->load(parser);
}

rt_errno RT_FieldMap::append(const char* data, size_t size)
{
    SimpleXMLParser parser;
    if (parser.open_c_str(data, size) != 0) return RT_E_RESOURCE;
    return m_impl->load(parser);
}

const char* RT_FieldMap::get_name(int fid, const char* default_if_not_found) const
{
    const FieldInfo* info = m_impl->by_id(fid);
    return info ? info->fld_name.get() : default_if_not_found;
}

int RT_FieldMap::get_id(const char* name) const
{
    return get_id(name, nullptr);
}

int RT_FieldMap::get_id(const char* name, FieldType* type) const
{
    int fid = 0;
    const FieldInfo* info = nullptr;
    if (name && std::isdigit(static_cast<unsigned char>(name[0]))) {
        fid = read_int(name);
        if (type) info = m_impl->by_id(fid);
    } else if (name) {
        info = m_impl->by_name(name);
        if (info) fid = info->fid;
    }
    if (type) *type = info ? info->type : RT_NullType;
    return fid;
}

RT_FieldMap::FieldType RT_FieldMap::get_type(int fid) const
{
    const FieldInfo* info = m_impl->by_id(fid);
    return info ? info->type : RT_NullType;
}

unsigned int RT_FieldMap::count() const
{
    return m_impl->count();
}

const char* RT_FieldMap::get_name_by_idx(unsigned int idx) const
{
    const FieldInfo* info = m_impl->by_idx(idx);
    return info ? info->fld_name.get() : nullptr;
}

int RT_FieldMap::get_id_by_idx(unsigned int idx) const
{
    const FieldInfo* info = m_impl->by_idx(idx);
    return info ? info->fid : 0;
}

RT_FieldMap::FieldType RT_FieldMap::get_type_by_idx(unsigned int idx) const
{
    const FieldInfo* info = m_impl->by_idx(idx);
    return info ? info->type : RT_NullType;
}

}  // namespace WOX
