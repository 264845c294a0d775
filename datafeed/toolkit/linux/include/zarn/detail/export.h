#ifndef ZARN_DETAIL_EXPORT_H
#define ZARN_DETAIL_EXPORT_H

// Everything is hidden by default; ZARN_API marks what leaves the shared
// library.  In an installed header (any header outside private/) every
// class with members defined in the library and every non-inline function
// and variable carries it, so that an application including the header
// links; what applications do not need is declared in a private/ header
// instead.  The installed_interface test checks this against both installed
// libraries.
#define ZARN_API __attribute__((visibility("default")))

#endif
