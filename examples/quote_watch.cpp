// quote_watch: a small feed application in C++.
//
// It connects to a feed server, subscribes to a few records, and prints
// every image (the first full answer of a record) and every update as it
// arrives, together with the connection's events.  It stops on Ctrl-C
// (SIGINT), SIGTERM, or after the number of seconds given.
//
//   quote_watch [-s SERVER] [-S SERVICE] [-t SECONDS] KEY...
//
//   SERVER   a connection string, e.g. "user:password@127.0.0.1:6681";
//            several servers are tried in turn when separated by "|"
//   SERVICE  the service of the records (default: the server's default)
//   SECONDS  run time; 0 (the default) runs until a signal
//
// Build it against the installed library with the CMake package or
// pkg-config (see README.md).
#include <zarn/rt_api.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "sample_text.h"

using namespace WOX;

namespace {

// Set by the signal handler, read by the dispatch loop.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

// What the callbacks share.  Every callback runs on the thread that calls
// dispatch(), so no lock is needed here.
struct Watch {
    std::set<int> stale_tags;  // records whose image went stale and has not recovered
    unsigned long images = 0, updates = 0;
};

// Prints "FID=value" for each field of a message.
void print_fields(const RT_Message& msg)
{
    for (int i = 0; i < msg.count(); ++i) {
        int fid = 0, len = 0;
        const char* value = msg.get_by_idx(i, &fid, &len);
        std::printf(" %d=%.*s", fid, len, value);
    }
    std::printf("\n");
}

// Called for each message of a subscription: the message that arrived and
// the record's image after it was applied.  Both belong to the library and
// are valid only during the call; copy what you want to keep.
void on_message(int tag, const RT_Message* msg, const RT_Record* rec, void* closure)
{
    Watch& w = *static_cast<Watch*>(closure);
    int key_len = 0;
    const char* key = msg->get_key(&key_len);
    if (msg->is_error()) {
        int len = 0;
        const char* why = msg->get_error_description(&len);
        std::printf("ERROR %.*s %d %.*s\n", key_len, key, msg->get_error(), len, why ? why : "");
    } else if (msg->is_stale()) {
        // The connection or the service went away: the image is out of date
        // until the library has subscribed again and a fresh image arrives.
        int len = 0;
        const char* why = msg->get_stale_reason(&len);
        std::printf("STALE %.*s (%.*s)\n", key_len, key, len, why ? why : "");
        w.stale_tags.insert(tag);
    } else if (msg->is_response()) {
        if (w.stale_tags.erase(tag)) std::printf("RECOVERED %.*s\n", key_len, key);
        ++w.images;
        std::printf("IMAGE %.*s fields=%d:", key_len, key, rec->count());
        print_fields(*msg);
    } else {
        ++w.updates;
        std::printf("UPDATE %.*s:", key_len, key);
        print_fields(*msg);
    }
    std::fflush(stdout);
}

// Called for each connection event.  The library reconnects and subscribes
// again by itself; the application only learns what happened.
void on_control(bool connected, const RT_Message* msg, void*)
{
    int key_len = 0, len = 0;
    const char* key = msg->get_key(&key_len);
    const char* text = msg->get_error_description(&len);
    std::printf("EVENT %.*s connected=%d", key_len, key, connected ? 1 : 0);
    if (msg->get_error() != 0) std::printf(" error=%d %.*s", msg->get_error(), len, text ? text : "");
    std::printf("\n");
    std::fflush(stdout);
}

int usage()
{
    std::fprintf(stderr, "usage: quote_watch [-s SERVER] [-S SERVICE] [-t SECONDS] KEY...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* server = "127.0.0.1:6681";
    const char* service = "";
    double seconds = 0;
    std::vector<const char*> keys;
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (!std::strcmp(argv[i], "-s") && has_value)
            server = argv[++i];
        else if (!std::strcmp(argv[i], "-S") && has_value)
            service = argv[++i];
        else if (!std::strcmp(argv[i], "-t") && has_value)
            seconds = std::atof(argv[++i]);
        else if (argv[i][0] == '-')
            return usage();
        else
            keys.push_back(argv[i]);
    }
    if (keys.empty()) return usage();

    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    // A consumer reads its settings from a configuration file; a file that
    // does not exist leaves the defaults.
    RT_Consumer consumer("etc/woxrt.cfg");
    Watch watch;
    consumer.set_connection_ctrl_cb(on_control, &watch, nullptr);
    rt_errno err = consumer.set_connection_info(server);
    if (err != RT_NO_ERROR) {
        char shown[512];
        std::fprintf(stderr, "bad server \"%s\": %s (%d)\n",
                     shown_server(shown, sizeof shown, server), error_text(err), err);
        return 1;
    }

    // Connect and log in before going on.  The two texts name the interface
    // this application was built for; the library refuses others.  With
    // true as the first argument connect returns at once and the
    // "CONNECTED" event tells when the line is up.
    err = consumer.connect(false, "2.5", "gcc9a_x86_linux64");
    if (err != RT_NO_ERROR) {
        char shown[512];
        std::fprintf(stderr, "cannot connect to %s: %s (%d)\n",
                     shown_server(shown, sizeof shown, server), error_text(err), err);
        return 1;
    }
    std::printf("connected to %s\n", consumer.get_connected_host());

    // One subscription per key.  The tag names it in callbacks and cancels.
    for (const char* key : keys) {
        int tag = 0;
        err = consumer.request(RT_Request(RT_Request::REQUEST_TYPE_WATCH, service, key, "", ""), on_message,
                               &watch, &tag);
        if (err != RT_NO_ERROR) std::fprintf(stderr, "request %s: %s (%d)\n", key, error_text(err), err);
    }

    // The application's loop: dispatch() delivers what arrived, on this
    // thread, waiting at most 200 ms, so the loop notices a signal or the
    // end of its run time quickly.  It returns RT_E_NO_CONN while the
    // library reconnects; that is no reason to stop.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (!g_stop && (seconds <= 0 || Clock::now() < end)) {
        err = consumer.dispatch(200);
        if (err == RT_E_SHUTDOWN) break;
    }

    // Leaving: close the connection; the consumer's destructor would too.
    consumer.disconnect(false);
    std::printf("done: %lu images, %lu updates\n", watch.images, watch.updates);
    return 0;
}
