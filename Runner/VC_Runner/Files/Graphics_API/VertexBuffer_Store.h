#pragma once
#include "Files/Graphics_API/Graphics_Batch.h"

#include <cstdint>
#include <vector>

// The script vertex buffers as the vertex built-ins see them: the growing
// byte store of each, in a list whose free slots are used again.
namespace VertexBufferStore
{
constexpr uint32_t kNoFormat = 0xFFFFFFFF;

struct VertexBuffer
{
    uint8_t* store = nullptr;
    uint32_t capacity = 0;
    uint32_t writePos = 0;
    uint32_t writtenMask = 0;
    uint32_t elementIndex = 0; // unchecked builder: next element of the vertex
    int32_t vertexCount = 0;
    bool frozen = false;
    uint32_t buildingFormat = kNoFormat;
    uint32_t format = kNoFormat;
    DeviceVertexBuffer* device = nullptr;
};

extern std::vector<VertexBuffer*> s_buffers;

// A new buffer of that many zeroed bytes in the first free slot; its index.
int32_t Create(uint32_t capacity);
// Null when the index names no buffer.
VertexBuffer* Get(int32_t index);
// Frees the buffer, its store and its device copy; its slot is free again.
void Destroy(int32_t index);
// Grows (with zeroes) or shrinks the store to that many bytes.
void Resize(VertexBuffer* vb, uint32_t bytes);
} // namespace VertexBufferStore
