#ifndef ZARN_TESTS_LEVEL2_FIXTURES_H
#define ZARN_TESTS_LEVEL2_FIXTURES_H

// Level 2 entries written in a few words, and what an application's message
// callback saw of them: each delivery as one short text, the order code
// followed by what the level 2 filter wrote, "B1 b0" (bid position 0),
// "A1 a2" (ask position 2), "B1 D b0" (removed from bid position 0),
// "stale".

#include <zarn/detail/RT_Message.h>
#include <zarn/detail/RT_Record.h>

#include "record_fixtures.h"

#include <string>
#include <utility>
#include <vector>

namespace zarn_test {

typedef std::vector<std::pair<int, std::string>> Entry;

inline Entry bid(const std::string& code, const std::string& price, const std::string& size)
{
    return {{520, code}, {100, price}, {104, size}};
}
inline Entry ask(const std::string& code, const std::string& price, const std::string& size)
{
    return {{520, code}, {200, price}, {204, size}};
}
// An entry sent with an action ("U"): a size of 0 then removes it.
inline Entry as_update(Entry e)
{
    e.insert(e.begin(), {1, "U"});
    return e;
}
inline Entry removal(const std::string& code)
{
    return {{1, "D"}, {520, code}};
}

// A message of server subscription `tag` carrying one entry.
inline WOX::RT_Message entry_message(int tag, const std::string& key, const Entry& e)
{
    WOX::RT_Message m = message(key, e);
    m.set_tag(tag);
    return m;
}
// One message of an image: the last one is complete.
inline WOX::RT_Message image_part(int tag, const std::string& key, const Entry& e, bool last)
{
    WOX::RT_Message m = entry_message(tag, key, e);
    m.set_response_flag(true);
    m.set_complete(last);
    return m;
}

inline std::string describe(const WOX::RT_Message& m)
{
    if (m.is_stale()) return "stale";
    std::string d = value_of(m, 520);
    if (value_of(m, 1) == "D") d += " D";
    if (m.exists(150)) d += " b" + value_of(m, 150);
    if (m.exists(250)) d += " a" + value_of(m, 250);
    return d;
}

// Every delivery of a client subscription: its client tag and the text.
struct Level2Log {
    std::vector<std::pair<int, std::string>> seen;
    // The record handed over holds the positions too.
    std::vector<std::string> record_mismatches;

    static void record(int tag, const WOX::RT_Message* msg, const WOX::RT_Record* rec, void* closure)
    {
        auto* self = static_cast<Level2Log*>(closure);
        self->seen.emplace_back(tag, describe(*msg));
        for (int fid : {150, 250})
            if (!msg->is_stale() && msg->exists(fid) && value_of(*msg, fid) != value_of(*rec, fid))
                self->record_mismatches.push_back(describe(*msg));
    }
    // The texts delivered to client `tag`, in order.
    std::vector<std::string> of(int tag) const
    {
        std::vector<std::string> out;
        for (const auto& s : seen)
            if (s.first == tag) out.push_back(s.second);
        return out;
    }
};

}  // namespace zarn_test

#endif
