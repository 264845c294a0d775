// ctest-labels: threads
#include <zarn/Logger.h>
#include <zarn/private/secret_registry.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

using namespace WOX;

namespace {

const std::string kEarlier = "Earl1erSekr3t";
const std::string kLater = "Lat3rSekr3tZq";

void log_line(const std::string& text)
{
    Logger::log_info_p(__FILE__, __LINE__, text.data(), text.size());
}

void register_on_another_thread(const std::string& password)
{
    std::thread([&password] { secret_registry::add_password(password); }).join();
}

// Runs after the exiting thread's own thread-locals are gone, as an
// application's exit handler does.
void log_at_exit()
{
    register_on_another_thread(kLater);
    log_line("at exit: " + kEarlier + " " + kLater + "\n");
}

// The child's whole life: it masks a line, so whatever it keeps for that
// is in place, and exits through a handler that logs after another thread
// registered a password.
[[noreturn]] void run_child(int out)
{
    dup2(out, STDERR_FILENO);
    close(out);
    Logger::log_level(ZARN_LOG_ALL);
    register_on_another_thread(kEarlier);
    log_line("before exit: " + kEarlier + "\n");
    std::atexit(log_at_exit);
    std::exit(0);
}

TEST(SecretRegistryExit, AnExitHandlerLogsMaskedAfterAnotherThreadRegistered)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        close(fds[0]);
        run_child(fds[1]);
    }
    close(fds[1]);
    std::string log;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) log.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // A sanitizer's report of freed memory ends the child with a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << log;
    EXPECT_NE(std::string::npos, log.find("before exit: ****\n")) << log;
    EXPECT_NE(std::string::npos, log.find("at exit: **** ****\n")) << log;
    EXPECT_EQ(std::string::npos, log.find(kEarlier)) << log;
    EXPECT_EQ(std::string::npos, log.find(kLater)) << log;
}

}  // namespace
