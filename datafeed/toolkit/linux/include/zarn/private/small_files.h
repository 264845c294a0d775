#ifndef ZARN_PRIVATE_SMALL_FILES_H
#define ZARN_PRIVATE_SMALL_FILES_H

#include <cstddef>
#include <string>

// Whole-file reads and writes of the library's own small state files (the
// passcode counter and session files).  No lock and no state: callers that
// share a file coordinate among themselves.  Results are 0 or the system
// error number (-1 when the system gave none).
namespace WOX {

// Replaces path's content with content so that a reader, or a crash, sees
// either the old file or the new one whole: the bytes go to a temporary file
// in the same folder, created with mode 0600, flushed to disk and renamed
// over path.  The new file has mode 0600 whatever the old one had.  On
// failure the temporary file is removed and path is left as it was.
int replace_file(const std::string& path, const std::string& content);

// Reads the whole of path into *content (emptied first).  A file of more than
// max_size bytes is not read: EFBIG (27), *content empty.
int read_small_file(const std::string& path, size_t max_size, std::string* content);

}  // namespace WOX

#endif
