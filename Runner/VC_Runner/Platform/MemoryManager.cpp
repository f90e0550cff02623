#include "Platform/MemoryManager.h"

#include "Files/Base/Console.h"
#include "Platform/Bucket.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

// Bytes lying free in the value-slot pool. A weak reference: a program without
// the object model has no value slots.
int64_t ObjectModel_SlotBytesFree() __attribute__((weak));

namespace
{
struct BlockHeader
{
    uint64_t zero;
    uint32_t size; // low half
    uint32_t magic1;
    uint32_t magic2;
    uint32_t sizeHigh;  // so that blocks of 4 GB and more keep their size
    uint32_t alignment; // of an AllocAligned block, else 0
    uint32_t mapped;    // kMapped for a block mapped on its own, else 0
};
static_assert(sizeof(BlockHeader) == MemoryManager::kHeaderSize);

// Everything here is constant-initialised and has no destructor, so the
// allocator works before main, in other static constructors and during exit.
constinit std::atomic<bool> g_poolsEnabled{false};
constinit std::atomic<uint64_t> g_bytesInUse{0};
constinit std::atomic<uint64_t> g_peak{0};
constinit std::atomic<uint32_t> g_freeListCorruption{0};
constinit std::atomic<uint64_t> g_checkedFreeEntries{0};

void DefaultOutOfMemory(const char* message, bool)
{
    if (g_pDebugConsole)
        g_pDebugConsole->Output("%s", message);
    else
        std::fputs(message, stderr);
    std::fflush(nullptr);
    std::abort();
}
constinit std::atomic<MemoryManager::OutOfMemoryHandler> g_outOfMemoryHandler{&DefaultOutOfMemory};

// The allocator lock ("MemoryManagerMutex"). Only the reports take it, to keep
// their lines together; no allocation or release path does. Re-entrant, since
// a console that allocates may fail and report while a report holds it.
class AllocatorLock
{
public:
    void Lock()
    {
        if (m_owner.load(std::memory_order_relaxed) == &t_threadTag)
        {
            ++m_depth;
            return;
        }
        m_lock.Lock();
        m_owner.store(&t_threadTag, std::memory_order_relaxed);
        m_depth = 1;
    }
    void Unlock()
    {
        if (--m_depth > 0)
            return;
        m_owner.store(nullptr, std::memory_order_relaxed);
        m_lock.Unlock();
    }

private:
    static constinit thread_local char t_threadTag;
    MemoryLock m_lock;
    std::atomic<const char*> m_owner{nullptr};
    int m_depth = 0;
};
constinit thread_local char AllocatorLock::t_threadTag = 0;
constinit AllocatorLock g_allocatorLock;

struct AllocatorLockGuard
{
    AllocatorLockGuard() { g_allocatorLock.Lock(); }
    ~AllocatorLockGuard() { g_allocatorLock.Unlock(); }
};

// The 32 "MemoryManagerReallocMutex" locks, one cache line each.
struct alignas(64) PaddedLock
{
    MemoryLock lock;
};
constinit PaddedLock g_reallocLocks[32];

// The size-class pools, one cache line apart so their locks do not share one.
// Pools of 16 to 512 bytes (objects, their maps and members) take blocks of
// one 2 MB page, so that where the system gives huge pages, the collector's
// walk over objects all over the heap misses the TLB once per block rather
// than once per 4 KB.
constexpr uint32_t kPoolBlockSize[MemoryManager::kPoolCount] = {131072,  2097152, 2097152, 2097152,
                                                                2097152, 2097152, 2097152, 262144};
alignas(64) constinit CBucket<8, kPoolBlockSize[0], 1> g_pool8;
alignas(64) constinit CBucket<16, kPoolBlockSize[1], 1> g_pool16;
alignas(64) constinit CBucket<32, kPoolBlockSize[2], 1> g_pool32;
alignas(64) constinit CBucket<64, kPoolBlockSize[3], 1> g_pool64;
alignas(64) constinit CBucket<128, kPoolBlockSize[4], 1> g_pool128;
alignas(64) constinit CBucket<256, kPoolBlockSize[5], 1> g_pool256;
alignas(64) constinit CBucket<512, kPoolBlockSize[6], 1> g_pool512;
alignas(64) constinit CBucket<16384, kPoolBlockSize[7], 1> g_pool16k;
constinit CBucketBase* const g_sizePools[MemoryManager::kPoolCount] = {&g_pool8,   &g_pool16,  &g_pool32,  &g_pool64,
                                                             &g_pool128, &g_pool256, &g_pool512, &g_pool16k};

// Finding the pool of an address without a lock: every pool block starts on
// its own 4 MB boundary (a granule), and a two-level table over the 48-bit
// address space gives each granule's pool index + 1 (0: no pool block).
// Entries are written once and never cleared, as blocks are never released.
constexpr unsigned kGranuleShift = 22;
constexpr uintptr_t kGranule = uintptr_t(1) << kGranuleShift;
constexpr unsigned kLeafBits = 13;
constexpr unsigned kAddressBits = 48;
constexpr size_t kLeafEntries = size_t(1) << kLeafBits;
constexpr size_t kRootEntries = size_t(1) << (kAddressBits - kGranuleShift - kLeafBits);
static_assert(kGranule >= 2097152 + 16 + 512, "the largest pool block fits in one granule");
constinit std::atomic<uint8_t*> g_poolMap[kRootEntries]{};

inline __attribute__((always_inline)) int PoolIndexAt(uintptr_t a)
{
    if (a >> kAddressBits)
        return -1;
    uint8_t* leaf = g_poolMap[a >> (kGranuleShift + kLeafBits)].load(std::memory_order_acquire);
    if (!leaf)
        return -1;
    return __atomic_load_n(&leaf[(a >> kGranuleShift) & (kLeafEntries - 1)], __ATOMIC_RELAXED) - 1;
}

bool MarkGranule(uintptr_t block, int poolIndex)
{
    std::atomic<uint8_t*>& root = g_poolMap[block >> (kGranuleShift + kLeafBits)];
    uint8_t* leaf = root.load(std::memory_order_acquire);
    if (!leaf)
    {
        void* fresh = mmap(nullptr, kLeafEntries, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (fresh == MAP_FAILED)
            return false;
        uint8_t* expected = nullptr;
        if (root.compare_exchange_strong(expected, static_cast<uint8_t*>(fresh), std::memory_order_acq_rel))
            leaf = static_cast<uint8_t*>(fresh);
        else
        {
            munmap(fresh, kLeafEntries);
            leaf = expected;
        }
    }
    __atomic_store_n(&leaf[(block >> kGranuleShift) & (kLeafEntries - 1)], uint8_t(poolIndex + 1), __ATOMIC_RELAXED);
    return true;
}

enum class PoolHit
{
    None,     // not in a pool block
    Element,  // the start of an element
    Interior, // inside a pool block but not an element start
};

// Where the elements of a pool block lie, as offsets from the block (which
// starts on a granule boundary): the same for every block of a pool.
struct BlockLayout
{
    uint32_t firstElement;
    uint32_t elementsEnd;
    uint32_t allocationSize;
};
constexpr std::array<BlockLayout, MemoryManager::kPoolCount> kBlockLayout = [] {
    std::array<BlockLayout, MemoryManager::kPoolCount> layout{};
    for (int i = 0; i < MemoryManager::kPoolCount; ++i)
    {
        const uint32_t element = MemoryManager::PoolElementSize(i);
        const uint32_t first = (16 + element) & ~(element - 1);
        layout[i] = {first, first + (kPoolBlockSize[i] / element - 1) * element, kPoolBlockSize[i] + 16 + element};
    }
    return layout;
}();

inline __attribute__((always_inline)) PoolHit LocatePool(uintptr_t a, int& poolIndex)
{
    const int index = PoolIndexAt(a);
    if (index < 0)
        return PoolHit::None;
    const BlockLayout& layout = kBlockLayout[index];
    const uintptr_t offset = a & (kGranule - 1);
    // The rest of a granule after its block may belong to another mapping.
    if (offset >= layout.allocationSize)
        return PoolHit::None;
    if (offset < layout.firstElement || offset >= layout.elementsEnd ||
        (offset & (MemoryManager::PoolElementSize(index) - 1)) != 0)
        return PoolHit::Interior;
    poolIndex = index;
    return PoolHit::Element;
}

#ifndef ORVANE_PLAIN_MALLOC
// Each thread keeps a few elements of every size class, so that most
// requests and releases touch no lock and no shared cache line; it trades
// elements with the pools in chains of half its capacity. Elements held here
// count as in use in the pools' figures. A thread's elements go back to the
// pools when it ends; the main thread's stay until the process ends.
struct ThreadCache
{
    struct Slot
    {
        void* head;
        uint32_t count;
        // Fresh elements taken from the pool, handed out from the top down
        // once the list is empty; not counted in count.
        CBucketBase::FreshRun fresh;
    };
    Slot slots[MemoryManager::kPoolCount];
    bool registered;
};
constinit thread_local ThreadCache t_cache{};

// 64 KB of each size, between 4 and 128 elements.
constexpr uint32_t CacheCapacity(int index)
{
    const uint32_t capacity = 65536 / MemoryManager::PoolElementSize(index);
    return capacity > 128 ? 128 : capacity < 4 ? 4 : capacity;
}

void* ChainTail(void* head)
{
    while (void* next = *static_cast<void**>(head))
        head = next;
    return head;
}

void ReturnThreadCache(void*)
{
    for (int index = 0; index < MemoryManager::kPoolCount; ++index)
    {
        ThreadCache::Slot& slot = t_cache.slots[index];
        if (slot.head)
            g_sizePools[index]->PutChain(slot.head, ChainTail(slot.head), slot.count);
        g_sizePools[index]->PutFresh(slot.fresh);
        slot = {};
    }
    t_cache.registered = false;
}

constinit pthread_key_t g_cacheKey = 0;
constinit bool g_cacheKeyMade = false;
constinit pthread_once_t g_cacheKeyOnce = PTHREAD_ONCE_INIT;

void RegisterThreadCache()
{
    pthread_once(&g_cacheKeyOnce, [] { g_cacheKeyMade = pthread_key_create(&g_cacheKey, ReturnThreadCache) == 0; });
    // The key's destructor runs when the thread ends (never for the main
    // thread, whose elements stay with it until exit).
    if (g_cacheKeyMade)
        pthread_setspecific(g_cacheKey, &t_cache);
    t_cache.registered = true;
}

// A fresh element lies on pages that no one has written since the system
// mapped them: it is zero already, and only an uncleared one needs its fill.
inline void* TakeFresh(ThreadCache::Slot& slot, int index, bool clear)
{
    const uint32_t size = MemoryManager::PoolElementSize(index);
    slot.fresh.high -= size;
    void* element = reinterpret_cast<void*>(slot.fresh.high);
    if (!clear)
        std::memset(element, 'x', size);
    return element;
}

__attribute__((noinline)) void* RefillAndTake(int index, bool clear)
{
    if (!t_cache.registered)
        RegisterThreadCache();
    uint32_t taken = 0;
    ThreadCache::Slot& slot = t_cache.slots[index];
    void* head = g_sizePools[index]->TakeChain(CacheCapacity(index) / 2, taken, slot.fresh);
    if (!head)
        return taken ? TakeFresh(slot, index, clear) : nullptr;
    slot.head = *static_cast<void**>(head);
    slot.count = taken - 1;
    if (clear)
        std::memset(head, 0, MemoryManager::PoolElementSize(index));
    return head;
}

__attribute__((noinline)) void SpillHalf(int index)
{
    // Keep the most recently freed half; the older half goes back.
    ThreadCache::Slot& slot = t_cache.slots[index];
    const uint32_t keep = CacheCapacity(index) / 2;
    void* lastKept = slot.head;
    for (uint32_t i = 1; i < keep; ++i)
        lastKept = *static_cast<void**>(lastKept);
    void* spill = *static_cast<void**>(lastKept);
    *static_cast<void**>(lastKept) = nullptr;
    g_sizePools[index]->PutChain(spill, ChainTail(spill), slot.count - keep);
    slot.count = keep;
}

inline void* CachedAlloc(int index, bool clear)
{
    ThreadCache::Slot& slot = t_cache.slots[index];
    void* element = slot.head;
    if (!element) [[unlikely]]
        return slot.fresh.high != slot.fresh.low ? TakeFresh(slot, index, clear) : RefillAndTake(index, clear);
    slot.head = *static_cast<void**>(element);
    --slot.count;
    if (clear)
        std::memset(element, 0, MemoryManager::PoolElementSize(index));
    return element;
}

inline void CachedFree(int index, void* element)
{
    if (!t_cache.registered) [[unlikely]]
        RegisterThreadCache();
    ThreadCache::Slot& slot = t_cache.slots[index];
    *static_cast<void**>(element) = slot.head;
    slot.head = element;
    if (++slot.count >= CacheCapacity(index))
        SpillHalf(index);
}
#else
inline void CachedFree(int index, void* element)
{
    g_sizePools[index]->Push(element);
}
#endif

void AddInUse(uint64_t bytes)
{
    const uint64_t now = g_bytesInUse.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    uint64_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed))
    {
    }
}

uint64_t HeaderSize(const BlockHeader& h) { return uint64_t(h.sizeHigh) << 32 | h.size; }
bool HeaderValid(const BlockHeader& h)
{
    return h.zero == 0 && h.magic1 == MemoryManager::kMagic1 && h.magic2 == MemoryManager::kMagic2;
}

// Reads the n bytes (a multiple of 8) at addr, which lie before anchor, an
// address the caller passed in. Within anchor's page they are read directly;
// across a page boundary the kernel copies them, so that a pointer at the
// start of a mapping that did not come from here cannot fault. Foreign memory
// is read on purpose, hence no address- or thread-sanitizer checks.
__attribute__((no_sanitize("address", "thread"))) bool ReadBefore(uintptr_t addr, void* out, size_t n, uintptr_t anchor)
{
    if (addr < 65536 || addr >= anchor)
        return false;
    if ((addr >> 12) == (anchor >> 12))
    {
        // volatile: a plain loop could become a call to memcpy, which the
        // address sanitizer checks.
        const volatile uint64_t* src = reinterpret_cast<const volatile uint64_t*>(addr);
        auto* dst = static_cast<uint64_t*>(out);
        for (size_t i = 0; i < n / 8; ++i)
            dst[i] = src[i];
        return true;
    }
    const int savedErrno = errno;
    iovec local{out, n};
    iovec remote{reinterpret_cast<void*>(addr), n};
    const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    const int error = errno;
    errno = savedErrno;
    if (got == static_cast<ssize_t>(n))
        return true;
    if (got >= 0 || error == EFAULT)
        return false;
    // The kernel refused the copy itself (a sandbox): trust the address.
    std::memcpy(out, reinterpret_cast<const void*>(addr), n);
    return true;
}

struct HeapBlock
{
    BlockHeader* header;
    uint64_t size;      // as requested from the heap
    uint32_t alignment; // 0 for an ordinary block
};

// The heap block of p, through the aligned marker or directly. The marker is
// tried first: the bytes before an aligned address are padding that the
// caller of AllocAligned never wrote, while our own headers never hold the
// marker word where the marker would be.
bool FindHeapBlock(const void* p, HeapBlock& out)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    if ((a & 15) != 0 || (a >> kAddressBits) != 0) // every heap block address is 16-aligned
        return false;
    uint32_t marker[2];
    if (!ReadBefore(a - 8, marker, 8, a))
        return false;
    BlockHeader h;
    if (marker[0] == MemoryManager::kAlignedMarker && (marker[1] & 0x80000000u))
    {
        const uint32_t offset = marker[1] & 0x7FFFFFFFu;
        const uintptr_t raw = a - offset;
        if (offset != 0 && offset <= a && ReadBefore(raw - MemoryManager::kHeaderSize, &h, sizeof h, a) &&
            HeaderValid(h) && h.alignment > offset)
        {
            out = {reinterpret_cast<BlockHeader*>(raw - MemoryManager::kHeaderSize), HeaderSize(h), h.alignment};
            return true;
        }
    }
    if (!ReadBefore(a - MemoryManager::kHeaderSize, &h, sizeof h, a) || !HeaderValid(h))
        return false;
    out = {reinterpret_cast<BlockHeader*>(a - MemoryManager::kHeaderSize), HeaderSize(h), h.alignment};
    return true;
}

// Blocks of a megabyte and more are mapped on their own (never with
// ORVANE_PLAIN_MALLOC, where memory checkers must see every block): their
// pages come zero-filled from the system and are touched only when written,
// a release gives them straight back, and a reallocation moves the pages
// rather than the bytes, so an array that doubles costs no copy.
// Each spans whole 2 MB steps from a 2 MB boundary, so that huge pages can
// back it: a large array filled from empty then takes one fault per 2 MB
// rather than 512 (a fifth of the time, measured), for at most one partly
// used huge page at its end.
constexpr uint32_t kMapped = 1;
#ifdef ORVANE_PLAIN_MALLOC
constexpr uint64_t kMappedThreshold = UINT64_MAX;
#else
constexpr uint64_t kMappedThreshold = uint64_t(1) << 20;
#endif
constexpr size_t kMappedStep = size_t(2) << 20;

size_t MappedBytes(uint64_t size)
{
    return (size + MemoryManager::kHeaderSize + kMappedStep - 1) & ~(kMappedStep - 1);
}

bool HugePagesCheap();

// bytes of fresh zero pages on a boundary of alignment (a power of two):
// mapped with an alignment more, the block kept at the boundary inside and
// the rest given back. 0 when the system has no room.
uintptr_t MapAligned(size_t bytes, size_t alignment)
{
    const size_t span = bytes + alignment;
    void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return 0;
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t block = (start + alignment - 1) & ~uintptr_t(alignment - 1);
    if (block > start)
        munmap(mapped, block - start);
    if (start + span > block + bytes)
        munmap(reinterpret_cast<void*>(block + bytes), start + span - (block + bytes));
    return block;
}

// bytes (whole steps) of fresh zero pages on a step boundary, taking huge
// pages while they come cheap (HugePagesCheap); MAP_FAILED when the system
// has no room.
void* MapSteps(size_t bytes)
{
    const uintptr_t block = MapAligned(bytes, kMappedStep);
    if (!block)
        return MAP_FAILED;
#ifdef MADV_HUGEPAGE
    if (HugePagesCheap())
        madvise(reinterpret_cast<void*>(block), bytes, MADV_HUGEPAGE);
#endif
    return reinterpret_cast<void*>(block);
}

// A mapped block of oldBytes moved or grown to bytes, its pages kept: in
// place where the addresses after it are free, else onto a step boundary;
// MAP_FAILED, the block intact, where the system refuses.
void* RemapSteps(void* block, size_t oldBytes, size_t bytes)
{
    void* raw = mremap(block, oldBytes, bytes, 0);
    if (raw != MAP_FAILED)
        return raw;
    void* room = MapSteps(bytes);
    if (room == MAP_FAILED)
        return mremap(block, oldBytes, bytes, MREMAP_MAYMOVE);
    // The move takes the place of the room's own fresh pages.
    raw = mremap(block, oldBytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, room);
    if (raw == MAP_FAILED)
        munmap(room, bytes);
    return raw;
}

BlockHeader* StampHeader(void* raw, uint64_t size, uint32_t alignment, uint32_t mapped)
{
    auto* h = static_cast<BlockHeader*>(raw);
    *h = {0, uint32_t(size), MemoryManager::kMagic1, MemoryManager::kMagic2, uint32_t(size >> 32), alignment, mapped};
    return h;
}

// The size RefuseHeapSize names; one that fails anyway when none is named.
constinit thread_local uint64_t t_refusedHeapSize = UINT64_MAX;

void* HeapAlloc(uint64_t size, bool clear, uint32_t alignment)
{
    // Larger requests cannot succeed; refusing them here keeps the heap (and
    // memory checkers) from being asked at all.
    if (size > uint64_t(PTRDIFF_MAX) - MemoryManager::kHeaderSize || size == t_refusedHeapSize)
        return nullptr;
    const size_t bytes = size + MemoryManager::kHeaderSize;
    void* raw;
    uint32_t mapped = 0;
    if (size >= kMappedThreshold)
    {
        raw = MapSteps(MappedBytes(size));
        if (raw == MAP_FAILED)
            return nullptr;
        mapped = kMapped;
    }
    else if (!(raw = clear ? std::calloc(1, bytes) : std::malloc(bytes)))
        return nullptr;
    BlockHeader* h = StampHeader(raw, size, alignment, mapped);
    AddInUse(size);
    return h + 1;
}

void HeapFree(const HeapBlock& block)
{
    g_bytesInUse.fetch_sub(block.size, std::memory_order_relaxed);
    // A second release of the same address then finds no header.
    block.header->magic1 = 0;
    block.header->magic2 = 0;
    if (block.header->mapped == kMapped)
        munmap(block.header, MappedBytes(block.size));
    else
        std::free(block.header);
}

// An ordinary heap block resized where it lies or by the system's own means
// (pages moved, not bytes copied), its grown part zero; null when it has to
// move by a copy to another kind of block (or the system refused, the block
// then intact).
void* HeapResize(const HeapBlock& block, uint64_t size)
{
    const bool mapped = block.header->mapped == kMapped;
    if (mapped != (size >= kMappedThreshold) || size > uint64_t(PTRDIFF_MAX) - MemoryManager::kHeaderSize)
        return nullptr;
    const uint64_t oldSize = block.size;
    void* raw;
    if (mapped)
    {
        // Every byte of the mapping past the size reads zero: a shrink clears
        // what it gives up and keeps mapped, pages added come zero, so a
        // growth writes nothing.
        const size_t oldBytes = MappedBytes(oldSize), bytes = MappedBytes(size);
        if (size < oldSize)
        {
            const uint64_t keptEnd = std::min<uint64_t>(oldSize, bytes - MemoryManager::kHeaderSize);
            std::memset(reinterpret_cast<char*>(block.header) + MemoryManager::kHeaderSize + size, 0, keptEnd - size);
        }
        raw = bytes == oldBytes ? block.header : RemapSteps(block.header, oldBytes, bytes);
        if (raw == MAP_FAILED)
            return nullptr;
    }
    else
    {
        if (!(raw = std::realloc(block.header, size + MemoryManager::kHeaderSize)))
            return nullptr;
        if (size > oldSize)
            std::memset(static_cast<char*>(raw) + MemoryManager::kHeaderSize + oldSize, 0, size - oldSize);
    }
    BlockHeader* h = StampHeader(raw, size, 0, mapped ? kMapped : 0);
    if (size > oldSize)
        AddInUse(size - oldSize);
    else
        g_bytesInUse.fetch_sub(oldSize - size, std::memory_order_relaxed);
    return h + 1;
}

void ReportForeignFree(const void* p)
{
    if (g_pDebugConsole)
        g_pDebugConsole->Output("Why are we freeing a block that we didn't alloc?! (%p)\n", p);
}

void FreeUnguarded(void* p)
{
    int index = -1;
    switch (LocatePool(reinterpret_cast<uintptr_t>(p), index))
    {
    case PoolHit::Element: CachedFree(index, p); return;
    case PoolHit::Interior: ReportForeignFree(p); return;
    case PoolHit::None: break;
    }
    HeapBlock block;
    if (FindHeapBlock(p, block))
        HeapFree(block);
    else
        ReportForeignFree(p);
}

void PrintUsageLine(const char* format, uint64_t figure)
{
    if (figure != 0 && g_pReleaseConsole)
        g_pReleaseConsole->Output(format, static_cast<long long>(figure), static_cast<unsigned long long>(figure),
                                  static_cast<double>(static_cast<float>(figure) / 1024.0f / 1024.0f));
}

void PrintUsage(uint64_t used, uint64_t free, uint64_t peak)
{
    PrintUsageLine("Total memory used = %lld (0x%08llx) bytes %.2fMB\n", used);
    PrintUsageLine("Free memory = %lld (0x%08llx) bytes %.2fMB\n", free);
    PrintUsageLine("Peak memory used = %lld (0x%08llx) bytes %.2fMB\n", peak);
}

constinit thread_local bool t_reportingFailure = false;

void ReportAllocationFailure(uint64_t size)
{
    MemoryManager::OutOfMemoryHandler handler = g_outOfMemoryHandler.load(std::memory_order_acquire);
    // A report whose own output fails to allocate does not report again.
    if (!handler || t_reportingFailure)
        return;
    t_reportingFailure = true;
    uint64_t used, free, peak;
    MemoryManager::GetUsage(used, free, peak);
    {
        AllocatorLockGuard guard;
        PrintUsage(used, free, peak);
    }
    char text[1024];
    std::snprintf(text, sizeof text, "Memory allocation failed: Attempting to allocate %llu bytes\n",
                  static_cast<unsigned long long>(size));
    t_reportingFailure = false;
    handler(text, true);
}
} // namespace

void MemoryManager::Init()
{
#ifndef ORVANE_PLAIN_MALLOC
    g_poolsEnabled.store(true, std::memory_order_relaxed);
#endif
}

MemoryManager::OutOfMemoryHandler MemoryManager::SetOutOfMemoryHandler(OutOfMemoryHandler handler)
{
    return g_outOfMemoryHandler.exchange(handler, std::memory_order_acq_rel);
}

void MemoryManager::RefuseHeapSize(uint64_t size)
{
    t_refusedHeapSize = size;
}

void* MemoryManager::PoolAlloc(uint64_t size, bool clear)
{
#ifdef ORVANE_PLAIN_MALLOC
    (void)size;
    (void)clear;
    return nullptr;
#else
    if (!g_poolsEnabled.load(std::memory_order_relaxed))
        return nullptr;
    const int index = PoolIndexForSize(size);
    return index < 0 ? nullptr : CachedAlloc(index, clear);
#endif
}

namespace
{
#ifdef MADV_POPULATE_WRITE
// Blocks take huge pages while those come cheap: a 2 MB page the system has
// at hand is made present in a fifth of the time of its 512 small pages. One
// the system must first fetch (a virtual machine whose host took back the
// free memory) can take tens of milliseconds: after such a block, the next
// ones take small pages, twice as many each time it happens again.
constexpr auto kSlowHugeBlock = std::chrono::milliseconds(1);
constexpr uint32_t kSmallPageRunLeast = 32;
constexpr uint32_t kSmallPageRunMost = 4096;
std::atomic<uint32_t> g_smallPageBlocks{0}; // blocks left to make with small pages
std::atomic<uint32_t> g_smallPageRun{kSmallPageRunLeast};

// With byWrites, a write to each page makes it: a fault takes only the lock
// of its own mapping, where a populate holds the process's mapping lock for
// the whole block and the program's own mapping changes (a large block freed
// or grown) would wait for it. For blocks no one else sees yet (spares).
void PopulateBlock(uintptr_t block, size_t bytes, bool byWrites)
{
    void* start = reinterpret_cast<void*>(block);
    bool huge = false;
#ifdef MADV_HUGEPAGE
    uint32_t left = g_smallPageBlocks.load(std::memory_order_relaxed);
    while (left > 0 && !g_smallPageBlocks.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
    {
    }
    huge = left == 0 && madvise(start, bytes, MADV_HUGEPAGE) == 0;
#endif
    const auto t0 = std::chrono::steady_clock::now();
    if (byWrites)
        for (size_t at = 0; at < bytes; at += 4096)
            static_cast<volatile char*>(start)[at] = 0;
    else
        madvise(start, bytes, MADV_POPULATE_WRITE);
    if (!huge)
        return;
    if (std::chrono::steady_clock::now() - t0 <= kSlowHugeBlock)
    {
        g_smallPageRun.store(kSmallPageRunLeast, std::memory_order_relaxed);
        return;
    }
    const uint32_t run = g_smallPageRun.load(std::memory_order_relaxed);
    g_smallPageBlocks.store(run, std::memory_order_relaxed);
    g_smallPageRun.store(std::min(run * 2, kSmallPageRunMost), std::memory_order_relaxed);
}
#endif

// Whether new mapped blocks take huge pages: not while the pools' blocks
// have found them slow (PopulateBlock).
bool HugePagesCheap()
{
#ifdef MADV_POPULATE_WRITE
    return g_smallPageBlocks.load(std::memory_order_relaxed) == 0;
#else
    return true;
#endif
}
} // namespace

namespace
{
// A block of the size-class pool at index, on its granule boundary, marked in
// the pool map and its pages present (made by writes on the helper); not yet
// counted in use. Null when the system has no memory for it.
uintptr_t MapPoolBlock(int index, bool onHelper)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = (g_sizePools[index]->BlockAllocationSize() + page - 1) & ~(page - 1);
    const uintptr_t block = MapAligned(bytes, kGranule);
    if (!block)
        return 0;
    if (!MarkGranule(block, index))
    {
        munmap(reinterpret_cast<void*>(block), bytes);
        return 0;
    }
    // The pages are made present in one step rather than one fault each as
    // the elements come into use (where the system cannot, they still fault
    // in one by one).
#ifdef MADV_POPULATE_WRITE
    PopulateBlock(block, bytes, onHelper);
#else
    (void)onHelper;
#endif
    return block;
}

// Spare blocks. Making a block's pages present costs about a millisecond a
// megabyte on a host that hands out fresh memory slowly, and a program that
// makes objects quickly would wait for it every few thousand objects. Once a
// pool has needed a second block it is growing: a helper thread then keeps
// blocks ready for it, one at first and twice as many each time the pool
// finds none ready (up to kSpareMost), so that the pool takes a ready block
// and the pages are made on another processor. Only the helper puts blocks
// in the slots and only the pools take them out.
constexpr int kSpareMost = 4;
struct SpareBlocks
{
    std::atomic<uintptr_t> ready[kSpareMost];
    std::atomic<int32_t> wanted; // ready blocks the helper keeps
    std::atomic<int32_t> blocks; // blocks the pool has taken
};
constinit SpareBlocks g_spares[MemoryManager::kPoolCount]{};
// The process whose helper runs (a child of fork starts its own), and the
// count of wake-ups it waits on: a wake-up never blocks or allocates.
constinit std::atomic<pid_t> g_spareHelperProcess{0};
constinit std::atomic<uint32_t> g_spareWork{0};

// Ranges of other blocks to make present (MakePresentSoon), under their lock.
struct PresentRange
{
    uintptr_t start;
    size_t bytes;
};
constexpr int kPresentMost = 8;
constinit MemoryLock g_presentLock;
constinit PresentRange g_presentRanges[kPresentMost]{};
constinit int g_presentCount = 0;

void MakeRangesPresent()
{
#ifdef MADV_POPULATE_WRITE
    PresentRange ranges[kPresentMost];
    g_presentLock.Lock();
    const int count = g_presentCount;
    std::copy(g_presentRanges, g_presentRanges + count, ranges);
    g_presentCount = 0;
    g_presentLock.Unlock();
    // A populate holds the process's mapping lock: a piece at a time, so that
    // the program's own mapping changes wait for one piece at most.
    constexpr size_t kPiece = 65536;
    for (int k = 0; k < count; ++k)
        for (size_t at = 0; at < ranges[k].bytes; at += kPiece)
            madvise(reinterpret_cast<void*>(ranges[k].start + at), std::min(kPiece, ranges[k].bytes - at),
                    MADV_POPULATE_WRITE);
#endif
}

void* SpareHelper(void*)
{
    uint32_t seen = 0;
    for (;;)
    {
        g_spareWork.wait(seen, std::memory_order_acquire);
        seen = g_spareWork.load(std::memory_order_acquire);
        MakeRangesPresent();
        for (int index = 0; index < MemoryManager::kPoolCount; ++index)
        {
            SpareBlocks& spares = g_spares[index];
            const int32_t wanted = spares.wanted.load(std::memory_order_relaxed);
            for (int k = 0; k < wanted && k < kSpareMost; ++k)
            {
                if (spares.ready[k].load(std::memory_order_relaxed) != 0)
                    continue;
                const uintptr_t block = MapPoolBlock(index, true);
                if (!block)
                    break;
                spares.ready[k].store(block, std::memory_order_release);
            }
        }
    }
    return nullptr;
}

// Wakes the helper, starting it first in this process.
void WakeSpareHelper()
{
    const pid_t self = getpid();
    pid_t running = g_spareHelperProcess.load(std::memory_order_acquire);
    if (running != self && g_spareHelperProcess.compare_exchange_strong(running, self, std::memory_order_acq_rel))
    {
        pthread_t thread;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attributes, 64 * 1024);
        if (pthread_create(&thread, &attributes, SpareHelper, nullptr) != 0)
            g_spareHelperProcess.store(0, std::memory_order_release);
        pthread_attr_destroy(&attributes);
    }
    else if (running != self)
        return; // another thread of this process is starting it
    g_spareWork.fetch_add(1, std::memory_order_release);
    g_spareWork.notify_one();
}

// A ready block of the pool at index, or 0.
uintptr_t TakeSpareBlock(int index)
{
    SpareBlocks& spares = g_spares[index];
    for (int k = 0; k < kSpareMost; ++k)
        if (spares.ready[k].load(std::memory_order_relaxed) != 0)
            if (const uintptr_t block = spares.ready[k].exchange(0, std::memory_order_acquire))
                return block;
    return 0;
}
} // namespace

void* MemoryManager::AllocPoolBlock(CBucketBase* pool)
{
    int index = 0;
    while (index < kPoolCount && g_sizePools[index] != pool)
        ++index;
    if (index == kPoolCount)
        return nullptr;
    SpareBlocks& spares = g_spares[index];
    uintptr_t block = TakeSpareBlock(index);
    if (!block)
    {
        block = MapPoolBlock(index, false);
        if (!block)
            return nullptr;
        // A growing pool that found none ready wants more kept ready.
        if (spares.blocks.load(std::memory_order_relaxed) > 0)
        {
            const int32_t wanted = spares.wanted.load(std::memory_order_relaxed);
            spares.wanted.store(std::min(std::max(wanted * 2, 1), kSpareMost), std::memory_order_relaxed);
        }
    }
    if (spares.blocks.fetch_add(1, std::memory_order_relaxed) > 0)
        WakeSpareHelper();
    AddInUse(pool->BlockAllocationSize());
    return reinterpret_cast<void*>(block);
}

void MemoryManager::MakePresentSoon(void* start, uint64_t bytes)
{
    // Whole pages only: the system makes pages, not bytes.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + bytes) & ~(page - 1);
    if (to <= from)
        return;
    g_presentLock.Lock();
    const bool queued = g_presentCount < kPresentMost;
    if (queued)
        g_presentRanges[g_presentCount++] = {from, size_t(to - from)};
    g_presentLock.Unlock();
    if (queued)
        WakeSpareHelper();
}

int MemoryManager::SpareBlockCount(int index)
{
    int count = 0;
    for (const std::atomic<uintptr_t>& slot : g_spares[index].ready)
        count += slot.load(std::memory_order_acquire) != 0;
    return count;
}

CBucketBase* MemoryManager::FindPool(const void* p)
{
    int index = -1;
    return LocatePool(reinterpret_cast<uintptr_t>(p), index) == PoolHit::Element ? g_sizePools[index] : nullptr;
}

void* MemoryManager::AllocRaw(uint64_t size, const char*, int, bool clear)
{
    if (void* p = PoolAlloc(size, clear))
        return p;
    return HeapAlloc(size, clear, 0);
}

void* MemoryManager::Alloc(uint64_t size, const char* file, int line, bool clear)
{
    if (size == 0)
        return nullptr;
    void* p = AllocRaw(size, file, line, clear);
    if (!p)
        ReportAllocationFailure(size);
    return p;
}

void* MemoryManager::AllocAligned(uint64_t size, uint64_t alignment, const char*, int, bool clear)
{
    if (size == 0)
        return nullptr;
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > 0x80000000u)
    {
        if (g_pDebugConsole)
            g_pDebugConsole->Output("MemoryManager::AllocAligned: alignment %llu is not a power of two up to 2 GB\n",
                                    static_cast<unsigned long long>(alignment));
        return nullptr;
    }
    if (size > UINT64_MAX - (alignment - 1))
        return nullptr;
    auto* raw = static_cast<char*>(HeapAlloc(size + alignment - 1, false, static_cast<uint32_t>(alignment)));
    if (!raw)
        return nullptr;
    const uintptr_t rawAddress = reinterpret_cast<uintptr_t>(raw);
    char* aligned = raw + (((rawAddress + alignment - 1) & ~(alignment - 1)) - rawAddress);
    if (clear)
        std::memset(aligned, 0, size);
    if (aligned != raw)
    {
        const uint32_t marker[2] = {kAlignedMarker, static_cast<uint32_t>(aligned - raw) | 0x80000000u};
        std::memcpy(aligned - 8, marker, sizeof marker);
    }
    return aligned;
}

MemoryManager::ReallocGuard::~ReallocGuard()
{
    if (m_index >= 0)
        g_reallocLocks[m_index].lock.Unlock();
}

MemoryManager::ReallocGuard& MemoryManager::LockForRealloc(ReallocGuard& guard, const void* address)
{
    const int index = ReallocLockIndex(reinterpret_cast<uintptr_t>(address));
    g_reallocLocks[index].lock.Lock();
    guard.m_index = index;
    return guard;
}

void MemoryManager::Free(void* p)
{
    // No address lock here: it would only order a release against a
    // reallocation of the same block, which a correct caller never races,
    // and it would put a shared lock on every release.
    if (p)
        FreeUnguarded(p);
}

void* MemoryManager::Realloc(void* p, uint64_t size, const char* file, int line)
{
    if (!p)
        return Alloc(size, file, line, true);
    ReallocGuard guard;
    LockForRealloc(guard, p);

    // The bytes the caller owns: a whole pool element, a heap block's size,
    // or what an aligned block was asked for (its heap block also holds the
    // alignment slack, which is not the caller's).
    uint64_t oldSize = 0;
    uint32_t alignment = 0;
    int index = -1;
    const PoolHit hit = LocatePool(reinterpret_cast<uintptr_t>(p), index);
    HeapBlock block;
    if (hit == PoolHit::Element)
        oldSize = PoolElementSize(index);
    else if (hit == PoolHit::None && FindHeapBlock(p, block))
    {
        alignment = block.alignment;
        oldSize = alignment ? block.size - (alignment - 1) : block.size;
    }
    else
    {
        if (g_pDebugConsole)
            g_pDebugConsole->Output("Why are we reallocing a block that we didn't alloc?!\n");
        return nullptr;
    }

    if (oldSize == size)
        return p;
    if (size == 0)
    {
        FreeUnguarded(p);
        return nullptr;
    }
    if (hit == PoolHit::None && !alignment)
        if (void* q = HeapResize(block, size))
            return q;
    void* q;
    if (alignment)
    {
        q = AllocAligned(size, alignment, file, line, false);
        if (!q)
            ReportAllocationFailure(size);
    }
    else
        q = Alloc(size, file, line, false);
    if (!q)
        return nullptr;
    const uint64_t kept = size < oldSize ? size : oldSize;
    std::memcpy(q, p, kept);
    // A pool element is the caller's whole (a later Realloc to its full size
    // returns it as it is), so all of it past the kept bytes reads as zero.
    int newIndex = -1;
    const uint64_t owned =
        LocatePool(reinterpret_cast<uintptr_t>(q), newIndex) == PoolHit::Element ? PoolElementSize(newIndex) : size;
    // A block mapped just now holds zero pages, which a write would only make present early.
    if (size < kMappedThreshold)
        std::memset(static_cast<char*>(q) + kept, 0, owned - kept);
    FreeUnguarded(p);
    return q;
}

bool MemoryManager::IsAllocated(const void* p)
{
    if (!p)
        return false;
    int index = -1;
    switch (LocatePool(reinterpret_cast<uintptr_t>(p), index))
    {
    case PoolHit::Element: return true;
    case PoolHit::Interior: return false;
    case PoolHit::None: break;
    }
    HeapBlock block;
    return FindHeapBlock(p, block);
}

int64_t MemoryManager::PoolFreeBytes()
{
    int64_t bytes = 0;
    for (CBucketBase* pool : g_sizePools)
        bytes += int64_t(pool->FreeCount()) * pool->GetElementSize();
    return bytes;
}

void MemoryManager::GetUsage(uint64_t& used, uint64_t& free, uint64_t& peak)
{
    // Pool locks are taken here, never under the allocator lock.
    int64_t freeBytes = PoolFreeBytes();
    if (ObjectModel_SlotBytesFree)
        freeBytes += ObjectModel_SlotBytesFree();
    free = freeBytes > 0 ? static_cast<uint64_t>(freeBytes) : 0;
    const uint64_t inUse = g_bytesInUse.load(std::memory_order_relaxed);
    used = inUse > free ? inUse - free : 0;
    peak = g_peak.load(std::memory_order_relaxed);
}

void MemoryManager::DumpMemory(DumpCallback callback, void* context, bool quiet)
{
    uint64_t used, free, peak;
    GetUsage(used, free, peak);
    AllocatorLockGuard guard;
    if (callback)
    {
        if (used)
            callback(context, "totalUsed", static_cast<int64_t>(used));
        if (free)
            callback(context, "free", static_cast<int64_t>(free));
        if (peak)
            callback(context, "peakUsage", static_cast<int64_t>(peak));
    }
    if (!quiet)
        PrintUsage(used, free, peak);
}

void MemoryManager::ReportBadFreeEntry(const void*, uint32_t, uint32_t)
{
    uint32_t expected = 0;
    g_freeListCorruption.compare_exchange_strong(expected, 1, std::memory_order_relaxed);
}

uint32_t MemoryManager::FreeListCorruption()
{
    return g_freeListCorruption.load(std::memory_order_relaxed);
}

void MemoryManager::CountCheckedFreeEntry()
{
    g_checkedFreeEntries.fetch_add(1, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// The global allocation functions. New returns zero-filled memory; a request
// of 0 bytes still gets a distinct block, and a failure that the out-of-memory
// handler survives throws (or returns null for the nothrow forms), since a
// throwing new must never return null.
namespace
{
void* NewBlock(size_t size)
{
#ifndef ORVANE_PLAIN_MALLOC
    // Most news are small: their pool's cache serves them without the steps
    // of the general entry, which takes the rest and reports failures.
    if (size <= 512 && g_poolsEnabled.load(std::memory_order_relaxed))
        if (void* p = CachedAlloc(MemoryManager::PoolIndexForSize(size ? size : 1), true))
            return p;
#endif
    void* p = MemoryManager::Alloc(size ? size : 1, __FILE__, __LINE__, true);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* NewAligned(size_t size, std::align_val_t alignment)
{
    const uint64_t bytes = size ? size : 1;
    void* p = MemoryManager::AllocAligned(bytes, static_cast<uint64_t>(alignment), __FILE__, __LINE__, true);
    if (!p)
    {
        ReportAllocationFailure(bytes);
        throw std::bad_alloc();
    }
    return p;
}

template <typename F>
void* NoThrow(F allocate) noexcept
{
    // The handler may raise a script error by throwing; a nothrow new
    // reports that as null instead.
    try
    {
        return allocate();
    }
    catch (...)
    {
        return nullptr;
    }
}
} // namespace

void* operator new(size_t size) { return NewBlock(size); }
void* operator new[](size_t size) { return NewBlock(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return NoThrow([size] { return NewBlock(size); });
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return NoThrow([size] { return NewBlock(size); });
}
void* operator new(size_t size, std::align_val_t alignment) { return NewAligned(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return NewAligned(size, alignment); }
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return NoThrow([=] { return NewAligned(size, alignment); });
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return NoThrow([=] { return NewAligned(size, alignment); });
}

void operator delete(void* p) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, size_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, size_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { MemoryManager::Free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { MemoryManager::Free(p); }
