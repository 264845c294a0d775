/*
 * Turns record definitions into request images and ready-framed updates. Definitions reach add
 * directly or from load and generate, and add gives each a slot in m_entries that m_index finds by
 * service and key. append_update builds a record's twenty frames on first use, then steps through
 * them and writes the caller's tag into the copy it appended. image reads the same step counter,
 * so for a record without entries it shows the values of the last update. Both take an index that
 * must be a valid one from find, since neither checks it.
 */
#include "record_book.h"

#include "frame_codec.h"

#include <zarn/utils/byteorder.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

namespace feedsim {

namespace {

// The values of one message: `fields` as given at step 0 (nothing sent
// yet), else moved to the step.
void put_fields(WOX::RT_Message& m, const std::string& key, const FieldList& fields, uint64_t step)
{
    m.set_key(key.c_str(), int(key.size()));
    for (const auto& f : fields) {
        // Step 20 differs from step 0: it reaches moved_value as 0 and gives the low end of the
        // saw-tooth, while step 0 itself keeps the given text.
        const std::string v = step == 0 ? f.second : moved_value(f.second, step % RecordBook::UPDATE_CYCLE);
        m.append(f.first, v.data(), int(v.size()));
    }
}

// What one message of the record carries: its fields, or one entry of a
// level 2 record.
const FieldList& fields_of(const RecordDefinition& r, uint64_t n)
{
    return r.entries.empty() ? r.fields : r.entries[n % r.entries.size()];
}

// A generated record's fields: a display name, then prices and sizes.
const int GENERATED_FIDS[] = {3, 22, 25, 6, 30, 31, 32, 12, 13, 19};

// Values depend on the record and index alone, so they are repeatable: record 3 gets "14.22" for
// FID 22 at index 1 and "700" for FID 30 at index 4.
std::string generated_value(int fid, size_t record, size_t index)
{
    if (index == 0) return RecordBook::generated_key(record);
    char buf[32];
    if (fid == 30 || fid == 31 || fid == 32)
        std::snprintf(buf, sizeof buf, "%zu", 100 * (record % 50 + index));
    else
        std::snprintf(buf, sizeof buf, "%zu.%02zu", 10 + record % 90 + index, (record * 7 + index) % 100);
    return buf;
}

}  // namespace

std::string moved_value(const std::string& start, uint64_t step)
{
    if (start.empty()) return start;
    char* end = nullptr;
    const double v = std::strtod(start.c_str(), &end);
    // Text left after the number, as in "09:30", or a value such as "nan" means there is nothing
    // to move, and the text stays as given.
    if (*end != '\0' || !std::isfinite(v)) return start;
    const size_t dot = start.find('.');
    const int decimals = dot == std::string::npos ? 0 : int(start.size() - dot - 1);
    const double unit = std::pow(10.0, -decimals);
    const double half = double(RecordBook::UPDATE_CYCLE / 2);
    // With half at 10 the offset runs from -10 to +9 units: "12.50" has a unit of 0.01, so step 0
    // gives 12.40 and step 13 gives 12.53.
    const double moved = v + unit * (double(step % RecordBook::UPDATE_CYCLE) - half);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, moved);
    return buf;
}

void RecordBook::add(const RecordDefinition& definition)
{
    auto found = m_index.find({definition.service, definition.key});
    if (found == m_index.end()) {
        found = m_index.emplace(std::make_pair(definition.service, definition.key), m_entries.size()).first;
        m_entries.emplace_back();
    }
    Entry& e = m_entries[found->second];
    e.definition = definition;
    // A replaced record starts over: the cached frames hold the old values, so they must go along
    // with the counter.
    e.updates = 0;
    e.frames.clear();
}

std::string RecordBook::generated_key(size_t index)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "SYM%05zu", index);
    return buf;
}

void RecordBook::generate(const std::string& service, size_t count, size_t fields)
{
    const size_t n = fields < 64 ? fields : 64;
    const size_t known = sizeof GENERATED_FIDS / sizeof GENERATED_FIDS[0];
    for (size_t r = 0; r < count; ++r) {
        RecordDefinition definition;
        definition.service = service;
        definition.key = generated_key(r);
        for (size_t i = 0; i < n; ++i) {
            const int fid = i < known ? GENERATED_FIDS[i] : int(1000 + i);
            definition.fields.emplace_back(fid, generated_value(fid, r, i));
        }
        add(definition);
    }
}

bool RecordBook::parse_line(const std::string& line, RecordDefinition* out, std::string* error) const
{
    std::istringstream in(line);
    RecordDefinition definition;
    if (!(in >> definition.service >> definition.key)) {
        *error = "a record needs a service and a key";
        return false;
    }
    std::string item;
    while (in >> item) {
        const size_t eq = item.find('=');
        char* end = nullptr;
        const long fid = eq == std::string::npos ? -1 : std::strtol(item.c_str(), &end, 10);
        // strtol must stop exactly at the "=", which rejects "22x=1"; "=5" needs its own test
        // because there both positions are 0. An empty value, as in "22=", is accepted.
        if (eq == std::string::npos || end != item.c_str() + eq || eq == 0 || fid < 0 || fid > WOX::MAX_FID) {
            *error = "bad field \"" + item + "\" (FID=VALUE, FID 0 to 65535)";
            return false;
        }
        const std::string value = item.substr(eq + 1);
        if (value.size() > size_t(WOX::MAX_FID_VALUE_SZ) ||
            definition.fields.size() >= size_t(WOX::MAX_FIDS_PER_MSG)) {
            *error = "field \"" + item + "\": value over 255 bytes or more than 254 fields";
            return false;
        }
        definition.fields.emplace_back(int(fid), value);
    }
    *out = definition;
    return true;
}

bool RecordBook::load(const std::string& path, std::string* error)
{
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // The carriage return counts as a blank, so an empty line of a CRLF file is skipped too.
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        RecordDefinition definition;
        std::string why;
        if (!parse_line(line, &definition, &why)) {
            *error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        }
        add(definition);
    }
    return true;
}

bool RecordBook::has_service(const std::string& service) const
{
    // The empty key sorts before any other, so this lands on the service's first record if it has
    // one.
    auto it = m_index.lower_bound({service, std::string()});
    return it != m_index.end() && it->first.first == service;
}

size_t RecordBook::find(const std::string& service, const std::string& key) const
{
    auto it = m_index.find({service, key});
    return it == m_index.end() ? NO_RECORD : it->second;
}

std::vector<std::string> RecordBook::services() const
{
    std::set<std::string> names;
    for (const auto& r : m_index) names.insert(r.first.first);
    return std::vector<std::string>(names.begin(), names.end());
}

std::vector<WOX::RT_Message> RecordBook::image(size_t index, int tag, bool snapshot) const
{
    const Entry& e = m_entries[index];
    const RecordDefinition& r = e.definition;
    std::vector<WOX::RT_Message> parts(r.entries.empty() ? 1 : r.entries.size());
    // A level 2 record's entries move in turn; its image keeps them as given.
    const uint64_t step = r.entries.empty() ? e.updates : 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        parts[i].set_tag(tag);
        put_fields(parts[i], r.key, fields_of(r, i), step);
        parts[i].set_response_flag(true);
    }
    parts.back().set_complete(true);
    if (snapshot) parts.back().set_close(true);
    return parts;
}

void RecordBook::append_update(std::string& stream, size_t index, int tag)
{
    Entry& e = m_entries[index];
    if (e.frames.empty()) {
        e.frames.resize(UPDATE_CYCLE);
        for (uint64_t step = 0; step < UPDATE_CYCLE; ++step) {
            WOX::RT_Message m;
            // The step's values, never the given ones: the step is offset by a cycle.
            put_fields(m, e.definition.key, fields_of(e.definition, step), step + UPDATE_CYCLE);
            append_message(e.frames[step], FRAME_DATA, m);
        }
    }
    // The counter goes up first, so the first update uses frame 1 and the twentieth uses frame 0,
    // which was built at step 20. It belongs to the record, not the tag, so subscriptions to one
    // record advance it together.
    const std::string& frame = e.frames[++e.updates % UPDATE_CYCLE];
    // append_message left the frame empty, so nothing is appended, though the counter has moved.
    if (frame.size() < FRAME_HEADER_SIZE + 4) return;  // a record too big to frame
    // The tag goes into the copy in `stream`, not into the cached frame, which serves other tags
    // as well.
    const size_t at = stream.size();
    stream += frame;
    // The body begins with the tag, big-endian.
    WOX::put_be32(reinterpret_cast<unsigned char*>(&stream[at + FRAME_HEADER_SIZE]),
                  static_cast<uint32_t>(tag));
}

}  // namespace feedsim
