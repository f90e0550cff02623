#pragma once
#include <bit>
#include <cstdint>

class CBucketBase;

// The tracked allocator behind every allocation of the program, including the
// global operator new and delete. Requests of 1 to 512 bytes and of exactly
// 16,384 bytes come from eight size-class pools once Init has run; the rest
// come from the standard heap behind a 32-byte header, except that blocks of
// a megabyte and more are mapped from the system one by one (zero-filled
// pages, grown and shrunk by moving pages). The file and line arguments name
// the caller and are not recorded.
//
// Heap block header, the 32 bytes before the returned address: u64 0; u32 low
// half of the size; u32 0xDEADC0DE; u32 0xBAADB00B; u32 high half of the size;
// u32 the alignment of an AllocAligned block (0 otherwise); u32 1 for a block
// mapped on its own, else 0.
// An aligned block above the start of its heap block carries, in the 8 bytes
// before it, u32 0x1234ABCD and u32 (offset | 0x80000000).
//
// With ORVANE_PLAIN_MALLOC the pools stay off and every block is a heap block,
// so memory checkers see each one; the accounting is the same.
class MemoryManager
{
public:
    // Called with the failure text and true when an allocation fails. The
    // default writes the text to the debug console and stops the program.
    using OutOfMemoryHandler = void (*)(const char* message, bool fatal);
    using DumpCallback = void (*)(void* context, const char* name, int64_t value);

    static constexpr uint32_t kHeaderSize = 32;
    static constexpr uint32_t kMagic1 = 0xDEADC0DE;
    static constexpr uint32_t kMagic2 = 0xBAADB00B;
    static constexpr uint32_t kAlignedMarker = 0x1234ABCD;
    static constexpr int kPoolCount = 8;

    // Turns the size-class pools on (no effect with ORVANE_PLAIN_MALLOC).
    static void Init();

    // Null for size 0, or on failure after the out-of-memory report.
    static void* Alloc(uint64_t size, const char* file, int line, bool clear);
    // As Alloc, without the out-of-memory report.
    static void* AllocRaw(uint64_t size, const char* file, int line, bool clear);
    // Alignment is a power of two up to 2 GB. The block always comes from the
    // heap, whose header remembers the alignment for Realloc.
    static void* AllocAligned(uint64_t size, uint64_t alignment, const char* file, int line, bool clear);
    // Null is ignored; an address this allocator did not hand out is reported
    // on the debug console and left alone.
    static void Free(void* p);
    // Null allocates (zero-filled); the same size returns p; size 0 frees and
    // returns null; otherwise the contents are kept (in place where the heap
    // can resize the block, else moved to a new one) and the grown part is
    // zero. An aligned block stays aligned. Null on failure, p intact.
    static void* Realloc(void* p, uint64_t size, const char* file, int line);
    template <typename T>
    static T* ReallocPtr(T*& variable, uint64_t size, const char* file, int line)
    {
        variable = static_cast<T*>(Realloc(variable, size, file, line));
        return variable;
    }
    // True for a pool element or a heap block of this allocator (directly or
    // through the aligned marker).
    static bool IsAllocated(const void* p);

    // used: bytes in use less the bytes lying free in the pools; free: those
    // bytes (size-class pools and value slots; elements that a thread keeps
    // at hand count as in use); peak: the highest bytes in use.
    static void GetUsage(uint64_t& used, uint64_t& free, uint64_t& peak);
    static int64_t PoolFreeBytes();
    // Calls back "totalUsed", "free" and "peakUsage" (each only when not 0)
    // and, unless quiet, prints the report lines on the release console.
    static void DumpMemory(DumpCallback callback, void* context, bool quiet);

    static OutOfMemoryHandler SetOutOfMemoryHandler(OutOfMemoryHandler handler);
    // For tests of what a failed allocation leaves: this thread's heap
    // requests of exactly size bytes fail, as the system's refusal would,
    // until it is set back to UINT64_MAX (a size that always fails).
    static void RefuseHeapSize(uint64_t size);

    // One of 32 locks chosen by address, held for the guard's lifetime;
    // reallocations of one address are serialised by it.
    class ReallocGuard
    {
    public:
        ReallocGuard() = default;
        ~ReallocGuard();
        ReallocGuard(const ReallocGuard&) = delete;
        ReallocGuard& operator=(const ReallocGuard&) = delete;

    private:
        friend class MemoryManager;
        int m_index = -1;
    };
    static ReallocGuard& LockForRealloc(ReallocGuard& guard, const void* address);
    static constexpr int ReallocLockIndex(uintptr_t a) { return static_cast<int>((((a >> 8) ^ a) * 7) & 31); }

    // The size-class pool of a request: 0..6 for 1-8, 9-16, ... 257-512 bytes,
    // 7 for exactly 16,384 bytes, -1 for the heap.
    static constexpr int PoolIndexForSize(uint64_t size)
    {
        if (size <= 8)
            return 0;
        if (size <= 512)
            return std::bit_width(size - 1) - 3;
        return size == 16384 ? 7 : -1;
    }
    static constexpr uint32_t PoolElementSize(int index) { return index == 7 ? 16384u : 8u << index; }

    // An element of a size-class pool, or null (pools off, other sizes).
    static void* PoolAlloc(uint64_t size, bool clear);
    // The size-class pool whose element starts at p, or null.
    static CBucketBase* FindPool(const void* p);
    // A block for a size-class pool, at a boundary that lets FindPool work
    // without a lock; counted in bytes in use.
    static void* AllocPoolBlock(CBucketBase* pool);
    // Blocks made ready ahead for the size-class pool at index: a pool that
    // has needed a second block has them made on a helper thread, and takes
    // one in place of waiting for the system to make its pages.
    static int SpareBlockCount(int index);
    // Asks the same helper to make the pages of a block of the caller's
    // present before the caller comes to use them (a pool that keeps its
    // next block ahead); the block must stay allocated. Never waits.
    static void MakePresentSoon(void* start, uint64_t bytes);

    static void ReportBadFreeEntry(const void* entry, uint32_t blockSize, uint32_t elementSize);
    static uint32_t FreeListCorruption();
    static void CountCheckedFreeEntry();

    // The memory event log is never opened in this build, and tags, bucket
    // notes and stat marks are not recorded.
    static void LogEvent(const char*, ...) __attribute__((format(printf, 1, 2))) {}
    static void PushTag(const char*) {}
    static void PopTag() {}
    static void NoteBucketBlock(uint32_t, uint32_t) {}
    static void MarkStats(int, const char*) {}
};

