#ifndef ZARN_PRIVATE_PO_SUBSCRIPTIONS_H
#define ZARN_PRIVATE_PO_SUBSCRIPTIONS_H

#include <zarn/PostOffice.h>
#include <zarn/private/id_list.h>
#include <zarn/private/po_datagram.h>

#include <string>

// The post office's subscriptions and the answers built from them, apart
// from sockets and threads.  Not thread-safe: the post office uses them under
// zarn_global_lock_r.
namespace WOX {
namespace po {

struct SubEntry {
    unsigned int sid;
    std::string subject;  // pattern, upper-cased when registered
    std::string help;
    PostOffice::MessageCB cb;
    void* closure;
    bool mtsafe;
    bool sends_reply;
};

// One delivery of one datagram to one subscription.
struct Callback {
    unsigned int sid;
    PostOffice::MessageCB cb;
    void* closure;
    std::string from;
    std::string subj;
    std::string body;

    void run() const { cb(sid, from, subj, body, closure); }
};

// Subscriptions in the order they were made, with dense ids (IdList).
class SubscriptionTable {
public:
    typedef IdList<SubEntry>::List List;

    // Upper-cases the pattern; returns the id.
    unsigned int add(const std::string& subj, const std::string& help, PostOffice::MessageCB cb, void* closure,
                     bool sends_reply, bool mtsafe);
    // false for an id never handed out or already freed.
    bool remove(unsigned int sid) { return m_subs.remove(sid); }

    const List& entries() const { return m_subs.entries(); }
    bool empty() const { return m_subs.empty(); }

private:
    IdList<SubEntry> m_subs;
};

// Answer to an internal subject ("_HELP", "_HEARTBEAT", anything else).
// *unknown is set when the subject has no handler (the caller also warns
// with the answer text).
std::string internal_answer(const Message& m, const std::string& app_name, int pid, const SubscriptionTable& subs,
                            bool* unknown);

// The INFO line that "_HELP" writes for one subscription.
std::string help_log_line(const SubEntry& e);

}  // namespace po
}  // namespace WOX

#endif
