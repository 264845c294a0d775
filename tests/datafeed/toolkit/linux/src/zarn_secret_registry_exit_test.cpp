// ctest-labels: threads
#include <zarn/Logger.h>
#include <zarn/private/secret_registry.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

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
[[noreturn]] void run_child()
{
    Logger::log_level(ZARN_LOG_ALL);
    register_on_another_thread(kEarlier);
    log_line("before exit: " + kEarlier + "\n");
    std::atexit(log_at_exit);
    std::exit(0);
}

const char kChildVariable[] = "ZARN_SECRET_EXIT_CHILD";

// This test's own program, run afresh as the child (a fork would carry the
// sanitizers' threads along); returns its standard error and exit status.
std::string run_as_child(int* status)
{
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<std::string> env = {std::string(kChildVariable) + "=1"};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=SecretRegistryExit.*";
    char* argv[] = {&program[0], &filter[0], nullptr};
    pid_t child = -1;
    const int rc = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string log;
    char buffer[4096];
    for (ssize_t n; rc == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;) log.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    if (rc != 0 || waitpid(child, status, 0) != child) return "spawn failed";
    return log;
}

TEST(SecretRegistryExit, AnExitHandlerLogsMaskedAfterAnotherThreadRegistered)
{
    if (std::getenv(kChildVariable)) run_child();
    int status = -1;
    const std::string log = run_as_child(&status);
    // A sanitizer's report of freed memory ends the child with a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << log;
    EXPECT_NE(std::string::npos, log.find("before exit: ****\n")) << log;
    EXPECT_NE(std::string::npos, log.find("at exit: **** ****\n")) << log;
    EXPECT_EQ(std::string::npos, log.find(kEarlier)) << log;
    EXPECT_EQ(std::string::npos, log.find(kLater)) << log;
}

}  // namespace
