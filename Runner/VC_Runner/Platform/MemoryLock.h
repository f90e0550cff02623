#pragma once
#include <atomic>
#include <cstdint>

// The lock of the allocator and its pools. The engine's Mutex allocates its
// critical section through operator new, which is the allocator itself, so
// these locks must own no memory: the state is one word, constant-initialised,
// with no destructor, usable during static initialisation and after static
// destruction. Uncontended it costs one atomic operation each way; under
// contention it spins briefly, then sleeps on a futex. Not re-entrant.
class MemoryLock
{
public:
    constexpr MemoryLock() = default;
    MemoryLock(const MemoryLock&) = delete;
    MemoryLock& operator=(const MemoryLock&) = delete;

    void Lock()
    {
        uint32_t expected = 0;
        if (!m_state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            LockContended();
    }
    void Unlock()
    {
        if (m_state.exchange(0, std::memory_order_release) == 2)
            WakeOne();
    }

private:
    void LockContended();
    void WakeOne();

    std::atomic<uint32_t> m_state{0}; // 0 free, 1 held, 2 held and someone may sleep on it
};

class MemoryLockGuard
{
public:
    explicit MemoryLockGuard(MemoryLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~MemoryLockGuard() { m_lock.Unlock(); }
    MemoryLockGuard(const MemoryLockGuard&) = delete;
    MemoryLockGuard& operator=(const MemoryLockGuard&) = delete;

private:
    MemoryLock& m_lock;
};
