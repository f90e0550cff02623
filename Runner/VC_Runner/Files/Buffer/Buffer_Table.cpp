/*
 * Keeps buffers in a growing array of pointers, with a parallel array of stamps, and changes both
 * under one mutex. Creation builds a buffer and passes it to Buffer_Store, which takes the lowest
 * free slot and returns its index; later calls reach the buffer through that index. A slot is
 * null, the reserved marker or a real buffer, so code that follows the pointer must rule out the
 * first two. Deleting a single buffer empties its slot under the lock and runs the destructor
 * after the lock is released.
 */
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Buffer/Buffer_Async.h"

#include "Files/Base/Console.h"
#include "Files/Code/Error.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

#include <algorithm>
#include <cstring>

namespace
{
IBuffer** g_Buffers = nullptr;
// Element count of both g_Buffers and g_Stamps, so the two arrays must grow together.
int32_t g_BufferCapacity = 0;
Mutex* g_pAllocMutex = nullptr;
uint32_t g_Generation = 0;

// Every slot below this one is taken, so a burst of creations does not
// search the whole table each time; emptying a slot lowers it (EmptySlot).
int32_t g_FirstFree = 0;

// Each slot's stamp: taken from one counter whenever the slot is filled, so
// a buffer is told from a later one given the same index.
uint64_t* g_Stamps = nullptr;
// Starts at 1 because Buffer_Stamp returns 0 for no buffer. Only ReserveSlot advances it, and
// Buffer_FreeAll does not reset it, so stamps from before a restart do not match later buffers.
uint64_t g_NextStamp = 1;

// A reserved slot: taken, but holding no buffer yet.
IBuffer* const kReserved = reinterpret_cast<IBuffer*>(uintptr_t(1));

// Under the allocation lock.
void EmptySlot(int32_t index)
{
    g_Buffers[index] = nullptr;
    // The hint only moves down here: with it at 7, emptying slot 3 makes it 3, while emptying slot
    // 9 leaves it at 7. The slot's old stamp stays in g_Stamps, so a reader must check the pointer
    // before trusting the stamp.
    g_FirstFree = std::min(g_FirstFree, index);
}

// Takes the first free slot for the buffer (or kReserved), under one lock.
int32_t ReserveSlot(IBuffer* holder)
{
    MutexLock lock(Buffer_GetAllocMutex());
    for (int32_t i = g_FirstFree; i < g_BufferCapacity; ++i)
        if (!g_Buffers[i])
        {
            g_Buffers[i] = holder;
            g_Stamps[i] = g_NextStamp++;
            g_FirstFree = i + 1;
            return i;
        }
    // Reached when no slot is free. The table starts at 32 and doubles; when 32 slots are full it
    // grows to 64 and the new entry goes to index 32, the first added slot. The value-initialised
    // arrays make the remaining new slots null with stamp 0.
    const int32_t grown = g_BufferCapacity == 0 ? 32 : g_BufferCapacity * 2;
    auto** table = new IBuffer*[size_t(grown)]();
    if (g_Buffers) std::memcpy(table, g_Buffers, sizeof(IBuffer*) * size_t(g_BufferCapacity));
    delete[] g_Buffers;
    g_Buffers = table;
    auto* stamps = new uint64_t[size_t(grown)]();
    if (g_Stamps) std::memcpy(stamps, g_Stamps, sizeof(uint64_t) * size_t(g_BufferCapacity));
    delete[] g_Stamps;
    g_Stamps = stamps;
    const int32_t index = g_BufferCapacity;
    g_BufferCapacity = grown;
    g_Buffers[index] = holder;
    g_Stamps[index] = g_NextStamp++;
    g_FirstFree = index + 1;
    return index;
}

// Fills or clears a slot that ReserveSlot has already taken. A buffer stored here keeps the stamp
// given at reservation; null frees the slot through EmptySlot so that the search hint drops too.
void StoreSlot(int32_t index, IBuffer* buffer)
{
    MutexLock lock(Buffer_GetAllocMutex());
    if (index < 0 || index >= g_BufferCapacity) return;
    if (buffer)
        g_Buffers[index] = buffer;
    else
        EmptySlot(index);
}
} // namespace

Mutex& Buffer_GetAllocMutex()
{
    // The pointer starts null and the mutex is made on the first call, so code here takes the lock
    // through this function and not through g_pAllocMutex.
    if (!g_pAllocMutex) g_pAllocMutex = new Mutex("Buffer_Alloc");
    return *g_pAllocMutex;
}

int32_t Buffer_Store(IBuffer* buffer)
{
    return ReserveSlot(buffer);
}

int32_t Buffer_Create(int32_t size, int32_t type, int32_t alignment)
{
    // Made first, then stored: one lock, and no other thread sees a half-made slot.
    switch (type)
    {
    case BUFFER_FIXED:
    case BUFFER_GROW:
    case BUFFER_WRAP:
    case BUFFER_VBUFFER:
        return Buffer_Store(new Buffer_Standard(size, uint32_t(type), alignment));
    case BUFFER_FAST:
        return Buffer_Store(new Buffer_Fast(size, uint32_t(type), alignment));
    default:
        break;
    }
    // An unknown type still has to return an index, so a slot is reserved and emptied at once. On
    // a fresh table this returns 0 and uses up stamp 1; the next creation gets index 0 again, with
    // stamp 2. The slot is emptied before the error is raised, so no reservation is left behind if
    // Error_Raise does not return.
    const int32_t index = ReserveSlot(kReserved);
    StoreSlot(index, nullptr);
    Error_Raise("Unknown buffer type, should be one of buffer_fixed, buffer_grow, buffer_wrap, buffer_fast, "
                "buffer_vbuffer");
    return index;
}

int32_t Buffer_CreateFromData(uint8_t* data, int32_t size, bool owns, int32_t type, int32_t alignment)
{
    IBuffer* buffer;
    if (type == BUFFER_FAST)
    {
        buffer = new Buffer_Fast(size, uint32_t(type), alignment);
        buffer->WriteArray(BUFFER_U8, data, size);
    }
    else
        buffer = new Buffer_Standard(data, size, uint32_t(type), alignment, owns);
    // A negative size counts as zero used bytes.
    buffer->SetUsedSize(std::max(size, 0));
    return Buffer_Store(buffer);
}

IBuffer* Buffer_Get(int32_t index)
{
    MutexLock lock(Buffer_GetAllocMutex());
    if (index < 0 || index >= g_BufferCapacity) return nullptr;
    IBuffer* b = g_Buffers[index];
    // The marker is address 1, not an object, so it is turned into null before a caller could
    // dereference it.
    return b == kReserved ? nullptr : b;
}

void Buffer_Free(int32_t index)
{
    IBuffer* buffer = nullptr;
    {
        MutexLock lock(Buffer_GetAllocMutex());
        // A reserved slot is left alone, as its creator still expects to fill or clear it. An
        // empty slot passes this test harmlessly, since deleting null does nothing.
        if (index < 0 || index >= g_BufferCapacity || g_Buffers[index] == kReserved) return;
        buffer = g_Buffers[index];
        EmptySlot(index);
    }
    delete buffer;
}

uint64_t Buffer_Stamp(int32_t index)
{
    MutexLock lock(Buffer_GetAllocMutex());
    // Only a null slot counts as empty here, so a reserved slot already reports its stamp although
    // Buffer_Get returns null for it.
    if (index < 0 || index >= g_BufferCapacity || !g_Buffers[index]) return 0;
    return g_Stamps[index];
}

void Buffer_FreeIfStamp(int32_t index, uint64_t stamp)
{
    IBuffer* buffer = nullptr;
    {
        MutexLock lock(Buffer_GetAllocMutex());
        // The stamp is compared under the same lock that empties the slot, so the index cannot be
        // given to another buffer between the check and the removal.
        if (index < 0 || index >= g_BufferCapacity || g_Buffers[index] == kReserved || !g_Buffers[index] ||
            g_Stamps[index] != stamp)
            return;
        buffer = g_Buffers[index];
        EmptySlot(index);
    }
    delete buffer;
}

uint32_t Buffer_Generation()
{
    return g_Generation;
}

void Buffer_FreeAll()
{
    // A group left open names buffers that are about to go.
    Buffer_AsyncForgetGroup();
    MutexLock lock(Buffer_GetAllocMutex());
    ++g_Generation;
    for (int32_t i = 0; i < g_BufferCapacity; ++i)
    {
        // Null may be deleted but the reserved marker may not. Every slot is then emptied, which
        // brings the search hint back to 0, while the arrays keep their capacity for reuse.
        if (g_Buffers[i] != kReserved) delete g_Buffers[i];
        EmptySlot(i);
    }
}

// Reserved slots are not counted. With buffers at 0, 1 and 5 in a table of 32 it returns 3, with
// highest index 5 and capacity 32; with no buffers the highest index is -1. Either output pointer
// may be null.
int32_t Buffer_CountUsed(int32_t* highestIndex, int32_t* capacity)
{
    MutexLock lock(Buffer_GetAllocMutex());
    int32_t count = 0, highest = -1;
    for (int32_t i = 0; i < g_BufferCapacity; ++i)
        if (g_Buffers[i] && g_Buffers[i] != kReserved)
        {
            ++count;
            highest = i;
        }
    if (highestIndex) *highestIndex = highest;
    if (capacity) *capacity = g_BufferCapacity;
    return count;
}

int32_t Buffer_WriteBytes(int32_t index, const uint8_t* bytes, int32_t count)
{
    // The table lock is released when Buffer_Get returns, so the write runs without it and the
    // buffer must stay alive until the write ends.
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer)
    {
        Error_Raise("Illegal Buffer Index %d", index);
        return -1;
    }
    return buffer->WriteArray(BUFFER_U8, bytes, count);
}

int32_t Buffer_WriteValue(int32_t index, int32_t type, const RValue* value)
{
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer)
    {
        Error_Raise("Illegal Buffer Index %d", index);
        return -1;
    }
    return buffer->Write(type, value);
}

void Buffer_ReleaseReference(int32_t index)
{
    MutexLock lock(Buffer_GetAllocMutex());
    if (index < 0 || index >= g_BufferCapacity)
    {
        g_pDebugConsole->Output("Attempting to dec buffer ref count on buffer with invalid index %d\n",
                                index);
        return;
    }
    IBuffer* buffer = g_Buffers[index];
    if (!buffer || buffer == kReserved)
    {
        g_pDebugConsole->Output("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n",
                                index);
        return;
    }
    // Reaching zero does not delete the buffer; it only lets Buffer_DeleteChecked succeed later. A
    // count that falls below zero is put back to 0, so that one later reference still counts as 1.
    if (--buffer->m_RefCount < 0)
    {
        g_pDebugConsole->Output("Decrementing buffer ref count to less than zero\n");
        buffer->m_RefCount = 0;
    }
}

// buffer_delete's step under the lock: refuses a buffer still in use.
int32_t Buffer_DeleteChecked(int32_t index)
{
    IBuffer* buffer = nullptr;
    {
        MutexLock lock(Buffer_GetAllocMutex());
        if (index < 0 || index >= g_BufferCapacity || !g_Buffers[index] || g_Buffers[index] == kReserved)
            return 0;
        // The count is read and the slot emptied under one lock, so Buffer_ReleaseReference cannot
        // change the count in between. A refused delete leaves the slot and its stamp untouched.
        const int32_t users = g_Buffers[index]->m_RefCount;
        if (users > 0) return users;
        buffer = g_Buffers[index];
        EmptySlot(index);
    }
    delete buffer;
    return 0;
}

int32_t Buffer_TableCapacity()
{
    return g_BufferCapacity;
}
