#include <zarn/private/message_frames.h>

#include <cstring>
#include <initializer_list>

namespace WOX {

namespace {

void put_header(unsigned char* p, unsigned char type, uint32_t body_len)
{
    p[0] = type;
    p[1] = static_cast<unsigned char>(body_len >> 16);
    p[2] = static_cast<unsigned char>(body_len >> 8);
    p[3] = static_cast<unsigned char>(body_len);
}

// Serializes body behind a header of header_size bytes at the end of out and
// commits it only when it fits the 24-bit length.
template <typename Body>
rt_errno frame_body(const Body& body, unsigned char type, size_t header_size, DynBuffer& out)
{
    const unsigned int room = body.size();
    if (room > FRAME_MAX_BODY) return RT_E_PROTOCOL;
    unsigned char* p = out.reserve_write(header_size + room);
    unsigned int len = 0;
    const rt_errno rc = body.serialize(p + header_size, &len);
    if (rc != 0) return rc;
    if (len > FRAME_MAX_BODY) return RT_E_PROTOCOL;
    put_header(p, type, len);
    if (header_size > FRAME_HEADER_SIZE) {
        static const unsigned char kExtVersion[4] = {0, 0, 0, 1};
        std::memcpy(p + FRAME_HEADER_SIZE, kExtVersion, sizeof kExtVersion);
    }
    out.commit_write(header_size + len);
    return 0;
}

}  // namespace

bool peek_frame(const unsigned char* p, size_t n, Frame* f)
{
    if (n < FRAME_HEADER_SIZE) return false;
    const uint32_t len = static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
    if (n - FRAME_HEADER_SIZE < len) return false;
    f->type = p[0];
    f->body = p + FRAME_HEADER_SIZE;
    f->body_len = len;
    f->size = FRAME_HEADER_SIZE + len;
    return true;
}

rt_errno frame_message(unsigned char type, const RT_Message& msg, DynBuffer& out)
{
    return frame_body(msg, type, FRAME_HEADER_SIZE, out);
}

rt_errno frame_request(const RT_RequestRep& req, DynBuffer& out, std::vector<ByteSpan>* secrets)
{
    const bool extended = req.is_extended_req();
    const size_t header_size = extended ? FRAME_HEADER_SIZE + 4 : FRAME_HEADER_SIZE;
    const size_t frame_at = out.size();
    const rt_errno rc = frame_body(req, extended ? FRAME_REQUEST_EXT : FRAME_REQUEST, header_size, out);
    // A login's key is its credential; any other request's key names a
    // record, and most requests carry no authentication text.
    const bool login = req.type == RT_Request::REQUEST_TYPE_LOGIN;
    if (rc != 0 || secrets == nullptr || (!login && req.auth_token.empty())) return rc;
    // Read back as the server will read it, so the spans are where the bytes
    // went whatever the serializer did with long texts.
    const size_t body_at = frame_at + header_size;
    ByteSpan spans[2];
    if (!request_secret_spans(out.data() + body_at, out.size() - body_at, extended, &spans[0], &spans[1])) {
        secrets->push_back(ByteSpan{body_at, out.size() - body_at});  // unreadable: all of it is withheld
        return 0;
    }
    for (ByteSpan s : {login ? spans[0] : ByteSpan{0, 0}, spans[1]}) {
        if (s.n > 0) secrets->push_back(ByteSpan{body_at + s.at, s.n});
    }
    return 0;
}

LineCommand line_command(const char* key, int len)
{
    static const struct {
        const char* name;
        LineCommand cmd;
    } kCommands[] = {{"KA_REQ", LineCommand::KA_REQ},
                     {"KA_RESP", LineCommand::KA_RESP},
                     {"RECONNECT", LineCommand::RECONNECT},
                     {"KILL", LineCommand::KILL}};
    if (!key || len <= 0) return LineCommand::UNKNOWN;
    for (const auto& c : kCommands) {
        if (std::strlen(c.name) == static_cast<size_t>(len) && std::memcmp(c.name, key, static_cast<size_t>(len)) == 0)
            return c.cmd;
    }
    return LineCommand::UNKNOWN;
}

}  // namespace WOX
