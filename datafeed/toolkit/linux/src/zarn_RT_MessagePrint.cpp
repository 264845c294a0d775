/*
 * Prints a message as text for people: a header line with tag, key, error and flag marks, then the
 * error, stale and permission texts that apply, a line with count and size, and one indented line
 * per field. The table of marks drives part of the header, the message's own predicates drive the
 * rest.
 */
#include <zarn/detail/RT_Message.h>

#include <string>

namespace WOX {

namespace {

struct FlagMark {
    uint8_t bit;
    const char* mark;
};

// In the order they are printed, after ":RSP" or ":UPD".
const FlagMark kMarks[] = {
    {RT_Message::MSG_ERROR, ":ERR"},           {RT_Message::MSG_CLOSED, ":FIN"},
    {RT_Message::MSG_COMPLETE, ":CMP"},        {RT_Message::MSG_STALE, ":STL"},
    {RT_Message::MSG_PERMISSIONS_SET, ":PER"},
};

}  // namespace

std::ostream& operator<<(std::ostream& os, const RT_Message& msg)
{
    const RT_MessageRep& r = *msg.mb_rep;
    // Numbers in decimal whatever the stream's flags.
    os << "  T:" << std::to_string(msg.tag) << " K:" << r.key.c_str() << " E:" << std::to_string(msg.error)
       << " Flags"
       << (msg.is_response() ? ":RSP" : ":UPD");
    // A non-response with the error and stale bits set prints ":UPD:ERR:STL".
    for (const FlagMark& m : kMarks)
        if (msg.flags & m.bit) os << m.mark;
    if (msg.is_aggregatable()) os << ":AGB";
    if (msg.is_aggregated()) os << ":AGD";
    os << '\n';
    // c_str() ends a text at its first zero byte, though size() counts all its bytes.
    if (msg.is_error()) os << "  error desc-> " << r.rare().err_desc.c_str() << '\n';
    if (msg.is_stale()) os << "  stale reas-> " << r.rare().stale_reason.c_str() << '\n';
    if (msg.is_permissioned()) os << "  permissions-> " << r.rare().perms.c_str() << '\n';
    os << "  NumFids = " << std::to_string(msg.count()) << " Size = " << std::to_string(msg.size()) << '\n';
    for (const RT_FidField& f : msg) os << "     " << f << '\n';
    return os;
}

}  // namespace WOX
