#pragma once
#include <cstdint>

// What the data-buffer built-ins read of a script vertex buffer: its bytes
// (null once frozen), the bytes written, its format id and vertex count.
struct VertexBufferView
{
    const uint8_t* data = nullptr;
    uint32_t bytes = 0;
    uint32_t format = 0xFFFFFFFF;
    int32_t vertexCount = 0;
    bool frozen = false;
};

// False when the index names no vertex buffer.
bool VertexBuffer_Get(int32_t index, VertexBufferView* out);
