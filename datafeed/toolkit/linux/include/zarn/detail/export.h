#ifndef ZARN_DETAIL_EXPORT_H
#define ZARN_DETAIL_EXPORT_H

// Everything is hidden by default; ZARN_API marks what leaves the shared
// library (classes, functions and variables of the public interface).
#define ZARN_API __attribute__((visibility("default")))

#endif
