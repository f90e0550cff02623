#include "Files/Sound/Audio_Memory.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "Platform/MemoryManager.h"

void* Audio_AlignedAlloc(uint64_t size, uint64_t alignment)
{
    if (size == 0) return nullptr;
    auto* block = static_cast<uint8_t*>(MemoryManager::Alloc(size + alignment + 8, __FILE__, __LINE__, false));
    if (!block) return nullptr;
    uintptr_t result = reinterpret_cast<uintptr_t>(block) + 8;
    if (alignment) result = (result + alignment - 1) / alignment * alignment;
    std::memcpy(reinterpret_cast<void*>(result - 8), &block, sizeof(block));
    std::memset(reinterpret_cast<void*>(result), 0, size);
    return reinterpret_cast<void*>(result);
}

void Audio_AlignedFree(void* pointer)
{
    if (!pointer) return;
    void* block = nullptr;
    std::memcpy(&block, static_cast<uint8_t*>(pointer) - 8, sizeof(block));
    MemoryManager::Free(block);
}

namespace
{
int64_t SteadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
std::atomic<int64_t (*)()> g_AudioClock{SteadyNow};
} // namespace

int64_t Audio_Now()
{
    return g_AudioClock.load(std::memory_order_relaxed)();
}

void Audio_SetClock(int64_t (*now)())
{
    g_AudioClock.store(now ? now : SteadyNow);
}
