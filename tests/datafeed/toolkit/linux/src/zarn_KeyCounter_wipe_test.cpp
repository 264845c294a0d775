#include <zarn/KeyCounter.h>

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

// Every block this program frees is searched for the marker before it goes
// back to the allocator: a key left in freed memory is found there.
namespace {

const char* g_marker = nullptr;
int g_found = 0;

void release(void* p) noexcept
{
    if (p == nullptr) return;
    if (g_marker != nullptr) {
        const size_t n = malloc_usable_size(p), m = std::strlen(g_marker);
        if (memmem(p, n, g_marker, m) != nullptr) ++g_found;
    }
    std::free(p);
}

void* obtain(std::size_t n)
{
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return obtain(n); }
void* operator new[](std::size_t n) { return obtain(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

using WOX::KeyCounter;

struct Watch {
    explicit Watch(const char* marker)
    {
        g_marker = marker;
        g_found = 0;
    }
    ~Watch() { g_marker = nullptr; }
};

TEST(KeyCounterWipe, FreedMemoryHoldsNoKeyOrCounter)
{
    // A key on the heap and one short enough to live inside the string.
    for (const char* key : {"4b65794f6e54686548656170416e644c6f6e67", "5eC4e7"}) {
        SCOPED_TRACE(key);
        Watch watch(key);
        {
            KeyCounter destroyed(key, "1");
        }
        KeyCounter replaced(key, "1");
        replaced = KeyCounter("other", "2");
        KeyCounter moved_over(key, "1");
        KeyCounter source("other", "2");
        moved_over = std::move(source);
        KeyCounter copy_target(key, "1");
        const KeyCounter copy_source("other", "2");
        copy_target = copy_source;
        EXPECT_EQ(0, g_found);
    }
    Watch watch("98765432101234");
    {
        KeyCounter destroyed("k", "98765432101234");
    }
    EXPECT_EQ(0, g_found);
}

}  // namespace
