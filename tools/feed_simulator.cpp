// feed_simulator: a feed server stand-in on 127.0.0.1 for samples and
// benchmarks.  The first line on stdout is the listening port alone.
//
//   feed_simulator [--port N] [--records FILE | --generate N [--fields N]]
//                  [--service NAME] [--rate UPDATES_PER_S] [--compress]
//                  [--user NAME --password TEXT] [--token TEXT]... [--run-time SECONDS]
//
// Commands on stdin, one a line: "stats", "ka", "reconnect SECONDS",
// "kill [CODE [REASON]]", "drop", "stall", "resume", "rate N",
// "compress on|off", "quit".  It stops at "quit", SIGINT, SIGTERM or when
// the run time (0: none) is over.

#include "FeedSimulator.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// The handler only sets this flag, which is about all a signal handler may portably do; the main
// loop checks it on each pass.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int)
{
    g_stop = 1;
}

struct Options {
    int port = 0;
    std::string records;
    long generate = 0;
    long fields = 10;
    std::string service;  // of generated records ("SIM" when not given) and the default service
    double rate = 0;
    bool compress = false;
    feedsim::LoginConfig login;
    double run_time = 0;
};

// Returns the exit status, so parse can report an error and return in one statement.
int usage(const char* why)
{
    std::fprintf(stderr,
                 "feed_simulator: %s\n"
                 "usage: feed_simulator [--port N] [--records FILE | --generate N [--fields N]]\n"
                 "       [--service NAME] [--rate UPDATES_PER_S] [--compress] [--user NAME --password TEXT]\n"
                 "       [--token TEXT]... [--run-time SECONDS]\n",
                 why);
    return 2;
}

// The whole text must be a number within lo and hi, so "80x" and an empty text fail. The range
// test is written as a negation so that NaN fails too. On failure *out keeps its value.
bool number(const char* text, double lo, double hi, double* out)
{
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= lo && v <= hi)) return false;
    *out = v;
    return true;
}

// 0 when the options were read, else the exit status.
int parse(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The one option without a value, so it is handled before the check that a value follows.
        if (a == "--compress") {
            o->compress = true;
            continue;
        }
        if (i + 1 >= argc) return usage(("missing value after " + a).c_str());
        const char* v = argv[++i];
        double d = 0;
        // A value that fails its check falls through the whole chain to the last else: "--port
        // 70000" ends up there as a bad option or value. Fractions are cut off for the integer
        // options.
        if (a == "--port" && number(v, 0, 65535, &d))
            o->port = int(d);
        else if (a == "--records")
            o->records = v;
        else if (a == "--generate" && number(v, 0, 10000000, &d))
            o->generate = long(d);
        else if (a == "--fields" && number(v, 0, 64, &d))
            o->fields = long(d);
        else if (a == "--service" && *v)
            o->service = v;
        else if (a == "--rate" && number(v, 0, 1e9, &d))
            o->rate = d;
        else if (a == "--user")
            o->login.user = v;
        else if (a == "--password")
            o->login.password = v;
        else if (a == "--token")
            o->login.tokens.insert(v);
        else if (a == "--run-time" && number(v, 0, 1e9, &d))
            o->run_time = d;
        else
            return usage(("bad option or value: " + a + " " + v).c_str());
    }
    return 0;
}

void print_stats(const feedsim::FeedSimulator& sim)
{
    const feedsim::Observed o = sim.observed();
    size_t accepted_logins = 0;
    // Each verdict's flag adds 0 or 1, so the output shows accepted logins out of all judged ones.
    for (const auto& v : o.logins) accepted_logins += v.accepted;
    std::printf(
        "connections %zu live %zu logins %zu/%zu frames-in %zu updates %llu bytes-in %llu bytes-out %llu\n",
        o.accepted, o.live, accepted_logins, o.logins.size(), o.frames.size(),
        static_cast<unsigned long long>(o.updates_sent), static_cast<unsigned long long>(o.bytes_read),
        static_cast<unsigned long long>(o.bytes_written));
    std::fflush(stdout);
}

// False for "quit".
bool command(feedsim::FeedSimulator& sim, const std::string& line)
{
    std::istringstream in(line);
    std::string word;
    // A blank line is not an error and keeps the program running.
    if (!(in >> word)) return true;
    if (word == "quit") return false;
    if (word == "stats")
        print_stats(sim);
    else if (word == "ka")
        sim.send_keepalive_request();
    else if (word == "drop")
        sim.drop();
    else if (word == "stall")
        sim.stall(true);
    else if (word == "resume")
        sim.stall(false);
    else if (word == "reconnect") {
        // A missing or unreadable number leaves 0, here and in the commands below.
        int wait = 0;
        in >> wait;
        sim.send_reconnect(wait);
    } else if (word == "kill") {
        int code = 0;
        std::string reason;
        in >> code;
        // Skips the blanks after the code and takes the rest of the line, inner spaces included:
        // "kill 5 going down" gives code 5 and reason "going down". A bare "kill" gives 0 and an
        // empty reason.
        std::getline(in >> std::ws, reason);
        sim.send_kill(code, reason);
    } else if (word == "rate") {
        double rate = 0;
        in >> rate;
        sim.set_update_rate(rate);
    } else if (word == "compress") {
        std::string on;
        in >> on;
        // Any word but "on", or none at all, switches compression off.
        sim.set_compression(on == "on");
    } else {
        std::fprintf(stderr, "feed_simulator: unknown command: %s\n", word.c_str());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    if (int r = parse(argc, argv, &o)) return r;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    // Without this, writing to a pipe or socket whose reader has gone could end the process
    // instead of returning an error.
    std::signal(SIGPIPE, SIG_IGN);

    feedsim::FeedSimulator sim(o.login);
    std::string error;
    if (!o.records.empty() && !sim.load_records(o.records, &error)) {
        std::fprintf(stderr, "feed_simulator: %s\n", error.c_str());
        return 1;
    }
    if (o.generate > 0) {
        // Stored in the options because set_services below needs the same name as the default
        // service.
        if (o.service.empty()) o.service = "SIM";
        sim.generate_records(o.service, size_t(o.generate), size_t(o.fields));
    }
    sim.set_services({}, o.service);  // none given: the first service with records
    sim.set_compression(o.compress);
    sim.set_update_rate(o.rate);
    // Records, services and rates are set before the start, so the first client already finds
    // them. A nonzero result is treated as an errno value.
    if (int e = sim.start(uint16_t(o.port))) {
        std::fprintf(stderr, "feed_simulator: cannot listen on 127.0.0.1:%d: %s\n", o.port, std::strerror(e));
        return 1;
    }
    std::printf("%u\n", unsigned(sim.port()));
    // Stdout is usually fully buffered on a pipe, so a parent process waiting for the port would
    // otherwise not see it yet.
    std::fflush(stdout);

    // Counted from here, so loading or generating records does not use up the run time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.run_time);
    bool stdin_open = true;
    std::string pending;
    while (!g_stop && (o.run_time <= 0 || std::chrono::steady_clock::now() < deadline)) {
        pollfd p = {STDIN_FILENO, POLLIN, 0};
        // The 200 ms timeout bounds how long a stop signal or the deadline can go unnoticed. Once
        // stdin has ended, poll would report it at once every time, so the loop sleeps for the
        // same span instead of spinning.
        if (!stdin_open || ::poll(&p, 1, 200) <= 0) {
            if (!stdin_open) ::usleep(200 * 1000);
            continue;
        }
        char buf[512];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            // The end of stdin only ends the commands; the server runs on until a signal or the
            // deadline.
            stdin_open = false;
            continue;
        }
        pending.append(buf, size_t(n));
        // A read can end in the middle of a line, so the remainder stays in pending: "sta" runs
        // nothing, and "ts\nka\n" then completes "stats" and "ka". A last line without a newline
        // is not run.
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
            if (!command(sim, pending.substr(0, nl))) g_stop = 1;
    }
    sim.stop();
    return 0;
}
