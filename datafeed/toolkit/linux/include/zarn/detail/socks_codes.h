#ifndef ZARN_DETAIL_SOCKS_CODES_H
#define ZARN_DETAIL_SOCKS_CODES_H

// Numbers of the SOCKS 4 and 5 exchanges, shared by the connects and their
// byte layouts.
namespace WOX {

enum : int {
    SOCKS_PROTOCOL_4 = 4,
    SOCKS_PROTOCOL_5 = 5,
    SOCKS_BUFF_SIZE = 256,  // starting size of a request buffer; it grows for long names
    SOCKS_SUCCESS = 0,      // SOCKS 5 reply code and sub-negotiation status
    SOCKS_AUTH_METHOD_NONE = 0,
    SOCKS_AUTH_METHOD_UPASS = 2,
    SOCKS_AUTH_NOT_ACCEPTABLE = 255,
    SOCKS_AUTH_PROTOCOL = 1,  // version of the user name and password sub-negotiation
    SOCKS_CMD_TCP_CONNECT = 1,
    SOCKS_CMD_TCP_BIND = 2,
    SOCKS_CMD_UDP_ASSOCIATE = 3,
    SOCKS_ATYP_IPV4 = 1,
    SOCKS_ATYP_DOMAINNAME = 3,
    SOCKS_ATYP_IPV6 = 4,
};

}  // namespace WOX

#endif
