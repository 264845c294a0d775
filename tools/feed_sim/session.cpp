/*
 * Turns the bytes of one client into recorded frames and answers. Input passes from the chunk
 * reader into m_in_stream, is cut into frames, and each frame is recorded before it is acted on.
 * Answers gather in m_out_stream as framed messages; write() turns that into chunks in m_out,
 * which the caller drains through output() and consumed(). m_logged_in decides whether requests
 * count, and m_closing stops further input while output already made can still be drained.
 * m_watches links the request handlers, which fill it, to send_updates and publish, which read it.
 */
#include "session.h"

#include <zarn/detail/rt_errno.h>
#include <zarn/utils/byteorder.h>

#include <set>

namespace feedsim {

namespace {

const char* const KA_REQ = "KA_REQ";
const char* const KA_RESP = "KA_RESP";
// Output already written is dropped from the buffer once this much piled up.
const size_t COMPACT_AT = size_t(1) << 20;

// Rebuilds the header from the parsed frame. The type byte overwrites the top byte of the
// big-endian length, so the length has 24 bits: a body of 300 bytes gives 00 00 01 2C, and then
// the first 00 becomes the type.
std::string raw_of(const Frame& f)
{
    unsigned char header[FRAME_HEADER_SIZE + FRAME_MULTI_WORD_SIZE];
    WOX::put_be32(header, static_cast<uint32_t>(f.body.size()));
    header[0] = static_cast<unsigned char>(f.type);
    size_t n = FRAME_HEADER_SIZE;
    if (f.type == FRAME_MULTI_REQUEST) {
        WOX::put_be32(header + FRAME_HEADER_SIZE, f.multi_word);
        n += FRAME_MULTI_WORD_SIZE;
    }
    return std::string(reinterpret_cast<const char*>(header), n) + f.body;
}

}  // namespace

Session::Session(int id, const SessionSettings& settings, RecordBook& book, const LoginConfig& login)
    : m_id(id), m_settings(settings), m_book(book), m_login(login)
{
    if (m_settings.without_login) {
        m_logged_in = true;
        return;
    }
    // Goes into the stream before the init message, so the write inside send_message carries both.
    m_out_stream = m_settings.before_init;
    send_message(FRAME_DATA, m_login.init_message());
}

void Session::on_bytes(const char* data, size_t n)
{
    if (m_closing) return;
    if (m_chunks.feed(data, n, m_in_stream) != ChunkReader::OK) {
        m_closing = true;
        return;
    }
    // Handling a frame may set m_closing, so frames behind a logout or a refused login are neither
    // handled nor recorded. The answers to all frames of this call leave in the single write
    // below.
    Frame f;
    while (!m_closing && take_frame(m_in_stream, &f)) handle_frame(f);
    write();
}

void Session::handle_frame(const Frame& f)
{
    Received r;
    r.connection = m_id;
    r.type = f.type;
    r.raw = raw_of(f);
    const unsigned len = static_cast<unsigned>(f.body.size());
    switch (f.type) {
    case FRAME_REQUEST:
        r.decoded = r.request.deserialize(f.body.data(), len) == WOX::RT_NO_ERROR;
        break;
    case FRAME_MULTI_REQUEST:
        r.decoded = r.request.deserialize_ext(f.body.data(), len, 1) == WOX::RT_NO_ERROR;
        break;
    case FRAME_CONTROL:
        r.decoded = r.message.deserialize(f.body.data(), len) == WOX::RT_NO_ERROR;
        break;
    default:
        break;  // a client sends no other type: kept for the test to see
    }
    // Recorded before the decode check, so a frame that is malformed or of an unknown type still
    // reaches take_received().
    m_received.push_back(r);
    if (!r.decoded) return;
    if (f.type == FRAME_CONTROL)
        handle_control(r.message);
    else
        handle_request(r.request);
}

void Session::handle_control(const WOX::RT_Message& m)
{
    int key_len = 0;
    const char* key = m.get_key(&key_len);
    if (std::string(key, key_len) != KA_REQ || !m_settings.answer_keepalives || !auto_output()) return;
    int perms_len = 0;
    const char* perms = m.get_permissions(&perms_len);
    WOX::RT_Message resp;
    resp.set_tag(0);
    resp.set_key(KA_RESP);
    // The request's permissions field goes back unchanged in the answer.
    resp.set_permissions(perms, perms_len);
    append_message(m_out_stream, FRAME_CONTROL, resp);
}

void Session::handle_request(const WOX::RT_RequestRep& req)
{
    if (!m_logged_in) {
        // Before the login only the login request means anything.
        if (req.type == WOX::RT_Request::REQUEST_TYPE_LOGIN) handle_login(req);
        return;
    }
    switch (req.type) {
    // A second login on a session already logged in is ignored: no verdict, no answer.
    case WOX::RT_Request::REQUEST_TYPE_LOGIN:
        return;
    case WOX::RT_Request::REQUEST_TYPE_LOGOUT:
        m_closing = true;
        return;
    case WOX::RT_Request::REQUEST_TYPE_CANCEL:
        m_watches.erase(req.tag);
        return;
    default:
        break;
    }
    if (!req.is_extended_req()) {
        answer_symbol(req.tag, req.type, req.service, req.key);
        return;
    }
    std::vector<std::string> symbols;
    req.decode_key(symbols);
    // Symbols and tags pair up by position. With three symbols and two tags, the third symbol is
    // answered under tag -1.
    for (size_t i = 0; i < symbols.size(); ++i)
        answer_symbol(i < req.tags.size() ? req.tags[i] : -1, req.type, req.service, symbols[i]);
}

void Session::handle_login(const WOX::RT_RequestRep& req)
{
    // m_logged_in stays false here, so every later request is ignored too, though still recorded.
    if (m_settings.unanswered_login) return;
    const LoginVerdict v = m_login.judge(req);
    m_verdicts.push_back(v);
    std::vector<std::string> services = m_book.services();
    services.insert(services.end(), m_settings.extra_services.begin(), m_settings.extra_services.end());
    // The set drops duplicates, such as an extra service that also has records, and lists the
    // names in sorted order.
    const std::set<std::string> unique(services.begin(), services.end());
    WOX::RT_Message answer = login_answer(v, std::vector<std::string>(unique.begin(), unique.end()),
                                          default_service(), m_login.refusal_key());
    if (v.accepted) answer.set_key(m_login.accept_key().c_str(), int(m_login.accept_key().size()));
    append_message(m_out_stream, FRAME_DATA, answer);
    // Appended before on_bytes writes, so these bytes share the write of the login answer.
    m_out_stream += m_settings.after_login_answer;
    m_logged_in = v.accepted;
    m_closing = !v.accepted;
}

void Session::answer_symbol(int tag, WOX::RT_Request::ReqType type, const std::string& service,
                            const std::string& key)
{
    const std::string svc = service.empty() ? default_service() : service;
    const size_t rec = m_book.find(svc, key);
    const bool found = rec != RecordBook::NO_RECORD;
    const bool watch = type == WOX::RT_Request::REQUEST_TYPE_WATCH;
    // Registered before the silence check, so publish still reaches a watch made on a silent
    // session. A watch that reuses a tag replaces the earlier one.
    if (found && watch) m_watches[tag] = rec;
    if (!auto_output()) return;
    if (found && (watch || type == WOX::RT_Request::REQUEST_TYPE_SNAP)) {
        for (const WOX::RT_Message& part : m_book.image(rec, tag, !watch))
            append_message(m_out_stream, FRAME_DATA, part);
        return;
    }
    WOX::RT_Message refusal;
    refusal.set_tag(tag);
    refusal.set_key(key.c_str(), int(key.size()));
    refusal.set_response_flag(true);
    // A record that was found gets here only when the request was neither a watch nor a snapshot.
    if (found)
        refusal.set_error(WOX::RT_E_INVAL, "Unsupported request type");
    else if (m_book.has_service(svc))
        refusal.set_error(WOX::RT_E_NOT_FOUND, "Record not found");
    else
        refusal.set_error(WOX::RT_E_NO_SERV, "Unknown service");
    append_message(m_out_stream, FRAME_DATA, refusal);
}

std::string Session::default_service() const
{
    if (!m_settings.default_service.empty()) return m_settings.default_service;
    const std::vector<std::string> services = m_book.services();
    return services.empty() ? std::string() : services.front();
}

size_t Session::send_updates(size_t n)
{
    if (m_watches.empty() || !auto_output()) return 0;
    for (size_t i = 0; i < n; ++i) {
        // Looking up by tag rather than keeping an iterator survives cancels between calls. With
        // watches 3, 7 and 9 and the next tag at 8, the updates go to 9, then wrap to 3, then 7.
        auto it = m_watches.lower_bound(m_next_update_tag);
        if (it == m_watches.end()) it = m_watches.begin();
        m_book.append_update(m_out_stream, it->second, it->first);
        m_next_update_tag = it->first + 1;
    }
    m_updates_sent += n;
    write();
    return n;
}

size_t Session::publish(size_t record, const WOX::RT_Message& m)
{
    size_t sent = 0;
    // One copy is retagged for each watch, which leaves the caller's message untouched. Silence is
    // not checked here, as this is an explicit send.
    WOX::RT_Message tagged(m);
    for (const auto& w : m_watches) {
        if (w.second != record) continue;
        tagged.set_tag(w.first);
        append_message(m_out_stream, FRAME_DATA, tagged);
        ++sent;
    }
    write();
    return sent;
}

void Session::send_message(char type, const WOX::RT_Message& m)
{
    append_message(m_out_stream, type, m);
    write();
}

void Session::send_frame(char type, const std::string& body)
{
    append_frame(m_out_stream, type, body.data(), body.size());
    write();
}

void Session::send_stream_bytes(const std::string& bytes)
{
    m_out_stream += bytes;
    write();
}

void Session::send_wire_bytes(const std::string& bytes)
{
    // Framed bytes still waiting must become chunks first, or the raw bytes would overtake them.
    write();
    m_out += bytes;
}

void Session::write()
{
    if (!m_writer.write(m_out_stream, m_settings.compress, m_settings.chunk_payload_limit, m_out))
        m_closing = true;
    m_out_stream.clear();
}

void Session::consumed(size_t n)
{
    // n must not exceed pending(). Pointers taken from output() earlier are no longer valid after
    // this call, since the buffer may be cleared or shifted.
    m_out_pos += n;
    if (m_out_pos == m_out.size()) {
        m_out.clear();
        m_out_pos = 0;
    } else if (m_out_pos >= COMPACT_AT) {
        // Erasing moves the unsent tail to the front, so it waits for COMPACT_AT instead of
        // running after every partial socket write.
        m_out.erase(0, m_out_pos);
        m_out_pos = 0;
    }
}

std::vector<Received> Session::take_received()
{
    std::vector<Received> r;
    r.swap(m_received);
    return r;
}

std::vector<LoginVerdict> Session::take_verdicts()
{
    std::vector<LoginVerdict> v;
    v.swap(m_verdicts);
    return v;
}

}  // namespace feedsim
