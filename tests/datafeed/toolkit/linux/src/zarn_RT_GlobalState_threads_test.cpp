// ctest-labels: threads
#include <zarn/rt_api.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace WOX;

namespace {

// Threads race into the first use of every operation (the store is built
// once) and then keep writing and reading one name each and one shared name:
// every read sees a whole value that some thread wrote.
TEST(KZOPropertiesThreads, ConcurrentFirstUseAndUpdatesSeeWholeValues)
{
    const int THREADS = 6;
    const int ROUNDS = 300;
    const std::string a(200, 'a');
    const std::string b(200, 'b');
    std::atomic<bool> go{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            const std::string own = "OWN_" + std::to_string(t);
            char buf[KZO::MAX_PROPERTY_SIZE];
            for (int i = 0; i < ROUNDS; ++i) {
                KZO::set_property("SHARED", (i + t) % 2 ? a.c_str() : b.c_str());
                KZO::set_property(own.c_str(), std::to_string(i).c_str());
                const size_t len = KZO::get_property("SHARED", buf, "");
                if (len != 200 || (std::string(buf) != a && std::string(buf) != b)) ++torn;
                KZO::get_property(own.c_str(), buf, "");
                if (std::string(buf) != std::to_string(i)) ++torn;
            }
        });
    }
    go = true;
    for (auto& th : threads) th.join();
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
