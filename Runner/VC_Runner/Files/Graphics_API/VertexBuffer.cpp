// Script vertex buffers: a growing byte store filled vertex by vertex in a
// user vertex format by the checking builder, drawn by copying into the
// vertex batch or, once frozen, from a static device buffer.
#include "Files/Graphics_API/Graphics_Batch.h"
#include "Files/Graphics_API/Graphics_Init.h"
#include "Files/Graphics_API/VertexBuffer.h"
#include "Files/Graphics_API/VertexBuffer_Store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace VertexBufferStore
{
// A buffer's place here is the index scripts hold, so entries must never be moved or compacted.
// Null marks a free slot, which a later Create may hand out again.
std::vector<VertexBuffer*> s_buffers;

int32_t Create(uint32_t capacity)
{
    auto* vb = new VertexBuffer;
    vb->capacity = capacity;
    // A capacity of 0 still allocates one byte, so a live unfrozen buffer has a store that is not
    // null.
    vb->store = static_cast<uint8_t*>(std::calloc(capacity ? capacity : 1, 1));
    auto free = std::find(s_buffers.begin(), s_buffers.end(), nullptr);
    if (free != s_buffers.end())
    {
        *free = vb;
        return int32_t(free - s_buffers.begin());
    }
    // With no free slot the table starts at 32 entries and then doubles, so buffer 33 gets index
    // 32 in a table of 64.
    s_buffers.resize(s_buffers.empty() ? 32 : s_buffers.size() * 2, nullptr);
    const auto slot = std::find(s_buffers.begin(), s_buffers.end(), nullptr);
    *slot = vb;
    return int32_t(slot - s_buffers.begin());
}

VertexBuffer* Get(int32_t index)
{
    return index >= 0 && index < int32_t(s_buffers.size()) ? s_buffers[size_t(index)] : nullptr;
}

void Destroy(int32_t index)
{
    VertexBuffer* vb = Get(index);
    if (!vb) return;
    if (vb->device)
    {
        DeviceVertexBuffer_Release(vb->device);
        delete vb->device;
    }
    std::free(vb->store);
    delete vb;
    s_buffers[size_t(index)] = nullptr;
}

// Any pointer into the store taken before this call may be stale afterwards. Bytes gained by
// growing are cleared, so gaps that are never written read as zero.
void Resize(VertexBuffer* vb, uint32_t bytes)
{
    if (vb->capacity == bytes) return;
    vb->store = static_cast<uint8_t*>(std::realloc(vb->store, bytes ? bytes : 1));
    if (bytes > vb->capacity) std::memset(vb->store + vb->capacity, 0, bytes - vb->capacity);
    vb->capacity = bytes;
}
} // namespace VertexBufferStore

using namespace VertexBufferStore;

bool VertexBuffer_Get(int32_t index, VertexBufferView* out)
{
    const VertexBuffer* vb = Get(index);
    if (!vb) return false;
    out->data = vb->store;
    out->bytes = std::min(vb->writePos, vb->capacity);
    out->format = vb->format;
    out->vertexCount = vb->vertexCount;
    out->frozen = vb->frozen;
    return true;
}

void VertexBuffer_ReleaseAllDevice()
{
    for (VertexBuffer* vb : s_buffers)
        if (vb && vb->device)
        {
            DeviceVertexBuffer_Release(vb->device);
            delete vb->device;
            vb->device = nullptr;
        }
}

void VertexBuffer_FreeAll()
{
    // Destroy only empties the slot and leaves the table's length alone, so the loop can run over
    // it before the clear.
    for (size_t i = 0; i < s_buffers.size(); ++i)
        Destroy(int32_t(i));
    s_buffers.clear();
}
