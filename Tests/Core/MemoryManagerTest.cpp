#include "Files/Base/Console.h"
#include "Files/Base/RValue.h"
#include "Platform/Bucket.h"
#include "Platform/MemoryManager.h"
#include "Support/Wait.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
#ifdef ORVANE_PLAIN_MALLOC
constexpr bool kPools = false;
#else
constexpr bool kPools = true;
#endif

struct RecordingConsole final : tagIConsole
{
    std::string text;
    void Output(const char* format, ...) override
    {
        char line[1024];
        va_list args;
        va_start(args, format);
        std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        text += line;
    }
};

struct OutOfMemoryRecord
{
    std::string message;
    bool fatal = false;
    int calls = 0;
} g_oom;

void RecordOutOfMemory(const char* message, bool fatal)
{
    g_oom.message = message;
    g_oom.fatal = fatal;
    ++g_oom.calls;
}

uint64_t BytesInUse()
{
    uint64_t used, free, peak;
    MemoryManager::GetUsage(used, free, peak);
    return used + free;
}

class MemoryManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        MemoryManager::Init();
        m_debug = g_pDebugConsole;
        m_release = g_pReleaseConsole;
        g_pDebugConsole = &debug;
        g_pReleaseConsole = &release;
    }
    void TearDown() override
    {
        g_pDebugConsole = m_debug;
        g_pReleaseConsole = m_release;
    }

    RecordingConsole debug, release;

private:
    tagIConsole* m_debug = nullptr;
    tagIConsole* m_release = nullptr;
};

const char kNotOurs[] = "Why are we reallocing a block that we didn't alloc?!\n";
} // namespace

TEST(MemoryPoolSelection, SizesMapToTheirPool)
{
    struct Case
    {
        uint64_t size;
        int elementSize; // 0: heap
    } cases[] = {
        {1, 8},     {8, 8},     {9, 16},    {16, 16},   {17, 32},   {32, 32},     {33, 64},
        {64, 64},   {65, 128},  {128, 128}, {129, 256}, {256, 256}, {257, 512},   {512, 512},
        {513, 0},   {1024, 0},  {16383, 0}, {16384, 16384},         {16385, 0},   {uint64_t(1) << 40, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.size);
        const int index = MemoryManager::PoolIndexForSize(c.size);
        EXPECT_EQ(index < 0 ? 0 : int(MemoryManager::PoolElementSize(index)), c.elementSize);
    }
}

TEST_F(MemoryManagerTest, AllocationsComeFromTheChosenPool)
{
    if (!kPools)
        GTEST_SKIP() << "pools are off in the plain-malloc build";
    for (uint64_t size : {1, 8, 9, 16, 17, 100, 256, 257, 512, 513, 16383, 16384, 16385})
    {
        SCOPED_TRACE(size);
        void* p = MemoryManager::Alloc(size, __FILE__, __LINE__, false);
        ASSERT_NE(p, nullptr);
        const int index = MemoryManager::PoolIndexForSize(size);
        CBucketBase* pool = MemoryManager::FindPool(p);
        if (index < 0)
            EXPECT_EQ(pool, nullptr);
        else
        {
            ASSERT_NE(pool, nullptr);
            EXPECT_EQ(pool->GetElementSize(), int(MemoryManager::PoolElementSize(index)));
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % pool->GetElementSize(), 0u);
        }
        EXPECT_TRUE(MemoryManager::IsAllocated(p));
        MemoryManager::Free(p);
    }
}

TEST_F(MemoryManagerTest, PoolElementsAreReused)
{
    if (!kPools)
        GTEST_SKIP() << "pools are off in the plain-malloc build";
    void* p = MemoryManager::Alloc(40, __FILE__, __LINE__, false);
    MemoryManager::Free(p);
    EXPECT_EQ(MemoryManager::Alloc(33, __FILE__, __LINE__, false), p); // last freed, first out
    MemoryManager::Free(p);
}

TEST_F(MemoryManagerTest, AThreadsElementsReturnToThePoolWhenItEnds)
{
    if (!kPools)
        GTEST_SKIP() << "pools are off in the plain-malloc build";
    CBucketBase* pool = MemoryManager::FindPool(MemoryManager::Alloc(200, __FILE__, __LINE__, false));
    ASSERT_NE(pool, nullptr);
    std::vector<void*> fromThread(1000);
    std::thread([&fromThread] {
        for (void*& p : fromThread)
            p = MemoryManager::Alloc(200, __FILE__, __LINE__, false);
    }).join();
    const int32_t used = pool->UsedCount(), free = pool->FreeCount();
    // Released here, these wait with this thread; the other thread's own
    // elements went back when it ended.
    std::thread([&fromThread] {
        for (void* p : fromThread)
            MemoryManager::Free(p);
    }).join();
    EXPECT_EQ(pool->UsedCount(), used - 1000);
    EXPECT_EQ(pool->FreeCount(), free + 1000);
}

TEST_F(MemoryManagerTest, ElementsNoOneHadYetHoldTheFillOrZeroAsAskedAndGoBackWithTheirThread)
{
    if (!kPools)
        GTEST_SKIP() << "pools are off in the plain-malloc build";
    void* probe = MemoryManager::Alloc(16384, __FILE__, __LINE__, false);
    CBucketBase* pool = MemoryManager::FindPool(probe);
    ASSERT_NE(pool, nullptr);
    MemoryManager::Free(probe);
    const int32_t usedBefore = pool->UsedCount();
    const int32_t freeBefore = pool->FreeCount();
    // A new thread takes the free elements first, then ones from new blocks:
    // past the free count every element is one that no one has had. An odd
    // count leaves part of the thread's last run untouched when it ends.
    const int32_t count = freeBefore + 41;
    int32_t badFill = 0, badZero = 0;
    std::thread([&] {
        std::vector<void*> elements;
        for (int32_t i = 0; i < count; ++i)
            elements.push_back(MemoryManager::Alloc(16384, __FILE__, __LINE__, i % 2 == 1));
        for (int32_t i = freeBefore; i < count; ++i)
        {
            const auto* bytes = static_cast<const unsigned char*>(elements[size_t(i)]);
            for (int b = 8; b < 16384; ++b)
            {
                if (i % 2 == 0 && bytes[b] != 'x')
                    ++badFill;
                if (i % 2 == 1 && bytes[b] != 0)
                    ++badZero;
            }
        }
        for (void* p : elements)
            MemoryManager::Free(p);
    }).join();
    EXPECT_EQ(badFill, 0);
    EXPECT_EQ(badZero, 0);
    // Everything the thread held, handed out or not, is free again.
    EXPECT_EQ(pool->UsedCount(), usedBefore);
    EXPECT_GT(pool->FreeCount(), freeBefore);
    EXPECT_EQ((pool->FreeCount() - freeBefore) % 15, 0);
    pool->CheckFreeList();
    EXPECT_EQ(MemoryManager::FreeListCorruption(), 0u);
}

namespace
{
// Takes enough 512-byte elements that their pool adds `blocks` blocks,
// half of them cleared; counts the cleared ones that are not all zero.
int32_t TakeBlocksOf512(std::vector<void*>& taken, int32_t blocks)
{
    taken.push_back(MemoryManager::Alloc(512, __FILE__, __LINE__, false));
    CBucketBase* pool = MemoryManager::FindPool(taken.back());
    const int32_t count = pool->FreeCount() + blocks * int32_t(pool->ElementsPerBlock()) + 64;
    int32_t bad = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        const bool clear = i % 2 == 1;
        auto* bytes = static_cast<unsigned char*>(MemoryManager::Alloc(512, __FILE__, __LINE__, clear));
        taken.push_back(bytes);
        for (int b = 0; b < 512 && clear; ++b)
            if (bytes[b] != 0)
            {
                ++bad;
                break;
            }
    }
    return bad;
}

// Waits for a ready block of the pool, made by the helper thread.
bool SpareBlockComes(int index)
{
    return TestWait::Until([index] { return MemoryManager::SpareBlockCount(index) > 0; });
}
} // namespace

TEST_F(MemoryManagerTest, AGrowingPoolTakesBlocksMadeReadyAheadAndCountsThemWhenTaken)
{
    if (!kPools)
        GTEST_SKIP() << "pools are off in the plain-malloc build";
    const int index = MemoryManager::PoolIndexForSize(512);
    std::vector<void*> taken;
    EXPECT_EQ(TakeBlocksOf512(taken, 3), 0);
    // A pool past its first block has one made ready for it; a ready block
    // is not in use until the pool takes it.
    const uint64_t before = BytesInUse();
    ASSERT_TRUE(SpareBlockComes(index));
    EXPECT_EQ(BytesInUse(), before);
    // Blocks taken ready hand out elements as any new block does.
    EXPECT_EQ(TakeBlocksOf512(taken, 3), 0);
    EXPECT_GE(BytesInUse(), before + 3 * MemoryManager::FindPool(taken.back())->BlockAllocationSize());
    for (void* p : taken)
        MemoryManager::Free(p);
    MemoryManager::FindPool(taken.back())->CheckFreeList();
    EXPECT_EQ(MemoryManager::FreeListCorruption(), 0u);
}

TEST_F(MemoryManagerTest, AForkedChildMakesItsOwnReadyBlocks)
{
    if (!kPools)
        GTEST_SKIP() << "pools are off in the plain-malloc build";
    const int index = MemoryManager::PoolIndexForSize(512);
    std::vector<void*> taken;
    TakeBlocksOf512(taken, 2);
    ASSERT_TRUE(SpareBlockComes(index));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // The parent's helper did not come along: the blocks it had ready
        // are used up, and new ones come only from the child's own.
        std::vector<void*> mine;
        TakeBlocksOf512(mine, 16);
        _exit(SpareBlockComes(index) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (void* p : taken)
        MemoryManager::Free(p);
}

TEST_F(MemoryManagerTest, HeapBlocksCarryTheHeaderAndAreCounted)
{
    const uint64_t before = BytesInUse();
    auto* p = static_cast<unsigned char*>(MemoryManager::Alloc(1000, __FILE__, __LINE__, true));
    ASSERT_NE(p, nullptr);
    uint32_t words[5];
    std::memcpy(words, p - 32 + 8, sizeof words);
    EXPECT_EQ(words[0], 1000u);
    EXPECT_EQ(words[1], MemoryManager::kMagic1);
    EXPECT_EQ(words[2], MemoryManager::kMagic2);
    EXPECT_EQ(BytesInUse(), before + 1000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(p[i], 0) << i;
    MemoryManager::Free(p);
    EXPECT_EQ(BytesInUse(), before);
    EXPECT_EQ(MemoryManager::Alloc(0, __FILE__, __LINE__, true), nullptr);
}

TEST_F(MemoryManagerTest, BlocksOfFourGigabytesKeepTheirSize)
{
    // Only the address space is used: the block is neither cleared nor touched.
    const uint64_t size = (uint64_t(1) << 32) + 16;
    MemoryManager::Free(MemoryManager::Alloc(16, __FILE__, __LINE__, false)); // the 16-byte pool has a block
    const uint64_t before = BytesInUse();
    void* p = MemoryManager::Alloc(size, __FILE__, __LINE__, false);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(BytesInUse(), before + size);
    uint64_t used, free, peak;
    MemoryManager::GetUsage(used, free, peak);
    EXPECT_GE(peak, size);
    // A size read as its low 32 bits would make this "the same size".
    void* q = MemoryManager::Realloc(p, 16, __FILE__, __LINE__);
    EXPECT_NE(q, p);
    MemoryManager::Free(q);
    EXPECT_EQ(BytesInUse(), before);
}

TEST_F(MemoryManagerTest, ReallocRules)
{
    // Null allocates zero-filled.
    auto* p = static_cast<unsigned char*>(MemoryManager::Realloc(nullptr, 300, __FILE__, __LINE__));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(p[i], 0);

    // The caller's size (a pool element's whole size) is what "the same size" means.
    const uint64_t owned = kPools ? 512 : 300;
    std::memset(p, 0xAB, owned);
    EXPECT_EQ(MemoryManager::Realloc(p, owned, __FILE__, __LINE__), p);

    // Growing copies what was owned and zero-fills the rest.
    auto* q = static_cast<unsigned char*>(MemoryManager::Realloc(p, 2000, __FILE__, __LINE__));
    ASSERT_NE(q, nullptr);
    for (uint64_t i = 0; i < 2000; ++i)
        ASSERT_EQ(q[i], i < owned ? 0xAB : 0) << i;

    // Shrinking keeps the front.
    auto* r = static_cast<unsigned char*>(MemoryManager::Realloc(q, 700, __FILE__, __LINE__));
    ASSERT_NE(r, nullptr);
    for (uint64_t i = 0; i < 700; ++i)
        ASSERT_EQ(r[i], i < owned ? 0xAB : 0) << i;

    // Size 0 frees.
    const uint64_t before = BytesInUse();
    EXPECT_EQ(MemoryManager::Realloc(r, 0, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(BytesInUse(), before - 700);

    // ReallocPtr stores the result back.
    char* text = nullptr;
    MemoryManager::ReallocPtr(text, 6, __FILE__, __LINE__);
    ASSERT_NE(text, nullptr);
    std::memcpy(text, "hello", 6);
    MemoryManager::ReallocPtr(text, 40000, __FILE__, __LINE__);
    EXPECT_STREQ(text, "hello");
    MemoryManager::Free(text);
    EXPECT_EQ(debug.text, "");
}

// Each step writes 0xAB over the bytes it owns and then grows or shrinks the
// block; the bytes the grown block adds read as zero, whatever the block was
// before (a pool element, a heap block, a block mapped on its own) and
// whether it moved or not. A pool element is the caller's whole: a block
// grown by steps into its full size holds no byte of the pool's fill.
TEST_F(MemoryManagerTest, ReallocStepsKeepTheContentsAndZeroWhatTheyAdd)
{
    constexpr uint64_t kMB = uint64_t(1) << 20;
    const std::vector<std::vector<uint64_t>> steps = {
        {32, 48, 64},                                 // into a pool element's full size
        {100, 200, 256, 300, 512},                    // the same, through two pools
        {400, 600, 5000, 700, 5000},                  // heap blocks grown in place or moved
        {500000, 2 * kMB, 3 * kMB + 7, kMB + 100, 2 * kMB, 40000}, // into, within and out of mapped blocks
        {4 * kMB, 4 * kMB + 1, 9 * kMB, 4 * kMB - 3, 4 * kMB},     // a mapped block's last page after a shrink
    };
    for (const std::vector<uint64_t>& sizes : steps)
    {
        SCOPED_TRACE(sizes.back());
        const uint64_t before = BytesInUse();
        unsigned char* p = nullptr;
        uint64_t held = 0;
        for (const uint64_t size : sizes)
        {
            if (p) std::memset(p, 0xAB, held);
            auto* q = static_cast<unsigned char*>(MemoryManager::Realloc(p, size, __FILE__, __LINE__));
            ASSERT_NE(q, nullptr) << size;
            EXPECT_TRUE(MemoryManager::IsAllocated(q)) << size;
            for (uint64_t i = 0; i < size; ++i)
                if (q[i] != (i < held ? 0xAB : 0))
                {
                    ADD_FAILURE() << "byte " << i << " of " << size << " is " << int(q[i]) << ", held " << held;
                    break;
                }
            p = q;
            held = size;
        }
        MemoryManager::Free(p);
        EXPECT_EQ(BytesInUse(), before);
    }
    EXPECT_EQ(debug.text, "");
}

// Blocks of a megabyte and more: counted at their size like any heap block,
// given back whole on release.
TEST_F(MemoryManagerTest, LargeBlocksAreCountedAndReleasedWhole)
{
    for (const uint64_t size : {uint64_t(1) << 20, (uint64_t(1) << 20) + 1, uint64_t(64) << 20})
    {
        SCOPED_TRACE(size);
        for (const bool clear : {false, true})
        {
            // Measured here: the trace above may hold memory of its own.
            const uint64_t before = BytesInUse();
            auto* p = static_cast<unsigned char*>(MemoryManager::Alloc(size, __FILE__, __LINE__, clear));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
            uint32_t words[5];
            std::memcpy(words, p - 32 + 8, sizeof words);
            EXPECT_EQ(words[0], uint32_t(size));
            EXPECT_EQ(words[1], MemoryManager::kMagic1);
            EXPECT_EQ(BytesInUse(), before + size);
            // Mapped pages come zero-filled, asked for or not.
            if (clear || kPools)
            {
                EXPECT_EQ(p[0], 0);
                EXPECT_EQ(p[size - 1], 0);
            }
            // Mapped from a 2 MB boundary, grown or moved or not, so that huge pages can back it.
            constexpr uintptr_t kStep = uintptr_t(2) << 20;
            EXPECT_TRUE(!kPools || reinterpret_cast<uintptr_t>(p - 32) % kStep == 0);
            p[size - 1] = 1;
            auto* q = static_cast<unsigned char*>(MemoryManager::Realloc(p, 2 * size, __FILE__, __LINE__));
            ASSERT_NE(q, nullptr);
            EXPECT_TRUE(!kPools || reinterpret_cast<uintptr_t>(q - 32) % kStep == 0);
            EXPECT_EQ(q[size - 1], 1);
            EXPECT_EQ(q[size], 0);
            EXPECT_EQ(BytesInUse(), before + 2 * size);
            MemoryManager::Free(q);
            EXPECT_EQ(BytesInUse(), before);
            // Its pages are unmapped (where no memory checker keeps blocks in the heap).
            if (kPools)
            {
                void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(q - 32) & ~uintptr_t(4095));
                EXPECT_NE(msync(page, 4096, MS_ASYNC), 0);
            }
        }
    }
    EXPECT_EQ(debug.text, "");
}

TEST_F(MemoryManagerTest, AlignedBlocksCarryTheMarker)
{
    for (uint64_t alignment : {64, 256, 4096, 65536})
    {
        SCOPED_TRACE(alignment);
        auto* p = static_cast<unsigned char*>(MemoryManager::AllocAligned(100, alignment, __FILE__, __LINE__, true));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
        uint32_t marker[2];
        std::memcpy(marker, p - 8, sizeof marker);
        // The heap's 16-byte alignment leaves the raw block unaligned here
        // except by chance; then it carries no marker and its header is direct.
        const uint64_t offset = marker[0] == MemoryManager::kAlignedMarker ? marker[1] & 0x7FFFFFFF : 0;
        if (offset)
        {
            EXPECT_NE(marker[1] & 0x80000000u, 0u);
            EXPECT_LT(offset, alignment);
        }
        uint32_t magic[2];
        std::memcpy(magic, p - offset - 32 + 12, sizeof magic);
        EXPECT_EQ(magic[0], MemoryManager::kMagic1);
        EXPECT_EQ(magic[1], MemoryManager::kMagic2);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(p[i], 0);
        EXPECT_TRUE(MemoryManager::IsAllocated(p));
        const uint64_t before = BytesInUse();
        MemoryManager::Free(p);
        EXPECT_EQ(BytesInUse(), before - (100 + alignment - 1));
    }
    EXPECT_EQ(debug.text, "");
}

TEST_F(MemoryManagerTest, AlignedBlockAlreadyAlignedHasNoMarker)
{
    // Heap blocks are 16-aligned, so a 16-byte alignment never needs a marker.
    auto* p = static_cast<unsigned char*>(MemoryManager::AllocAligned(40, 16, __FILE__, __LINE__, false));
    ASSERT_NE(p, nullptr);
    uint32_t words[7];
    std::memcpy(words, p - 32 + 4, sizeof words); // from the size field to the end of the header
    EXPECT_EQ(words[1], 40u + 15);
    EXPECT_EQ(words[2], MemoryManager::kMagic1);
    EXPECT_EQ(words[3], MemoryManager::kMagic2);
    EXPECT_NE(words[5], MemoryManager::kAlignedMarker);
    MemoryManager::Free(p);
}

TEST_F(MemoryManagerTest, ReallocKeepsAlignmentAndCopiesOnlyTheCallersBytes)
{
    for (uint64_t alignment : {16, 64, 4096})
    {
        SCOPED_TRACE(alignment);
        auto* p = static_cast<unsigned char*>(MemoryManager::AllocAligned(100, alignment, __FILE__, __LINE__, false));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0xAB, 100);
        // The alignment slack behind the caller's bytes is not the caller's.
        uint32_t marker[2];
        std::memcpy(marker, p - 8, sizeof marker);
        const uint64_t offset = marker[0] == MemoryManager::kAlignedMarker ? marker[1] & 0x7FFFFFFF : 0;
        std::memset(p + 100, 0xCD, alignment - 1 - offset);
        EXPECT_EQ(MemoryManager::Realloc(p, 100, __FILE__, __LINE__), p);

        auto* q = static_cast<unsigned char*>(MemoryManager::Realloc(p, 5000, __FILE__, __LINE__));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % alignment, 0u);
        for (int i = 0; i < 5000; ++i)
            ASSERT_EQ(q[i], i < 100 ? 0xAB : 0) << i;

        auto* r = static_cast<unsigned char*>(MemoryManager::Realloc(q, 10, __FILE__, __LINE__));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % alignment, 0u);
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(r[i], 0xAB);
        EXPECT_TRUE(MemoryManager::IsAllocated(r));
        MemoryManager::Free(r);
    }
    EXPECT_EQ(debug.text, "");
}

TEST_F(MemoryManagerTest, BadAlignmentIsRefused)
{
    for (uint64_t alignment : {uint64_t(0), uint64_t(24), uint64_t(1) << 32})
    {
        SCOPED_TRACE(alignment);
        debug.text.clear();
        EXPECT_EQ(MemoryManager::AllocAligned(10, alignment, __FILE__, __LINE__, false), nullptr);
        EXPECT_NE(debug.text.find("is not a power of two"), std::string::npos);
    }
}

TEST_F(MemoryManagerTest, ForeignPointersAreReportedAndLeftAlone)
{
    alignas(64) static unsigned char staticBuffer[256];
    void* fromMalloc = std::malloc(200);
    ASSERT_NE(fromMalloc, nullptr);
    // A mapping whose first page has no readable page before it.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto* mapped = static_cast<unsigned char*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mapped, MAP_FAILED);
    munmap(mapped, page);
    unsigned char* pageStart = mapped + page;
    // Inside a block of ours, not its start.
    auto* block = static_cast<unsigned char*>(MemoryManager::Alloc(64, __FILE__, __LINE__, true));

    struct Case
    {
        const char* name;
        void* p;
    } cases[] = {
        {"static", staticBuffer + 64}, {"malloc", fromMalloc},  {"page start", pageStart},
        {"page start + 16", pageStart + 16}, {"inside a block", block + 16}, {"odd", staticBuffer + 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        debug.text.clear();
        EXPECT_FALSE(MemoryManager::IsAllocated(c.p));
        MemoryManager::Free(c.p);
        EXPECT_EQ(debug.text.rfind("Why are we freeing a block that we didn't alloc?!", 0), 0u) << debug.text;
        debug.text.clear();
        EXPECT_EQ(MemoryManager::Realloc(c.p, 500, __FILE__, __LINE__), nullptr);
        EXPECT_EQ(debug.text, kNotOurs);
    }
    std::memset(fromMalloc, 1, 200); // still ours to use and free
    std::free(fromMalloc);
    munmap(pageStart, page);
    MemoryManager::Free(block);
}

TEST_F(MemoryManagerTest, FailureIsReportedThroughTheHandler)
{
    const MemoryManager::OutOfMemoryHandler previous = MemoryManager::SetOutOfMemoryHandler(RecordOutOfMemory);
    g_oom = {};
    // Refused before the heap is asked; volatile keeps the compiler from judging it.
    static volatile uint64_t s_huge = uint64_t(1) << 63;
    const uint64_t huge = s_huge;
    EXPECT_EQ(MemoryManager::Alloc(huge, __FILE__, __LINE__, false), nullptr);
    EXPECT_EQ(g_oom.calls, 1);
    EXPECT_EQ(g_oom.message, "Memory allocation failed: Attempting to allocate 9223372036854775808 bytes\n");
    EXPECT_TRUE(g_oom.fatal);
    EXPECT_NE(release.text.find("Peak memory used = "), std::string::npos) << release.text;

    // AllocRaw does not report; the global new throws once the handler returns.
    EXPECT_EQ(MemoryManager::AllocRaw(huge, __FILE__, __LINE__, false), nullptr);
    EXPECT_EQ(g_oom.calls, 1);
    EXPECT_THROW((void)::operator new(huge), std::bad_alloc);
    EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
    EXPECT_EQ(::operator new(huge, std::align_val_t(64), std::nothrow), nullptr);
    EXPECT_EQ(g_oom.calls, 4);

    // A failed reallocation leaves the block as it was.
    auto* p = static_cast<char*>(MemoryManager::Alloc(3000, __FILE__, __LINE__, false));
    std::memcpy(p, "kept", 5);
    EXPECT_EQ(MemoryManager::Realloc(p, huge, __FILE__, __LINE__), nullptr);
    EXPECT_STREQ(p, "kept");
    MemoryManager::Free(p);

    MemoryManager::SetOutOfMemoryHandler(nullptr);
    g_oom = {};
    release.text.clear();
    EXPECT_EQ(MemoryManager::Alloc(huge, __FILE__, __LINE__, false), nullptr);
    EXPECT_EQ(g_oom.calls, 0);
    EXPECT_EQ(release.text, "");
    MemoryManager::SetOutOfMemoryHandler(previous);
}

TEST(MemoryManagerDeathTest, DefaultHandlerStopsWithTheMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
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
    EXPECT_DEATH(
        {
            static StderrConsole console;
            g_pDebugConsole = &console;
            MemoryManager::Alloc(uint64_t(1) << 63, __FILE__, __LINE__, false);
        },
        "Memory allocation failed: Attempting to allocate 9223372036854775808 bytes");
}

TEST_F(MemoryManagerTest, UsageReportShowsTheNonZeroFigures)
{
    using Figures = std::vector<std::pair<std::string, int64_t>>;
    auto callback = [](void* context, const char* name, int64_t value) {
        static_cast<Figures*>(context)->emplace_back(name, value);
    };
    // Nothing may allocate between the reading and the report.
    Figures got;
    got.reserve(3);
    release.text.reserve(1024);
    void* p = MemoryManager::Alloc(5000, __FILE__, __LINE__, false);
    uint64_t used, free, peak;
    MemoryManager::GetUsage(used, free, peak);
    MemoryManager::DumpMemory(callback, &got, true);
    EXPECT_EQ(release.text, "");
    MemoryManager::DumpMemory(nullptr, nullptr, false);
    const std::string printed = release.text;

    std::string expected;
    Figures expectedFigures;
    const struct
    {
        const char* name;
        const char* format;
        uint64_t value;
    } rows[] = {{"totalUsed", "Total memory used = %lld (0x%08llx) bytes %.2fMB\n", used},
                {"free", "Free memory = %lld (0x%08llx) bytes %.2fMB\n", free},
                {"peakUsage", "Peak memory used = %lld (0x%08llx) bytes %.2fMB\n", peak}};
    for (const auto& row : rows)
    {
        if (row.value == 0)
            continue;
        expectedFigures.emplace_back(row.name, int64_t(row.value));
        char line[200];
        std::snprintf(line, sizeof line, row.format, (long long)row.value, (unsigned long long)row.value,
                      double(float(row.value) / 1024.0f / 1024.0f));
        expected += line;
    }
    EXPECT_EQ(got, expectedFigures);
    EXPECT_EQ(printed, expected);
    EXPECT_GE(peak, used);
    EXPECT_GE(used, 5000u);
    if (!kPools)
    {
        // Plain malloc keeps no free pool elements: what lies free is only in
        // the value-slot pool, once earlier objects have come and gone.
        EXPECT_EQ(free, static_cast<uint64_t>(ObjectModel_SlotBytesFree()));
    }
    MemoryManager::Free(p);
}

TEST_F(MemoryManagerTest, GlobalNewIsZeroFilled)
{
    struct alignas(64) Wide
    {
        unsigned char bytes[192];
    };
    for (size_t size : {1, 8, 9, 16, 17, 24, 64, 65, 128, 129, 200, 256, 257, 512, 513, 16384, 40000})
    {
        SCOPED_TRACE(size);
        // Dirty a block of this size first so that reuse would show.
        auto* dirty = new unsigned char[size];
        std::memset(dirty, 0xEE, size);
        delete[] dirty;
        auto* fresh = new unsigned char[size];
        for (size_t i = 0; i < size; ++i)
            ASSERT_EQ(fresh[i], 0) << i;
        delete[] fresh;
        auto* quiet = new (std::nothrow) unsigned char[size];
        ASSERT_NE(quiet, nullptr);
        for (size_t i = 0; i < size; ++i)
            ASSERT_EQ(quiet[i], 0) << i;
        ::operator delete[](quiet, std::nothrow);
    }
    auto* wide = new Wide;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(wide) % 64, 0u);
    for (unsigned char b : wide->bytes)
        ASSERT_EQ(b, 0);
    std::memset(wide->bytes, 0xEE, sizeof wide->bytes);
    delete wide;
    Wide* again = new Wide[3];
    EXPECT_EQ(reinterpret_cast<uintptr_t>(again) % 64, 0u);
    for (const Wide& w : std::vector<Wide>(again, again + 3))
        for (unsigned char b : w.bytes)
            ASSERT_EQ(b, 0);
    delete[] again;

    // A request of 0 bytes still gets a distinct block.
    void* a = ::operator new(0);
    void* b = ::operator new(0);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, b);
    ::operator delete(a);
    ::operator delete(b);
    EXPECT_EQ(debug.text, "");
}

TEST_F(MemoryManagerTest, ThreadsAllocateAndFreeConcurrently)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &failures] {
            // Blocks stay alive across rounds so that other threads' frees interleave.
            std::vector<std::pair<unsigned char*, size_t>> live;
            unsigned seed = 1234u + unsigned(t);
            for (int round = 0; round < kRounds; ++round)
            {
                seed = seed * 1103515245u + 12345u;
                const size_t sizes[] = {8, 24, 100, 500, 16384, 3000};
                const size_t size = sizes[(seed >> 16) % 6];
                auto* p = static_cast<unsigned char*>(MemoryManager::Alloc(size, __FILE__, __LINE__, false));
                std::memset(p, t + 1, size);
                live.emplace_back(p, size);
                if (live.size() > 32 || (seed & 0x100))
                {
                    auto [q, n] = live[(seed >> 8) % live.size()];
                    for (size_t i = 0; i < n; ++i)
                        failures[t] += q[i] != t + 1;
                    if ((seed & 0x3) == 0)
                    {
                        q = static_cast<unsigned char*>(MemoryManager::Realloc(q, n + 7, __FILE__, __LINE__));
                        for (size_t i = 0; i < n; ++i)
                            failures[t] += q[i] != t + 1;
                    }
                    MemoryManager::Free(q);
                    live.erase(live.begin() + long((seed >> 8) % live.size()));
                }
            }
            for (auto [q, n] : live)
                MemoryManager::Free(q);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
    EXPECT_EQ(debug.text, "");
}
