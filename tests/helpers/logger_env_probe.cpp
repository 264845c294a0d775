// Prints the logger's settings as the LOGGER_ environment variables left
// them at load, then resets them, calls Logger::open and prints them again.
//   logger_env_probe PORT
#include <zarn/Logger.h>
#include <zarn/PostOffice.h>
#include <zarn/private/logger_internal.h>

#include <cstdio>
#include <cstdlib>

namespace {

void print_state(const char* when)
{
    using namespace WOX;
    // The setter's return value is taken as the setting it replaced, so the flag is read by
    // switching it off and then put back; without the second call, printing would alter the state
    // being reported.
    const bool tid = Logger::log_thread_id(false);
    Logger::log_thread_id(tid);
    const bool line = Logger::log_lineno(false);
    Logger::log_lineno(line);
    std::printf("%s: level=%d flags=0x%08x limit=%zu ts=%d ms=%d tid=%d line=%d main_abc=%d\n", when,
                static_cast<int>(g_currloglevel.load()), static_cast<unsigned>(g_logDebugFlags.load()),
                Logger::get_max_size(), logger_timestamps(), logger_milli_secs(), tid, line,
                Logger::is_debug(DEB_MAIN, "abc.x"));
    // Piped output is block-buffered, so flushing gets the "load" line out before main goes on to
    // Logger::open.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace WOX;
    if (argc != 2) return 2;
    print_state("load");
    // Fixed values replace what the environment left, so a different value in the "open" line was
    // set after these calls.
    Logger::log_level(ZARN_LOG_ALL);
    Logger::clear_debug();
    Logger::set_max_size(40000000);
    Logger::log_timestamps(true, false);
    Logger::log_thread_id(false);
    Logger::log_lineno(true);
    // The cast keeps the low 16 bits, so 65537 becomes port 1, and non-numeric text gives 0.
    PostOffice::set_listen_address(0xE0004C1E, static_cast<unsigned short>(std::atoi(argv[1])));
    if (Logger::open("stderr", false) != 0) return 1;
    print_state("open");
    return 0;
}
