// Stream transfers: single reads and writes, and the loops that complete
// them with or without an inactivity limit.
#include <zarn/private/networking_internal.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace WOX {

namespace {

// Turns the return of one transfer call into the layer's result.
int single_result(ssize_t r, int nbytes, int* count)
{
    if (r < 0) {
        const int err = sys_get_socket_errno(-1);
        *count = 0;
        return err;
    }
    *count = static_cast<int>(r);
    // Zero bytes for a nonzero request means that the stream has ended; for an empty request it is
    // the normal answer.
    if (r == 0 && nbytes != 0) return SYS_ERROR_ECLOSED;
    return 0;
}

// Has the shape of read and write: the count is returned, and a negative value leaves the reason
// in errno.
typedef ssize_t (*raw_transfer_fn)(sys_socket_t sock, char* at, size_t n);

ssize_t raw_read(sys_socket_t sock, char* at, size_t n)
{
    return ::read(sock, at, n);
}

// `at` lacks const only to fit raw_transfer_fn; the bytes are not changed.
ssize_t raw_write(sys_socket_t sock, char* at, size_t n)
{
    return ::write(sock, at, n);
}

// Moves nbytes, resuming after interruptions; for sys_read_complete and
// sys_write_complete without a limit.
int transfer_complete(raw_transfer_fn transfer, sys_socket_t sock, char* bytes, int nbytes, int* count)
{
    // Nothing to move is a success that never touches the socket, whereas the single calls refuse
    // a negative size with SYS_ERROR_EINVAL.
    if (nbytes <= 0) {
        *count = nbytes;
        return 0;
    }
    int done = 0;
    while (done < nbytes) {
        // Continues behind what has already moved: of 100 bytes, after a transfer of 60, the next
        // call starts at bytes + 60 and asks for 40.
        const ssize_t r = transfer(sock, bytes + done, static_cast<size_t>(nbytes - done));
        if (r > 0) {
            done += static_cast<int>(r);
            continue;
        }
        if (r == 0) {
            *count = done;
            return SYS_ERROR_ECLOSED;
        }
        const int err = sys_get_socket_errno(-1);
        if (err == SYS_ERROR_EINTR) {
            sys_set_socket_errno(0);
            continue;
        }
        *count = done;
        // Only an interruption is resumed. A non-blocking socket that would block therefore ends
        // here, with the bytes moved so far in *count.
        return err;
    }
    *count = nbytes;
    return 0;
}

// Unlike raw_transfer_fn, this returns the layer's result code and passes the byte count through
// *moved.
typedef int (*single_transfer_fn)(sys_socket_t sock, char* at, int n, int* moved);

int single_read(sys_socket_t sock, char* at, int n, int* moved)
{
    return sys_read(sock, at, n, moved);
}

int single_write(sys_socket_t sock, char* at, int n, int* moved)
{
    return sys_write(sock, at, n, moved);
}

// Goes through send with MSG_NOSIGNAL, so a peer that has gone away gives an error number and not
// a broken-pipe signal.
int single_send(sys_socket_t sock, char* at, int n, int* moved)
{
    return sys_write_socket(sock, at, n, moved);
}

// Waits for `event` before each single transfer; each wait may last
// max_inactivity_ms on its own.  A hang-up or an invalid descriptor also
// goes to the transfer, which reports the real error instead of a time-out.
int transfer_with_limit(single_transfer_fn transfer, short event, sys_socket_t sock, char* bytes, int nbytes,
                        int* count, int max_inactivity_ms)
{
    *count = 0;
    if (nbytes <= 0) return 0;
    int done = 0;
    int rc = 0;
    while (done < nbytes) {
        int ready = 0;
        // Interruptions are absorbed inside this wait. A limit of 0 only checks the present state,
        // and a negative one waits without end.
        rc = sys_poll1_complete(sock, event, &ready, max_inactivity_ms);
        if (rc != 0) break;
        // POLLERR needs no mention, because sys_poll1 has already widened it to include `event`.
        if (!(ready & (event | POLLHUP | POLLNVAL))) {
            rc = SYS_ERROR_ETIMEDOUT;
            break;
        }
        int moved = 0;
        rc = transfer(sock, bytes + done, nbytes - done, &moved);
        if (rc == 0) {
            // Progress starts a fresh limit: with 1000 ms, a peer that delivers one byte every 900
            // ms keeps the transfer alive however long the whole takes.
            done += moved;
        } else if (rc != SYS_ERROR_EINTR && rc != SYS_ERROR_EWOULDBLOCK) {
            // Real errors and a closed stream end the loop. After an interruption or a would-block
            // answer nothing has moved, so the loop waits again.
            break;
        }
    }
    *count = done;
    return done == nbytes ? 0 : rc;
}

}  // namespace

int sys_read(sys_socket_t sock, void* bytes, int nbytes, int* bytes_read)
{
    // Cast to size_t, a negative size would become an enormous count.
    if (nbytes < 0) {
        *bytes_read = 0;
        return SYS_ERROR_EINVAL;
    }
    return single_result(::read(sock, bytes, static_cast<size_t>(nbytes)), nbytes, bytes_read);
}

int sys_write(sys_socket_t sock, const void* bytes, int nbytes, int* bytes_written)
{
    if (nbytes < 0) {
        *bytes_written = 0;
        return SYS_ERROR_EINVAL;
    }
    return single_result(::write(sock, bytes, static_cast<size_t>(nbytes)), nbytes, bytes_written);
}

// Works on sockets only, while sys_write also takes pipes. An empty request returns 0 unless the
// socket has an error to report, and finish_connect relies on that to learn whether a connect
// succeeded.
int sys_write_socket(sys_socket_t sock, const void* bytes, int nbytes, int* bytes_written)
{
    if (nbytes < 0) {
        *bytes_written = 0;
        return SYS_ERROR_EINVAL;
    }
    return single_result(::send(sock, bytes, static_cast<size_t>(nbytes), MSG_NOSIGNAL), nbytes, bytes_written);
}

// Returns 0 only when all nbytes have arrived; if the stream ends earlier, the result is
// SYS_ERROR_ECLOSED and *bytes_read tells how much of the buffer is filled.
int sys_read_complete(sys_socket_t sock, void* bytes, int nbytes, int* bytes_read)
{
    return transfer_complete(raw_read, sock, static_cast<char*>(bytes), nbytes, bytes_read);
}

int sys_write_complete(sys_socket_t sock, const void* bytes, int nbytes, int* bytes_written)
{
    // The bytes are only read; one loop serves both directions.
    return transfer_complete(raw_write, sock, static_cast<char*>(const_cast<void*>(bytes)), nbytes, bytes_written);
}

// The limit applies to each wait for data, not to the whole read. On a time-out *bytes_read still
// counts what has arrived.
int sys_read_complete(sys_socket_t sock, void* bytes, int nbytes, int* bytes_read, int max_inactivity_ms)
{
    return transfer_with_limit(single_read, POLLIN, sock, static_cast<char*>(bytes), nbytes, bytes_read,
                               max_inactivity_ms);
}

int sys_write_complete(sys_socket_t sock, const void* bytes, int nbytes, int* bytes_written, int max_inactivity_ms)
{
    return transfer_with_limit(single_write, POLLOUT, sock, static_cast<char*>(const_cast<void*>(bytes)), nbytes,
                               bytes_written, max_inactivity_ms);
}

// The variant for sockets: same loop and limit as sys_write_complete, but each piece is sent by
// sys_write_socket.
int sys_write_socket_complete(sys_socket_t sock, const void* bytes, int nbytes, int* bytes_written,
                              int max_inactivity_ms)
{
    return transfer_with_limit(single_send, POLLOUT, sock, static_cast<char*>(const_cast<void*>(bytes)), nbytes,
                               bytes_written, max_inactivity_ms);
}

}  // namespace WOX
