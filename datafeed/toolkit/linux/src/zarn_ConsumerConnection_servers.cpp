// The connection's server list: the setters and the getter hold the
// connection's lock for their whole run, so connect always copies a whole
// list; the parsing itself lives in the server-list functions.
#include <zarn/private/ConsumerConnection.h>

#include <zarn/private/ServerList.h>

namespace WOX {

rt_errno ConsumerConnection::set_connection_info(const char* uri)
{
    ScopedLock<ConsumerConnection> guard(*this);
    return set_server_list(connection_infos, uri);
}

rt_errno ConsumerConnection::set_connection_info(const char* host, const char* usr, const char* pass)
{
    ScopedLock<ConsumerConnection> guard(*this);
    return set_server_list(connection_infos, host, usr, pass);
}

rt_errno ConsumerConnection::set_connection_info(const char* host_port, const char* user, const char* file_name,
                                                 const char* key, const char* counter, const char* path,
                                                 bool force_input, bool machine_account)
{
    const PasscodeAccount account{host_port, user, file_name, key, counter, path, force_input, machine_account};
    ScopedLock<ConsumerConnection> guard(*this);
    return set_server_list(connection_infos, account);
}

const char* ConsumerConnection::get_connection_info(size_t* dest_sz)
{
    ScopedLock<ConsumerConnection> guard(*this);
    m_connection_string = server_list_text(connection_infos);
    if (dest_sz != nullptr) *dest_sz = m_connection_string.size();
    return m_connection_string.c_str();
}

rt_errno ConsumerConnection::parse_connection_info(const char* uri)
{
    return WOX::parse_connection_info(uri, connection_infos);
}

}  // namespace WOX
