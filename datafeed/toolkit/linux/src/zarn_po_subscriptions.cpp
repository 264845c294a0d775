/*
 * Stores subscriptions to message subjects and builds the texts that describe them, for the log
 * and for the built-in subjects _HELP and _HEARTBEAT.
 */
#include <zarn/private/po_subscriptions.h>
#include <zarn/utils/string.h>

namespace WOX {
namespace po {

namespace {

// Left-justified in width columns; a longer text is kept whole.
std::string padded(const std::string& s, size_t width)
{
    // The size test must come first: width - s.size() is unsigned and would wrap for a longer
    // text.
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string flags_text(const SubEntry& e)
{
    return std::string(" <reply: ") + (e.sends_reply ? "true" : "false") + " mt: " + (e.mtsafe ? "true>" : "false>");
}

}  // namespace

unsigned int SubscriptionTable::add(const std::string& subj, const std::string& help, PostOffice::MessageCB cb,
                                    void* closure, bool sends_reply, bool mtsafe)
{
    // Upper case here matches what normalize_received() does to an incoming subject, so the
    // sender's spelling does not matter.
    return m_subs.add(SubEntry{0, to_upper(subj), help, cb, closure, mtsafe, sends_reply});
}

std::string help_log_line(const SubEntry& e)
{
    return "PO:" + padded(e.subject, 15) + flags_text(e) + "\n";
}

std::string internal_answer(const Message& m, const std::string& app_name, int pid, const SubscriptionTable& subs,
                            bool* unknown)
{
    *unknown = false;
    // The built-in names are compared exactly, so m.subject must already be in upper case.
    if (m.subject == "_HELP") {
        std::string out = "Application [" + app_name + "] with pid [" + std::to_string(pid) +
                          "] subscribed to subjects: \n";
        for (const SubEntry& e : subs.entries()) out += padded(e.subject, 20) + flags_text(e) + "\n" + e.help + "\n";
        return out;
    }
    if (m.subject == "_HEARTBEAT") return "I am alive\n";
    *unknown = true;
    // An unknown subject still gets a text to return; *unknown is what tells the caller that it is
    // no real answer.
    return "PO: Unknown internal message: " + m.subject + "," + m.body + " from " + m.src_pid + ":" + m.src_app + "\n";
}

}  // namespace po
}  // namespace WOX
