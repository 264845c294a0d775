#ifndef ZARN_TESTS_SIM_CLIENT_H
#define ZARN_TESTS_SIM_CLIENT_H

// A bare feed client for the simulator's own tests: a blocking socket on
// 127.0.0.1, frames out as plain chunks, frames in through the simulator's
// chunk reader.  Every wait is bounded.

#include <loopback.h>

#include "chunk_codec.h"
#include "frame_codec.h"

#include <zarn/detail/RT_Message.h>
#include <zarn/detail/RT_Request.h>

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace zarn_test {

class SimClient {
public:
    explicit SimClient(unsigned short port) : fd(connect_loopback(port)) {}

    // The next complete frame, waiting at most timeout_ms; false on time-out
    // or when the server closed the connection.
    bool next_frame(feedsim::Frame* f, int timeout_ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!feedsim::take_frame(stream, f)) {
            if (!read_some(deadline)) return false;
        }
        return true;
    }

    // The next "R" or "C" frame decoded; false for anything else.
    bool next_message(char* type, WOX::RT_Message* m, int timeout_ms = 2000)
    {
        feedsim::Frame f;
        if (!next_frame(&f, timeout_ms)) return false;
        *type = f.type;
        return (f.type == 'R' || f.type == 'C') &&
               m->deserialize(f.body.data(), unsigned(f.body.size())) == WOX::RT_NO_ERROR;
    }

    // True once the server closed the connection, within timeout_ms.
    bool closed_by_server(int timeout_ms)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (read_some(deadline)) {}
        return eof;
    }

    void send_frame(char type, const std::string& body)
    {
        std::string stream_bytes, wire;
        feedsim::append_frame(stream_bytes, type, body.data(), body.size());
        feedsim::append_chunks(wire, stream_bytes.data(), stream_bytes.size(), false);
        send_raw(wire);
    }

    void send_request(const WOX::RT_RequestRep& r)
    {
        std::string body(r.size(), '\0');
        unsigned n = 0;
        r.serialize(&body[0], &n);
        body.resize(n);
        send_frame(r.is_extended_req() ? 'V' : 'Q', body);
    }

    void send_control(const WOX::RT_Message& m)
    {
        std::string body(m.size(), '\0');
        unsigned n = 0;
        m.serialize(&body[0], &n);
        body.resize(n);
        send_frame('C', body);
    }

    void send_raw(const std::string& wire) { send_all(fd.get(), wire); }

    void send_token_login(const std::string& token)
    {
        WOX::RT_RequestRep login;
        login.tag = 3;
        login.type = WOX::RT_Request::REQUEST_TYPE_LOGIN;
        login.service = "LOGIN";
        login.auth_token = token;
        send_request(login);
    }

    // Reads the init message and logs in with a token; the answer in *answer.
    bool token_login(const std::string& token, WOX::RT_Message* answer)
    {
        char type = 0;
        WOX::RT_Message init;
        if (!next_message(&type, &init) || type != 'R') return false;
        send_token_login(token);
        return next_message(&type, answer) && type == 'R';
    }

    Fd fd;
    feedsim::ChunkReader chunks;
    std::string stream;
    std::vector<size_t> read_sizes;  // the size of every read that brought bytes
    bool eof = false;
    int read_error = 0;  // errno of the read that ended the stream, 0 for an orderly end

private:
    bool read_some(std::chrono::steady_clock::time_point deadline)
    {
        if (eof || fd.get() < 0) return false;
        const int left = ms_left(deadline);
        pollfd p = {fd.get(), POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0) return false;
        char buf[65536];
        const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
        if (n <= 0) {
            read_error = n < 0 ? errno : 0;
            eof = true;
            return false;
        }
        read_sizes.push_back(size_t(n));
        return chunks.feed(buf, size_t(n), stream) == feedsim::ChunkReader::OK;
    }
};

}  // namespace zarn_test

#endif
