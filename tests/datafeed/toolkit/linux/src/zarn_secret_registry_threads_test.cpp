// ctest-labels: threads
#include <zarn/Logger.h>
#include <zarn/private/secret_registry.h>
#include <zarn/utils/ostream.h>

#include "log_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace WOX;
using namespace zarn_test;

namespace {

std::string password_of(int thread, int round)
{
    return "Thr" + std::to_string(thread) + "Pw" + std::to_string(round) + "Zq9x";
}

// Threads register passwords while they and others write lines and dumps
// holding them: a line written after its password was registered never
// shows it, whatever the other threads register meanwhile.
TEST(SecretRegistryThreads, PasswordsRegisteredOnAnyThreadAreMaskedInLinesOfEveryThread)
{
    const int kThreads = 4;
    const int kRounds = 200;
    LogFile log;
    Logger::log_level(ZARN_LOG_ALL);
    std::atomic<int> unmasked{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &unmasked] {
            for (int r = 0; r < kRounds; ++r) {
                const std::string password = password_of(t, r);
                secret_registry::add_password(password);
                const std::string line = "round " + std::to_string(r) + " pw=" + password + "\n";
                Logger::log_info_p(__FILE__, __LINE__, line.data(), line.size());
                std::ostringstream dump;
                dump << hex_dump(line.data(), line.size(), 0, 4294967295u);
                std::string masked;
                if (!secret_registry::mask_text(line.data(), line.size(), &masked) ||
                    masked.find(password) != std::string::npos || dump.str().find("pw=Thr") != std::string::npos)
                    ++unmasked;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(0, unmasked.load());
    const std::string text = log.text();
    EXPECT_EQ(std::string::npos, text.find("pw=Thr")) << text.substr(0, 2000);
    EXPECT_EQ(static_cast<size_t>(kThreads * kRounds), count_of(text, "pw=****\n"));
}

}  // namespace
