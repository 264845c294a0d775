// Record images driven by arbitrary message sequences: after every message
// the image holds exactly what a plain FID-to-value map says it should, its
// layout holds together and never passes its 16-bit offsets; a refused
// message leaves the image as it was.
//
// Input: one byte for the key length (times 260, to reach the offset limit),
// then messages, each a byte (low 6 bits: field count; 0x40: apply without
// expansion; 0x80: stale) and per field two FID bytes (12 bits used, so
// FIDs repeat and the schema fills up), a length byte and the value bytes.
#include <zarn/Logger.h>
#include <zarn/private/RT_RecordInternal.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

using namespace WOX;

namespace {

typedef std::map<int, std::string> Model;

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}
    bool empty() const { return m_p == m_end; }
    unsigned byte() { return m_p == m_end ? 0 : *m_p++; }
    std::string bytes(unsigned n)
    {
        std::string out;
        while (n-- && m_p != m_end) out += static_cast<char>(*m_p++);
        return out;
    }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
};

void check(const RT_RecordInternal& rec, const Model& model)
{
    const unsigned n = rec.num_fids();
    if (n != model.size() || rec.offsets[0] != rec.key_size || rec.offsets[n] != rec.used || rec.used > rec.cap ||
        rec.used > 65535)
        abort();
    unsigned i = 0;
    for (const auto& field : model) {
        int fid = 0, len = 0;
        const char* value = rec.get_by_idx(static_cast<int>(i), &fid, &len);
        if (fid != field.first || std::string(value, static_cast<size_t>(len)) != field.second) abort();
        if (rec.get(fid, &len) != value || rec.offsets[i] + 1u + len > rec.offsets[i + 1]) abort();
        ++i;
    }
}

// What apply does, on the map.
Model applied(Model model, const RT_Message& msg, bool do_expand)
{
    for (int k = 0; k < msg.count(); ++k) {
        const RT_FidField f = msg.get_by_idx(k);
        auto at = model.find(f.fid);
        if (at != model.end()) {
            at->second.assign(f.data.ptr, static_cast<size_t>(f.data.size));
            continue;
        }
        if (!do_expand) continue;
        Model grown = model;
        for (int j = 0; j < msg.count(); ++j) {
            const int fid = msg.get_by_idx(j).fid;
            const RT_Field value = msg.get(fid);
            grown[fid].assign(value.ptr, static_cast<size_t>(value.size));
        }
        if (grown.size() < 255) return grown;
        do_expand = false;
    }
    return model;
}

RT_Message next_message(Input& in, bool* do_expand)
{
    const unsigned head = in.byte();
    *do_expand = !(head & 0x40);
    RT_Message msg;
    if (head & 0x80) msg.set_stale(true, "s");
    for (unsigned n = head & 63; n; --n) {
        const int fid = static_cast<int>((in.byte() << 8 | in.byte()) & 0xFFF);
        const std::string value = in.bytes(in.byte());
        msg.append(fid, value.data(), static_cast<int>(value.size()));
    }
    return msg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (Logger::log_level(ZARN_LOG_NONE), true);
    (void)quiet;
    Input in(data, size);
    const std::string key(in.byte() * 260u, 'k');
    bool do_expand = true;
    RT_Message first = next_message(in, &do_expand);
    first.set_key(key.data(), static_cast<int>(key.size()));

    std::unique_ptr<RT_RecordInternal> rec;
    try {
        rec.reset(new RT_RecordInternal(first));
    } catch (const std::length_error&) {
        if (RT_RecordInternal::fits(first) == RT_NO_ERROR) abort();
        return 0;
    }
    Model model;
    for (int k = 0; k < first.count(); ++k) {
        const int fid = first.get_by_idx(k).fid;
        const RT_Field value = first.get(fid);
        model[fid].assign(value.ptr, static_cast<size_t>(value.size));
    }
    check(*rec, model);

    while (!in.empty()) {
        const RT_Message msg = next_message(in, &do_expand);
        const rt_errno result = rec->apply(msg, do_expand);
        if (result == RT_NO_ERROR)
            model = applied(model, msg, do_expand);
        else if (result != RT_E_LIMIT)
            abort();
        check(*rec, model);
        if (rec->is_stale() != msg.is_stale() && result == RT_NO_ERROR) abort();
    }
    RT_RecordInternal copy(*rec);
    check(copy, model);
    return 0;
}
