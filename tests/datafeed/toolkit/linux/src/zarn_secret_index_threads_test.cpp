// ctest-labels: threads
#include <zarn/private/secret_index.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace WOX;

namespace {

// Texts of one pattern, each odd one the even one before it and a byte
// more, which splits the entry that ends the even one.
std::string text_of(int i)
{
    return "tcp://jdoe:Sekr3t" + std::to_string(i / 2) + "Zq9x" + (i % 2 ? "!" : "");
}

// One thread adds texts, outgrowing its table again and again, while
// others search lines holding texts added before, one the newest even
// text, which the next registration splits: each is found whole, whichever
// table the search walks, before, during and after a split.
TEST(SecretIndexThreads, ATextAddedIsFoundByEverySearchThatStartsAfter)
{
    const int kTexts = 20000;
    const int kSearchers = 3;
    SecretIndex index(2);
    std::atomic<int> added{0};
    std::atomic<int> missed{0};
    std::vector<std::thread> searchers;
    for (int s = 0; s < kSearchers; ++s) {
        searchers.emplace_back([s, &index, &added, &missed] {
            for (int n = added.load(std::memory_order_acquire); n < kTexts;
                 n = added.load(std::memory_order_acquire)) {
                if (n == 0) continue;
                const std::string text = text_of(s == 0 ? (n - 1) & ~1 : (n - 1) * s % n);
                const std::string line = "pw=" + text + ";";
                std::vector<char> expected(line.size(), 1);
                expected[0] = expected[1] = expected[2] = expected.back() = 0;
                std::vector<char> marks;
                const bool found =
                    index.mark(reinterpret_cast<const unsigned char*>(line.data()), line.size(), marks);
                if (!found || marks != expected) ++missed;
            }
        });
    }
    for (int i = 0; i < kTexts; ++i) {
        index.add(text_of(i));
        added.store(i + 1, std::memory_order_release);
    }
    for (std::thread& t : searchers) t.join();
    EXPECT_EQ(0, missed.load());
    EXPECT_EQ(static_cast<size_t>(kTexts), index.size());
}

}  // namespace
