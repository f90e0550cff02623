#pragma once
#include <cstdint>

// The buffer table: scripts and other subsystems name buffers by index. A
// slot is reserved under "Buffer_Alloc" before its buffer is built, so a
// half-built buffer is never seen; look-ups take the same lock, so a table
// that grows on another thread is never read while it moves.

class IBuffer;
class Mutex;

// Builds a buffer of the type (0, 1, 2 and 4 standard, 3 fast) in the first
// free slot. An unknown type raises its error and leaves the slot empty; the
// index is returned either way.
int32_t Buffer_Create(int32_t size, int32_t type, int32_t alignment);
// A fast buffer gets a zeroed copy of data; any other type is made over data
// itself (owned when owns is set, freed with MemoryManager::Free).
int32_t Buffer_CreateFromData(uint8_t* data, int32_t size, bool owns, int32_t type, int32_t alignment);
// Puts a buffer the caller made (with new) into the first free slot; its index.
int32_t Buffer_Store(IBuffer* buffer);
// Null for an index outside the table or an empty slot.
IBuffer* Buffer_Get(int32_t index);
// Deletes the buffer whatever its reference count.
void Buffer_Free(int32_t index);
// Deletes every buffer (restart, game change, shutdown).
void Buffer_FreeAll();
// Rises with every Buffer_FreeAll: holders of buffer indices from before it
// must not delete by those indices, which may name new buffers.
uint32_t Buffer_Generation();
// The stamp of the buffer an index names now (0 for none): every buffer
// stored takes a new one, so a holder of an index can tell its own buffer
// from one made later at the same index, after a delete or a restart.
uint64_t Buffer_Stamp(int32_t index);
// Deletes the buffer at the index only while it is the one of that stamp.
void Buffer_FreeIfStamp(int32_t index, uint64_t stamp);
int32_t Buffer_CountUsed(int32_t* highestIndex, int32_t* capacity);
int32_t Buffer_WriteBytes(int32_t index, const uint8_t* bytes, int32_t count);
struct RValue;
int32_t Buffer_WriteValue(int32_t index, int32_t type, const RValue* value);
// Drops one reference taken by pending asynchronous work, with the debug
// messages for a vanished buffer or a count below zero.
void Buffer_ReleaseReference(int32_t index);
// buffer_delete's step: deletes the buffer unless pending work holds it;
// returns the number of holders (0 when deleted or when there was none).
int32_t Buffer_DeleteChecked(int32_t index);
// The table's slot count (the limit of a buffer reference).
int32_t Buffer_TableCapacity();
// "Buffer_Alloc".
Mutex& Buffer_GetAllocMutex();

// The buffer built-ins, in their family's order.
void Buffer_RegisterBuiltins();
