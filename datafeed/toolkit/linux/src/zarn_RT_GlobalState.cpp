#include <zarn/rt_api.h>

#include <zarn/ConfigFile.h>
#include <zarn/detail/Lock.h>
#include <zarn/private/property_store.h>
#include <zarn/private/secret_registry.h>
#include <zarn/sys/mutex.h>

#include <cstring>
#include <new>
#include <string>

namespace WOX {

namespace {

// The process's property store.  Its lock guards cfg and is taken with no
// other lock held inside it.
struct RT_GlobalState : public Lockable {
    ConfigFile cfg;
};

// Built in place once and never destroyed, so properties stay readable from
// other static destructors at exit.
alignas(RT_GlobalState) unsigned char state_buff[sizeof(RT_GlobalState)];
RT_GlobalState* g_state = nullptr;

RT_GlobalState& getGlobalState()
{
    ScopedLock<sys_mutex_t> guard(zarn_global_lock);
    if (g_state == nullptr) g_state = new (state_buff) RT_GlobalState();
    return *g_state;
}

}  // namespace

const size_t KZO::MAX_PROPERTY_SIZE;

PropertyValue read_property(const char* name, const char* def_val)
{
    static RT_GlobalState& state = getGlobalState();
    PropertyValue value;
    value.text = def_val != nullptr ? def_val : "";
    {
        ScopedLock<RT_GlobalState> guard(state);
        if (name != nullptr) state.cfg.get(name, &value.text);
    }
    if (value.text.size() > KZO::MAX_PROPERTY_SIZE - 1) {
        value.text.resize(KZO::MAX_PROPERTY_SIZE - 1);
        value.cut = true;
        // The cut may have taken the '@' that ended a password: what it left
        // is read as though the '@' were there.
        secret_registry::add_user_info_of(value.text + "@");
    }
    return value;
}

size_t KZO::get_property(const char* name, char* dest, const char* def_val)
{
    const PropertyValue value = read_property(name, def_val);
    const size_t len = value.text.size();
    if (dest != nullptr) {
        std::memcpy(dest, value.text.data(), len);
        std::memset(dest + len, 0, MAX_PROPERTY_SIZE - len);
    }
    return len;
}

void KZO::set_property(const char* name, const char* value)
{
    static RT_GlobalState& state = getGlobalState();
    if (name == nullptr) return;
    if (value != nullptr) secret_registry::add_setting(name, value);
    ScopedLock<RT_GlobalState> guard(state);
    state.cfg.set(name, std::string(value != nullptr ? value : ""));
}

rt_errno KZO::load_properties(const char* uri, bool append)
{
    static RT_GlobalState& state = getGlobalState();
    ScopedLock<RT_GlobalState> guard(state);
    return state.cfg.read(uri, append, true) != 0 ? RT_E_NOT_FOUND : RT_NO_ERROR;
}

}  // namespace WOX
