/*
 * Serves fixed-size elements out of large blocks and takes them back, under a lock that spins
 * briefly and then sleeps on a futex. An element starts in the fresh range of the newest block,
 * moves to a caller, and comes back onto the free list or inside a parked chain. Alloc and Free
 * move single elements, while TakeChain, PutChain and PutFresh move whole batches in one lock
 * hold. The used and free counts change with each move, under the same lock as the lists.
 */
#include "Platform/Bucket.h"

#include "Files/Base/Console.h"
#include "Platform/MemoryManager.h"

#include <cstdlib>
#include <cstring>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

void MemoryLock::LockContended()
{
    // Pool and allocator sections last a few instructions: a short spin
    // usually sees the holder leave before a sleep would pay off.
    for (int spin = 0; spin < 128; ++spin)
    {
        uint32_t expected = 0;
        // The plain load keeps waiting threads from writing to the lock's cache line; the exchange
        // is tried only once the lock looks free.
        if (m_state.load(std::memory_order_relaxed) == 0 &&
            m_state.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        __builtin_ia32_pause();
    }
    // A thread that gets the lock here leaves 2 in it, not 1, because it cannot tell whether
    // others still sleep. The kernel sleeps only while the word still reads 2, so a release just
    // before the call is not slept through.
    while (m_state.exchange(2, std::memory_order_acquire) != 0)
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_state), FUTEX_WAIT_PRIVATE, 2, nullptr, nullptr, 0);
}

void MemoryLock::WakeOne()
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_state), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void CBucketBase::Init()
{
    // Pools start out empty (constant initialisation); a pool that already
    // has blocks keeps them, since its elements may be in use.
    MemoryLockGuard guard(m_lock);
    if (m_blocks)
        return;
    m_freeList = nullptr;
    m_used = 0;
    m_free = 0;
}

bool CBucketBase::AddBlock()
{
    const uint64_t bytes = BlockAllocationSize();
    auto* block = static_cast<char*>(m_registered ? MemoryManager::AllocPoolBlock(this)
                                                  : MemoryManager::Alloc(bytes, __FILE__, __LINE__, false));
    if (!block)
        return false;
    // The bytes around the elements get their fill now; each element gets
    // its own when it is first handed out.
    const uintptr_t first = FirstElement(reinterpret_cast<uintptr_t>(block));
    // With 64-byte elements, a 1024-byte block size and a block at 0x1000, the first element is at
    // 0x1040, 15 elements end at 0x1400, and the 1104-byte allocation ends at 0x1450.
    const uintptr_t end = first + uint64_t(ElementsPerBlock()) * m_elementSize;
    const uintptr_t blockEnd = reinterpret_cast<uintptr_t>(block) + bytes;
    std::memset(block + 16, 'x', first - reinterpret_cast<uintptr_t>(block) - 16);
    std::memset(reinterpret_cast<void*>(end), 'x', blockEnd - end);
    auto* header = reinterpret_cast<void**>(block);
    header[0] = m_blocks;
    header[1] = m_registered ? this : nullptr;
    m_blocks = block;
    // This replaces the fresh range, so a block may be added only when the old range is used up;
    // elements left in it would be lost.
    m_freshLow = first;
    m_freshHigh = end;
    m_free += static_cast<int32_t>(ElementsPerBlock());
    if (!m_registered)
        MemoryManager::NoteBucketBlock(m_blockSize, m_elementSize);
    return true;
}

void* CBucketBase::Alloc(bool clear)
{
    m_lock.Lock();
    void* element = m_freeList;
    bool fresh = false;
    if (element)
        m_freeList = *static_cast<void**>(element);
    else
    {
        if (m_freshHigh == m_freshLow && !AddBlock())
        {
            m_lock.Unlock();
            return nullptr;
        }
        m_freshHigh -= m_elementSize;
        element = reinterpret_cast<void*>(m_freshHigh);
        fresh = true;
    }
    --m_free;
    ++m_used;
    // The element already belongs to this caller alone, so it can be filled without holding up
    // other threads.
    m_lock.Unlock();
    // A standalone pool's block may come from the heap, so a fresh element
    // is filled either way.
    if (clear)
        std::memset(element, 0, m_elementSize);
    else if (fresh)
        std::memset(element, 'x', m_elementSize);
    return element;
}

void CBucketBase::Push(void* element)
{
    m_lock.Lock();
    *static_cast<void**>(element) = m_freeList;
    m_freeList = element;
    ++m_free;
    --m_used;
    m_lock.Unlock();
}

void* CBucketBase::TakeChain(uint32_t count, uint32_t& taken, FreshRun& run)
{
    taken = 0;
    run = {};
    MemoryLockGuard guard(m_lock);
    void* head = nullptr;
    if (m_chainCount > 0)
    {
        --m_chainCount;
        head = m_chainHead[m_chainCount];
        // A parked chain goes out whole: taken is the length PutChain was given, whatever count
        // asks for.
        taken = m_chainLength[m_chainCount];
    }
    else if (m_freeList)
    {
        head = m_freeList;
        void* last = head;
        taken = 1;
        while (taken < count && *static_cast<void**>(last))
        {
            last = *static_cast<void**>(last);
            ++taken;
        }
        // The rest of the list must be saved before the cut. With count 3 and a list A, B, C, D,
        // the caller gets A to C and D becomes the new head.
        m_freeList = *static_cast<void**>(last);
        *static_cast<void**>(last) = nullptr;
    }
    else
    {
        if (m_freshHigh == m_freshLow && !AddBlock())
            return nullptr;
        // Only the current block is drawn on: if 3 fresh elements remain and 4 are wanted, 3 are
        // given.
        taken = count < FreshCount() ? count : FreshCount();
        run.high = m_freshHigh;
        m_freshHigh -= uint64_t(taken) * m_elementSize;
        run.low = m_freshHigh;
    }
    // Everything in the batch counts as used from here on, even while the taker still holds it
    // back.
    m_free -= static_cast<int32_t>(taken);
    m_used += static_cast<int32_t>(taken);
    return head;
}

void CBucketBase::PutFresh(const FreshRun& run)
{
    if (run.high == run.low)
        return;
    MemoryLockGuard guard(m_lock);
    int32_t count = 0;
    for (uintptr_t at = run.low; at < run.high; at += m_elementSize, ++count)
    {
        // Alloc fills only elements from the fresh range, so these need their fill before they
        // join the free list.
        std::memset(reinterpret_cast<void*>(at), 'x', m_elementSize);
        *reinterpret_cast<void**>(at) = m_freeList;
        m_freeList = reinterpret_cast<void*>(at);
    }
    m_free += count;
    m_used -= count;
}

void CBucketBase::PutChain(void* head, void* tail, uint32_t count)
{
    MemoryLockGuard guard(m_lock);
    if (m_chainCount < kChainSlots)
    {
        // The tail's link is not touched on this path, so the chain must already end in null;
        // CheckFreeList walks it until then.
        m_chainHead[m_chainCount] = head;
        m_chainLength[m_chainCount] = count;
        ++m_chainCount;
    }
    else
    {
        *static_cast<void**>(tail) = m_freeList;
        m_freeList = head;
    }
    m_free += static_cast<int32_t>(count);
    m_used -= static_cast<int32_t>(count);
}

bool CBucketBase::InBlocks(uintptr_t address) const
{
    for (void* block = m_blocks; block; block = *static_cast<void**>(block))
    {
        const uintptr_t start = reinterpret_cast<uintptr_t>(block) + 16;
        if (address >= start && address - start < m_blockSize)
            return true;
    }
    return false;
}

bool CBucketBase::IsElement(uintptr_t address) const
{
    for (void* block = m_blocks; block; block = *static_cast<void**>(block))
    {
        const uintptr_t first = FirstElement(reinterpret_cast<uintptr_t>(block));
        // The first element is aligned to the power-of-two element size, so the mask leaves the
        // offset inside an element: with 64-byte elements from 0x1040, 0x1080 passes and 0x1088
        // does not.
        if (address >= first && address - first < uint64_t(ElementsPerBlock()) * m_elementSize)
            return ((address - first) & (m_elementSize - 1)) == 0;
    }
    return false;
}

bool CBucketBase::Free(void* element)
{
    if (!element)
        return false;
    if (!m_registered)
    {
        // Only an element start is taken: an address inside an element would
        // hand out overlapping memory later.
        MemoryLockGuard guard(m_lock);
        if (!IsElement(reinterpret_cast<uintptr_t>(element)))
            return false;
        *static_cast<void**>(element) = m_freeList;
        m_freeList = element;
        ++m_free;
        --m_used;
        return true;
    }
    Push(element);
    return true;
}

void CBucketBase::CheckFreeList()
{
    MemoryLockGuard guard(m_lock);
    // The pass after the last parked chain checks the free list itself.
    for (uint32_t chain = 0; chain <= m_chainCount; ++chain)
    {
        void* first = chain < m_chainCount ? m_chainHead[chain] : m_freeList;
        for (void* entry = first; entry; entry = *static_cast<void**>(entry))
        {
            MemoryManager::CountCheckedFreeEntry();
            // Checked before its link is followed: a stray entry may point anywhere.
            if (!InBlocks(reinterpret_cast<uintptr_t>(entry)))
            {
                MemoryManager::ReportBadFreeEntry(entry, m_blockSize, m_elementSize);
                if (g_pDebugConsole)
                    g_pDebugConsole->Output("Pool free list corrupt: entry %p in the pool of %u-byte elements\n",
                                            entry, m_elementSize);
                std::abort();
            }
        }
    }
}

int32_t CBucketBase::UsedCount()
{
    MemoryLockGuard guard(m_lock);
    return m_used;
}

int32_t CBucketBase::FreeCount()
{
    MemoryLockGuard guard(m_lock);
    return m_free;
}
