#pragma once
#include "Platform/MemoryLock.h"

#include <cstdint>

// A pool of fixed-size elements cut from large blocks. A block is one
// allocation of block size + 16 + element size bytes: word 0 links the pool's
// blocks, word 1 names the owning pool (size-class pools), the rest is filled
// with 'x'. Elements start at block + 16 + element size rounded down to the
// element size, so each is aligned to its size; a block holds block size /
// element size - 1 of them, handed out from the last down. Free elements are
// linked through their first word. Blocks are never released.
//
// A new block's elements are not linked or filled up front: the pool keeps
// the part of its newest block that no one has had yet (its fresh elements)
// and gives each its 'x' fill, or its zero fill, as it hands it out. What any
// caller can see is the same, while a block costs only the pages its elements
// come to use, and an element is written once, just before it is used.
//
// The eight size-class pools of the memory manager are registered: their
// blocks come from the system at a fixed boundary, and the memory manager
// finds the pool of an address itself. Standalone pools (value slots, virtual
// machine stacks) take their blocks from the memory manager and check an
// address against their own blocks when it is returned.
//
// Pools are constant-initialised and have no destructor: a pool can be a
// plain global that is used before main and after exit.
class CBucketBase
{
public:
    virtual void Init();
    // Stops the program when a free entry lies outside the pool's blocks.
    virtual void CheckFreeList();
    virtual int GetElementSize() const { return static_cast<int>(m_elementSize); }
    // Registered pools take the element back unconditionally (the memory
    // manager has located it); standalone pools return false, changing
    // nothing, for an address that is not one of their elements.
    virtual bool Free(void* element);

    // An element, zero-filled when clear is set; null only when no block can
    // be added.
    void* Alloc(bool clear);

    int32_t UsedCount();
    int32_t FreeCount();
    uint64_t BlockAllocationSize() const { return uint64_t(m_blockSize) + 16 + m_elementSize; }
    uint32_t ElementsPerBlock() const { return m_blockSize / m_elementSize - 1; }
    uintptr_t FirstElement(uintptr_t block) const
    {
        return (block + 16 + m_elementSize) & ~uintptr_t(m_elementSize - 1);
    }
    bool IsRegistered() const { return m_registered; }
    // Takes back an element without checking it: for callers that have
    // already located it in this pool.
    void Push(void* element);
    // Fresh elements [low, high) of one block, handed out from high down.
    struct FreshRun
    {
        uintptr_t low = 0;
        uintptr_t high = 0;
    };
    // Hands out up to count elements: free ones linked through their first
    // words (the last link null), returned with taken set; or, when none are
    // free, fresh ones as the run, with null returned and taken set. Those of
    // a registered pool are still zero (its blocks are fresh pages); the taker
    // gives them the fill they are handed out with. Taken is 0 only when no
    // block can be added.
    void* TakeChain(uint32_t count, uint32_t& taken, FreshRun& run);
    // Takes back the fresh elements of a run that were not handed out.
    void PutFresh(const FreshRun& run);
    // Takes back count elements linked from head to tail, unchecked. Chains
    // are kept whole where possible, so that TakeChain hands one out again
    // without walking it under the lock.
    void PutChain(void* head, void* tail, uint32_t count);

protected:
    constexpr CBucketBase(uint32_t elementSize, uint32_t blockSize, bool registered)
        : m_elementSize(elementSize), m_blockSize(blockSize), m_registered(registered)
    {
    }
    CBucketBase(const CBucketBase&) = delete;
    CBucketBase& operator=(const CBucketBase&) = delete;

private:
    friend class MemoryManager;

    bool AddBlock();
    uint32_t FreshCount() const { return static_cast<uint32_t>((m_freshHigh - m_freshLow) / m_elementSize); }
    bool IsElement(uintptr_t address) const; // under the lock
    bool InBlocks(uintptr_t address) const;  // under the lock

    void* m_blocks = nullptr;
    void* m_freeList = nullptr;
    // The fresh elements of the newest block, counted in m_free.
    uintptr_t m_freshLow = 0;
    uintptr_t m_freshHigh = 0;
    int32_t m_used = 0;
    int32_t m_free = 0;
    MemoryLock m_lock; // "BucketMutex"
    uint32_t m_elementSize;
    uint32_t m_blockSize;
    bool m_registered;
    // Whole chains given back by PutChain, also counted in m_free.
    static constexpr int kChainSlots = 16;
    uint32_t m_chainCount = 0;
    uint32_t m_chainLength[kChainSlots] = {};
    void* m_chainHead[kChainSlots] = {};
};

template <uint32_t ElementSize, uint32_t BlockSize, int Registered>
class CBucket final : public CBucketBase
{
    static_assert(ElementSize >= 8 && (ElementSize & (ElementSize - 1)) == 0,
                  "elements are at least a pointer and aligned to their power-of-two size");
    static_assert(BlockSize / ElementSize >= 2, "a block holds at least one element");

public:
    constexpr CBucket() : CBucketBase(ElementSize, BlockSize, Registered != 0) {}
};
