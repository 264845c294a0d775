#ifndef ZARN_PRIVATE_ASCII_SPACE_H
#define ZARN_PRIVATE_ASCII_SPACE_H

// White space as isspace sees it in the "C" locale: blank, \t, \n, \v, \f
// and \r.  Number reads use it on every field value: no call into the C
// library, and the same answer whatever locale the application has set
// (no locale the library runs under counts a byte above 127 as space).
// A pure function: any thread.
namespace WOX {

inline bool is_ascii_space(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace WOX

#endif
