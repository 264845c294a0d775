/*
 * Packs a message of six strings into one datagram, unpacks it again, and decides whether it is
 * meant for this process. On the wire each string is a 16-bit big-endian length followed by its
 * bytes, with nothing between or after. Sizing, encoding and decoding all walk the strings through
 * field(), so they agree on the order.
 */
#include <zarn/Logger.h>
#include <zarn/private/po_datagram.h>
#include <zarn/utils/byteorder.h>
#include <zarn/utils/string.h>

#include <cstdlib>
#include <cstring>

namespace WOX {
namespace po {

namespace {

const int kFieldCount = 6;

std::string* field(Message& m, int i)
{
    // This order is the wire order: changing it, or kFieldCount, makes datagrams unreadable to
    // peers built with the old one.
    std::string* fields[kFieldCount] = {&m.dest_app, &m.dest_pid, &m.src_app, &m.src_pid, &m.subject, &m.body};
    return fields[i];
}

const std::string* field(const Message& m, int i)
{
    return field(const_cast<Message&>(m), i);
}

}  // namespace

size_t Message::encoded_size() const
{
    // Two length bytes per field, so a message of six empty strings still takes 12 bytes.
    size_t total = 2 * kFieldCount;
    for (int i = 0; i < kFieldCount; ++i) total += field(*this, i)->size();
    return total;
}

int Message::encode(void* dest_buff, int dest_size, int* bytes_written) const
{
    // Checked before anything is stored: on failure neither dest_buff nor *bytes_written is
    // changed.
    const size_t total = encoded_size();
    // Each field fits its 16-bit count whenever the whole fits MAX_SIZE.
    if (total > MAX_SIZE || dest_size < 0 || total > static_cast<size_t>(dest_size)) {
        const std::string line = "Unable to write message of size:" + std::to_string(total) + text_form() + "\n";
        Logger::log_p(ZARN_LOG_ERROR, __FILE__, __LINE__, line.data(), line.size());
        return -1;
    }
    unsigned char* p = static_cast<unsigned char*>(dest_buff);
    for (int i = 0; i < kFieldCount; ++i) {
        const std::string& f = *field(*this, i);
        put_be16(p, static_cast<uint16_t>(f.size()));
        if (!f.empty()) std::memcpy(p + 2, f.data(), f.size());
        p += 2 + f.size();
    }
    *bytes_written = static_cast<int>(total);
    return 0;
}

int Message::decode(const void* src_buff, int src_size)
{
    if (src_size < 0 || src_size > MAX_SIZE || (src_size > 0 && !src_buff)) return -1;
    const unsigned char* const start = static_cast<const unsigned char*>(src_buff);
    // Every length is checked before any field is touched, so a refused
    // datagram leaves the record as it was; the fields then reuse their
    // storage.
    size_t offset[kFieldCount];
    size_t length[kFieldCount];
    size_t pos = 0;
    const size_t size = static_cast<size_t>(src_size);
    for (int i = 0; i < kFieldCount; ++i) {
        // pos never exceeds size, so the unsigned subtraction cannot wrap. The bytes 00 02 41 42
        // at pos 0 give length 2, offset 2 and a next pos of 4.
        if (size - pos < 2) return -1;
        length[i] = get_be16(start + pos);
        offset[i] = pos + 2;
        if (length[i] > size - offset[i]) return -1;
        pos = offset[i] + length[i];
    }
    // Bytes left over after the sixth field refuse the whole datagram.
    if (pos != size) return -1;
    for (int i = 0; i < kFieldCount; ++i)
        field(*this, i)->assign(reinterpret_cast<const char*>(start + offset[i]), length[i]);
    return 0;
}

std::string Message::text_form() const
{
    return "m: " + dest_app + ":" + dest_pid + "|" + src_app + ":" + src_pid + "[" + subject + "] " + body;
}

bool is_addressed_to(const Message& m, int pid, const std::string& app_name)
{
    // Without a leading '*' the pid alone decides and dest_app is ignored. Base 0 also accepts
    // hexadecimal and octal text, and an empty or non-numeric pid reads as 0.
    if (m.dest_pid.empty() || m.dest_pid[0] != '*')
        return std::strtol(m.dest_pid.c_str(), nullptr, 0) == static_cast<long>(pid);
    return (!m.dest_app.empty() && m.dest_app[0] == '*') || m.dest_app == app_name;
}

Message make_reply(const Message& received, bool ack, const std::string& body)
{
    Message r;
    r.dest_app = received.src_app;
    r.dest_pid = received.src_pid;
    r.src_app = received.dest_app;
    r.src_pid = received.dest_pid;
    r.subject = (ack ? "%REPLY.ACK." : "%REPLY.NAK.") + received.subject;
    r.body = body;
    return r;
}

void normalize_received(Message& m)
{
    // Subscriptions are stored in upper case, so the subject must be too. is_addressed_to()
    // compares case-sensitively, so after this step only a lower-case app_name can equal dest_app.
    to_upper(m.subject);
    to_lower(m.dest_app);
}

}  // namespace po
}  // namespace WOX
