#ifndef FEEDSIM_RECORD_BOOK_H
#define FEEDSIM_RECORD_BOOK_H

// The records a simulated feed server publishes, by service and key, with
// their current field values; it makes the images that answer requests and
// the updates that stream afterwards.  Every update carries all of the
// record's fields, numbers moved a little, texts as they are.  Not
// thread-safe: the simulator's own thread owns its book.

#include <zarn/detail/RT_Message.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace feedsim {

typedef std::vector<std::pair<int, std::string>> FieldList;  // FID and value, in order

struct RecordDefinition {
    std::string service;
    std::string key;
    FieldList fields;
    // A level 2 record: one order-book entry each (order code, side, price,
    // size...).  Its image is one message per entry, and each update carries
    // one entry; `fields` is then not sent.
    std::vector<FieldList> entries;
};

class RecordBook {
public:
    static constexpr size_t NO_RECORD = size_t(-1);

    // Adds the record, or replaces the one with the same service and key
    // (which keeps its index).
    void add(const RecordDefinition& definition);
    // `count` records "SYM00000", "SYM00001", ... of `service`, each with
    // `fields` fields (at most 64) of prices, sizes and a name.
    void generate(const std::string& service, size_t count, size_t fields = 10);
    static std::string generated_key(size_t index);
    // One record per line: "SERVICE KEY FID=VALUE FID=VALUE ..." (values
    // without blanks); blank lines and lines starting with "#" are skipped.
    // False with the line's number and reason in *error for a bad line or
    // an unreadable file; the records before it are kept.
    bool load(const std::string& path, std::string* error);
    bool parse_line(const std::string& line, RecordDefinition* out, std::string* error) const;

    bool has_service(const std::string& service) const;
    // The record's index, stable for the book's life, or NO_RECORD.
    size_t find(const std::string& service, const std::string& key) const;
    const RecordDefinition& definition(size_t index) const { return m_entries[index].definition; }
    std::vector<std::string> services() const;
    size_t size() const { return m_entries.size(); }

    // The full image for a request with this tag: one message, or one per
    // entry of a level 2 record, each with MSG_INITIAL; the last one also
    // MSG_COMPLETE, and MSG_CLOSED too for a snapshot.  A record that is
    // not level 2 shows the values of its last update (the given ones
    // before the first).
    std::vector<WOX::RT_Message> image(size_t index, int tag, bool snapshot) const;
    // Appends the record's next update (no flags) for the subscription
    // `tag`, framed as an "R" message; a level 2 record's updates take its
    // entries in turn.  Updates repeat every UPDATE_CYCLE
    // steps, so their frames are made once and only the tag is written.
    void append_update(std::string& stream, size_t index, int tag);
    static constexpr uint64_t UPDATE_CYCLE = 20;

private:
    struct Entry {
        RecordDefinition definition;
        uint64_t updates = 0;
        std::vector<std::string> frames;  // one framed update per step of the cycle, tag 0
    };
    std::vector<Entry> m_entries;
    std::map<std::pair<std::string, std::string>, size_t> m_index;
};

// A value moved for the step-th update: a number (decimals kept) runs a
// saw-tooth of UPDATE_CYCLE steps around its starting value, by its last
// digit; other texts stay.
std::string moved_value(const std::string& start, uint64_t step);

}  // namespace feedsim

#endif
