#include "Files/Base/Console.h"
#include "Platform/Bucket.h"
#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <set>
#include <thread>
#include <vector>

namespace
{
// Standalone pools are globals in the engine too: constant-initialised, never
// destroyed, their blocks reachable from them.
constinit CBucket<32, 4096, 0> g_corrupt;
constinit CBucket<64, 65536, 0> g_shared;

// A pool no earlier run of a test has used: a pool keeps its blocks and free
// elements for ever, which a repeated run would find. Never destroyed either.
template <typename Pool> Pool& FreshPool()
{
    static auto* pools = new std::deque<Pool>;
    return pools->emplace_back();
}

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }
} // namespace

TEST(MemoryPool, StandalonePoolCutsBlocksIntoAlignedElements)
{
    constexpr int kPerBlock = 4096 / 32 - 1;
    auto& small = FreshPool<CBucket<32, 4096, 0>>();
    ASSERT_EQ(small.GetElementSize(), 32);
    std::vector<void*> elements;
    for (int i = 0; i < kPerBlock; ++i)
        elements.push_back(small.Alloc(false));
    EXPECT_EQ(small.UsedCount(), kPerBlock);
    EXPECT_EQ(small.FreeCount(), 0);
    // Handed out from the end of the block down, each aligned to its size.
    for (int i = 0; i < kPerBlock; ++i)
    {
        EXPECT_EQ(Address(elements[i]) % 32, 0u);
        if (i > 0)
        {
            EXPECT_EQ(Address(elements[i - 1]) - Address(elements[i]), 32u);
        }
    }
    // A fresh element holds the block's fill after its link word.
    const auto* fresh = static_cast<const unsigned char*>(elements[0]);
    for (int i = 8; i < 32; ++i)
        EXPECT_EQ(fresh[i], 'x');

    void* next = small.Alloc(true);
    EXPECT_EQ(small.FreeCount(), kPerBlock - 1); // a second block
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(static_cast<unsigned char*>(next)[i], 0);
    elements.push_back(next);

    // Addresses that are not element starts change nothing.
    static char outside[64];
    EXPECT_FALSE(small.Free(outside));
    EXPECT_FALSE(small.Free(static_cast<char*>(elements[3]) + 8));
    EXPECT_FALSE(small.Free(nullptr));
    EXPECT_EQ(small.UsedCount(), kPerBlock + 1);

    for (void* e : elements)
        EXPECT_TRUE(small.Free(e));
    EXPECT_EQ(small.UsedCount(), 0);
    EXPECT_EQ(small.FreeCount(), 2 * kPerBlock);
    small.CheckFreeList();
    EXPECT_EQ(MemoryManager::FreeListCorruption(), 0u);
    EXPECT_EQ(small.Alloc(false), elements.back()); // last returned, first out
}

TEST(MemoryPoolDeathTest, CorruptFreeListStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            static char stray[32];
            void* e = g_corrupt.Alloc(false);
            g_corrupt.Free(e);
            *static_cast<void**>(e) = stray; // a use after free overwrites the link
            struct StderrConsole final : tagIConsole
            {
                void Output(const char* format, ...) override
                {
                    va_list args;
                    va_start(args, format);
                    std::vfprintf(stderr, format, args);
                    va_end(args);
                }
            };
            static StderrConsole console;
            g_pDebugConsole = &console;
            g_corrupt.CheckFreeList();
        },
        "Pool free list corrupt");
}

TEST(MemoryPool, ThreadsShareAStandalonePool)
{
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    std::vector<std::vector<void*>> kept(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &kept] {
            std::vector<void*> live;
            for (int i = 0; i < 5000; ++i)
            {
                live.push_back(g_shared.Alloc(false));
                *static_cast<int*>(live.back()) = t;
                if (i % 3 == 2)
                {
                    g_shared.Free(live[live.size() - 2]);
                    live.erase(live.end() - 2);
                }
            }
            kept[t] = std::move(live);
        });
    for (std::thread& thread : threads)
        thread.join();
    std::set<void*> distinct;
    size_t total = 0;
    for (int t = 0; t < kThreads; ++t)
        for (void* p : kept[t])
        {
            EXPECT_EQ(*static_cast<int*>(p), t);
            distinct.insert(p);
            ++total;
        }
    EXPECT_EQ(distinct.size(), total);
    EXPECT_EQ(g_shared.UsedCount(), int32_t(total));
    for (void* p : distinct)
        EXPECT_TRUE(g_shared.Free(p));
    EXPECT_EQ(g_shared.UsedCount(), 0);
    EXPECT_EQ(g_shared.FreeCount() % (65536 / 64 - 1), 0);
    g_shared.CheckFreeList();
}
