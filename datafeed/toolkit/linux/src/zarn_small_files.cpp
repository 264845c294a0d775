/*
 * Replaces a whole file through a temporary one renamed over it, and reads a file up to a size
 * limit. Both return 0 or an error number, or -1 when errno gives none.
 */
#include <zarn/private/small_files.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace WOX {

namespace {

// Callers take 0 for success, so a failure that left errno at 0 becomes -1.
int last_error() { return errno != 0 ? errno : -1; }

// Writes all of [data, data + size) to fd, going on after interruptions.
int write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        // A write may take only part: 4096 of 10000 bytes leaves 5904 for the next round.
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

int replace_file(const std::string& path, const std::string& content)
{
    // The temporary name extends the path, so both lie in one directory and the rename stays
    // within it. mkstemp writes into this buffer.
    std::vector<char> tmp_name(path.begin(), path.end());
    static const char suffix[] = ".tmpXXXXXX";
    tmp_name.insert(tmp_name.end(), suffix, suffix + sizeof(suffix));  // with the NUL
    errno = 0;
    const int fd = ::mkstemp(tmp_name.data());  // mode 0600 whatever the umask
    if (fd < 0) return last_error();
    int rc = write_all(fd, content.data(), content.size());
    // Synced before the rename, so that the path does not come to name content not yet on disk.
    if (rc == 0 && ::fsync(fd) != 0) rc = last_error();
    // Closed even after a failure, whose error is kept.
    if (::close(fd) != 0 && rc == 0) rc = last_error();
    if (rc == 0 && std::rename(tmp_name.data(), path.c_str()) != 0) rc = last_error();
    if (rc != 0) ::unlink(tmp_name.data());
    return rc;
}

int read_small_file(const std::string& path, size_t max_size, std::string* content)
{
    content->clear();
    errno = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return last_error();
    int rc = 0;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR) continue;
            rc = last_error();
            break;
        }
        if (n == 0) break;
        // Checked before appending: with a limit of 10, 10 bytes pass and 11 give EFBIG.
        if (content->size() + static_cast<size_t>(n) > max_size) {
            rc = EFBIG;
            break;
        }
        content->append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    // A failed read leaves no partial content.
    if (rc != 0) content->clear();
    return rc;
}

}  // namespace WOX
